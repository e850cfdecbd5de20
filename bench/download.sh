#!/usr/bin/env bash
# The custom-URL list download: a 10 MiB proxy list page served on loopback, downloaded and
# read by the program's download code (bench_download: transfer plus the plain-text reader),
# beside `curl -o` of the same address writing the page to a file. Whole processes, runs
# alternating, one server for both. Prints a table and, last, the median time ratio.
# Usage: bench/download.sh [RUNS]   (build first: cmake --build build --target bench_download)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${VT_BUILD_DIR:-$top/build}"
runs="${1:-7}"
prog="$build/bench/download/bench_download"
[ -x "$prog" ] || { echo "build bench_download first (cmake --build $build --target bench_download)" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
# About 10 MiB: 250,000 lines, 200,000 addresses in mixed notations.
python3 "$top/bench/gen_proxy_list.py" "$work/list.txt" 250000 200000 1
python3 - "$work" <<'PY' &
import http.server, os, sys
work = sys.argv[1]
page = open(os.path.join(work, "list.txt"), "rb").read()
class Page(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
with open(os.path.join(work, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(work, "port.tmp"), os.path.join(work, "port"))
server.serve_forever()
PY
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")/list.txt"
python3 - "$prog" "$url" "$work" "$runs" <<'PY'
import statistics, subprocess, sys, time, os
prog, url, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
commands = {
    "vantrell download+read": [prog, url],
    "curl -o": ["curl", "-s", "-f", "-o", os.path.join(work, "curl.txt"), url],
}
def run(cmd):
    t = time.perf_counter()
    out = subprocess.run(cmd, stdout=subprocess.PIPE, check=True).stdout
    return time.perf_counter() - t, out
_, count = run(commands["vantrell download+read"])  # warm-up, and the entry count
run(commands["curl -o"])
times = {name: [] for name in commands}
ratios = []
for i in range(runs):
    order = list(commands) if i % 2 == 0 else list(reversed(commands))
    got = {name: run(commands[name])[0] for name in order}
    for name in commands:
        times[name].append(got[name])
    ratios.append(got["vantrell download+read"] / got["curl -o"])
size = os.path.getsize(os.path.join(work, "list.txt")) / 1048576
print(f"page: {size:.1f} MiB on loopback, {int(count)} entries read; {runs} alternating runs")
print(f"{'program':<26}{'median s':>10}{'min s':>10}")
for name, ts in times.items():
    print(f"{name:<26}{statistics.median(ts):>10.3f}{min(ts):>10.3f}")
print(f"ratio vantrell/curl (median of per-run ratios, goal <= 1.5): {statistics.median(ratios):.2f}")
PY
