#!/usr/bin/env bash
# vantrell-cli browsers on a throw-away home (run through tools/sandbox-run.sh). Outside a
# process namespace only the "google chrome" choice is used: it ends no browser, so no process
# of the machine is touched.
set -euo pipefail
cli="$1"
[ "${GSETTINGS_BACKEND:-}" = keyfile ] || { echo "must run inside tools/sandbox-run.sh" >&2; exit 1; }
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() { grep -qF -- "$1" <<<"$2" || fail "expected '$1' in: $2"; }

mkdir -p "$HOME/.opera"
printf '[Proxy]\nHTTP server=old.op:3\nUse HTTP=1\n' > "$HOME/.opera/operaprefs.ini"
# A desktop whose browsers follow GNOME's setting: nothing to warn about.
export XDG_CURRENT_DESKTOP=GNOME

out=$("$cli" browsers status)
expect 'system store, GNOME: server "", proxy off' "$out"
expect 'Opera: server "old.op:3", proxy on' "$out"
expect "Firefox: no profile found (looked in $XDG_CONFIG_HOME/mozilla/firefox, $HOME/.mozilla/firefox, " "$out"
expect 'desktop "GNOME": browsers built on Chromium follow the system store, GNOME' "$out"
expect '(no key: browsers were never taken over)' "$out"

# The user's bypass list stays, the relay's and the extra entries are added, and the restore
# gives the list back as it was.
gsettings set org.gnome.system.proxy ignore-hosts "['*.corp', 'intranet']"
out=$("$cli" browsers takeover 8123 --browser "google chrome" --bypass "*.bank.example, 10.0.0.0/8")
expect 'direct, not through the relay: *.corp, intranet, localhost, 127.0.0.0/8, ::1, *.bank.example, 10.0.0.0/8' "$out"
[ "$(gsettings get org.gnome.system.proxy ignore-hosts)" = \
  "['*.corp', 'intranet', 'localhost', '127.0.0.0/8', '::1', '*.bank.example', '10.0.0.0/8']" ] ||
  fail "ignore-hosts while taken over: $(gsettings get org.gnome.system.proxy ignore-hosts)"
"$cli" browsers restore --browser "google chrome" >/dev/null
[ "$(gsettings get org.gnome.system.proxy ignore-hosts)" = "['*.corp', 'intranet']" ] ||
  fail "ignore-hosts after the restore: $(gsettings get org.gnome.system.proxy ignore-hosts)"
gsettings reset org.gnome.system.proxy ignore-hosts

# Taken over, but browsers that will not follow are named, and that is not a plain success.
set +e
err=$(XDG_CURRENT_DESKTOP=XFCE "$cli" browsers takeover 8123 --browser "google chrome" 2>&1 >/dev/null)
rc=$?
set -e
[ "$rc" = 3 ] || fail "takeover on XFCE gave $rc, not 3"
expect 'On this desktop (XFCE), Chrome, Chromium' "$err"
expect 'start it with --proxy-server=127.0.0.1:8123' "$err"
"$cli" browsers restore --browser "google chrome" >/dev/null
# A chosen Firefox without a profile: named (in a process namespace, although nothing is
# there to end).
if unshare --user --map-root-user --pid --fork --mount-proc true 2>/dev/null; then
  set +e
  err=$(unshare --user --map-root-user --pid --fork --mount-proc \
        "$cli" browsers takeover 8123 --browser "mozilla firefox" 2>&1 >/dev/null)
  rc=$?
  set -e
  [ "$rc" = 3 ] || fail "takeover of a Firefox without a profile gave $rc, not 3"
  expect "No Firefox profile was found (looked in $XDG_CONFIG_HOME/mozilla/firefox" "$err"
  grep -q 'ChangedFF' "$XDG_CONFIG_HOME/vantrell/registry.conf" && fail "Firefox recorded as changed without a profile"
  unshare --user --map-root-user --pid --fork --mount-proc \
    "$cli" browsers restore --browser "google chrome" >/dev/null
fi

out=$("$cli" browsers takeover 8123 --browser "google chrome")
expect '127.0.0.1:8123' "$out"
out=$("$cli" browsers status)
expect 'system store, GNOME: server "127.0.0.1:8123", proxy on' "$out"
expect 'ProxyServerChangedIE = 1' "$out"
expect 'Opera: server "old.op:3", proxy on' "$out"

# A second takeover repairs the first one's leftovers first, then takes over again.
out=$("$cli" browsers takeover 9000 --browser "google chrome")
expect 'restoring what an earlier run left changed' "$out"
out=$("$cli" browsers status)
expect 'system store, GNOME: server "127.0.0.1:9000", proxy on' "$out"
expect 'DefaultProxyServerIE = ""' "$out"

out=$("$cli" browsers restore --browser "google chrome")
expect 'restored' "$out"
out=$("$cli" browsers status)
expect 'system store, GNOME: server "", proxy off' "$out"
expect 'ProxyServerChangedIE = 0' "$out"

# A damaged bookkeeping line: the restore says so, names the store it could not put back,
# and fails; the line is kept for the next attempt.
"$cli" browsers takeover 8124 --browser "google chrome" >/dev/null
reg="$XDG_CONFIG_HOME/vantrell/registry.conf"
sed -i 's/^ProxyServerChangedIE=number:1$/ProxyServerChangedIE=number:one/' "$reg"
set +e
err=$("$cli" browsers restore --browser "google chrome" 2>&1 >/dev/null)
rc=$?
set -e
[ "$rc" = 1 ] || fail "restore over a damaged line gave $rc, not 1"
expect "could not put back: GNOME" "$err"
expect "line" "$err"
grep -q '^ProxyServerChangedIE=number:one$' "$reg" || fail "the damaged line was not kept"
sed -i 's/^ProxyServerChangedIE=number:one$/ProxyServerChangedIE=number:1/' "$reg"
out=$("$cli" browsers restore --browser "google chrome")
expect 'restored' "$out"
out=$("$cli" browsers status)
expect 'system store, GNOME: server "", proxy off' "$out"

for bad in "takeover" "takeover x" "takeover 70000" "takeover 1 --browser chrome" "status extra" "nonsense" "" \
           "takeover 1 --bypass a;b" "status --bypass x"; do
  set +e
  # shellcheck disable=SC2086
  "$cli" browsers $bad >/dev/null 2>&1
  rc=$?
  set -e
  [ "$rc" = 2 ] || fail "'browsers $bad' gave $rc, not 2"
done
echo "cli_browsers: ok"
