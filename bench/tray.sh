#!/usr/bin/env bash
# Tray program: start-up with 10,000 entries in each list (exec until the relay listens and
# the browsers are taken over) beside `vantrell-cli config copy` of the same settings (the
# settings load and save alone), in the same run; then the program's idle CPU over 10 s with
# proxying off and with the globe turning (under Xvfb with a tray host), from /proc.
# Runs in a throw-away home. Usage: bench/tray.sh [ROUNDS] [ENTRIES]. Last line: the ratios.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${VT_BUILD_DIR:-$top/build}"
rounds="${1:-5}"
entries="${2:-10000}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target vantrell vantrell-cli bench_tray_config >/dev/null

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/vantrell-bench.XXXXXX")
cleanup() {
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
    [ -n "${tray_pid:-}" ] && kill "$tray_pid" 2>/dev/null || true
    rm -rf "$sandbox"
}
trap cleanup EXIT
mkdir -p "$sandbox"/{home,config,data,cache,tmp,runtime}
chmod 700 "$sandbox/runtime"
export HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" XDG_DATA_HOME="$sandbox/data"
export XDG_CACHE_HOME="$sandbox/cache" XDG_RUNTIME_DIR="$sandbox/runtime" TMPDIR="$sandbox/tmp"
export GSETTINGS_BACKEND=keyfile LC_ALL=C.UTF-8
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY XDG_CURRENT_DESKTOP

cfg="$sandbox/config.cfg"
"$build/bench/bench_tray_config" "$cfg" "$entries" 127.0.0.1:9

# The globe turns only in a tray: an X server and a tray host of our own, when installed.
if command -v Xvfb >/dev/null && command -v trayer >/dev/null; then
    for n in $(seq 90 120); do [ -e "/tmp/.X11-unix/X$n" ] || break; done
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    DISPLAY=":$n" trayer --edge top --align right --widthtype request >/dev/null 2>&1 &
    tray_pid=$!
    sleep 1
    export VT_BENCH_DISPLAY=":$n"
fi

python3 - "$build" "$cfg" "$rounds" "$entries" <<'PY'
import os, socket, statistics, subprocess, sys, time
build, cfg, rounds, entries = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
sock_path = os.path.join(os.environ["XDG_RUNTIME_DIR"], "vantrell.sock")

def ask(cmd, timeout=30.0):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.connect(sock_path)
    s.sendall(cmd.encode() + b"\n")
    data = b""
    while b"\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    s.close()
    return data.decode()

def start(env_extra, headless=True):
    env = dict(os.environ, **env_extra)
    args = [os.path.join(build, "vantrell"), "--config", cfg] + (["--headless"] if headless else [])
    t0 = time.perf_counter()
    p = subprocess.Popen(args, env=env, stderr=subprocess.DEVNULL)
    while True:
        if p.poll() is not None:
            raise SystemExit("vantrell ended during start-up")
        try:
            answer = ask("status")
            if '"relay":"on"' in answer:
                return p, time.perf_counter() - t0
        except OSError:
            pass
        time.sleep(0.002)

def stop(p):
    ask("quit")
    p.wait(30)

ours, peer = [], []
copy = os.path.join(os.path.dirname(cfg), "copy.cfg")
for _ in range(rounds):
    t0 = time.perf_counter()
    subprocess.run([os.path.join(build, "vantrell-cli"), "config", "copy", cfg, copy], check=True,
                   stdout=subprocess.DEVNULL)
    peer.append(time.perf_counter() - t0)
    p, t = start({"QT_QPA_PLATFORM": "offscreen"})
    ours.append(t)
    stop(p)
mo, mp = statistics.median(ours), statistics.median(peer)
print(f"{'what':44} {'median s':>9} {'min s':>8}")
print(f"{'vantrell start-up, %d+%d entries' % (entries, entries):44} {mo:9.3f} {min(ours):8.3f}")
print(f"{'vantrell-cli config copy (peer)':44} {mp:9.3f} {min(peer):8.3f}")

def cpu_percent(pid, seconds=10.0):
    tick = os.sysconf("SC_CLK_TCK")
    def used():
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / tick
    a, t0 = used(), time.perf_counter()
    time.sleep(seconds)
    return 100.0 * (used() - a) / (time.perf_counter() - t0)

display = os.environ.get("VT_BENCH_DISPLAY")
if display:
    p, _ = start({"DISPLAY": display, "QT_QPA_PLATFORM": "xcb"}, headless=False)
    time.sleep(2)  # past the settings save after the takeover
    turning = cpu_percent(p.pid)
    ask("toggle")
    time.sleep(2)  # past the settings save the toggle schedules
    off = cpu_percent(p.pid)
    stop(p)
    globe = f"{turning:.2f} %"
else:
    p, _ = start({"QT_QPA_PLATFORM": "offscreen"})
    ask("toggle")
    time.sleep(2)
    off = cpu_percent(p.pid)
    stop(p)
    globe = "n/a (no X server)"
print(f"{'idle CPU over 10 s, proxying off':44} {off:8.2f} %")
print(f"{'idle CPU over 10 s, globe turning':44} {globe:>10}")
print(f"ratio start-up/config-copy = {mo / mp:.2f} (start-up - copy = {mo - mp:+.3f} s, target <= +0.25 s); "
      f"idle off = {off:.2f} % of a core; globe turning = {globe}")
PY
