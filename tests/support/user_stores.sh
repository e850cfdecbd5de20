# Sourced by the kill tests (inside tools/sandbox-run.sh): a user's own proxy settings in every
# store a takeover touches, and the means to compare them afterwards.
#   isolated   the command prefix that runs a program in a process namespace of its own, so
#              that it can end no browser of the machine (empty when none can be made)
#   prefs, opera, kde, keyfile   Firefox's prefs.js, Opera's operaprefs.ini, KDE's kioslaverc,
#              the GSettings keyfile; the user's own versions of the first three are in $orig
#   gnome_values   GNOME's values: every key line of the keyfile under its group, sorted
isolated=()
if unshare --pid --fork --mount-proc true 2>/dev/null; then
  isolated=(unshare --pid --fork --mount-proc)
elif unshare --user --map-root-user --pid --fork --mount-proc true 2>/dev/null; then
  isolated=(unshare --user --map-root-user --pid --fork --mount-proc)
fi

export XDG_CURRENT_DESKTOP=KDE
profile="$HOME/.mozilla/firefox/p1.default-release"
prefs="$profile/prefs.js"
opera="$HOME/.opera/operaprefs.ini"
kde="$XDG_CONFIG_HOME/kioslaverc"
keyfile="$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
orig="$HOME/original"
mkdir -p "$profile" "$HOME/.opera" "$orig"
printf '[Profile0]\nPath=p1.default-release\nDefault=1\n' > "$HOME/.mozilla/firefox/profiles.ini"
printf '// Mozilla User Preferences\r\n\r\nuser_pref("browser.a", true);\r\nuser_pref("network.proxy.http", "own.lan");\r\nuser_pref("network.proxy.type", 0);\r\n' > "$orig/prefs.js"
printf 'Opera Preferences version 2.1\n\n[Proxy]\nHTTP server=h.lan:3128\nHTTPS server=s.lan:443\nUse HTTP=0\n' > "$orig/operaprefs.ini"
printf '[General]\nx=1\n\n[Proxy Settings]\nProxyType=2\nProxy Config Script=http://wpad/p.pac\nNoProxyFor=.corp, intranet\n' > "$orig/kioslaverc"
cp "$orig/prefs.js" "$prefs"
cp "$orig/operaprefs.ini" "$opera"
cp "$orig/kioslaverc" "$kde"

gsettings reset-recursively org.gnome.system.proxy
gsettings set org.gnome.system.proxy mode auto
gsettings set org.gnome.system.proxy autoconfig-url http://wpad/p.pac
gsettings set org.gnome.system.proxy ignore-hosts "['*.corp', 'intranet']"
gsettings set org.gnome.system.proxy.https host secure.lan
gsettings set org.gnome.system.proxy.https port 8443
gnome_values() { awk '/^\[/ { group = $0; next } /=/ { print group $0 }' "$keyfile" | sort; }
gnome_values > "$orig/gnome"
