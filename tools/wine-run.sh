#!/usr/bin/env bash
# Runs one Windows test program under wine64, only inside a Wine prefix that
# tools/wine-test.sh made for the test run (never the user's own ~/.wine).
# Usage: tools/wine-run.sh PROGRAM.exe [ARGS...]
set -euo pipefail
if [ -z "${WINEPREFIX:-}" ] || [ ! -f "$WINEPREFIX/.vantrell-test-prefix" ]; then
  echo "wine-run.sh: no test prefix; run the Windows tests through tools/wine-test.sh" >&2
  exit 2
fi
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
export WINEDEBUG=-all
exec "$wine" "$@"
