#!/usr/bin/env bash
# Checks the Debian package as a user would get it: builds it from the existing build folder
# (tools/package.sh; nothing is compiled again), unpacks it into a throw-away root, validates
# the desktop entry and the metainfo, runs lintian (errors fail, warnings are listed), starts
# the unpacked programs in a throw-away home and renders the man pages.
# Usage: tools/package-check.sh   (after a build with the tests, as tools/test.sh makes it)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${VT_BUILD_DIR:-$top/build}"
fail() { echo "package-check: $*" >&2; exit 1; }
deb=$("$top/tools/package.sh" | tail -1)
echo "package-check: $deb"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
dpkg-deb -x "$deb" "$root"
id=org.vantrell.Vantrell

desktop-file-validate "$root/usr/share/applications/$id.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml"
for size in 16 22 24 32 48 64 128 256; do
  [ -s "$root/usr/share/icons/hicolor/${size}x$size/apps/$id.png" ] || fail "no ${size}px icon"
done
for f in scalable/apps/$id.svg symbolic/apps/$id-on-symbolic.svg symbolic/apps/$id-off-symbolic.svg \
         16x16/apps/$id-on.png 16x16/apps/$id-off.png 48x48/apps/$id-on.png; do
  [ -s "$root/usr/share/icons/hicolor/$f" ] || fail "no icon $f"
done

# lintian: an error fails, warnings and the rest are shown.
lint=0
lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 || lint=$?
grep -v 'running with root privileges' "$work/lintian.txt" || true
[ "$lint" -eq 0 ] || fail "lintian found errors"

for page in vantrell vantrell-cli vantrell-service; do
  man_file="$root/usr/share/man/man1/$page.1.gz"
  warnings=$(MANWIDTH=80 man --warnings -l "$man_file" 2>&1 >/dev/null) || fail "man cannot render $page.1"
  [ -z "$warnings" ] || fail "man warns about $page.1: $warnings"
  MANWIDTH=80 man -l "$man_file" 2>/dev/null | grep -q '^NAME' || fail "$page.1 has no NAME section"
done

# The unpacked programs, in a throw-away home, with settings that end no browser.
sandbox() { "$top/tools/sandbox-run.sh" "$@"; }
version=$(sandbox "$root/usr/bin/vantrell-cli" --version)
grep -qx "vantrell-cli [0-9.]*" <<<"$version" || fail "vantrell-cli --version: $version"
help=$(sandbox "$root/usr/bin/vantrell-service" --help 2>&1 || true)
grep -q "^usage: vantrell-service" <<<"$help" || fail "vantrell-service --help: $help"
test_config="$build/tests/shell/vt_test_config"
[ -x "$test_config" ] || fail "no $test_config (build with the tests first)"
"$test_config" "$work/config.cfg"
sandbox bash -c '
  set -euo pipefail
  root=$1 config=$2
  # Installed, the settings live with the user'"'"'s, never beside the program.
  where=$("$root/usr/bin/vantrell-cli" config path)
  [ "$where" = "$XDG_CONFIG_HOME/vantrell/config.cfg" ] || { echo "settings at $where" >&2; exit 1; }
  "$root/usr/bin/vantrell" --headless --config "$config" >"$TMPDIR/out.log" 2>&1 &
  pid=$!
  status=""
  for _ in $(seq 100); do
    status=$("$root/usr/bin/vantrell-cli" ctl status 2>/dev/null) && break
    kill -0 "$pid" 2>/dev/null || { cat "$TMPDIR/out.log" >&2; exit 1; }
    sleep 0.1
  done
  echo "package-check: the unpacked program answers: $status"
  [ -n "$status" ] || { kill "$pid"; cat "$TMPDIR/out.log" >&2; exit 1; }
  "$root/usr/bin/vantrell-cli" ctl quit >/dev/null
  wait "$pid"
  # Installed, its launcher is the package'"'"'s: the first run writes none of its own.
  [ -z "$(ls -A "$XDG_DATA_HOME" 2>/dev/null)" ] || { echo "the installed program wrote a launcher:" >&2; find "$XDG_DATA_HOME" >&2; exit 1; }
' _ "$root" "$work/config.cfg" || fail "the unpacked vantrell --headless did not run"
echo "package-check: passed"
