#!/usr/bin/python3
# The tray program on a desktop whose tray host draws the icon over D-Bus (StatusNotifierItem),
# with the test's own session bus, X server, host and notification server (sni_host.py): the
# program registers its icon, publishes its menu over D-Bus with every item and sub-menu,
# choosing the connection item there toggles the route (seen in `ctl status` and in a request
# through the relay), notices go to the notification server with the desktop-entry hint and
# replace one another, the globe turns at most twice a second there, and without a
# notification server the program's own balloon shows.
# Usage (inside with_xvfb.sh and dbus-run-session): tray_dbus.py VANTRELL VANTRELL-CLI VT-TEST-CONFIG
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zlib

import dbus

vantrell, cli, test_config = sys.argv[1:4]
here = os.path.dirname(os.path.abspath(__file__))
work = tempfile.mkdtemp(prefix="tray-dbus.")
procs = []


def fail(message):
    print("FAIL:", message)
    for name in ("err", "err2"):
        path = os.path.join(work, name)
        if os.path.exists(path):
            print("--- vantrell's stderr (%s):" % name)
            print(open(path).read())
    sys.exit(1)


def wait_until(what, check, seconds=15.0):
    end = time.monotonic() + seconds
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > end:
            fail("timed out waiting for " + what)
        time.sleep(0.1)


# ---- servers on loopback: the origin, two upstream proxies, the proxy service
def answering(body):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):  # the service: an empty list, so no message window waits for a click
            self.rfile.read(int(self.headers.get("Content-Length") or 0))
            empty = zlib.compress(b"")
            self.send_response(200)
            self.send_header("Content-Length", str(len(empty)))
            self.end_headers()
            self.wfile.write(empty)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


origin, proxy_a, proxy_b, service = answering(b"origin"), answering(b"proxyA"), answering(b"proxyB"), answering(b"")
os.environ["VANTRELL_SERVICE_URL"] = "http://127.0.0.1:%d" % service


def fetch(relay_port):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({"http": "http://127.0.0.1:%d" % relay_port}))
    return opener.open("http://127.0.0.1:%d/" % origin, timeout=10).read().decode()


def route_is(relay_port, want):
    """Waits (bounded) until a request through the relay reaches `want`: the relay is set up
    again right after the state changes."""
    seen = []

    def check():
        try:
            seen.append(fetch(relay_port))
        except OSError as e:
            seen.append(str(e))
        return seen[-1] == want

    end = time.monotonic() + 10
    while not check():
        if time.monotonic() > end:
            return False
        time.sleep(0.1)
    return True


def ctl(*args):
    return subprocess.run([cli, "ctl", *args], capture_output=True, text=True, timeout=30)


def status():
    r = ctl("status")
    return json.loads(r.stdout) if r.returncode == 0 else None


# ---- the desktop
host_log = os.path.join(work, "host.log")


def events(kind=None):
    if not os.path.exists(host_log):
        return []
    out = [json.loads(line) for line in open(host_log) if line.strip()]
    return [e for e in out if kind is None or e["event"] == kind]


def start_host(*extra):
    open(host_log, "w").close()
    p = subprocess.Popen(["/usr/bin/python3", os.path.join(here, "sni_host.py"), host_log, *extra])
    procs.append(p)
    wait_until("the tray host", lambda: events("ready"))
    return p


def start_program(err_name):
    config = os.path.join(work, "config.cfg")
    subprocess.run([test_config, config], check=True)
    p = subprocess.Popen([vantrell, "--config", config], stderr=open(os.path.join(work, err_name), "w"))
    procs.append(p)
    wait_until("the program", status, 30)
    users = os.path.join(work, "users.txt")
    with open(users, "w") as f:
        f.write("127.0.0.1:%d\n127.0.0.1:%d\n" % (proxy_a, proxy_b))
    # Until its start-up has finished the program takes no list.
    wait_until("the user list taken", lambda: ctl("user-list", users).returncode == 0, 30)
    return p


def quit_program(p):
    ctl("quit")
    try:
        p.wait(20)
    except subprocess.TimeoutExpired:
        p.kill()
        fail("the program did not quit")


bus = dbus.SessionBus()


def layout(item):
    props = dbus.Interface(item, "org.freedesktop.DBus.Properties")
    menu_path = props.Get("org.kde.StatusNotifierItem", "Menu")
    menu = dbus.Interface(bus.get_object(item.bus_name, menu_path), "com.canonical.dbusmenu")
    _, root = menu.GetLayout(0, -1, dbus.Array([], signature="s"))

    def node(n):
        nid, p, children = n
        d = {str(k): v for k, v in p.items()}
        return {
            "id": int(nid),
            "label": str(d.get("label", "")),
            "separator": str(d.get("type", "")) == "separator",
            "enabled": bool(d.get("enabled", True)),
            "checkable": str(d.get("toggle-type", "")) != "",
            "checked": int(d.get("toggle-state", 0)) == 1,
            "icon": len(d.get("icon-data", b"")) > 0,
            "shortcut": [[str(k) for k in combo] for combo in d.get("shortcut", [])],
            "submenu": str(d.get("children-display", "")) == "submenu",
            "children": [node(c) for c in children],
        }

    return menu, node(root)


def visible(tree):
    return [c for c in tree["children"] if not c["separator"]]


# ==== with a notification server
start_host()
program = start_program("err")
reg = wait_until("the icon's registration", lambda: events("register"))[0]
item = bus.get_object(reg["service"], reg["path"])

ctl("select", "127.0.0.1:%d" % proxy_a)
s = wait_until("the first entry active", lambda: (st := status()) and st["active"] == "127.0.0.1:%d" % proxy_a and st)
if not s["enabled"]:
    ctl("toggle")
    s = wait_until("proxying on", lambda: (st := status()) and st["enabled"] and st)
relay = s["port"]
if not route_is(relay, "proxyA"):
    fail("proxying on, but the request did not go through proxy A")

# The menu as the host reads it: every item and sub-menu, in the skinned menu's order.
wait_until("the menu's entries", lambda: len(visible(layout(item)[1])[0]["children"]) >= 2)
menu, tree = layout(item)
top = visible(tree)
labels = [c["label"] for c in top]
want = ["Setup proxy server", "Import proxy list", "Select random proxy", "Delete selected proxy",
        "Direct connection", "Refresh proxy list", "Proxy checker", "Program settings", "Share with friends",
        "Close program"]
if labels != want:
    fail("menu items %s, not %s" % (labels, want))
if sum(1 for c in tree["children"] if c["separator"]) != 1:
    fail("one separator expected before the settings")
if not all(c["icon"] for c in top):
    fail("items without their picture: %s" % [c["label"] for c in top if not c["icon"]])
by_label = {c["label"]: c for c in top}
toggle = by_label["Direct connection"]
if not (toggle["checkable"] and toggle["checked"]):
    fail("the connection item shows no checked state while proxying is on: %s" % toggle)
entries = by_label["Setup proxy server"]
if not entries["submenu"]:
    fail("the offered entries are not a sub-menu")
shown = [(c["label"], c["checked"], c["icon"]) for c in visible(entries)]
if shown != [("127.0.0.1:%d" % proxy_a, True, True), ("127.0.0.1:%d" % proxy_b, False, True)]:
    fail("offered entries %s" % shown)
share = by_label["Share with friends"]
if not share["submenu"] or len(visible(share)) != 6 or not all(c["icon"] for c in visible(share)):
    fail("the share sub-menu: %s" % [c["label"] for c in visible(share)])

# The globe turns, at most twice a second, while proxying is on.
t0 = time.monotonic()
time.sleep(3.0)
frames = [e for e in events("NewIcon") if e["sender"] == reg["sender"] and t0 <= e["t"] <= t0 + 3.0]
if not 2 <= len(frames) <= 7:
    fail("%d icon changes in 3 s (at most twice a second, and turning)" % len(frames))
print("tray_dbus: %d icon changes in 3 s while the globe turns" % len(frames))

# Choosing the connection item in the host's menu: direct, then proxy again.
menu.Event(dbus.Int32(toggle["id"]), "clicked", dbus.Int32(0), dbus.UInt32(0))
wait_until("direct connection", lambda: (st := status()) and not st["enabled"])
if not route_is(relay, "origin"):
    fail("direct connection, but the request did not go straight to the origin")
on = wait_until("the item's new caption", lambda: [c for c in visible(layout(item)[1])
                                                   if c["label"] == "Proxy connection"])[0]
if on["checked"]:
    fail("the connection item stays checked while the connection is direct")
menu.Event(dbus.Int32(on["id"]), "clicked", dbus.Int32(0), dbus.UInt32(0))
wait_until("proxying on again", lambda: (st := status()) and st["enabled"])
if not route_is(relay, "proxyA"):
    fail("proxying on again, but the request did not go through proxy A")

# Choosing an entry in the host's sub-menu makes it the active one.
entry_b = [c for c in visible(visible(layout(item)[1])[0]) if c["label"].endswith(":%d" % proxy_b)][0]
menu.Event(dbus.Int32(entry_b["id"]), "clicked", dbus.Int32(0), dbus.UInt32(0))
wait_until("entry B active", lambda: (st := status()) and st["active"] == "127.0.0.1:%d" % proxy_b)
if not route_is(relay, "proxyB"):
    fail("entry B chosen in the menu, but the request did not go through proxy B")

# Notices: with the program's desktop entry and icon, each replacing the one before of its kind.
changed = wait_until("two notices of a changed proxy",
                     lambda: (n := [e for e in events("notify") if e["summary"] == events("notify")[-1]["summary"]])
                     and len(n) >= 2 and n)
first, last = changed[0], changed[-1]
if first["hints"].get("desktop-entry") != "org.vantrell.Vantrell" or first["icon"] != "org.vantrell.Vantrell":
    fail("notice without the desktop entry or icon: %s" % first)
if any(n["replaces"] != first["id"] for n in changed[1:]) or "127.0.0.1:%d" % proxy_b not in last["body"]:
    fail("the later notices do not replace the first: %s" % changed)
quit_program(program)

# ==== without a notification server: the program's own balloon
for p in procs:
    if p.poll() is None:
        p.terminate()
        p.wait(10)
procs.clear()
start_host("--no-notifications")
# This time the globes are in the icon theme by name, as an installed program finds them.
theme = os.path.join(work, "share", "icons", "hicolor")
built_icons = os.path.join(os.path.dirname(os.path.abspath(vantrell)), "install-files", "icons")
for size in ("16x16", "22x22", "24x24", "32x32", "48x48"):
    os.makedirs(os.path.join(theme, size, "apps"))
    for state in ("on", "off"):
        name = "org.vantrell.Vantrell-%s.png" % state
        os.symlink(os.path.join(built_icons, size, name), os.path.join(theme, size, "apps", name))
with open(os.path.join(theme, "index.theme"), "w") as f:
    sizes = ("16", "22", "24", "32", "48")
    f.write("[Icon Theme]\nName=Hicolor\nDirectories=%s\n" % ",".join(s + "x" + s + "/apps" for s in sizes))
    for s in sizes:
        f.write("[%sx%s/apps]\nSize=%s\nContext=Applications\nType=Threshold\n" % (s, s, s))
os.environ["XDG_DATA_DIRS"] = os.path.join(work, "share") + ":" + os.environ.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share")
program = start_program("err2")
reg = wait_until("the icon's registration", lambda: events("register"))[0]
item = bus.get_object(reg["service"], reg["path"])
ctl("select", "127.0.0.1:%d" % proxy_b)
if not wait_until("the entry active", status)["enabled"]:
    ctl("toggle")
wait_until("proxying on", lambda: (st := status()) and st["enabled"])
props = dbus.Interface(item, "org.freedesktop.DBus.Properties")
wait_until("the named globe", lambda: str(props.Get("org.kde.StatusNotifierItem", "IconName"))
           == "org.vantrell.Vantrell-on")
t0 = time.monotonic()
time.sleep(2.0)
if len([e for e in events("NewIcon") if e["sender"] == reg["sender"] and e["t"] >= t0]) > 1:
    fail("the named globe changes while it should stand still")


def balloon_windows():
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.pid)],
                       capture_output=True, text=True)
    return r.stdout.split()


shown = wait_until("the program's own balloon", balloon_windows)
# A click takes it away.
subprocess.run(["xdotool", "mousemove", "--window", shown[0], "60", "60", "click", "1"], check=True)
wait_until("the balloon gone after a click", lambda: not balloon_windows())
if events("notify"):
    fail("a notice went to a notification server that is not there")
quit_program(program)
for p in procs:
    if p.poll() is None:
        p.terminate()
print("tray_dbus: passed")
