#!/usr/bin/env bash
# Runs tray_dbus.py on an X server and a session bus of its own. Exit 77 (skipped) without
# Xvfb, dbus-run-session, xdotool or Python's dbus module.
# Usage: tray_dbus.sh VANTRELL VANTRELL-CLI VT-TEST-CONFIG
set -u
here=$(cd "$(dirname "$0")" && pwd)
for t in Xvfb dbus-run-session xdotool; do
    command -v "$t" >/dev/null || { echo "skipped: $t is not installed"; exit 77; }
done
/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null || { echo "skipped: python3-dbus is not installed"; exit 77; }
exec "$here/with_xvfb.sh" dbus-run-session -- /usr/bin/python3 "$here/tray_dbus.py" "$@"
