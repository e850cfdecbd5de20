#!/usr/bin/env bash
# Builds Vantrell and runs it. For now that is the local relay in the foreground, listening
# on 127.0.0.1:8080 and forwarding directly (Ctrl+C stops it); it becomes the tray program
# once that exists. Extra arguments go to the relay, e.g. --gateway 1.2.3.4:8080 --verbose.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/deps.sh"
build="${VT_BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
exec "$build/vantrell-cli" relay --listen "${VT_LISTEN:-127.0.0.1:8080}" "$@"
