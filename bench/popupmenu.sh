#!/usr/bin/env bash
# Popup menu speed: opening 5,000 items and one page-animation tick beside a plain drawImage of
# the menu's size (same run); last line: the ratios. Usage: bench/popupmenu.sh [ROUNDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${VT_BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_popupmenu >/dev/null
QT_QPA_PLATFORM=offscreen "$build/bench/skin/bench_popupmenu" "$@"
