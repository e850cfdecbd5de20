#!/usr/bin/env bash
# The preferences window: opening it (created, filled, drawn) and folding a group, beside a
# plain Qt widget window of the same size and controls (same run); last line: the ratios.
# Usage: bench/prefs.sh [ROUNDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${VT_BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_prefs >/dev/null
QT_QPA_PLATFORM=offscreen "$build/bench/prefs/bench_prefs" "$@"
