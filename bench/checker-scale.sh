#!/usr/bin/env bash
# The checker on a list shaped like a real public one: 20,000 entries, 70 % black holes (no
# answer to the connection: a listening socket whose queue is full), 20 % refusing (nothing
# listens), 10 % alive answering after 50 to 500 ms (the fake proxy farm). Liveness with a 3 s
# time-out at 255 and at 4,096 checks at once, beside a small asyncio checker (bench/asyncio_checker.py,
# raw sockets, same time-out and concurrency) in the same run; the physical limit of each (the
# sum of the entries' costs divided by the concurrency); peak memory of 100,000 entries at 4,096.
#
# usage: bench/checker-scale.sh [--quick]     (--quick: a tenth of the entries)
# Everything runs on 127.0.0.0/8; every step is bounded (timeout). The last line holds the ratios.
# Needs: a build (vantrell-cli, vt-proxyfarm), python3, GNU time (tools/deps.sh bench).
set -u -o pipefail
SCALE=1
die() { echo "checker-scale: $*" >&2; exit 2; }
while (($#)); do
  case $1 in
    --quick) SCALE=10; shift;;
    -h|--help) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0;;
    *) die "unknown argument $1 (-h for help)";;
  esac
done
top=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VT_BUILD_DIR:-$top/build}
CLI=$BUILD/vantrell-cli; FARM=$BUILD/vt-proxyfarm
[[ -x $CLI && -x $FARM ]] || die "build vantrell-cli and vt-proxyfarm first (cmake --build build)"
for b in python3 timeout /usr/bin/time; do command -v "$b" >/dev/null || die "missing $b: run tools/deps.sh bench"; done
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

W=$(mktemp -d /tmp/vt-checker-scale.XXXXXX) || die "mktemp failed"
PIDS=()
cleanup() {
  trap - EXIT INT TERM
  local pid
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$W"
}
trap cleanup EXIT; trap 'exit 130' INT TERM
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

N=$((20000 / SCALE)); HOLES=$((N * 70 / 100)); REFUSED=$((N * 20 / 100)); ALIVE=$((N - HOLES - REFUSED))
T=3

# Alive: the farm's elite proxies in five delay groups from 50 to 500 ms.
per=$((ALIVE / 5))
"$FARM" --list "$W/alive.list" "elite:$per:50" "elite:$per:150" "elite:$per:275" "elite:$per:400" \
  "elite:$((ALIVE - 4 * per)):500" >"$W/farm.out" 2>"$W/farm.err" &
PIDS+=($!)
for ((t = 0; t < 300; t++)); do grep -q '^ready' "$W/farm.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^ready' "$W/farm.out" || die "the farm did not start: $(cat "$W/farm.err")"
read -r _ HTTP _ < <(grep '^pages' "$W/farm.out")
printf 'live\t%s/alive\tVantrellFarmAlive\n' "$HTTP" >"$W/pages.tsv"
# Black holes: one listening socket on every address that never accepts; its queue full,
# further connections get no answer at all.
python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("0.0.0.0", 0)); s.listen(0)
print(s.getsockname()[1], flush=True); time.sleep(3600)' >"$W/hole.port" &
PIDS+=($!)
for ((t = 0; t < 50; t++)); do [[ -s $W/hole.port ]] && break; sleep 0.1; done
HOLE=$(cat "$W/hole.port")
[[ -n $HOLE ]] || die "no black-hole socket"
{
  cut -f1 "$W/alive.list"
  awk -v n="$HOLES" -v p="$HOLE" 'BEGIN { for (i = 0; i < n; i++) printf "127.2.%d.%d:%d\n", int(i / 250) % 250, i % 250 + 1, p }'
  awk -v n="$REFUSED" 'BEGIN { for (i = 0; i < n; i++) printf "127.3.%d.%d:19\n", int(i / 250) % 250, i % 250 + 1 }'
} | shuf --random-source=<(yes) >"$W/list.txt"

# Sum of the entries' costs: a black hole costs the time-out, a refusal nothing, an alive
# proxy its delay (the farm's groups).
cost=$(calc "$HOLES * $T + $per * (0.05 + 0.15 + 0.275 + 0.4) + ($ALIVE - 4 * $per) * 0.5")

run() {  # NAME CMD...: seconds to $W/NAME.s, peak kB to $W/NAME.kb, output to $W/NAME.out
  local name=$1; shift
  local t0 t1
  t0=$(date +%s.%N)
  timeout 900 /usr/bin/time -f %M -o "$W/$name.kb" "$@" >"$W/$name.out" 2>"$W/$name.err"
  t1=$(date +%s.%N)
  calc "$t1 - $t0" | xargs printf '%.2f' >"$W/$name.s"
}
echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for c in 255 4096; do
  run "ours$c" "$CLI" check --tests alive --threads "$c" --timeout "$T" --pages "$W/pages.tsv" "$W/list.txt"
  run "peer$c" python3 "$top/bench/asyncio_checker.py" "$W/list.txt" "$HTTP/alive" VantrellFarmAlive "$c" "$T"
done
# Memory of 100,000 entries (refused at once) at 4,096.
awk -v n=$((100000 / SCALE)) 'BEGIN { for (i = 0; i < n; i++) printf "127.4.%d.%d:19\n", int(i / 250) % 250, i % 250 + 1 }' >"$W/many.txt"
run many "$CLI" check --tests alive --threads 4096 --timeout "$T" --pages "$W/pages.tsv" "$W/many.txt"
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"

v() { cat "$W/$1"; }
printf '\n%-52s %9s %9s %9s\n' "liveness of $N entries, time-out ${T}s" "seconds" "peak MB" "alive"
for c in 255 4096; do
  printf '%-52s %9s %9.1f %9s\n' "vantrell-cli check --threads $c" "$(v ours$c.s)" "$(calc "$(v ours$c.kb) / 1024")" \
    "$(grep -c $'\tAlive\t' "$W/ours$c.out")"
  printf '%-52s %9s %9.1f %9s\n' "asyncio checker, $c at once" "$(v peer$c.s)" "$(calc "$(v peer$c.kb) / 1024")" \
    "$(awk '{ print $4 }' "$W/peer$c.out")"
  printf '%-52s %9.2f %9s %9s\n' "physical limit at $c" "$(calc "$cost / $c")" "-" "$ALIVE"
done
printf '%-52s %9s %9.1f %9s\n' "$((100000 / SCALE)) refused entries at 4096" "$(v many.s)" "$(calc "$(v many.kb) / 1024")" "-"

printf '\nratios: at 4096 ours/limit %.2f (target <= 1.3), peer/ours %.2f (target > 1); at 255 ours/limit %.2f, peer/ours %.2f; memory %.0f MB (target < 200)\n' \
  "$(calc "$(v ours4096.s) / ($cost / 4096)")" "$(calc "$(v peer4096.s) / $(v ours4096.s)")" \
  "$(calc "$(v ours255.s) / ($cost / 255)")" "$(calc "$(v peer255.s) / $(v ours255.s)")" "$(calc "$(v many.kb) / 1024")"
