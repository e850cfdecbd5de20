#!/usr/bin/env bash
# Benchmark of the proxy checker (vantrell-cli check) on a farm of fake proxies on loopback.
#
# usage: bench/checker.sh [--quick] [--keep]
#
# 1. liveness: 2,000 proxies that answer 100 ms after the request, 255 workers, start-up
#    exchange included (against vantrell-service when it is built); beside the same check by
#    `xargs -P 255 curl -x` over the same farm. The physical limit is 2000 x 0.1 s / 255.
# 2. full check (alive, anonymity, botnet, https, speed; anonymity only when vantrell-service is
#    built) of 10,000 proxies of a mixed farm (elite, anonymous, transparent, dead, black hole,
#    no POST, no CONNECT, slow, intercepting TLS), 255 workers, time-outs 2 s; wall time and peak memory.
# 3. peak memory of a liveness check of 100,000 entries (ports 19 and 20 of 127.1.0.0/16, where
#    nothing listens: each is refused at once).
# 4. the judge beside nginx: bench/judge.sh, when it is there.
# --quick runs 1-3 with a tenth of the entries. The last line holds the ratios against the targets.
# Everything runs on 127.0.0.0/8; every step is bounded (timeout).
# Needs: a build (vantrell-cli, vt-proxyfarm), curl, xargs, GNU time (tools/deps.sh bench).
set -u -o pipefail
SCALE=1; KEEP=0
die() { echo "checker-bench: $*" >&2; exit 2; }
while (($#)); do
  case $1 in
    --quick) SCALE=10; shift;;
    --keep) KEEP=1; shift;;
    -h|--help) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0;;
    *) die "unknown argument $1 (-h for help)";;
  esac
done
top=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VT_BUILD_DIR:-$top/build}
CLI=$BUILD/vantrell-cli; FARM=$BUILD/vt-proxyfarm; SERVICE=$BUILD/vantrell-service
[[ -x $CLI && -x $FARM ]] || die "build vantrell-cli and vt-proxyfarm first (cmake --build build)"
for b in curl xargs timeout /usr/bin/time; do command -v "$b" >/dev/null || die "missing $b: run tools/deps.sh bench"; done
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

W=$(mktemp -d /tmp/vt-checker-bench.XXXXXX) || die "mktemp failed"
PIDS=()
cleanup() {
  trap - EXIT INT TERM
  local pid
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  ((KEEP)) && echo "work dir kept: $W" || rm -rf "$W"
}
trap cleanup EXIT; trap 'exit 130' INT TERM

# start_farm NAME GROUPS...: a farm; its pages in $NAME.pages, its proxies in $NAME.list.
start_farm() {
  local name=$1; shift
  "$FARM" --list "$W/$name.list" "$@" >"$W/$name.out" 2>"$W/$name.err" &
  PIDS+=($!)
  local t
  for ((t = 0; t < 300; t++)); do grep -q '^ready' "$W/$name.out" 2>/dev/null && break; sleep 0.1; done
  grep -q '^ready' "$W/$name.out" || die "farm $name did not start: $(cat "$W/$name.err")"
  read -r _ HTTP HTTPS < <(grep '^pages' "$W/$name.out")
  printf 'live\t%s/alive\tVantrellFarmAlive\nhttps\t%s/\tVantrellFarmSecure\nspeed\t%s/speed?bytes=16384\n' \
    "$HTTP" "$HTTPS" "$HTTP" >"$W/$name.pages"
  [[ -n $JUDGE ]] && printf 'judge\t%s\n' "$JUDGE" >>"$W/$name.pages"
  cut -f1 "$W/$name.list" >"$W/$name.proxies"
  eval "${name}_HTTP=\$HTTP"
}

JUDGE=
if [[ -x $SERVICE ]]; then
  "$SERVICE" --listen 127.0.0.1:0 >"$W/service.out" 2>"$W/service.err" &
  PIDS+=($!)
  for ((t = 0; t < 100; t++)); do grep -q '^listening on' "$W/service.out" 2>/dev/null && break; sleep 0.1; done
  addr=$(sed -n 's/^listening on //p' "$W/service.out")
  [[ -n $addr ]] && JUDGE="http://$addr/engine/type.php"
fi

# run_timed NAME CMD...: wall seconds to $NAME.s, peak resident kB to $NAME.kb, output to $NAME.out
run_timed() {
  local name=$1; shift
  local t0 t1
  t0=$(date +%s.%N)
  timeout 600 /usr/bin/time -f %M -o "$W/$name.kb" "$@" >"$W/$name.out" 2>"$W/$name.err"
  echo $? >"$W/$name.rc"
  t1=$(date +%s.%N)
  calc "$t1 - $t0" | xargs printf '%.2f' >"$W/$name.s"
}
val() { cat "$W/$1"; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

N1=$((2000 / SCALE)); N2=$((10000 / SCALE)); N3=$((100000 / SCALE))
echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "judge: ${JUDGE:-none (vantrell-service not built: no anonymity test)}"

# 1. liveness at 100 ms
start_farm live "elite:$N1:100"
run_timed ours1 "$CLI" check --tests alive --threads 255 --timeout 10 --pages "$W/live.pages" "$W/live.proxies"
alive1=$(grep -c $'\tAlive\t' "$W/ours1.out")
run_timed curl1 sh -c "xargs -P 255 -I{} curl -s -o /dev/null -m 10 -x {} '${live_HTTP}/alive' < '$W/live.proxies'"

# 2. full check of the mixed farm
m() { echo $((N2 * $1 / 100)); }
start_farm mixed "elite:$(m 40)" "anonymous:$(m 15)" "transparent:$(m 15)" "dead:$(m 10)" "blackhole:$(m 2)" \
  "nopost:$(m 5)" "noconnect:$(m 5)" "slow:$(m 3)" "intercept:$(m 5)"
tests=alive,https,speed
[[ -n $JUDGE ]] && tests=alive,anonymity,botnet,https,speed
run_timed ours2 "$CLI" check --tests "$tests" --threads 255 --timeout 2 --speed-timeout 2 \
  --ca-file "$top/tests/support/checker-tls/ca.pem" --pages "$W/mixed.pages" "$W/mixed.proxies"
alive2=$(grep -c $'\tAlive\t' "$W/ours2.out")

# 3. memory of 100,000 entries
awk -v n="$N3" 'BEGIN { for (i = 0; i < n; i++) printf "127.1.%d.%d:%d\n", int(i / 250) % 250, i % 250 + 1, 19 + int(i / 62500) }' \
  >"$W/many.proxies"
run_timed ours3 "$CLI" check --tests alive --threads 255 --timeout 2 --pages "$W/live.pages" "$W/many.proxies"
lines3=$(wc -l <"$W/ours3.out")

limit=$(calc "$N1 * 0.1 / 255")
printf '\n%-46s %10s %10s %12s\n' "measurement" "seconds" "peak MB" "result"
printf '%-46s %10s %10.1f %12s\n' "liveness $N1 @100 ms, vantrell-cli (rc $(val ours1.rc))" "$(val ours1.s)" \
  "$(calc "$(val ours1.kb) / 1024")" "$alive1 alive"
printf '%-46s %10s %10s %12s\n' "liveness $N1 @100 ms, xargs -P 255 curl -x" "$(val curl1.s)" "-" "-"
printf '%-46s %10.2f %10s %12s\n' "liveness physical limit" "$limit" "-" "-"
printf '%-46s %10s %10.1f %12s\n' "full check $N2 mixed ($tests) (rc $(val ours2.rc))" "$(val ours2.s)" \
  "$(calc "$(val ours2.kb) / 1024")" "$alive2 alive"
printf '%-46s %10s %10.1f %12s\n' "liveness of $N3 refused entries (rc $(val ours3.rc))" "$(val ours3.s)" \
  "$(calc "$(val ours3.kb) / 1024")" "$lines3 lines"
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"

if [[ -x $top/bench/judge.sh && $SCALE == 1 ]]; then
  echo; echo "judge beside nginx (bench/judge.sh):"
  timeout 300 "$top/bench/judge.sh" | tail -5
fi

printf '\nratios: liveness curl/ours %.1f (target >= 15), ours/limit %.2f (target <= 2.5), full check %ss (target < 60), memory %.0f MB (target < 200)\n' \
  "$(calc "$(val curl1.s) / $(val ours1.s)")" "$(calc "$(val ours1.s) / $limit")" "$(val ours2.s)" \
  "$(calc "$(val ours3.kb) / 1024")"
