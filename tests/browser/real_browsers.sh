#!/usr/bin/env bash
# Real Chromium and Firefox ESR, headless, taken over as a user's would be. Everything runs
# in namespaces of the test's own (network: only its loopback; mount: its own /etc/hosts;
# processes: whatever is left ends with it), so no browser or network of the machine is
# touched. Names under vantrell.test lead to a test origin on 127.0.0.2; the relay forwards
# to a test gateway that serves every page itself, so a page tells which way it came:
# "served-by-gateway" through the relay, "served-by-direct" not.
# Runs through tools/sandbox-run.sh. Usage: real_browsers.sh VANTRELL-CLI
set -euo pipefail
cli=$1
[ "${GSETTINGS_BACKEND:-}" = keyfile ] || { echo "must run inside tools/sandbox-run.sh" >&2; exit 1; }
fail() { echo "FAIL: $*" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${VT_REAL_BROWSERS_INSIDE:-}" ]; then
  for program in chromium firefox-esr python3 ip; do
    command -v "$program" >/dev/null || { echo "skipped: $program is not installed"; exit 77; }
  done
  spaces=(--net --mount --pid --fork --mount-proc)
  if ! unshare "${spaces[@]}" true 2>/dev/null; then
    spaces=(--user --map-root-user "${spaces[@]}")  # not root: in a user namespace of our own
    unshare "${spaces[@]}" true 2>/dev/null || { echo "skipped: no namespaces"; exit 77; }
  fi
  VT_REAL_BROWSERS_INSIDE=1 exec unshare "${spaces[@]}" "$0" "$@"
fi

ip link set lo up
printf '127.0.0.1 localhost\n127.0.0.2 origin.vantrell.test intranet.vantrell.test extra.vantrell.test\n' \
  > "$HOME/hosts"
mount --bind "$HOME/hosts" /etc/hosts
log="$HOME/hits.log"
touch "$log"
python3 "$here/../support/test_origin.py" 127.0.0.2 80 direct "$log" > "$HOME/origin.port" &
python3 "$here/../support/test_origin.py" 127.0.0.1 0 gateway "$log" > "$HOME/gateway.port" &
wait_until() {  # TRIES COMMAND...: every half second
  local tries=$1
  shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.5; done
  return 1
}
wait_until 20 test -s "$HOME/gateway.port" || fail "the test gateway did not start"
wait_until 20 test -s "$HOME/origin.port" || fail "the test origin did not start"
"$cli" relay --listen 127.0.0.1:0 --gateway "127.0.0.1:$(cat "$HOME/gateway.port")" > "$HOME/relay.out" &
wait_until 20 grep -q listening "$HOME/relay.out" || fail "the relay did not start"
relay=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$HOME/relay.out")

# What Chromium shows for ADDRESS on DESKTOP: which server answered.
chromium_page() {
  XDG_CURRENT_DESKTOP=$1 timeout 60 chromium --headless --no-sandbox --disable-gpu --no-first-run \
    --user-data-dir="$HOME/chromium" --dump-dom "$2" 2>>"$HOME/chromium.err" | grep -o 'served-by-[a-z]*' | head -1
}
hits() { grep -c "^$1 .*Firefox" "$log" || true; }
more_hits() { [ "$(hits "$1")" -gt "$2" ]; }

# Chromium on GNOME follows GNOME's setting: through the relay, except the hosts of the
# user's own bypass list and the extra entry, which go direct.
export XDG_CURRENT_DESKTOP=GNOME
gsettings set org.gnome.system.proxy ignore-hosts "['intranet.vantrell.test']"
"$cli" browsers takeover "$relay" --browser "google chrome" --bypass extra.vantrell.test >/dev/null ||
  fail "the takeover on GNOME failed"
[ "$(chromium_page GNOME http://origin.vantrell.test/)" = served-by-gateway ] ||
  fail "Chromium on GNOME did not go through the relay: $(tail -3 "$HOME/chromium.err")"
[ "$(chromium_page GNOME http://intranet.vantrell.test/)" = served-by-direct ] ||
  fail "the user's bypass entry was not kept"
[ "$(chromium_page GNOME http://extra.vantrell.test/)" = served-by-direct ] || fail "the extra bypass entry was not added"
"$cli" browsers restore >/dev/null || fail "restore"
[ "$(gsettings get org.gnome.system.proxy ignore-hosts)" = "['intranet.vantrell.test']" ] ||
  fail "the bypass list was not put back: $(gsettings get org.gnome.system.proxy ignore-hosts)"

# On XFCE Chromium reads no desktop setting: the takeover says so, and it is true.
set +e
err=$(XDG_CURRENT_DESKTOP=XFCE "$cli" browsers takeover "$relay" --browser "google chrome" 2>&1 >/dev/null)
rc=$?
set -e
[ "$rc" = 3 ] || fail "the takeover on XFCE gave $rc, not 3: $err"
grep -qF "On this desktop (XFCE), Chrome, Chromium" <<<"$err" || fail "XFCE was not named: $err"
[ "$(chromium_page XFCE http://origin.vantrell.test/)" = served-by-direct ] ||
  fail "Chromium on XFCE went through the relay after all"
"$cli" browsers restore >/dev/null || fail "restore"

# Firefox ESR keeps a profile made with -CreateProfile in the configuration folder, with no
# Default=1 and an unusual folder name: it is found.
timeout 60 firefox-esr --headless -CreateProfile work >/dev/null 2>&1 || fail "firefox-esr -CreateProfile"
status=$("$cli" browsers status)
grep -q "^Firefox: .*$XDG_CONFIG_HOME/mozilla/firefox/[^/]*\.work" <<<"$status" || fail "the profile was not found: $status"
# Running with the system's proxy settings (its default), it follows the relay once GNOME's
# setting is taken over, without being ended or its prefs.js touched, and goes direct again
# after the restore.
firefox-esr --headless -P work http://origin.vantrell.test/ > "$HOME/firefox.out" 2>&1 &
firefox=$!
wait_until 60 more_hits direct 0 || fail "Firefox did not load the page: $(tail -5 "$HOME/firefox.out")"
"$cli" browsers takeover "$relay" --browser "all browsers" >/dev/null || fail "the takeover of all browsers failed"
kill -0 "$firefox" 2>/dev/null || fail "Firefox was ended"
wait_until 30 more_hits gateway 0 || fail "Firefox did not follow the relay"
prefs=$(find "$XDG_CONFIG_HOME/mozilla/firefox" -name prefs.js | head -1)
[ -n "$prefs" ] && ! grep -q 'network\.proxy' "$prefs" || fail "Firefox's prefs.js was changed: $prefs"
"$cli" browsers status | grep -q "ProxyServerChangedFF = 1" && fail "Firefox's store was taken over"
"$cli" browsers restore >/dev/null || fail "restore"
direct=$(hits direct)
wait_until 30 more_hits direct "$direct" || fail "Firefox did not go direct again after the restore"
kill -0 "$firefox" 2>/dev/null || fail "Firefox was ended by the restore"

# With only Firefox chosen its prefs.js must change: it is asked to close (it writes its
# prefs.js as it goes, so a change made before it ended would be lost), and starts again with
# the arguments it ran with, now through the relay.
main_firefox() {  # the Firefox main process (its helpers are its children or grandchildren)
  for p in $(pgrep -x firefox-esr); do
    [ "$(cat "/proc/$(awk '{print $4}' "/proc/$p/stat")/comm" 2>/dev/null)" = firefox-esr ] || echo "$p"
  done
}
gateway=$(hits gateway)
"$cli" browsers takeover "$relay" --browser "mozilla firefox" >/dev/null || fail "the takeover of Firefox failed"
set +e
wait "$firefox"
rc=$?
set -e
[ "$rc" != 137 ] || fail "Firefox was killed instead of asked to close"
grep -q 'user_pref("network.proxy.type", 1);' "$prefs" || fail "Firefox's prefs.js was not changed: $(grep proxy "$prefs")"
wait_until 60 test -n "$(main_firefox)" || fail "Firefox was not started again"
again=$(main_firefox)
[ "$(tr '\0' ' ' <"/proc/$again/cmdline")" = "$(readlink "/proc/$again/exe") --headless -P work http://origin.vantrell.test/ " ] ||
  fail "Firefox started again with other arguments: $(tr '\0' ' ' <"/proc/$again/cmdline")"
wait_until 60 more_hits gateway "$gateway" || fail "the Firefox started again did not use the relay"
"$cli" browsers restore >/dev/null || fail "restore"
grep -q 'network\.proxy' "$prefs" && fail "the restore left proxy lines in prefs.js: $(grep proxy "$prefs")"
kill "$(main_firefox)"
echo "real_browsers: ok"
