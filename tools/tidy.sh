#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over the program's sources (or the FILEs
# given), using the compile commands of a build. Exits non-zero on any finding.
# Usage: tools/tidy.sh [FILE...]   (VT_BUILD_DIR picks the build; default build/)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/tools/deps.sh" tidy
build="${VT_BUILD_DIR:-$top/build}"
if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# Qt's generated sources (moc, resources) must exist before their users can be read.
cmake --build "$build" -j2 --target vt_core_autogen >/dev/null 2>&1 || true
# The other system's backend does not compile here.
other=windows
case "$(uname -s)" in MINGW* | MSYS* | CYGWIN*) other=linux ;; esac
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files 'src/*.cpp' 'tools/*.cpp' | grep -v "^src/platform/$other/")
fi
[ ${#files[@]} -gt 0 ] || exit 0
status=0
for f in "${files[@]}"; do
  clang-tidy --quiet -p "$build" "$f" 2>/dev/null || status=1
done
exit $status
