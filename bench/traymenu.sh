#!/usr/bin/env bash
# Tray menu speed with 5,000 offered entries: rebuilding the entries after a switch and opening
# the menu with them, beside Qt's QMenu with the same entries (same run); last line: the
# ratios. Usage: bench/traymenu.sh [ROUNDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${VT_BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_traymenu >/dev/null
QT_QPA_PLATFORM=offscreen "$build/bench/shell/bench_traymenu" "$@"
