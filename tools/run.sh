#!/usr/bin/env bash
# Builds Vantrell and starts the tray program. Arguments go to the program, e.g. --headless
# (no tray icon; control it with build/vantrell-cli ctl) or --config PATH.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/deps.sh"
build="${VT_BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target vantrell vantrell-cli vantrell-service
# Services the program talks to are started here, before it.
# --- vantrell-service: the local web service (proxy list, update check, catalogue, FAQ, judge) ---
# Runs in the background on 127.0.0.1:8765 with its SQLite store under $XDG_DATA_HOME/vantrell,
# reading the public lists of resources/service/sources.txt (VT_SERVICE_SOURCES for others);
# it stops when the program exits. VT_NO_SERVICE=1 leaves it out (e.g. one is already running).
service_pid=""
if [ "${VT_NO_SERVICE:-}" != 1 ]; then
  service_log="${XDG_STATE_HOME:-$HOME/.local/state}/vantrell/service.log"
  mkdir -p "$(dirname "$service_log")"
  "$build/vantrell-service" --listen 127.0.0.1:8765 \
    --sources "${VT_SERVICE_SOURCES:-$top/resources/service/sources.txt}" >>"$service_log" 2>&1 &
  service_pid=$!
  trap 'kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null || true' EXIT
  trap 'exit 130' INT TERM HUP
fi
# --- end vantrell-service ---
if [ -n "$service_pid" ]; then
  "$build/vantrell" "$@"
else
  exec "$build/vantrell" "$@"
fi
