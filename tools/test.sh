#!/usr/bin/env bash
# Builds Vantrell with its tests and runs them all. Usage: tools/test.sh [ctest args...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/deps.sh"
# CI also holds the sources to the repository's clang-format style.
[ -n "${CI:-}" ] && "$top/tools/format.sh" --check
build="${VT_BUILD_DIR:-$top/build}"
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_WERROR=$werror >/dev/null
cmake --build "$build" -j "$(nproc)"
(cd "$build" && ctest --output-on-failure -j "$(nproc)" "$@")
# Then the Windows backends, cross-built and run under Wine.
"$top/tools/wine-test.sh"
