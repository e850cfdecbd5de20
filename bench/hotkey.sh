#!/usr/bin/env bash
# Global hot key latency on an X server of its own (Xvfb): an XTest key press of Ctrl+Shift+M to
# its handler, beside a focused plain Qt widget receiving the same key (same run); last line:
# the ratio. Usage: bench/hotkey.sh [ROUNDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${VT_BUILD_DIR:-$top/build}"
pkg-config --exists xcb-xtest || "$top/tools/deps.sh" bench >/dev/null
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_hotkey >/dev/null
"$top/tests/shell/with_xvfb.sh" "$build/bench/hotkey/bench_hotkey" "$@"
