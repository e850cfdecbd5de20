#!/usr/bin/env bash
# The proxy checker window beside a plain Qt peer (QTreeView over a QStandardItemModel with the
# same rows and pictures), in the same run: the first paint of 100,000 rows, a filter change
# that rebuilds them, and 255 workers checking fake proxies on loopback as fast as they can
# while the rows update (repaints a second, main-thread CPU). Last line: the ratios.
# Usage: bench/checkwin.sh [ROWS]   (default 100000)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${VT_BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_checkwin >/dev/null
# The bench reads its page list from a configuration folder of its own, never the user's.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
XDG_CONFIG_HOME="$tmp" HOME="$tmp" QT_QPA_PLATFORM=offscreen timeout 300 "$build/bench/checkwin/bench_checkwin" "$@"
