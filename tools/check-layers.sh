#!/usr/bin/env bash
# Holds every include arrow to the house plan's link table: a source folder may include only
# the folders of its own library and of the libraries that library links. An arrow up (say
# src/app/cli -> src/shell) or Qt in the relay or the platform layer fails. Usage:
# tools/check-layers.sh [SOURCE-ROOT]; prints each offending include, exits 1 when there is one.
set -euo pipefail
src="${1:-$(cd "$(dirname "$0")/.." && pwd)/src}"

# The link table, as folders: each folder, then the top folders its includes may name.
core="common core browser proxytest platform relay"
declare -A may=(
    [platform]="platform"
    [relay]="relay"
    [common]="$core"
    [core]="$core"
    [browser]="$core"
    [proxytest]="$core"
    [skin]="skin platform"
    [shell]="$core skin shell"
    [app/tray]="$core skin shell"
    [app/gallery]="$core skin shell"
    [app/cli]="$core"
    [service]="$core service"
)
# Layers that have no Qt.
no_qt="platform relay"

bad=0
for folder in "${!may[@]}"; do
    [ -d "$src/$folder" ] || continue
    allowed=" ${may[$folder]} "
    while IFS= read -r hit; do
        file=${hit%%:*}
        target=$(sed -E 's/^[^:]*:[0-9]+:\s*#\s*include\s*"([^"]+)".*/\1/' <<<"$hit")
        top=${target%%/*}
        [ "$top" = "$target" ] && continue  # beside the file
        case "$top" in .*) continue ;; esac      # relative to the file
        case "$allowed" in *" $top "*) continue ;; esac
        echo "layers: ${file#"$src"/} includes \"$target\" ($folder may use: ${may[$folder]})"
        bad=1
    done < <(grep -rnE '^\s*#\s*include\s*"' "$src/$folder" --include='*.h' --include='*.cpp' || true)
done
for folder in $no_qt; do
    [ -d "$src/$folder" ] || continue
    while IFS= read -r hit; do
        echo "layers: ${hit#"$src"/} (no Qt in src/$folder)"
        bad=1
    done < <(grep -rnE '^\s*#\s*include\s*<Q' "$src/$folder" --include='*.h' --include='*.cpp' || true)
done
exit $bad
