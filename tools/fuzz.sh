#!/usr/bin/env bash
# Builds the libFuzzer target with clang and runs it on the request-head parser, the framing
# and the SOCKS handshake. Usage: tools/fuzz.sh [SECONDS]   (default 60; libFuzzer options may follow)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/deps.sh" build fuzz
build="${VT_FUZZ_BUILD_DIR:-$top/build-fuzz}"
seconds=${1:-60}
shift || true
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVT_BUILD_TESTS=OFF -DVT_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target fuzz_requesthead
corpus="$build/fuzz-corpus"
mkdir -p "$corpus"
cp -n "$top"/fuzz/corpus/* "$corpus"/ 2>/dev/null || true
exec "$build/fuzz/fuzz_requesthead" -max_total_time="$seconds" -max_len=70000 "$@" "$corpus"
