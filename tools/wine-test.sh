#!/usr/bin/env bash
# Cross-builds the Qt-free libraries and their Windows tests with mingw-w64 into build-win/
# and runs the tests under wine64 in a throw-away Wine prefix (made here, removed after).
# A Wine that cannot start fails the run. Usage: tools/wine-test.sh [ctest args...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/deps.sh" build windows
build="${VT_WIN_BUILD_DIR:-$top/build-win}"
werror=OFF
[ -n "${CI:-}" ] && werror=ON
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_WERROR=$werror \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"

prefix=$(mktemp -d "${TMPDIR:-/tmp}/vantrell-wine.XXXXXX")
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko: the tests need neither, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
start=$(date +%s)
# One server for the whole run, so the tests do not each pay for starting it.
wineserver -p
if ! "$wine" wineboot --init >/dev/null 2>&1; then
  echo "wine-test.sh: Wine cannot start a prefix in $prefix" >&2
  exit 1
fi
# Windows of every process on one desktop without a display, so one process finds
# another's windows (the polite close of a browser).
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
"$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null
"$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 800x600 /f >/dev/null
touch "$prefix/.vantrell-test-prefix"
echo "wine-test.sh: Wine prefix ready in $(($(date +%s) - start)) s" >&2
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
