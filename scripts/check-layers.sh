#!/usr/bin/env bash
# Fails when a file under src/ includes a header of its own layer's neighbour
# or of a layer above it. Layers, top to bottom:
#   app > update > controller > card | grid > ui | dictation > platform > storage
# Folders on one line never include each other.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

rank() {
    case "$1" in
    app) echo 7 ;; update) echo 6 ;; controller) echo 5 ;; card | grid) echo 4 ;; ui | dictation) echo 3 ;;
    platform) echo 2 ;; storage) echo 1 ;; *) echo 0 ;;
    esac
}

declare -A owner=()
while IFS= read -r header; do
    area=$(cut -d/ -f2 <<<"$header")
    name=${header#src/"$area"/}
    owner[$name]=$area
    owner[$(basename "$header")]=${owner[$(basename "$header")]:-$area}
done < <(find src -name '*.h' | sort)

bad=0
while IFS= read -r line; do
    file=${line%%:*}
    inc=$(sed -n 's/.*#include *"\([^"]*\)".*/\1/p' <<<"${line#*:}")
    [ -n "$inc" ] || continue
    from=$(cut -d/ -f2 <<<"$file")
    to=${owner[$inc]:-${owner[$(basename "$inc")]:-}}
    [ -n "$to" ] && [ "$to" != "$from" ] || continue
    rf=$(rank "$from")
    rt=$(rank "$to")
    if [ "$rf" -eq 0 ] || [ "$rt" -eq 0 ]; then
        echo "layers: src/$from or src/$to has no place in the layers ($file includes $inc)" >&2
        bad=1
    elif [ "$rt" -ge "$rf" ]; then
        echo "layers: $file includes $inc of src/$to, which is not below src/$from" >&2
        bad=1
    fi
done < <(grep -rn --include='*.h' --include='*.cpp' -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' src)

# X11 is reached through the platform's interfaces alone: no X11 header
# outside src/platform.
while IFS= read -r line; do
    echo "layers: ${line%%:*} includes an X11 header; only src/platform may" >&2
    bad=1
done < <(grep -rn --include='*.h' --include='*.cpp' --exclude-dir=platform \
    -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](xcb/|X11/|x11/|X11Window|X11Session|X11WindowSystem|X11ShortcutBackend)' src)

[ "$bad" -eq 0 ] || exit 1
echo "layers: every include runs downwards"
