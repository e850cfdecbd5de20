#!/usr/bin/env bash
# The tray program with a real tray: an X server (Xvfb) and an XEmbed tray host (trayer) of
# its own, on a session bus of its own. Left click on the icon toggles the proxy connection,
# the right button opens the skinned menu. Exit 77 (skipped) when no X server can be started.
# Usage: tray_x11.sh VANTRELL VANTRELL-CLI VT-TEST-CONFIG [SCREENSHOT.png]
set -u
vantrell=$1 cli=$2 test_config=$3 shot=${4:-}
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

# The server picks a free display number itself and writes it to the file.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; kill -0 "${pids[0]}" 2>/dev/null || break; sleep 0.05; done
n=$(head -n1 "$work/display" 2>/dev/null)
[ -n "$n" ] || { echo "skipped: no X server could be started"; cat "$work/xvfb.log"; exit 77; }
export DISPLAY=":$n" QT_QPA_PLATFORM=xcb
trayer --edge bottom --align right --widthtype request --height 24 >/dev/null 2>&1 &
pids+=($!)
# Polls a command every 0.1 s for ten seconds at most: what a click starts may take its time
# on a loaded machine.
wait_until() { for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done; "$@"; }
wait_until xdotool search --class trayer >/dev/null 2>&1 || fail "the tray host did not start"
sleep 0.5  # its windows come before it takes the tray's selection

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
status_has() { status | grep -q "$1"; }
# The program's visible windows, one "x y width height" line each.
windows() {
    for w in $(xdotool search --onlyvisible --pid "$vpid" 2>/dev/null); do
        xdotool getwindowgeometry --shell "$w" 2>/dev/null |
            awk -F= '$1 == "X" {x = $2} $1 == "Y" {y = $2} $1 == "WIDTH" {w = $2} $1 == "HEIGHT" {h = $2}
                     END {if (w) print x, y, w, h}'
    done
}
"$test_config" "$work/config.cfg" || fail "the test's settings could not be written"
"$vantrell" --config "$work/config.cfg" 2>"$work/err" &
vpid=$!
pids+=($vpid)
for _ in $(seq 200); do status >/dev/null && break; sleep 0.1; done
status >/dev/null || fail "vantrell did not come up"
grep -q "no system tray" "$work/err" && fail "the tray host was not found"

# The start-up download's balloon points at the icon in the bottom right corner, not at the
# screen's origin where the icon stood before the tray host embedded it.
for _ in $(seq 50); do [ "$(windows | wc -l)" -ge 2 ] && break; sleep 0.1; done
[ "$(windows | wc -l)" -ge 2 ] || fail "no balloon after the start-up download: $(windows | tr '\n' ';')"
windows | awk '$1 < 400 || $2 < 300 {bad = 1} END {exit bad}' ||
    fail "a window away from the icon: $(windows | tr '\n' ';')"

printf '10.0.0.1:80\n10.0.0.2:81\n8.8.8.8:3128\n' | "$cli" ctl user-list - >/dev/null || fail "user-list"
status | grep -q '"offered":3' || fail "three entries offered: $(status)"
status | grep -q '"active":null' || fail "nothing active yet: $(status)"

# The icon is the only one in the tray at the bottom right corner.
x=788 y=588
xdotool mousemove $x $y click 1
wait_until status_has '"enabled":true' || fail "left click with nothing active switches to an entry: $(status)"
status | grep -q '"active":null' && fail "an entry is active after the click: $(status)"
# Resting on the icon while the entry's balloon shows: the tool tip (the same text) stays
# away, so only the icon and the balloon are up.
two_windows() { [ "$(windows | wc -l)" -ge 2 ]; }
wait_until two_windows || fail "no balloon after the click: $(windows | tr '\n' ';')"
xdotool mousemove $((x - 1)) $y sleep 0.2 mousemove $((x - 2)) $y
sleep 1.5  # longer than the tool tip's pause
[ "$(windows | wc -l)" -eq 2 ] || fail "icon and balloon only while the balloon shows: $(windows | tr '\n' ';')"
xdotool mousemove $x $y click 1
wait_until status_has '"enabled":false' || fail "second left click goes direct: $(status)"

shown() { xdotool search --onlyvisible --pid "$vpid" 2>/dev/null | wc -l; }
before=$(shown)
xdotool mousemove $x $y click 3
menu_up() { [ "$(shown)" -gt "$before" ]; }
wait_until menu_up || fail "the right button opened no menu ($before -> $(shown) windows)"
sleep 0.5  # drawn and holding the pointer
if [ -n "$shot" ]; then
    # Over "Setup proxy server": its sub-menu of entries with flags and stars.
    xdotool mousemove 520 246 click 1
    sleep 1.5
    import -window root "$shot" || fail "screenshot"
fi
# A left click on the icon closes the menu and toggles, as it does without the menu.
xdotool mousemove $x $y click 1
wait_until status_has '"enabled":true' || fail "left click with the menu open goes back to the proxy: $(status)"
menu_gone() { [ "$(windows | wc -l)" -le 2 ]; }
wait_until menu_gone || fail "the menu stayed open after a click on the icon: $(windows | tr '\n' ';')"

# A second copy: its message comes up with the splash gone, says the same on stderr and
# answers Enter; a third ends at once on SIGTERM while its message waits for an answer.
"$vantrell" --config "$work/config.cfg" 2>"$work/err2" &
spid=$!
pids+=($spid)
said() { grep -q "cannot run two copies" "$1"; }
wait_until said "$work/err2" || fail "the second copy said nothing on standard error"
second_windows() {
    for w in $(xdotool search --onlyvisible --pid "$spid" 2>/dev/null); do
        xdotool getwindowgeometry --shell "$w" 2>/dev/null | awk -F= '$1 == "WIDTH" {w = $2} $1 == "HEIGHT" {h = $2} END {if (w) print w, h}'
    done
}
message_up() { second_windows | grep -q '^543 201$'; }
wait_until message_up || fail "the second copy showed no message: $(second_windows | tr '\n' ';')"
second_windows | grep -q '^695 117$' && fail "the splash is still up over the message"
sleep 0.3  # mapped and given the keyboard
xdotool key Return
for _ in $(seq 50); do kill -0 "$spid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$spid" 2>/dev/null && fail "Enter did not answer the second copy's message"
"$vantrell" --config "$work/config.cfg" 2>"$work/err3" &
tpid=$!
pids+=($tpid)
wait_until said "$work/err3" || fail "the third copy said nothing on standard error"
kill -TERM "$tpid"
for _ in $(seq 20); do kill -0 "$tpid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$tpid" 2>/dev/null && fail "the third copy did not end on SIGTERM"
status >/dev/null || fail "the first copy was disturbed"

"$cli" ctl quit >/dev/null || fail "quit"
for _ in $(seq 100); do kill -0 "$vpid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$vpid" 2>/dev/null && fail "vantrell did not end"
wait "$vpid"
rc=$?
[ "$rc" -eq 0 ] || fail "vantrell ended with status $rc"
echo "PASS"
