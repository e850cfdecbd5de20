#!/usr/bin/env bash
# Loopback benchmark of the judge's anonymity POST beside nginx, in one run.
#
# usage: bench/judge.sh [-d SECS] [-r ROUNDS] [-c CONNECTIONS] [--keep]
#
# Both servers get the same multipart POST (the checker's: userip, proxy, time and field1 in
# the address, field2 in the form) from wrk with 64 connections (keep-alive). nginx answers it
# with a static file of the judge answer's size (error_page 405 turns its refusal of POSTs to
# static files into that file). Rounds interleave the two; the table shows medians.
# The last line holds the ratio judge/nginx (target: at least 0.5).
# Everything runs on 127.0.0.1; every load step is bounded (wrk -d, timeout).
# Needs: tools/deps.sh bench (wrk nginx-light curl) and a built vantrell-service.
set -u -o pipefail
DUR=5; ROUNDS=3; CONN=64; KEEP=0
die() { echo "judge-bench: $*" >&2; exit 2; }
while (($#)); do
  case $1 in
    -d) DUR=${2:?}; shift 2;;
    -r) ROUNDS=${2:?}; shift 2;;
    -c) CONN=${2:?}; shift 2;;
    --keep) KEEP=1; shift;;
    -h|--help) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0;;
    *) die "unknown argument $1 (-h for help)";;
  esac
done
[[ $DUR =~ ^[1-9][0-9]*$ && $ROUNDS =~ ^[1-9][0-9]*$ && $CONN =~ ^[1-9][0-9]*$ ]] || die "bad -d/-r/-c"
top=$(cd "$(dirname "$0")/.." && pwd)
SERVICE=${VT_SERVICE:-${VT_BUILD_DIR:-$top/build}/vantrell-service}
[[ -x $SERVICE ]] || die "no $SERVICE: build it first (cmake --build build --target vantrell-service)"
for b in wrk curl nginx timeout setsid; do
  command -v "$b" >/dev/null || die "missing $b: run tools/deps.sh bench"
done
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

source "$top/bench/lib.sh"
bench_workdir judge-bench

# ---- the judge ----
launch_listening judge "$SERVICE" --listen 127.0.0.1:0 --role web --database "sqlite:$W/judge.sqlite"
JUDGE=$LISTEN_PORT

TOKEN=0f8fad5b-d9cb-469f-a165-70867728950e
QUERY="userip=10.9.9.9&proxy=10.66.0.3:8080&time=$(date +%s.%3N)&field1=$TOKEN"
BOUNDARY=----vtbench7MA4YWxkTrZu0gW
printf -- '--%s\r\nContent-Disposition: form-data; name="field2"\r\n\r\n%s\r\n--%s--\r\n' "$BOUNDARY" "$TOKEN" "$BOUNDARY" \
  >"$W/body"

# ---- correctness before speed; the answer's size sizes nginx's file ----
ANSWER=$(curl -s --max-time 10 -H "Content-Type: multipart/form-data; boundary=$BOUNDARY" --data-binary @"$W/body" \
  "http://127.0.0.1:$JUDGE/engine/type.php?$QUERY") || die "judge did not answer"
mapfile -t L <<<"$ANSWER"
[[ ${L[0]} == VtlJudge2026Mark && ${L[1]} == ae && ${L[2]} == p && ${L[4]} == y ]] || die "unexpected answer: $ANSWER"
SIZE=$(printf '%s\n' "$ANSWER" | wc -c)
head -c "$SIZE" /dev/zero | tr '\0' 'x' >"$W/www/type.php"; chmod 644 "$W/www/type.php"

# ---- nginx: the static file, POST answered like GET ----
pick_port; NGINX=$PORT_PICKED
start_nginx "$NGINX" auto text/plain \
  "  server { listen 127.0.0.1:$NGINX; root $W/www; location / { error_page 405 =200 \$uri; } }"
GOT=$(curl -s --max-time 10 -o /dev/null -w '%{http_code} %{size_download}' \
  -H "Content-Type: multipart/form-data; boundary=$BOUNDARY" --data-binary @"$W/body" "http://127.0.0.1:$NGINX/type.php?$QUERY")
[[ $GOT == "200 $SIZE" ]] || die "nginx answered $GOT, expected 200 $SIZE"

wrk_script "$W/post.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "multipart/form-data; boundary=$BOUNDARY"
wrk.body = "--$BOUNDARY\r\nContent-Disposition: form-data; name=\"field2\"\r\n\r\n$TOKEN\r\n--$BOUNDARY--\r\n"
LUA
load() { wrk_load "$1" 2 "$CONN" "$W/post.lua" "http://127.0.0.1:$2$3?$QUERY"; }  # NAME PORT PATH

echo "load averages at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= ROUNDS; r++)); do
  load judge "$JUDGE" /engine/type.php
  load nginx "$NGINX" /type.php
done
echo "load averages at end:   $(cut -d' ' -f1-3 /proc/loadavg)"

printf '%-8s %12s %9s %9s   (%d connections, %d s x %d rounds, answer %d bytes, medians)\n' \
  target req/s p50_ms p99_ms "$CONN" "$DUR" "$ROUNDS" "$SIZE"
for t in judge nginx; do
  printf '%-8s %12s %9s %9s\n' "$t" "$(median "${R[$t,rps]}")" "$(median "${R[$t,p50]:-}")" "$(median "${R[$t,p99]:-}")"
done
J=$(median "${R[judge,rps]}"); N=$(median "${R[nginx,rps]}")
awk -v j="$J" -v n="$N" 'BEGIN{ printf "ratio judge/nginx %.2f (target >= 0.5)\n", (n > 0 ? j / n : 0) }'
exit $RC
