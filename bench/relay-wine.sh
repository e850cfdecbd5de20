#!/usr/bin/env bash
# The relay under Wine beside the same relay on Linux, in one run: wrk GETs of a 100-byte
# file through each, one connection (requests/s, p50 and p99 latency in ms), plus direct
# access for scale. Rounds interleave the targets; the table shows medians; the last line
# holds the ratio Wine/Linux. Under Wine every socket call is a round trip to the wineserver
# process, so on a loaded machine the Wine figure also measures how soon that process runs.
#
# usage: bench/relay-wine.sh [-d SECS] [-r ROUNDS]
# Needs: tools/deps.sh bench windows, build/vantrell-cli and build-win/vantrell-cli.exe
# (tools/test.sh and tools/wine-test.sh build both). Everything runs on 127.0.0.1, in a
# throw-away Wine prefix; every load step is bounded (wrk -d, timeout).
set -u -o pipefail
DUR=5; ROUNDS=3
die() { echo "relay-wine: $*" >&2; exit 2; }
while (($#)); do
  case $1 in
    -d) DUR=${2:?}; shift 2;;
    -r) ROUNDS=${2:?}; shift 2;;
    -h|--help) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0;;
    *) die "unknown argument $1 (-h for help)";;
  esac
done
[[ $DUR =~ ^[1-9][0-9]*$ && $ROUNDS =~ ^[1-9][0-9]*$ ]] || die "bad -d/-r"
top=$(cd "$(dirname "$0")/.." && pwd)
CLI=${VT_CLI:-$top/build/vantrell-cli}
WINCLI=${VT_WIN_CLI:-$top/build-win/vantrell-cli.exe}
[[ -x $CLI ]] || die "no $CLI: build it first (tools/test.sh)"
[[ -f $WINCLI ]] || die "no $WINCLI: build it first (tools/wine-test.sh)"
WINE=/usr/lib/wine/wine64
[[ -x $WINE ]] || WINE=$(command -v wine64 || command -v wine) || die "missing wine64: run tools/deps.sh windows"
for b in wrk nginx timeout setsid wineserver; do
  command -v "$b" >/dev/null || die "missing $b: run tools/deps.sh bench windows"
done

source "$top/bench/lib.sh"
bench_workdir relay-wine
mkdir -p "$W/prefix"
export WINEPREFIX="$W/prefix" WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
BENCH_STOP_SIGNAL=INT
bench_on_exit() { wineserver -k 2>/dev/null; }
# launch_relay NAME CMD...: waits (at most 60 s) for "listening on 127.0.0.1:PORT"
launch_relay() {
  local name=$1; shift
  launch_listening "$name" "$@" relay --listen 127.0.0.1:0
  RELAY_PORT=$LISTEN_PORT
}

echo "# load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
start=$(date +%s)
wineserver -p
"$WINE" wineboot --init >/dev/null 2>&1 || die "Wine cannot start a prefix"
# As in tools/wine-test.sh: no display, every process on one desktop.
"$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
"$WINE" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null
"$WINE" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 800x600 /f >/dev/null
echo "# Wine prefix ready in $(($(date +%s) - start)) s"

pick_port; ORIGIN=$PORT_PICKED
printf '%099d\n' 0 >"$W/www/small"
chmod 644 "$W"/www/*
start_nginx "$ORIGIN" 1 application/octet-stream "  server { listen 127.0.0.1:$ORIGIN; root $W/www; }"

declare -A PORT
launch_relay linux "$CLI"; PORT[linux]=$RELAY_PORT
launch_relay wine "$WINE" "$WINCLI"; PORT[wine]=$RELAY_PORT
TARGETS=(direct linux wine)

wrk_proxy_script "$W/abs.lua"
load() {  # TARGET
  local args=("http://127.0.0.1:$ORIGIN/small")
  [[ $1 == direct ]] || args=("http://127.0.0.1:${PORT[$1]}/" -- "http://127.0.0.1:$ORIGIN/small")
  wrk_load "$1" 1 1 "$W/abs.lua" "${args[@]}"
}

for ((r = 1; r <= ROUNDS; r++)); do
  for t in "${TARGETS[@]}"; do load "$t"; done
done

printf '%-8s %10s %9s %9s\n' target req/s p50_ms p99_ms
for t in "${TARGETS[@]}"; do
  printf '%-8s %10s %9s %9s\n' "$t" "$(median "${R[$t,rps]}")" "$(median "${R[$t,p50]}")" "$(median "${R[$t,p99]}")"
done
echo "# load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v w="$(median "${R[wine,rps]}")" -v l="$(median "${R[linux,rps]}")" -v wp="$(median "${R[wine,p50]}")" \
    -v lp="$(median "${R[linux,p50]}")" \
    'BEGIN{printf "ratio wine/linux: req/s %.2f  p50 latency %.2f\n", (l>0?w/l:0), (lp>0?wp/lp:0)}'
exit $RC
