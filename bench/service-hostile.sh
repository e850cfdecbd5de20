#!/usr/bin/env bash
# The service under attack on loopback: the list, the judge and the catalogue under wrk while
# idle and slowloris connections are held, directly and through the deploy's nginx, in one run.
#
# usage: bench/service-hostile.sh [-d SECS] [-c CONNECTIONS] [-t THREADS] [--idle N] [--slow N]
#                                 [-n PROXIES] [--keep]
#
# The store holds PROXIES proxies (default 10,000) with 30 days of checks (SQLite). One
# service (--role web --rate 0 --trusted-proxy 127.0.0.1, as behind nginx) answers; nginx
# runs deploy/nginx-vantrell.conf (its limits, time-outs and upstream; listening on loopback,
# without TLS) in front of it. For each of the two targets, two phases of SECS seconds
# (default 20): calm, then attacked. In each, wrk (THREADS threads, default 6, CONNECTIONS
# connections, default 512) cycles through the list POST, the judge's showip and the
# catalogue, and bench/service/hostile_load.py sends 20 probe requests a second from
# 127.0.0.1 on fresh connections. The attack holds --idle (10,000) idle connections and
# --slow (200) slowloris connections (a head byte every 4 s), from addresses of their own
# (50 and 10 to an address), each opened again at once when the server closes it. The
# service's memory is read every half second throughout.
# The table shows answers a second, the share of probes answered within 1 s, the connections
# held; the last line the ratios attacked/calm (target >= 0.8), the probe shares (target >=
# 99 %) and the service's peak memory (target < 200 MB).
# Everything runs on 127.0.0.1; every load step is bounded (wrk -d, timeout).
# Needs: tools/deps.sh bench (wrk nginx-light curl python3), a built vantrell-service and
# vt-seed-service.
set -u -o pipefail
DUR=20; CONN=512; THREADS=6; IDLE=10000; SLOW=200; PROXIES=10000; KEEP=0
die() { echo "hostile-bench: $*" >&2; exit 2; }
while (($#)); do
  case $1 in
    -d) DUR=${2:?}; shift 2;;
    -c) CONN=${2:?}; shift 2;;
    -t) THREADS=${2:?}; shift 2;;
    -n) PROXIES=${2:?}; shift 2;;
    --idle) IDLE=${2:?}; shift 2;;
    --slow) SLOW=${2:?}; shift 2;;
    --keep) KEEP=1; shift;;
    -h|--help) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0;;
    *) die "unknown argument $1 (-h for help)";;
  esac
done
for v in "$DUR" "$CONN" "$THREADS" "$PROXIES"; do [[ $v =~ ^[1-9][0-9]*$ ]] || die "bad -d/-c/-t/-n"; done
[[ $IDLE =~ ^[0-9]+$ && $SLOW =~ ^[0-9]+$ ]] || die "bad --idle/--slow"
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VT_BUILD_DIR:-$top/build}
SERVICE=${VT_SERVICE:-$build/vantrell-service}
SEED=$build/vt-seed-service
LOADER=$top/bench/service/hostile_load.py
[[ -x $SERVICE && -x $SEED ]] || die "build vantrell-service and vt-seed-service first"
for b in wrk curl nginx python3 timeout setsid; do
  command -v "$b" >/dev/null || die "missing $b: run tools/deps.sh bench"
done
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
(($(ulimit -n) > IDLE + SLOW + CONN + 1000)) || die "the open-file limit $(ulimit -n) is too low for --idle $IDLE"

source "$top/bench/lib.sh"
bench_workdir hostile-bench

"$SEED" "sqlite:$W/service.sqlite" "$PROXIES" 30 >/dev/null || die "seeding failed"
launch_listening service "$SERVICE" --listen 127.0.0.1:0 --database "sqlite:$W/service.sqlite" --role web --rate 0 \
  --refresh 600 --trusted-proxy 127.0.0.1
SPORT=$LISTEN_PORT
SPID=${PIDS[-1]}

# The deploy's site on loopback: its own listen lines and TLS left out, its upstream the
# service above.
pick_port; NPORT=$PORT_PICKED
site=$(sed -e '/^\s*listen /d' -e '/^\s*ssl_/d' -e "s/server 127.0.0.1:8765;/server 127.0.0.1:$SPORT;/" \
  -e "s/^\(\s*server_name .*\)$/    listen 127.0.0.1:$NPORT;\n\1/" "$top/deploy/nginx-vantrell.conf")
grep -q "listen 127.0.0.1:$NPORT;" <<<"$site" || die "the deploy's site has no server_name line to listen beside"
start_nginx "$NPORT" auto text/plain "$site"

BOUNDARY=----vtbench7MA4YWxkTrZu0gW
FIELDS=(lang=english cc=us ssl=2 speed=0 port=any ping=0 type=3 post=any uptime=0 uptimeinhours=0 interval=0)
body=""
for f in "${FIELDS[@]}"; do
  body+="--$BOUNDARY\r\nContent-Disposition: form-data; name=\"${f%%=*}\"\r\n\r\n${f#*=}\r\n"
done
body+="--$BOUNDARY--\r\n"
printf '%b' "$body" >"$W/body"
for port in "$SPORT" "$NPORT"; do
  got=$(curl -s --max-time 10 -o "$W/run/list.$port" -w '%{http_code}' -H "Content-Type: multipart/form-data; boundary=$BOUNDARY" \
    --data-binary @"$W/body" "http://127.0.0.1:$port/engine/index2.php?proxylist=")
  [[ $got == 200 ]] || die "no list answer on port $port ($got)"
  python3 -c 'import sys,zlib; assert len(zlib.decompress(open(sys.argv[1],"rb").read()).split(b"\n")) > 10' \
    "$W/run/list.$port" || die "the list answer on port $port is not a list"
done

LUA_BODY=$(sed 's/"/\\"/g' <<<"$body")
wrk_script "$W/mix.lua" <<LUA
local requests = {}
local n = 0
function init(args)
  requests[1] = wrk.format("POST", "/engine/index2.php?proxylist=",
    { ["Content-Type"] = "multipart/form-data; boundary=$BOUNDARY" }, "$LUA_BODY")
  requests[2] = wrk.format("GET", "/engine/type.php?showip=")
  requests[3] = wrk.format("GET", "/engine/index2.php?countryportlist=")
end
function request()
  n = n % 3 + 1
  return requests[n]
end
LUA

PEAK=0
watch_memory() {  # the service's resident memory, in kB, at its peak, to run/peak
  local kb peak=0
  while kill -0 "$SPID" 2>/dev/null; do
    kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$SPID/status" 2>/dev/null || echo 0)
    ((kb > peak)) && { peak=$kb; echo "$peak" >"$W/run/peak"; }
    sleep 0.5
  done
}
watch_memory &
WATCHER=$!
bench_on_exit() { kill "$WATCHER" 2>/dev/null; wait "$WATCHER" 2>/dev/null; }

declare -A P IDLEHELD SLOWHELD
phase() {  # NAME PORT IDLE SLOW
  local name=$1 port=$2 idle=$3 slow=$4 out
  timeout -k 5 $((DUR + 120)) python3 "$LOADER" --port "$port" --seconds $((DUR + 2)) --idle "$idle" --slow "$slow" \
    --list-body "$W/body" --boundary="$BOUNDARY" --warmup 5 >"$W/run/probe.$name" 2>&1 &
  local loader=$!
  # wrk starts once the attack is held.
  local i
  for ((i = 0; i < 600; i++)); do
    [[ $idle == 0 && $slow == 0 ]] && break
    (($(ss -Htn state established "( dport = :$port )" | wc -l) >= (idle + slow) * 9 / 10)) && { sleep 5; break; }
    sleep 0.2
  done
  wrk_load "$name" "$THREADS" "$CONN" "$W/mix.lua" "http://127.0.0.1:$port/"
  wait "$loader"
  out=$(grep '^RESULT' "$W/run/probe.$name") || { echo "probe failed on $name: $(tail -3 "$W/run/probe.$name")" >&2; RC=1; }
  read -r _ _ _ P[$name] IDLEHELD[$name] SLOWHELD[$name] <<<"${out:-RESULT 0 0 0 0 0}"
}

echo "load averages at start: $(cut -d' ' -f1-3 /proc/loadavg)"
phase direct-calm "$SPORT" 0 0
phase direct-attacked "$SPORT" "$IDLE" "$SLOW"
phase nginx-calm "$NPORT" 0 0
phase nginx-attacked "$NPORT" "$IDLE" "$SLOW"
echo "load averages at end:   $(cut -d' ' -f1-3 /proc/loadavg)"
PEAK=$(cat "$W/run/peak" 2>/dev/null || echo 0)

printf '%-17s %10s %9s %9s %12s %9s %9s   (%d connections, %d threads, %d s)\n' target req/s p50_ms p99_ms \
  probes_1s idle_held slow_held "$CONN" "$THREADS" "$DUR"
for t in direct-calm direct-attacked nginx-calm nginx-attacked; do
  printf '%-17s %10s %9s %9s %11.2f%% %9s %9s\n' "$t" "$(median "${R[$t,rps]}")" "$(median "${R[$t,p50]:-}")" \
    "$(median "${R[$t,p99]:-}")" "$(awk -v s="${P[$t]}" 'BEGIN{print s * 100}')" "${IDLEHELD[$t]}" "${SLOWHELD[$t]}"
done
awk -v dc="$(median "${R[direct-calm,rps]}")" -v da="$(median "${R[direct-attacked,rps]}")" \
  -v nc="$(median "${R[nginx-calm,rps]}")" -v na="$(median "${R[nginx-attacked,rps]}")" \
  -v pd="${P[direct-attacked]}" -v pn="${P[nginx-attacked]}" -v peak="$PEAK" 'BEGIN{
  printf "ratio attacked/calm direct %.2f nginx %.2f (target >= 0.8); probes within 1 s attacked direct %.1f%% nginx %.1f%% (target >= 99%%); service peak %.0f MB (target < 200)\n",
    (dc > 0 ? da / dc : 0), (nc > 0 ? na / nc : 0), pd * 100, pn * 100, peak / 1024 }'
exit $RC
