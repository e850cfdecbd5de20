#!/usr/bin/env bash
# Builds Vantrell with its tests and runs them all. Usage: tools/test.sh [ctest args...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/deps.sh"
# CI also holds the sources to the repository's clang-format style.
[ -n "${CI:-}" ] && "$top/tools/format.sh" --check
# Every include arrow points down the link table (src/app/cli never includes src/shell).
"$top/tools/check-layers.sh"
build="${VT_BUILD_DIR:-$top/build}"
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_WERROR=$werror >/dev/null
cmake --build "$build" -j "$(nproc)"
(cd "$build" && ctest --output-on-failure -j "$(nproc)" "$@")
# The Debian package from the same build (nothing compiled again), unpacked and checked.
[ -n "${CI:-}${VT_PACKAGE_CHECK:-}" ] && VT_BUILD_DIR="$build" "$top/tools/package-check.sh"
# Then the Windows backends, cross-built and run under Wine.
"$top/tools/wine-test.sh"

# ---- Sanitizer stage (in CI, or with VT_SANITIZERS=1) ----------------------------------
# Every non-GUI test again under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan;
# the proxy session's rules and its list download among them, with no widgets),
# then the relay's and the plain-text reader's two-thread cases under ThreadSanitizer
# (build-tsan). Own build folders without the widget programs. Any sanitizer report fails its
# test. The ASan build embeds the country tables as arrays rather than with .incbin, so that
# path is tested too. (The checker's workers hand
# their events to the owner's thread through Qt's event queue, whose locks a Qt not built
# with ThreadSanitizer hides from it: it reports the hand-over itself as a race.)
if [ -n "${CI:-}${VT_SANITIZERS:-}" ]; then
  jobs=$(nproc)
  asan="${VT_ASAN_BUILD_DIR:-$top/build-asan}"
  cmake -S "$top" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_WERROR=$werror -DVT_BUILD_GUI=OFF -DVT_BUILD_TOOLS=OFF \
        -DVT_SANITIZE=address,undefined -DVT_HAVE_INCBIN=OFF >/dev/null
  cmake --build "$asan" -j "$jobs"
  # cli_kill_takeover kills the program at each of its file renames under strace: a test of
  # the files left behind, which a sanitizer adds nothing to and slows past its time-out.
  (cd "$asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest --output-on-failure -j "$jobs" -E '^cli_kill_takeover$')

  # The relay's (its routing replaced under traffic among them), and the plain-text reader's
  # two-thread cases (a test of tst_proxylist).
  threaded_targets=(tst_relayparsing tst_proxyserver tst_relaytunnel tst_relayends tst_relaysocks tst_relayrules tst_relayswitch
                    tst_proxylist)
  threaded_tests=(tst_relayparsing tst_proxyserver tst_relaytunnel tst_relayends tst_relaysocks tst_relayrules tst_relayswitch
                  tst_proxylist_threads)
  only="^($(IFS='|'; echo "${threaded_tests[*]}"))\$"
  tsan="${VT_TSAN_BUILD_DIR:-$top/build-tsan}"
  cmake -S "$top" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_WERROR=$werror -DVT_BUILD_GUI=OFF \
        -DVT_SANITIZE=thread >/dev/null
  cmake --build "$tsan" -j "$jobs" --target "${threaded_targets[@]}"
  (cd "$tsan" && TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$top/tools/tsan.supp" \
     ctest --output-on-failure -j "$jobs" -R "$only")
fi
