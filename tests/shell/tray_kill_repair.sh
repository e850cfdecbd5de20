#!/usr/bin/env bash
# The tray program killed (SIGKILL) after it took every store over: the desktop's setting
# (GNOME and KDE), Firefox's prefs.js and Opera's operaprefs.ini. The next start must put each
# one back exactly as the user had it before taking them over again, so that when that run
# ends in order everything is as it was, byte for byte. Runs through tools/sandbox-run.sh; the
# program runs in a process namespace of its own, so it can end no browser of the machine.
# Usage: tray_kill_repair.sh VANTRELL VANTRELL-CLI
set -euo pipefail
vantrell=$1 cli=$2
[ "${GSETTINGS_BACKEND:-}" = keyfile ] || { echo "must run inside tools/sandbox-run.sh" >&2; exit 1; }
fail() { echo "FAIL: $*" >&2; cat "$HOME/err" >&2 2>/dev/null; exit 1; }

source "$(dirname "$0")/../support/user_stores.sh"
if [ ${#isolated[@]} -eq 0 ]; then
  echo "skipped: cannot make a process namespace (unshare)"
  exit 77
fi

config="$HOME/config.cfg"
"$cli" config defaults "$config" >/dev/null
pid=
# Both runs have the same process number inside their namespaces (1), as when a killed run's
# number is taken again by the next copy: the single-copy lock must not take it for the
# killed run.
start() {
  "${isolated[@]}" sh -c "$1"' "$0" --headless --config "$1" 2>"$2"' "$vantrell" "$config" "$HOME/err" &
  pid=$!
  for _ in $(seq 200); do "$cli" ctl status >/dev/null 2>&1 && return 0; kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fail "vantrell did not come up"
}
# The program's own process under unshare (and the shell that started it).
program() {
  local p=$pid
  for _ in 1 2 3; do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = vantrell ] && { echo "$p"; return; }
    p=$(awk '{print $1}' "/proc/$p/task/$p/children" 2>/dev/null)
    [ -n "$p" ] || return
  done
}
trap 'p=$(program); [ -n "$p" ] && kill -9 "$p" 2>/dev/null; true' EXIT

start 'exec'
port=$("$cli" ctl status | sed -n 's/.*"port":\([0-9]*\).*/\1/p')
[ -n "$port" ] || fail "no port in the status"
grep -q "\"network.proxy.http\", \"127.0.0.1\"" "$prefs" || fail "Firefox was not taken over: $(cat "$prefs")"
grep -q "ProxyType=1" "$kde" || fail "KDE's setting was not taken over: $(cat "$kde")"
grep -q "127.0.0.1:$port" "$opera" || fail "Opera was not taken over: $(cat "$opera")"
gnome_values | grep -q "mode='manual'" || fail "GNOME's setting was not taken over"

inner=$(program)
[ -n "$inner" ] || fail "the program's process was not found"
kill -9 "$inner"
wait "$pid" 2>/dev/null || true
pid=
grep -q "ProxyType=1" "$kde" || fail "the kill left KDE's setting put back already"

# The next start repairs from the killed run's record, then takes the stores over again; its
# orderly end puts back what it found, which is the user's own only if the repair was exact.
start 'exec'
"$cli" ctl quit >/dev/null || fail "quit"
wait "$pid" || fail "the second run ended with status $?"
pid=
cmp -s "$prefs" "$orig/prefs.js" || fail "prefs.js differs: $(cat -A "$prefs")"
cmp -s "$opera" "$orig/operaprefs.ini" || fail "operaprefs.ini differs: $(cat "$opera")"
cmp -s "$kde" "$orig/kioslaverc" || fail "kioslaverc differs: $(cat "$kde")"
diff <(gnome_values) "$orig/gnome" >&2 || fail "GNOME's values differ"
echo PASS
