#!/usr/bin/env bash
# Builds the Debian package vantrell_VERSION_ARCH.deb into the top folder (then:
# sudo apt install ./vantrell_*.deb). Installs missing build packages first. An existing
# build folder (VT_BUILD_DIR, default build/) is reused as it is, so nothing is compiled twice;
# a new one is made without the tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/deps.sh"
build="${VT_BUILD_DIR:-$top/build}"
extra=()
[ -f "$build/CMakeCache.txt" ] || extra=(-DVT_BUILD_TESTS=OFF -DVT_BUILD_TOOLS=OFF)
# The package installs under /usr; the prefix is all that changes in an existing build.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr "${extra[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
(cd "$build" && cpack -G DEB >/dev/null 2>"$build/cpack.log") || { cat "$build/cpack.log" >&2; exit 1; }
deb=$(ls -t "$build"/vantrell_*.deb | head -1)
mv -f "$deb" "$top/"
echo "$top/$(basename "$deb")"
