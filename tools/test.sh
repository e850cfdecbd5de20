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

# ---- Sanitizer stage (in CI, or with VT_SANITIZERS=1) ----------------------------------
# Tests again under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan), then under
# ThreadSanitizer (build-tsan). Own build folders, no widget programs, only the targets the
# listed tests need, so the stage stays a few minutes. Any sanitizer report fails its test.
# The list holds the tests known clean under all three; more non-GUI tests join it as they are.
if [ -n "${CI:-}${VT_SANITIZERS:-}" ]; then
  jobs=$(nproc)
  sanitized_tests=(tst_relayparsing tst_proxyserver tst_relaytunnel tst_relayends)
  only="^($(IFS='|'; echo "${sanitized_tests[*]}"))\$"
  asan="${VT_ASAN_BUILD_DIR:-$top/build-asan}"
  cmake -S "$top" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_WERROR=$werror -DVT_BUILD_GUI=OFF \
        -DVT_SANITIZE=address,undefined >/dev/null
  cmake --build "$asan" -j "$jobs" --target "${sanitized_tests[@]}"
  (cd "$asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest --output-on-failure -j "$jobs" -R "$only")

  tsan="${VT_TSAN_BUILD_DIR:-$top/build-tsan}"
  cmake -S "$top" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_WERROR=$werror -DVT_BUILD_GUI=OFF \
        -DVT_SANITIZE=thread >/dev/null
  cmake --build "$tsan" -j "$jobs" --target "${sanitized_tests[@]}"
  (cd "$tsan" && TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$top/tools/tsan.supp" \
     ctest --output-on-failure -j "$jobs" -R "$only")
fi
