#!/usr/bin/env bash
# A takeover killed at every file rename it makes (strace's fault injection), then a
# restore: every store must come back exactly as it was, and no temporary file may stay.
# Runs through tools/sandbox-run.sh; the program runs in a process namespace of its own, so
# "all browsers" can end no browser of the machine.
set -euo pipefail
cli="$1"
[ "${GSETTINGS_BACKEND:-}" = keyfile ] || { echo "must run inside tools/sandbox-run.sh" >&2; exit 1; }
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v strace >/dev/null || fail "strace is needed (tools/packages/build.txt)"

if unshare --pid --fork --mount-proc true 2>/dev/null; then
  isolated() { unshare --pid --fork --mount-proc "$@"; }
elif unshare --user --map-root-user --pid --fork --mount-proc true 2>/dev/null; then
  isolated() { unshare --user --map-root-user --pid --fork --mount-proc "$@"; }
else
  fail "cannot make a process namespace (unshare)"
fi

export XDG_CURRENT_DESKTOP=KDE
profile="$HOME/.mozilla/firefox/p1.default-release"
prefs="$profile/prefs.js"
opera="$HOME/.opera/operaprefs.ini"
kde="$XDG_CONFIG_HOME/kioslaverc"
keyfile="$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
reg="$XDG_CONFIG_HOME/vantrell/registry.conf"
orig="$HOME/original"
mkdir -p "$profile" "$HOME/.opera" "$orig"
printf '[Profile0]\nPath=p1.default-release\nDefault=1\n' > "$HOME/.mozilla/firefox/profiles.ini"
printf '// Mozilla User Preferences\r\n\r\nuser_pref("browser.a", true);\r\nuser_pref("network.proxy.http", "own.lan");\r\nuser_pref("network.proxy.type", 5);\r\n' > "$orig/prefs.js"
printf 'Opera Preferences version 2.1\n\n[Proxy]\nHTTP server=h.lan:3128\nHTTPS server=s.lan:443\nUse HTTP=0\n' > "$orig/operaprefs.ini"
printf '[General]\nx=1\n\n[Proxy Settings]\nProxyType=2\nProxy Config Script=http://wpad/p.pac\n' > "$orig/kioslaverc"

gsettings reset-recursively org.gnome.system.proxy
gsettings set org.gnome.system.proxy mode auto
gsettings set org.gnome.system.proxy autoconfig-url http://wpad/p.pac
gsettings set org.gnome.system.proxy ignore-hosts "['*.corp']"
gsettings set org.gnome.system.proxy.https host secure.lan
gsettings set org.gnome.system.proxy.https port 8443
cp "$keyfile" "$orig/keyfile"

set_original() {
  cp "$orig/prefs.js" "$prefs"
  cp "$orig/operaprefs.ini" "$opera"
  cp "$orig/kioslaverc" "$kde"
  cp "$orig/keyfile" "$keyfile"
  rm -f "$reg"
}
# GNOME's values as set by the user: every key line of the keyfile, under its group.
gnome_values() { awk '/^\[/ { group = $0; next } /=/ { print group $0 }' "$keyfile" | sort; }

set_original
gnome_values > "$orig/gnome"
grep -q "mode='auto'" "$orig/gnome" || fail "the GNOME set-up did not take: $(cat "$orig/gnome")"

kills=0
for n in $(seq 1 200); do
  set_original
  set +e
  isolated strace -f -qq -o /dev/null -e trace=rename,renameat,renameat2 \
    -e inject=rename,renameat,renameat2:signal=KILL:when=$n "$cli" browsers takeover 8080 >/dev/null 2>&1
  rc=$?
  set -e
  if [ "$rc" = 0 ]; then
    grep -q 'user_pref("network.proxy.http", "127.0.0.1")' "$prefs" || fail "the full takeover did not change prefs.js"
  else
    kills=$((kills + 1))
  fi
  out=$(isolated "$cli" browsers restore 2>&1) || fail "restore after a kill at rename $n failed: $out"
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
