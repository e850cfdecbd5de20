# Shared pieces of the loopback benchmarks, sourced by bench/*.sh after they define die():
# a work folder cleaned up on exit, free ports, programs started in sessions of their own and
# waited for, and nginx on loopback with a throw-away configuration.
#
#   bench_workdir NAME      W (mode 755) with www/ and run/ (1777); PIDS; the exit trap.
#                           KEEP=1 keeps W. BENCH_STOP_SIGNAL (TERM) is sent first; a function
#                           bench_on_exit, when defined, runs after the programs have ended.
#   is_open PORT            something accepts on 127.0.0.1:PORT
#   pick_port               a free port in PORT_PICKED, never the same one twice
#   launch NAME PORT CMD... CMD in a session of its own (output in run/NAME.out), waited for
#                           (at most 30 s) until PORT accepts
#   launch_listening NAME CMD...
#                           CMD in a session of its own, waited for (at most 60 s) until its
#                           first output line is "listening on 127.0.0.1:PORT"; PORT in
#                           LISTEN_PORT, errors in run/NAME.err
#   start_nginx PORT WORKERS TYPE SERVERS
#                           nginx with WORKERS processes, default type TYPE, the given server
#                           blocks (run/nginx.conf's http section), waited for until PORT accepts
#   wrk_script FILE [ERRORS]
#                           a wrk script: the Lua lines on standard input, then a `done` that
#                           prints "RESULT req/s p50_ms p99_ms errors"; ERRORS, the kinds of
#                           wrk error that count (default "connect read write timeout status")
#   wrk_proxy_script FILE   such a script for absolute-form requests through a proxy:
#                           wrk ... http://PROXY/ -- http://ORIGIN/PATH (read errors left out)
#   wrk_load NAME THREADS CONNECTIONS SCRIPT URL [ARGS...]
#                           one bounded wrk run of DUR seconds; its figures are added to
#                           R[NAME,rps], R[NAME,p50], R[NAME,p99]; no result or wrk errors
#                           set RC=1
#   median "N N ..."        the median of the numbers (0 when there are none)
[[ -n ${BASH_VERSION:-} ]] || { echo "bench/lib.sh: bash only" >&2; exit 2; }

bench_workdir() {
  W=$(mktemp -d "/tmp/vt-$1.XXXXXX") || die "mktemp failed"
  chmod 755 "$W"; mkdir -p "$W/www" "$W/run"; chmod 1777 "$W/run"
  PIDS=()
  trap bench_cleanup EXIT; trap 'exit 130' INT TERM
}

bench_cleanup() {
  trap - EXIT INT TERM
  local pid t
  for pid in "${PIDS[@]}"; do kill "-${BENCH_STOP_SIGNAL:-TERM}" "$pid" 2>/dev/null; done
  for pid in "${PIDS[@]}"; do
    for ((t = 0; t < 50; t++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$pid" 2>/dev/null   # the session we started it in, nothing else
    wait "$pid" 2>/dev/null
  done
  declare -F bench_on_exit >/dev/null && bench_on_exit
  if [[ ${KEEP:-0} == 1 ]]; then echo "work dir kept: $W"; else rm -rf "$W"; fi
}

is_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

BENCH_GIVEN=" "
pick_port() {
  local i
  for ((i = 0; i < 500; i++)); do
    PORT_PICKED=$((21000 + RANDOM % 11000))
    [[ $BENCH_GIVEN == *" $PORT_PICKED "* ]] && continue
    is_open "$PORT_PICKED" || { BENCH_GIVEN+="$PORT_PICKED "; return 0; }
  done
  die "no free port"
}

launch() {
  local name=$1 port=$2 i; shift 2
  setsid "$@" >"$W/run/$name.out" 2>&1 </dev/null &
  PIDS+=("$!")
  for ((i = 0; i < 1500; i++)); do
    is_open "$port" && return 0
    if ! kill -0 "${PIDS[-1]}" 2>/dev/null; then
      tail -5 "$W/run/$name.out" >&2; [[ -f $W/run/$name.log ]] && tail -5 "$W/run/$name.log" >&2
      die "$name ended at start"
    fi
    sleep 0.02
  done
  die "$name: port $port not open after 30 s"
}

launch_listening() {
  local name=$1 i line; shift
  LISTEN_PORT=
  setsid "$@" >"$W/run/$name.port" 2>"$W/run/$name.err" </dev/null &
  PIDS+=("$!")
  for ((i = 0; i < 3000; i++)); do
    if [[ -s $W/run/$name.port ]] && read -r line <"$W/run/$name.port" && [[ $line == "listening on 127.0.0.1:"* ]]; then
      line=${line%$'\r'}; LISTEN_PORT=${line##*:}; return 0
    fi
    kill -0 "${PIDS[-1]}" 2>/dev/null || die "$name ended at start: $(cat "$W/run/$name.err")"
    sleep 0.02
  done
  die "$name printed no port"
}

start_nginx() {
  local port=$1 workers=$2 type=$3 servers=$4
  cat >"$W/run/nginx.conf" <<CONF
worker_processes $workers;
worker_rlimit_nofile 8192;
pid $W/run/nginx.pid;
error_log $W/run/nginx.log error;
events { worker_connections 4096; }
http {
  access_log off; sendfile on; tcp_nopush on; tcp_nodelay on;
  keepalive_requests 1000000; keepalive_timeout 60s; default_type $type;
  client_body_temp_path $W/run/nb; proxy_temp_path $W/run/np; fastcgi_temp_path $W/run/nf;
  uwsgi_temp_path $W/run/nu; scgi_temp_path $W/run/ns;
$servers
}
CONF
  launch nginx "$port" nginx -c "$W/run/nginx.conf" -e "$W/run/nginx.log" -g 'daemon off;'
}

wrk_script() {
  local file=$1 kinds=${2:-connect read write timeout status} sum="" k
  for k in $kinds; do sum+="${sum:+ + }e.$k"; done
  { cat; cat <<LUA; } >"$file"
function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("RESULT %.1f %.3f %.3f %d\\n", summary.requests / (summary.duration / 1e6),
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, $sum))
end
LUA
}

wrk_proxy_script() {
  wrk_script "$1" "connect write timeout status" <<'LUA'
function init(args)
  if args[1] then
    wrk.path = args[1]
    wrk.headers["Host"] = args[1]:match("^%a+://([^/]+)")
  end
end
LUA
}

declare -gA R
RC=0
wrk_load() {
  local name=$1 threads=$2 conns=$3 script=$4 out rps p50 p99 errs; shift 4
  out=$(timeout -k 5 $((DUR + 30)) wrk -t"$threads" -c"$conns" -d"${DUR}s" --timeout 5s --latency -s "$script" "$@" \
        2>&1 | grep '^RESULT')
  if [[ -z $out ]]; then R[$name,rps]+=" 0"; RC=1; return; fi
  read -r _ rps p50 p99 errs <<<"$out"
  R[$name,rps]+=" $rps"; R[$name,p50]+=" $p50"; R[$name,p99]+=" $p99"
  ((errs > 0)) && { echo "wrk errors on $name: $errs" >&2; RC=1; }
  return 0
}

median() {
  tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g |
    awk '{v[NR]=$1} END{if(NR==0){print 0}else if(NR%2){print v[(NR+1)/2]}else{print (v[NR/2]+v[NR/2+1])/2}}'
}
