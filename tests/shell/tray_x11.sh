#!/usr/bin/env bash
# The tray program with a real tray: an X server (Xvfb) and an XEmbed tray host (trayer) of
# its own, on a session bus of its own. Left click on the icon toggles the proxy connection,
# the right button opens the skinned menu. Exit 77 (skipped) when no X server can be started.
# Usage: tray_x11.sh VANTRELL VANTRELL-CLI [SCREENSHOT.png]
set -u
vantrell=$1 cli=$2 shot=${3:-}
for t in Xvfb trayer xdotool; do
    command -v "$t" >/dev/null || { echo "skipped: $t is not installed"; exit 77; }
done
if [ -z "${VT_OWN_BUS:-}" ] && command -v dbus-run-session >/dev/null; then
    VT_OWN_BUS=1 exec dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tray-x11.XXXXXX")
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- vantrell's stderr:"; cat "$work/err" 2>/dev/null; exit 1; }

for n in $(seq 120 160); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break; done
Xvfb ":$n" -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
[ -e "/tmp/.X11-unix/X$n" ] || { echo "skipped: no X server could be started"; exit 77; }
export DISPLAY=":$n" QT_QPA_PLATFORM=xcb
trayer --edge bottom --align right --widthtype request --height 24 >/dev/null 2>&1 &
pids+=($!)
sleep 1

# The proxy service of this run: it answers the start-up's list download with an empty list,
# so that no message window waits for a click.
python3 - "$work/service.port" <<'PY' &
import http.server, sys, zlib
class Service(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        body = zlib.compress(b"")
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Service)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os; os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
PY
pids+=($!)
for _ in $(seq 50); do [ -s "$work/service.port" ] && break; sleep 0.1; done
[ -s "$work/service.port" ] || fail "the test's proxy service did not start"
export VANTRELL_SERVICE_URL="http://127.0.0.1:$(cat "$work/service.port")"

status() { "$cli" ctl status 2>/dev/null; }
"$vantrell" --config "$work/config.cfg" 2>"$work/err" &
vpid=$!
pids+=($vpid)
for _ in $(seq 200); do status >/dev/null && break; sleep 0.1; done
status >/dev/null || fail "vantrell did not come up"
grep -q "no system tray" "$work/err" && fail "the tray host was not found"

printf '10.0.0.1:80\n10.0.0.2:81\n8.8.8.8:3128\n' | "$cli" ctl user-list - >/dev/null || fail "user-list"
status | grep -q '"offered":3' || fail "three entries offered: $(status)"
status | grep -q '"active":null' || fail "nothing active yet: $(status)"

# The icon is the only one in the tray at the bottom right corner.
x=788 y=588
xdotool mousemove $x $y click 1
sleep 0.7
status | grep -q '"enabled":true' || fail "left click with nothing active switches to an entry: $(status)"
status | grep -q '"active":null' && fail "an entry is active after the click: $(status)"
xdotool mousemove $x $y click 1
sleep 0.7
status | grep -q '"enabled":false' || fail "second left click goes direct: $(status)"

before=$(xdotool search --onlyvisible --pid "$vpid" 2>/dev/null | wc -l)
xdotool mousemove $x $y click 3
sleep 1.5
after=$(xdotool search --onlyvisible --pid "$vpid" 2>/dev/null | wc -l)
[ "$after" -gt "$before" ] || fail "the right button opened no menu ($before -> $after windows)"
if [ -n "$shot" ]; then
    # Over "Setup proxy server": its sub-menu of entries with flags and stars.
    xdotool mousemove 520 246 click 1
    sleep 1.5
    import -window root "$shot" || fail "screenshot"
fi
xdotool key Escape
sleep 0.3

"$cli" ctl quit >/dev/null || fail "quit"
for _ in $(seq 100); do kill -0 "$vpid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$vpid" 2>/dev/null && fail "vantrell did not end"
wait "$vpid"
rc=$?
[ "$rc" -eq 0 ] || fail "vantrell ended with status $rc"
echo "PASS"
