#!/usr/bin/env bash
# Installs what is missing, builds Cardwick optimised and starts it.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
exe=build/release/src/app/cardwick
if [ ! -x "$exe" ]; then
    echo "Everything that exists is built, but the card program itself is not built yet." >&2
    exit 1
fi
exec "$exe" "$@"
