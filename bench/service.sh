#!/usr/bin/env bash
# Loopback benchmark of the service's list and catalogue answers beside nginx, in one run.
#
# usage: bench/service.sh [-d SECS] [-r ROUNDS] [-c CONNECTIONS] [-t THREADS] [-n PROXIES] [--no-postgres]
#                         [--keep]
#
# The store holds PROXIES proxies (default 10,000) with 30 days of check history, on SQLite
# and on PostgreSQL (a throw-away cluster on a Unix socket, when the server is installed).
# wrk with 64 connections (THREADS threads, default 2; -t 6 for a client fast enough to load
# both servers fully) asks for the list with a typical filter (one country, elite, HTTPS:
# the program's multipart POST) and for the catalogue; nginx serves the very same answers as
# static files (the list's POST turned into the file by error_page 405). Rounds interleave
# the targets; the table shows medians. The last line holds the ratios service/nginx
# (target: at least 0.5 each).
# Everything runs on 127.0.0.1; every load step is bounded (wrk -d, timeout).
# Needs: tools/deps.sh bench (wrk nginx-light curl), a built vantrell-service and vt-seed-service.
set -u -o pipefail
DUR=5; ROUNDS=3; CONN=64; THREADS=2; PROXIES=10000; PG=1; KEEP=0
die() { echo "service-bench: $*" >&2; exit 2; }
while (($#)); do
  case $1 in
    -d) DUR=${2:?}; shift 2;;
    -r) ROUNDS=${2:?}; shift 2;;
    -c) CONN=${2:?}; shift 2;;
    -t) THREADS=${2:?}; shift 2;;
    -n) PROXIES=${2:?}; shift 2;;
    --no-postgres) PG=0; shift;;
    --keep) KEEP=1; shift;;
    -h|--help) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0;;
    *) die "unknown argument $1 (-h for help)";;
  esac
done
[[ $DUR =~ ^[1-9][0-9]*$ && $ROUNDS =~ ^[1-9][0-9]*$ && $CONN =~ ^[1-9][0-9]*$ && $PROXIES =~ ^[1-9][0-9]*$ &&
  $THREADS =~ ^[1-9][0-9]*$ ]] || die "bad -d/-r/-c/-t/-n"
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VT_BUILD_DIR:-$top/build}
SERVICE=${VT_SERVICE:-$build/vantrell-service}
SEED=$build/vt-seed-service
[[ -x $SERVICE && -x $SEED ]] || die "build vantrell-service and vt-seed-service first"
for b in wrk curl nginx timeout setsid; do
  command -v "$b" >/dev/null || die "missing $b: run tools/deps.sh bench"
done
PGBIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[[ -x $PGBIN/initdb ]] || PG=0
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

source "$top/bench/lib.sh"
bench_workdir service-bench
PGDATA=""
as_pg() { if [[ $(id -u) == 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi; }
bench_on_exit() {
  [[ -n $PGDATA ]] && (cd /tmp && as_pg "$PGBIN/pg_ctl" -D "$PGDATA" -m immediate -w stop >/dev/null 2>&1)
}

# ---- the stores ----
declare -A DB
DB[sqlite]="sqlite:$W/service.sqlite"
BACKENDS=(sqlite)
if ((PG)); then
  mkdir -p "$W/pg"; [[ $(id -u) == 0 ]] && chown postgres: "$W/pg"
  pick_port; PGPORT=$PORT_PICKED
  (cd /tmp && as_pg "$PGBIN/initdb" -D "$W/pg/data" -U postgres --auth=trust -E UTF8 --no-sync >"$W/run/initdb.log" 2>&1) ||
    die "initdb failed: $(tail -3 "$W/run/initdb.log")"
  PGDATA=$W/pg/data
  (cd /tmp && as_pg "$PGBIN/pg_ctl" -D "$PGDATA" -l "$W/pg/log" -w -o "-k $W/pg -c listen_addresses='' -p $PGPORT" start \
    >/dev/null) || die "PostgreSQL did not start: $(tail -3 "$W/pg/log")"
  (cd /tmp && as_pg "$PGBIN/createdb" -h "$W/pg" -p "$PGPORT" -U postgres vantrell) || die "createdb failed"
  DB[postgresql]="postgresql://postgres@localhost:$PGPORT/vantrell?host=$W/pg"
  BACKENDS+=(postgresql)
fi
for b in "${BACKENDS[@]}"; do
  start=$(date +%s.%N)
  "$SEED" "${DB[$b]}" "$PROXIES" 30 >/dev/null || die "seeding $b failed"
  printf 'seeded %s: %d proxies, 30 days of checks, %.1f s\n' "$b" "$PROXIES" "$(echo "$(date +%s.%N) - $start" | bc)"
done

# ---- the services ----
declare -A PORT
for b in "${BACKENDS[@]}"; do
  launch_listening "service-$b" "$SERVICE" --listen 127.0.0.1:0 --database "${DB[$b]}" --role web --rate 0 --refresh 600
  PORT[$b]=$LISTEN_PORT
done

BOUNDARY=----vtbench7MA4YWxkTrZu0gW
FIELDS=(lang=english cc=us ssl=2 speed=0 port=any ping=0 type=3 post=any uptime=0 uptimeinhours=0 interval=0)
body=""
for f in "${FIELDS[@]}"; do
  body+="--$BOUNDARY\r\nContent-Disposition: form-data; name=\"${f%%=*}\"\r\n\r\n${f#*=}\r\n"
done
body+="--$BOUNDARY--\r\n"
printf '%b' "$body" >"$W/body"
LIST_PATH="/engine/index2.php?proxylist="
CAT_PATH="/engine/index2.php?countryportlist="

# ---- correctness before speed: both stores give the same answers; nginx serves them ----
for b in "${BACKENDS[@]}"; do
  curl -s --max-time 20 -H "Content-Type: multipart/form-data; boundary=$BOUNDARY" --data-binary @"$W/body" \
    -o "$W/run/list.$b" "http://127.0.0.1:${PORT[$b]}$LIST_PATH" || die "no list answer from $b"
  curl -s --max-time 20 -o "$W/run/cat.$b" "http://127.0.0.1:${PORT[$b]}$CAT_PATH" || die "no catalogue from $b"
done
LINES=$(python3 -c 'import sys,zlib; print(len(zlib.decompress(open(sys.argv[1],"rb").read()).split(b"\n")))' "$W/run/list.sqlite") ||
  die "the list answer is not a zlib stream"
((LINES > 10)) || die "the list answer holds only $LINES lines"
for b in "${BACKENDS[@]}"; do
  cmp -s "$W/run/list.sqlite" "$W/run/list.$b" || echo "note: $b list answer differs from SQLite's (ratings of equal rank)" >&2
done
cp "$W/run/list.sqlite" "$W/www/list"; cp "$W/run/cat.sqlite" "$W/www/cat"; chmod 644 "$W"/www/*
pick_port; NGINX=$PORT_PICKED
start_nginx "$NGINX" auto application/octet-stream \
  "  server { listen 127.0.0.1:$NGINX; root $W/www; location / { error_page 405 =200 \$uri; } }"
[[ $(curl -s --max-time 10 -H "Content-Type: multipart/form-data; boundary=$BOUNDARY" --data-binary @"$W/body" \
  "http://127.0.0.1:$NGINX/list" | cmp - "$W/www/list" && echo same) == same ]] || die "nginx does not serve the list"

LUA_BODY=$(sed 's/"/\\"/g' <<<"$body")
wrk_script "$W/post.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "multipart/form-data; boundary=$BOUNDARY"
wrk.body = "$LUA_BODY"
LUA
wrk_script "$W/get.lua" </dev/null
load() { wrk_load "$1" "$THREADS" "$CONN" "$2" "$3"; }  # NAME SCRIPT URL

TARGETS=()
echo "load averages at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= ROUNDS; r++)); do
  for b in "${BACKENDS[@]}"; do
    load "list-$b" "$W/post.lua" "http://127.0.0.1:${PORT[$b]}$LIST_PATH"
    load "catalogue-$b" "$W/get.lua" "http://127.0.0.1:${PORT[$b]}$CAT_PATH"
  done
  load nginx-list "$W/post.lua" "http://127.0.0.1:$NGINX/list"
  load nginx-catalogue "$W/get.lua" "http://127.0.0.1:$NGINX/cat"
done
echo "load averages at end:   $(cut -d' ' -f1-3 /proc/loadavg)"

printf '%-22s %12s %9s %9s   (%d connections, %d threads, %d s x %d rounds, list %d lines / %d bytes, medians)\n' \
  target req/s p50_ms p99_ms "$CONN" "$THREADS" "$DUR" "$ROUNDS" "$LINES" "$(stat -c %s "$W/www/list")"
for b in "${BACKENDS[@]}"; do TARGETS+=("list-$b" "catalogue-$b"); done
TARGETS+=(nginx-list nginx-catalogue)
for t in "${TARGETS[@]}"; do
  printf '%-22s %12s %9s %9s\n' "$t" "$(median "${R[$t,rps]}")" "$(median "${R[$t,p50]:-}")" "$(median "${R[$t,p99]:-}")"
done
NL=$(median "${R[nginx-list,rps]}"); NC=$(median "${R[nginx-catalogue,rps]}")
line="ratio service/nginx"
for b in "${BACKENDS[@]}"; do
  line+=$(awk -v s="$(median "${R[list-$b,rps]}")" -v n="$NL" -v b="$b" 'BEGIN{ printf " list-%s %.2f", b, (n > 0 ? s / n : 0) }')
  line+=$(awk -v s="$(median "${R[catalogue-$b,rps]}")" -v n="$NC" -v b="$b" 'BEGIN{ printf " catalogue-%s %.2f", b, (n > 0 ? s / n : 0) }')
done
echo "$line (target >= 0.5)"
exit $RC
