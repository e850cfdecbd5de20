#!/usr/bin/env bash
# Loopback benchmark of the relay beside squid and privoxy, in one run.
#
# usage: bench/relay.sh [-d SECS] [-r ROUNDS] [--big-mb N] [--rules] [--keep]
#
# Targets: direct (no proxy), relay (direct route), relay-gw (gateway route: a second relay
# of ours is the gateway), squid, privoxy (keep-alive, 64 KiB receive buffer); with --rules
# also relay-rules: relay-gw with a never-list of 1,000 patterns (domains, *.domains and a few
# other wildcards, none matching), so every request is looked up in it.
# Per target: wrk GETs of a 100-byte file with 1 and with 64 connections (requests/s, p50 and
# p99 latency in ms), and MB/s (1e6 B/s) of a big download over plain HTTP and through a
# CONNECT tunnel (TLS to the origin); for our relays also through a SOCKS5 tunnel (curl
# --socks5-hostname). Rounds interleave the targets; the table shows medians.
# The last line holds the ratios relay/best peer, relay/direct, SOCKS5/CONNECT tunnel MB/s
# of relay and relay-gw, and with --rules relay-rules/relay-gw.
# Everything runs on 127.0.0.1; every load step is bounded (wrk -d, curl --max-time, timeout).
# Needs: tools/deps.sh bench (wrk curl nginx-light openssl squid privoxy) and a built vantrell-cli.
set -u -o pipefail
DUR=5; ROUNDS=3; BIG_MB=100; KEEP=0; RULES=0
die() { echo "relay-bench: $*" >&2; exit 2; }
while (($#)); do
  case $1 in
    -d) DUR=${2:?}; shift 2;;
    -r) ROUNDS=${2:?}; shift 2;;
    --big-mb) BIG_MB=${2:?}; shift 2;;
    --keep) KEEP=1; shift;;
    --rules) RULES=1; shift;;
    -h|--help) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0;;
    *) die "unknown argument $1 (-h for help)";;
  esac
done
[[ $DUR =~ ^[1-9][0-9]*$ && $ROUNDS =~ ^[1-9][0-9]*$ && $BIG_MB =~ ^[1-9][0-9]*$ ]] || die "bad -d/-r/--big-mb"
top=$(cd "$(dirname "$0")/.." && pwd)
CLI=${VT_CLI:-${VT_BUILD_DIR:-$top/build}/vantrell-cli}
[[ -x $CLI ]] || die "no $CLI: build it first (cmake --build build --target vantrell-cli)"
for b in wrk curl nginx openssl squid privoxy timeout setsid; do
  command -v "$b" >/dev/null || die "missing $b: run tools/deps.sh bench"
done
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

source "$top/bench/lib.sh"
bench_workdir relay-bench
# our relay prints its real port on its one stdout line
launch_relay() {
  local name=$1; shift
  launch_listening "$name" "$CLI" relay --listen 127.0.0.1:0 "$@"
  RELAY_PORT=$LISTEN_PORT
}

# ---- origin: nginx with HTTP and TLS ----
pick_port; ORIGIN=$PORT_PICKED; pick_port; TLS=$PORT_PICKED
printf '%099d\n' 0 >"$W/www/small"
head -c 1048576 /dev/urandom >"$W/www/1m"
head -c $((BIG_MB * 1048576)) /dev/urandom >"$W/www/big"
chmod 644 "$W"/www/*
SUM1M=$(sha256sum <"$W/www/1m" | cut -d' ' -f1); BIG_BYTES=$((BIG_MB * 1048576))
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$W/key.pem" -out "$W/cert.pem" -days 1 -subj /CN=127.0.0.1 \
  >/dev/null 2>&1 || die "openssl failed"
chmod 644 "$W/key.pem"
start_nginx "$TLS" 1 application/octet-stream "  server { listen 127.0.0.1:$ORIGIN; root $W/www; }
  server { listen 127.0.0.1:$TLS ssl; root $W/www; ssl_certificate $W/cert.pem; ssl_certificate_key $W/key.pem; }"

# ---- peers, each configured for speed ----
declare -A PORT
pick_port; PORT[squid]=$PORT_PICKED
cat >"$W/squid.conf" <<CONF
http_port 127.0.0.1:${PORT[squid]}
visible_hostname vt-bench
http_access allow localhost
http_access deny all
cache deny all
cache_mem 0 MB
access_log none
cache_store_log none
cache_log $W/run/squid-cache.log
pid_filename $W/run/squid.pid
coredump_dir $W/run
pinger_enable off
shutdown_lifetime 1 seconds
CONF
launch squid "${PORT[squid]}" squid -N -n "vtb$$" -f "$W/squid.conf"
pick_port; PORT[privoxy]=$PORT_PICKED
mkdir -p "$W/privoxy"; printf '{+limit-connect{1-}}\n/\n' >"$W/privoxy/bench.action"
{ printf 'confdir %s\nlogdir %s\nactionsfile bench.action\n' "$W/privoxy" "$W/run"
  [[ -d /etc/privoxy/templates ]] && printf 'templdir /etc/privoxy/templates\n'
  printf 'listen-address 127.0.0.1:%s\ntoggle 1\nenable-remote-toggle 0\nenable-edit-actions 0\n' "${PORT[privoxy]}"
  printf 'keep-alive-timeout 5\nsocket-timeout 300\nmax-client-connections 256\nreceive-buffer-size 65536\n'
} >"$W/privoxy/config"
launch privoxy "${PORT[privoxy]}" privoxy --no-daemon "$W/privoxy/config"

# ---- ours: the relay on the direct route, and one whose gateway is a second relay ----
launch_relay relay; PORT[relay]=$RELAY_PORT
launch_relay upstream; UPSTREAM=$RELAY_PORT
launch_relay relay-gw --gateway "127.0.0.1:$UPSTREAM"; PORT[relay-gw]=$RELAY_PORT

TARGETS=(direct relay relay-gw squid privoxy)
OURS=(relay relay-gw)
if ((RULES)); then
  # 1,000 patterns as a user's list might hold them: mostly domains, some *.domains, a few
  # other wildcards; none matches 127.0.0.1.
  patterns=$(awk 'BEGIN { for (i = 0; i < 1000; i++) {
      if (i % 50 == 49) p = "shop" i "*.example";
      else if (i % 4 == 3) p = "*.site" i ".example";
      else p = "www" i ".bank" (i % 97) ".example";
      printf "%s%s", (i ? "," : ""), p } }')
  launch_relay relay-rules --gateway "127.0.0.1:$UPSTREAM" --direct-hosts "$patterns"; PORT[relay-rules]=$RELAY_PORT
  TARGETS+=(relay-rules); OURS+=(relay-rules)
fi
PEERS=(squid privoxy)
proxy_of() { [[ $1 == direct ]] || echo "-x http://127.0.0.1:${PORT[$1]}"; }

# ---- correctness before speed ----
for t in "${TARGETS[@]}"; do
  bad=""
  # shellcheck disable=SC2046
  [[ $(curl -s --max-time 10 $(proxy_of "$t") "http://127.0.0.1:$ORIGIN/1m" | sha256sum | cut -d' ' -f1) == "$SUM1M" ]] || bad+=" http"
  # shellcheck disable=SC2046
  [[ $(curl -sk --max-time 10 $(proxy_of "$t") "https://127.0.0.1:$TLS/1m" | sha256sum | cut -d' ' -f1) == "$SUM1M" ]] || bad+=" connect"
  [[ -z $bad ]] || { echo "CHECK FAILED $t:$bad" >&2; RC=1; }
done
for t in "${OURS[@]}"; do
  [[ $(curl -sk --max-time 10 --socks5-hostname "127.0.0.1:${PORT[$t]}" "https://127.0.0.1:$TLS/1m" | sha256sum | cut -d' ' -f1) == "$SUM1M" ]] \
    || { echo "CHECK FAILED $t: socks5" >&2; RC=1; }
done

wrk_proxy_script "$W/abs.lua"
load() {  # TARGET CONNECTIONS: into R["TARGET cN",...]
  local threads=2 args=("http://127.0.0.1:$ORIGIN/small")
  (($2 == 1)) && threads=1
  [[ $1 == direct ]] || args=("http://127.0.0.1:${PORT[$1]}/" -- "http://127.0.0.1:$ORIGIN/small")
  wrk_load "$1 c$2" "$threads" "$2" "$W/abs.lua" "${args[@]}"
}
fetch() {  # TARGET http|tunnel|socks
  local t=$1 kind=$2 url="http://127.0.0.1:$ORIGIN/big" k="" out code size speed proxy
  [[ $kind != http ]] && { url="https://127.0.0.1:$TLS/big"; k=-k; }
  proxy=$(proxy_of "$t")
  [[ $kind == socks ]] && proxy="--socks5-hostname 127.0.0.1:${PORT[$t]}"
  # shellcheck disable=SC2086
  out=$(curl -s $k $proxy --max-time 120 -o /dev/null -w '%{http_code} %{size_download} %{speed_download}' "$url")
  read -r code size speed <<<"$out"
  if [[ $code == 200 && $size == "$BIG_BYTES" ]]; then R[$t,$kind]+=" $(awk "BEGIN{print $speed/1e6}")"
  else R[$t,$kind]+=" 0"; echo "TRANSFER FAILED $t $kind: $out" >&2; RC=1; fi
}

loadavg() { cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown; }
# Other work on the machine moves every figure; the load averages say how quiet the run was.
echo "relay-bench: $(nproc) cpu, ${DUR}s per load, $ROUNDS rounds, ${BIG_MB} MiB download, load average $(loadavg)"
N=${#TARGETS[@]}
for ((r = 0; r < ROUNDS; r++)); do
  ORDER=(); for ((i = 0; i < N; i++)); do ORDER+=("${TARGETS[(i + r) % N]}"); done
  echo "round $((r + 1))/$ROUNDS: ${ORDER[*]}"
  for t in "${ORDER[@]}"; do load "$t" 1; done
  for t in "${ORDER[@]}"; do load "$t" 64; done
  for t in "${ORDER[@]}"; do fetch "$t" http; done
  for t in "${ORDER[@]}"; do fetch "$t" tunnel; done
  for t in "${ORDER[@]}"; do [[ " ${OURS[*]} " == *" $t "* ]] && fetch "$t" socks; done
done

COLS=(c1_rps c1_p50 c1_p99 c64_rps c64_p50 c64_p99 http tunnel)
declare -A M
echo
printf '%-11s %8s %7s %7s %8s %7s %7s %8s %8s %8s\n' target c1_rps c1_p50 c1_p99 c64_rps c64_p50 c64_p99 http_MBs tun_MBs socks_MBs
for t in "${TARGETS[@]}"; do
  for c in 1 64; do for k in rps p50 p99; do M[$t,c${c}_$k]=$(median "${R[$t c$c,$k]:-}"); done; done
  for k in http tunnel socks; do M[$t,$k]=$(median "${R[$t,$k]:-}"); done
  printf '%-11s %8.0f %7.3f %7.3f %8.0f %7.3f %7.3f %8.0f %8.0f %8.0f\n' "$t" "${M[$t,c1_rps]}" "${M[$t,c1_p50]}" \
    "${M[$t,c1_p99]}" "${M[$t,c64_rps]}" "${M[$t,c64_p50]}" "${M[$t,c64_p99]}" "${M[$t,http]}" "${M[$t,tunnel]}" "${M[$t,socks]}"
done
echo "(medians of $ROUNDS rounds; latency in ms; MB/s = 1e6 bytes/s; load average at the end, the run's own load included: $(loadavg))"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b + 0 == 0) print "n/a"; else printf "%.2f", a / b }'; }
best() {  # COLUMN: best peer value (highest rate, lowest latency)
  local p v low=0; BEST=0
  [[ $1 == *_p50 || $1 == *_p99 ]] && low=1
  for p in "${PEERS[@]}"; do
    v=${M[$p,$1]}; [[ $v == 0 ]] && continue
    if [[ $BEST == 0 ]] || awk -v v="$v" -v b="$BEST" -v low=$low 'BEGIN{exit !(low ? v < b : v > b)}'; then BEST=$v; fi
  done
}
line="RATIO relay/best-peer:"
for k in "${COLS[@]}"; do best "$k"; line+=" $k=$(ratio "${M[relay,$k]}" "$BEST")"; done
line+="  relay/direct:"
for k in c1_rps c64_rps http tunnel; do line+=" $k=$(ratio "${M[relay,$k]}" "${M[direct,$k]}")"; done
line+="  socks/connect MB/s: relay=$(ratio "${M[relay,socks]}" "${M[relay,tunnel]}") relay-gw=$(ratio "${M[relay-gw,socks]}" "${M[relay-gw,tunnel]}")"
if ((RULES)); then
  line+="  relay-rules/relay-gw:"
  for k in c1_rps c64_rps c64_p99; do line+=" $k=$(ratio "${M[relay-rules,$k]}" "${M[relay-gw,$k]}")"; done
fi
echo "$line"
exit $RC
