#!/usr/bin/env bash
# Renders the README's pictures (docs/*.png) with the program's own views, so
# they show the program as it is built now: the card and the grid, in light
# and dark, and the preferences window once it has a renderer. The same files
# are the software centres' screenshots (data/cardwick.metainfo.xml.in).
#
#   scripts/render-docs.sh [build-folder]     (default: build/asan, the test build)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
build=${1:-build/asan}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake --preset asan >/dev/null
    build=build/asan
fi
targets=(cardwick-card-render cardwick-grid-render)
if cmake --build "$build" --target help | grep -q '^cardwick-preferences-render:'; then
    targets+=(cardwick-preferences-render)
fi
cmake --build "$build" --target "${targets[@]}"

shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
export ASAN_OPTIONS=detect_leaks=0
export QT_QPA_PLATFORM=offscreen
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
for target in "${targets[@]}"; do
    exe=$(find "$build" -type f -name "$target" -perm -u+x | head -n1)
    "$exe" "$shots" >/dev/null
done

mkdir -p docs
for name in card-light card-dark grid-light grid-dark preferences-light preferences-dark; do
    if [ -f "$shots/$name.png" ]; then
        cp "$shots/$name.png" "docs/$name.png"
        echo "docs/$name.png"
    fi
done
