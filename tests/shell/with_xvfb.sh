#!/usr/bin/env bash
# Runs a program against an X server of its own (Xvfb) with Qt on xcb. Exit 77 (skipped) when
# no X server can be started. Usage: with_xvfb.sh PROGRAM [ARGS...]; VT_XVFB_SCREEN=WxHxD sets the
# screen (640x480x24).
set -u
command -v Xvfb >/dev/null || { echo "skipped: Xvfb is not installed"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/xvfb.XXXXXX")
xpid=
cleanup() {
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# The server picks a free display number itself and writes it to the file.
Xvfb -displayfd 3 -screen 0 "${VT_XVFB_SCREEN:-640x480x24}" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xpid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; kill -0 "$xpid" 2>/dev/null || break; sleep 0.05; done
n=$(head -n1 "$work/display" 2>/dev/null)
[ -n "$n" ] || { echo "skipped: no X server could be started"; cat "$work/xvfb.log"; exit 77; }
export DISPLAY=":$n" QT_QPA_PLATFORM=xcb
"$@"
