#!/usr/bin/env bash
# Reading a large proxy list: `vantrell-cli parse` against GNU `grep -oP` with the address
# expression, on the same generated 21 MB page (500,000 lines, 400,000 addresses in mixed
# notations). Whole processes, runs alternating, output to a file (grep stops at the first
# match when it writes to /dev/null). Prints a table and, last, the median time ratio.
# Usage: bench/list-parse.sh [RUNS]   (the build must exist: tools/test.sh or cmake --build build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${VT_BUILD_DIR:-$top/build}"
runs="${1:-7}"
cli="$build/vantrell-cli"
[ -x "$cli" ] || { echo "build vantrell-cli first (cmake --build $build --target vantrell-cli)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$top/bench/gen_proxy_list.py" "$work/list.txt" 500000 400000 1
python3 - "$cli" "$work" "$runs" <<'PY'
import statistics, subprocess, sys, time, os
cli, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
page = os.path.join(work, "list.txt")
expr = r"\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}[^\d]+\d{2,5}"
commands = {
    "vantrell-cli parse": [cli, "parse", page],
    "grep -oP": ["grep", "-oP", expr, page],
}
def run(cmd):
    with open(os.path.join(work, "out.txt"), "wb") as out:
        t = time.perf_counter()
        subprocess.run(cmd, stdout=out, check=True)
        return time.perf_counter() - t
for cmd in commands.values():  # warm the page cache
    run(cmd)
times = {name: [] for name in commands}
ratios = []
for i in range(runs):
    order = list(commands) if i % 2 == 0 else list(reversed(commands))
    got = {name: run(commands[name]) for name in order}
    for name in commands:
        times[name].append(got[name])
    ratios.append(got["vantrell-cli parse"] / got["grep -oP"])
size = os.path.getsize(page) / 1e6
print(f"input: {size:.1f} MB, 500000 lines, 400000 addresses; {runs} alternating runs")
print(f"{'program':<22}{'median s':>10}{'min s':>10}{'MB/s':>10}")
for name, ts in times.items():
    print(f"{name:<22}{statistics.median(ts):>10.3f}{min(ts):>10.3f}{size / statistics.median(ts):>10.1f}")
print(f"ratio vantrell-cli/grep (median of per-run ratios, goal <= 3.0): {statistics.median(ratios):.2f}")
PY
