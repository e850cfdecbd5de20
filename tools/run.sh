#!/usr/bin/env bash
# Builds Vantrell and starts the tray program. Arguments go to the program, e.g. --headless
# (no tray icon; control it with build/vantrell-cli ctl) or --config PATH.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/deps.sh"
build="${VT_BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target vantrell vantrell-cli
# Services the program talks to are started here, before it.
exec "$build/vantrell" "$@"
