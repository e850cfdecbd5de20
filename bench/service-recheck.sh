#!/usr/bin/env bash
# Benchmark of the service's own checker: one worker re-checks 10,000 stored proxies of the
# fake proxy farm, beside vantrell-cli check of the same proxies with the same engine settings.
#
# usage: bench/service-recheck.sh [-n PROXIES] [-t THREADS] [--keep]
#
# The farm is the mixed one of bench/checker.sh (elite, anonymous, transparent, dead, black
# hole, no POST, no CONNECT, slow, intercepting TLS). A web instance on loopback is the judge;
# a worker instance (THREADS at once, default 255; time-outs 2 s) checks every imported proxy
# once, then, after the store's checks are made an hour older, re-checks all of them: that
# second round is timed from the worker's start to its last stored check. The peer is
# vantrell-cli check (alive, anonymity, bot-net, HTTPS, speed) of the same list, storing
# nothing. The last line holds the re-check time against the target (under 60 s) and the
# ratio service/cli.
# Everything runs on 127.0.0.0/8; every step is bounded (timeout).
# Needs: a build (vantrell-service, vantrell-cli, vt-proxyfarm), python3, GNU time.
set -u -o pipefail
PROXIES=10000; THREADS=255; KEEP=0
die() { echo "recheck-bench: $*" >&2; exit 2; }
while (($#)); do
  case $1 in
    -n) PROXIES=${2:?}; shift 2;;
    -t) THREADS=${2:?}; shift 2;;
    --keep) KEEP=1; shift;;
    -h|--help) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0;;
    *) die "unknown argument $1 (-h for help)";;
  esac
done
[[ $PROXIES =~ ^[1-9][0-9]*$ && $THREADS =~ ^[1-9][0-9]*$ ]] || die "bad -n/-t"
top=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VT_BUILD_DIR:-$top/build}
SERVICE=$BUILD/vantrell-service; CLI=$BUILD/vantrell-cli; FARM=$BUILD/vt-proxyfarm
[[ -x $SERVICE && -x $CLI && -x $FARM ]] || die "build vantrell-service, vantrell-cli and vt-proxyfarm first"
for b in python3 timeout setsid; do command -v "$b" >/dev/null || die "missing $b"; done
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
CA=$top/tests/support/checker-tls/ca.pem

source "$top/bench/lib.sh"
bench_workdir recheck-bench
export HOME=$W XDG_DATA_HOME=$W/data
DB="sqlite:$W/store.sqlite"

# ---- the farm, its pages, the judge ----
m() { echo $((PROXIES * $1 / 100)); }
setsid "$FARM" --list "$W/farm.list" "elite:$(m 40)" "anonymous:$(m 15)" "transparent:$(m 15)" "dead:$(m 10)" \
  "blackhole:$(m 2)" "nopost:$(m 5)" "noconnect:$(m 5)" "slow:$(m 3)" "intercept:$(m 5)" >"$W/farm.out" 2>"$W/farm.err" </dev/null &
PIDS+=($!)
for ((t = 0; t < 300; t++)); do grep -q '^ready' "$W/farm.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^ready' "$W/farm.out" || die "the farm did not start: $(cat "$W/farm.err")"
read -r _ HTTP HTTPS < <(grep '^pages' "$W/farm.out")
cut -f1 "$W/farm.list" >"$W/proxies"
N=$(wc -l <"$W/proxies")
printf 'live\t%s/alive\tVantrellFarmAlive\nhttps\t%s/\tVantrellFarmSecure\nspeed\t%s/speed?bytes=16384\n' \
  "$HTTP" "$HTTPS" "$HTTP" >"$W/pages"

"$SERVICE" import --database "$DB" "$W/proxies" >/dev/null 2>"$W/import.err" || die "import failed: $(cat "$W/import.err")"
launch_listening web "$SERVICE" --listen 127.0.0.1:0 --role web --database "$DB" --rate 0
addr=127.0.0.1:$LISTEN_PORT
JUDGE="http://$addr/engine/type.php"
printf 'judge\t%s\n' "$JUDGE" >"$W/cli.pages"; cat "$W/pages" >>"$W/cli.pages"

# checks_total of every proxy at least $1
all_checked() {
  python3 - "$W/store.sqlite" "$1" <<'PY'
import sqlite3, sys
c = sqlite3.connect(sys.argv[1], timeout=30)
print(c.execute("SELECT COUNT(*) FROM proxies WHERE checks_total < ?", (int(sys.argv[2]),)).fetchone()[0])
PY
}
age_checks() {
  python3 - "$W/store.sqlite" <<'PY'
import sqlite3, sys
c = sqlite3.connect(sys.argv[1], timeout=30)
c.execute("UPDATE proxies SET last_check = last_check - 3600")
c.commit()
PY
}

# round ROUND: starts a worker, waits until every proxy holds ROUND checks, stops it; seconds in $W/round$ROUND.s
round() {
  local r=$1 t0 t1 left pid
  t0=$(date +%s.%N)
  setsid "$SERVICE" --role worker --database "$DB" --pages "$W/pages" --judge-url "$JUDGE" --ca-file "$CA" \
    --check-threads "$THREADS" --check-timeout 2 >/dev/null 2>"$W/worker$r.err" </dev/null &
  pid=$!; PIDS+=($pid)
  for ((t = 0; t < 1200; t++)); do
    sleep 0.25
    left=$(all_checked "$r") || left=-1
    [[ $left == 0 ]] && break
    kill -0 "$pid" 2>/dev/null || die "the worker ended: $(tail -3 "$W/worker$r.err")"
  done
  t1=$(date +%s.%N)
  [[ $left == 0 ]] || die "round $r: $left proxies still unchecked after 300 s"
  kill -TERM "$pid"; wait "$pid" 2>/dev/null
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }' >"$W/round$r.s"
}

echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
round 1
age_checks
round 2
t0=$(date +%s.%N)
timeout 600 "$CLI" check --tests alive,anonymity,botnet,https,speed --threads "$THREADS" --timeout 2 --speed-timeout 4 \
  --ca-file "$CA" --pages "$W/cli.pages" "$W/proxies" >"$W/cli.out" 2>"$W/cli.err"
rc=$?
t1=$(date +%s.%N)
cli_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
echo "load at end:   $(cut -d' ' -f1-3 /proc/loadavg)"

alive=$(python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT COUNT(*) FROM proxies WHERE alive = 1").fetchone()[0])' "$W/store.sqlite")
cli_alive=$(grep -c $'\tAlive\t' "$W/cli.out")
printf '\n%-52s %9s %12s\n' "measurement ($N proxies, $THREADS threads, time-outs 2 s)" seconds alive
printf '%-52s %9s %12s\n' "service: first round (import to last stored check)" "$(cat "$W/round1.s")" "-"
printf '%-52s %9s %12s\n' "service: re-check of every proxy" "$(cat "$W/round2.s")" "$alive"
printf '%-52s %9s %12s\n' "vantrell-cli check, same list and engine (rc $rc)" "$cli_s" "$cli_alive"
awk -v s="$(cat "$W/round2.s")" -v c="$cli_s" \
  'BEGIN { printf "ratios: re-check %.1f s (target < 60), service/cli %.2f\n", s, (c > 0 ? s / c : 0) }'
