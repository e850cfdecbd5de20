#!/usr/bin/env bash
# Runs one test program inside a throw-away home: it never sees the real user's files,
# settings or desktop. Usage: tools/sandbox-run.sh PROGRAM [ARGS...]
set -euo pipefail
sandbox=$(mktemp -d "${TMPDIR:-/tmp}/vantrell-test.XXXXXX")
trap 'chmod -R u+rwx "$sandbox" 2>/dev/null; rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/config" "$sandbox/data" "$sandbox/cache" "$sandbox/tmp" "$sandbox/runtime"
chmod 700 "$sandbox/runtime"
export HOME="$sandbox/home"
export XDG_CONFIG_HOME="$sandbox/config"
export XDG_DATA_HOME="$sandbox/data"
export XDG_CACHE_HOME="$sandbox/cache"
export XDG_RUNTIME_DIR="$sandbox/runtime"
export TMPDIR="$sandbox/tmp"
export GSETTINGS_BACKEND=keyfile
export QT_QPA_PLATFORM=offscreen
export LC_ALL=C.UTF-8
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY DESKTOP_SESSION GNOME_DESKTOP_SESSION_ID KDE_FULL_SESSION
# A GNOME session, whose browsers follow the GSettings keyfile above (elsewhere the program
# warns at start that they do not); tests of other desktops set their own.
export XDG_CURRENT_DESKTOP=GNOME
"$@"
