#!/usr/bin/env bash
# A takeover killed at every file rename it makes (strace's fault injection), then a
# restore: every store must come back exactly as it was (bypass lists included), and no
# temporary file may stay. The takeover that runs to its end keeps the user's bypass entries.
# Runs through tools/sandbox-run.sh; the program runs in a process namespace of its own, so
# "all browsers" can end no browser of the machine.
set -euo pipefail
cli="$1"
[ "${GSETTINGS_BACKEND:-}" = keyfile ] || { echo "must run inside tools/sandbox-run.sh" >&2; exit 1; }
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v strace >/dev/null || fail "strace is needed (tools/packages/build.txt)"

source "$(dirname "$0")/../support/user_stores.sh"
[ ${#isolated[@]} -gt 0 ] || fail "cannot make a process namespace (unshare)"
reg="$XDG_CONFIG_HOME/vantrell/registry.conf"
cp "$keyfile" "$orig/keyfile"
grep -q "mode='auto'" "$orig/gnome" || fail "the GNOME set-up did not take: $(cat "$orig/gnome")"

set_original() {
  cp "$orig/prefs.js" "$prefs"
  cp "$orig/operaprefs.ini" "$opera"
  cp "$orig/kioslaverc" "$kde"
  cp "$orig/keyfile" "$keyfile"
  rm -f "$reg"
}
kills=0
for n in $(seq 1 200); do
  set_original
  set +e
  "${isolated[@]}" strace -f -qq -o /dev/null -e trace=rename,renameat,renameat2 \
    -e inject=rename,renameat,renameat2:signal=KILL:when=$n "$cli" browsers takeover 8080 \
    --bypass '*.bank.example' >/dev/null 2>&1
  rc=$?
  set -e
  if [ "$rc" = 0 ]; then
    grep -q 'user_pref("network.proxy.http", "127.0.0.1")' "$prefs" || fail "the full takeover did not change prefs.js"
    grep -qF "ignore-hosts=['*.corp', 'intranet', 'localhost', '127.0.0.0/8', '::1', '*.bank.example']" "$keyfile" ||
      fail "the full takeover lost GNOME's bypass list: $(grep ignore-hosts "$keyfile")"
    grep -qxF 'NoProxyFor=.corp,intranet,localhost,127.0.0.0/8,::1,*.bank.example' "$kde" ||
      fail "the full takeover lost KDE's bypass list: $(grep NoProxyFor "$kde")"
  else
    kills=$((kills + 1))
  fi
  out=$("${isolated[@]}" "$cli" browsers restore 2>&1) || fail "restore after a kill at rename $n failed: $out"
  cmp -s "$prefs" "$orig/prefs.js" || fail "rename $n: prefs.js differs: $(cat -A "$prefs")"
  cmp -s "$opera" "$orig/operaprefs.ini" || fail "rename $n: operaprefs.ini differs: $(cat "$opera")"
  cmp -s "$kde" "$orig/kioslaverc" || fail "rename $n: kioslaverc differs: $(cat "$kde")"
  diff <(gnome_values) "$orig/gnome" >&2 || fail "rename $n: GNOME's values differ"
  left=$(find "$HOME" "$XDG_CONFIG_HOME" -type f \( -name '.goutputstream-*' -o -regextype posix-extended \
         -regex '.*/(registry\.conf|prefs\.js|operaprefs\.ini|kioslaverc)\.[A-Za-z0-9]{6}' \))
  [ -z "$left" ] || fail "rename $n: temporary files left: $left"
  [ "$rc" = 0 ] && break
done
[ "$rc" = 0 ] || fail "the takeover never ran to its end"
[ "$kills" -ge 10 ] || fail "only $kills renames were interrupted; the injection did not work"
echo "cli_kill_takeover: ok ($kills kills)"
