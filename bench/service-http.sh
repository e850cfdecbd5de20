#!/usr/bin/env bash
# The service's HTTP server, libmicrohttpd, beside cpp-httplib (its earlier one) and Qt HttpServer,
# serving the same static answer.
#
# usage: bench/service-http.sh [-d SECS] [-r ROUNDS] [-c CONNECTIONS] [-b BYTES]
#
# vt-http-compare serves GET /answer (BYTES bytes, default 1,200) with each library:
# libmicrohttpd with the service's settings (epoll, a thread per core), httplib as the service
# had it (128 threads, keep-alive), Qt HttpServer as it comes (on its event loop). wrk with 64
# connections (keep-alive) loads each in turn; rounds interleave them and the table shows
# medians. The last line holds the ratios mhd/httplib and mhd/qt.
# Everything runs on 127.0.0.1; every load step is bounded (wrk -d, timeout).
# Needs: tools/deps.sh bench (wrk, qt6-httpserver-dev) and a built vt-http-compare.
set -u -o pipefail
DUR=5; ROUNDS=3; CONN=64; BYTES=1200
die() { echo "http-bench: $*" >&2; exit 2; }
while (($#)); do
  case $1 in
    -d) DUR=${2:?}; shift 2;;
    -r) ROUNDS=${2:?}; shift 2;;
    -c) CONN=${2:?}; shift 2;;
    -b) BYTES=${2:?}; shift 2;;
    -h|--help) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0;;
    *) die "unknown argument $1 (-h for help)";;
  esac
done
[[ $DUR =~ ^[1-9][0-9]*$ && $ROUNDS =~ ^[1-9][0-9]*$ && $CONN =~ ^[1-9][0-9]*$ && $BYTES =~ ^[1-9][0-9]*$ ]] ||
  die "bad -d/-r/-c/-b"
top=$(cd "$(dirname "$0")/.." && pwd)
COMPARE=${VT_BUILD_DIR:-$top/build}/vt-http-compare
[[ -x $COMPARE ]] || die "no $COMPARE: install qt6-httpserver-dev (tools/deps.sh bench) and build it"
for b in wrk curl timeout setsid; do command -v "$b" >/dev/null || die "missing $b: run tools/deps.sh bench"; done
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
source "$top/bench/lib.sh"
bench_workdir http-bench

declare -A PORT
for lib in mhd httplib qt; do
  launch_listening "$lib" "$COMPARE" "$lib" "$BYTES"
  PORT[$lib]=$LISTEN_PORT
  got=$(curl -s --max-time 10 -o /dev/null -w '%{http_code} %{size_download}' "http://127.0.0.1:${PORT[$lib]}/answer")
  [[ $got == "200 $BYTES" ]] || die "$lib answered $got, expected 200 $BYTES"
done

wrk_script "$W/get.lua" </dev/null
load() { wrk_load "$1" 2 "$CONN" "$W/get.lua" "http://127.0.0.1:${PORT[$1]}/answer"; }  # LIB

echo "load averages at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= ROUNDS; r++)); do
  load mhd; load httplib; load qt
done
echo "load averages at end:   $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %12s %9s %9s   (%d connections, %d s x %d rounds, answer %d bytes, medians)\n' \
  target req/s p50_ms p99_ms "$CONN" "$DUR" "$ROUNDS" "$BYTES"
for t in mhd httplib qt; do
  printf '%-8s %12s %9s %9s\n' "$t" "$(median "${R[$t,rps]}")" "$(median "${R[$t,p50]:-}")" "$(median "${R[$t,p99]:-}")"
done
awk -v m="$(median "${R[mhd,rps]}")" -v q="$(median "${R[qt,rps]}")" -v h="$(median "${R[httplib,rps]}")" \
  'BEGIN{ printf "ratio mhd/httplib %.2f, mhd/qt %.2f\n", (h > 0 ? m / h : 0), (q > 0 ? m / q : 0) }'
exit $RC
