#!/usr/bin/env bash
# Renders the program's pictures (resources/skin/*.svg and the flag-icons country flags) to
# the PNGs under resources/pictures/ that are compiled into the program, then shrinks them
# losslessly. Needs rsvg-convert, optipng, python3 and npm (tools/packages/assets.txt).
# Usage: tools/render-pictures.sh [--svg]     --svg also rewrites the SVG sources first
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
[ "${1:-}" = --svg ] && python3 "$top/tools/skin/make-svg.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The flags come from the npm package, fetched into a throw-away folder.
(cd "$work" && npm init -y >/dev/null && npm install --no-audit --no-fund flag-icons@7 >/dev/null)
python3 "$top/tools/skin/render.py" "$work/node_modules/flag-icons"
cp "$work/node_modules/flag-icons/LICENSE" "$top/resources/pictures/FLAGS-LICENSE.txt"
find "$top/resources/pictures" -name '*.png' -print0 | xargs -0 -n 64 -P 2 optipng -quiet -o2 -strip all
du -sh "$top/resources/pictures"
