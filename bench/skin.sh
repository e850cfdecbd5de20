#!/usr/bin/env bash
# Skin rendering speed beside plain QPainter drawing (same run); last line: the ratios.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${VT_BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_skin >/dev/null
QT_QPA_PLATFORM=offscreen "$build/bench/skin/bench_skin"
