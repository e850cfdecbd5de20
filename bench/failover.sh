#!/usr/bin/env bash
# The failover watch beside the automatic-switch timer, in one run: from the active farm
# proxy going black-hole under browser-like traffic (4 connections, a request every 100 ms)
# to the first request answered through the next entry. Everything on 127.0.0.1, bounded
# (about a minute). Last line: the ratio watch/timer and the watch's median seconds.
# Usage: bench/failover.sh [ROUNDS]   (default 3)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${VT_BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_failover >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A settings folder of its own, never the user's.
XDG_CONFIG_HOME="$tmp" HOME="$tmp" timeout 400 "$build/bench/failover/bench_failover" "$@"
