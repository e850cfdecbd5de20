#!/usr/bin/env bash
# vantrell-cli autostart on|off|status, the bash, zsh and fish completions (bash and fish
# asked to complete as they would at a prompt) and the manual page.
# Usage: cli_desktop.sh VANTRELL_CLI   (inside tools/sandbox-run.sh)
set -euo pipefail
cli=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -n "${XDG_CONFIG_HOME:-}" ] && [[ "$XDG_CONFIG_HOME" == *vantrell-test* ]] || fail "run inside tools/sandbox-run.sh"

# ---- autostart: the entry starts the tray program beside the command-line one
entry="$XDG_CONFIG_HOME/autostart/org.vantrell.Vantrell.desktop"
program="$(cd "$(dirname "$(readlink -f "$cli")")" && pwd)/vantrell"
[ "$("$cli" autostart status)" = off ] || fail "status before: $("$cli" autostart status)"
"$cli" autostart on
[ "$("$cli" autostart status)" = "on	$entry" ] || fail "status after on: $("$cli" autostart status)"
grep -qxF "Exec=\"$program\"" "$entry" || fail "Exec of $(cat "$entry")"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry" || fail "entry does not validate"; fi
"$cli" autostart on
[ "$(ls -A "$XDG_CONFIG_HOME/autostart")" = org.vantrell.Vantrell.desktop ] || fail "left beside: $(ls -A "$XDG_CONFIG_HOME/autostart")"
"$cli" autostart off
[ ! -e "$entry" ] || fail "entry left after off"
[ "$("$cli" autostart status)" = off ] || fail "status after off"
"$cli" autostart off || fail "off when off"
rc=0; "$cli" autostart maybe 2>/dev/null || rc=$?
[ "$rc" = 2 ] || fail "a wrong word gives $rc, not 2"

# ---- bash: the completion function as bash calls it at a prompt
cd "$TMPDIR"
touch pages.tsv
# shellcheck disable=SC1090
source <("$cli" completion bash)
complete -p vantrell-cli | grep -q _vantrell_cli || fail "bash: not registered"
words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _vantrell_cli
  echo "${COMPREPLY[*]}"
}
check() {
  local want=$1; shift
  local got; got=$(words "$@")
  [ "$got" = "$want" ] || fail "bash: '$*' completes to '$got', not '$want'"
}
check autostart vantrell-cli auto
check "on off status" vantrell-cli autostart ''
check ctl vantrell-cli --config x.cfg ct
check "--gateway --gateway-auth-file --gateway-auth --gateway-hosts" vantrell-cli relay --gatew
check pages.tsv vantrell-cli check --pages pag
check "" vantrell-cli check --threads pag
check "status takeover restore" vantrell-cli browsers ''
check "" vantrell-cli browsers status ''
# Every option a command's usage names is offered for it.
for cmd in check relay parse browsers; do
  want=$("$cli" "$cmd" --help | grep -o -- '--[a-z-]*' | sort -u | tr '\n' ' ')
  got=$(words vantrell-cli "$cmd" -- | tr ' ' '\n' | grep -v '^--help$' | sort -u | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "bash: $cmd offers '$got', its usage names '$want'"
done

# ---- fish: its own completion engine, with the script loaded
fish_complete() { fish --no-config -c "source $TMPDIR/vantrell-cli.fish; complete -C '$1'" | cut -f1 | tr '\n' ' '; }
"$cli" completion fish >"$TMPDIR/vantrell-cli.fish"
[ "$(fish_complete 'vantrell-cli auto')" = "autostart " ] || fail "fish: $(fish_complete 'vantrell-cli auto')"
[ "$(fish_complete 'vantrell-cli autostart ')" = "off on status " ] || fail "fish: $(fish_complete 'vantrell-cli autostart ')"
[ "$(fish_complete 'vantrell-cli relay --gateway-h')" = "--gateway-hosts " ] || fail "fish: $(fish_complete 'vantrell-cli relay --gateway-h')"

# ---- zsh: the script is read without a fault and defines the completion function
"$cli" completion zsh >"$TMPDIR/_vantrell-cli"
zsh -n "$TMPDIR/_vantrell-cli" || fail "zsh: syntax"
head -1 "$TMPDIR/_vantrell-cli" | grep -qx '#compdef vantrell-cli' || fail "zsh: no #compdef line"
zsh -f -c "autoload -Uz compinit && compinit -u -d $TMPDIR/zcompdump; fpath=($TMPDIR \$fpath); autoload -Uz _vantrell-cli; whence -w _vantrell-cli" |
  grep -q function || fail "zsh: the completion does not load"

rc=0; "$cli" completion tcsh 2>/dev/null || rc=$?
[ "$rc" = 2 ] || fail "an unknown shell gives $rc, not 2"

# ---- the manual page renders without warnings and names every command
"$cli" --man >"$TMPDIR/vantrell-cli.1"
warnings=$(MANWIDTH=80 man --warnings -l "$TMPDIR/vantrell-cli.1" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man: $warnings"
page=$(MANWIDTH=80 man -l "$TMPDIR/vantrell-cli.1" 2>/dev/null)
for cmd in $("$cli" --help | sed -n '/^commands:/,$p' | grep -oP '^  \K[a-z-]+'); do
  grep -q "^   $cmd\$" <<<"$page" || fail "man: no section for $cmd"
done
echo "cli_desktop: passed"
