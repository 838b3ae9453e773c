#!/usr/bin/env bash
# Time from a remote write of the document to the merged note in the store,
# on the optimised build: a replace by another process, and a write on a
# second machine carried by Syncthing. ROUNDS writes each (default 20).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
cmake --preset release >/dev/null
cmake --build --preset release -j6 --target store_driver >/dev/null
exec python3 "$top/bench/remote_merge.py" "$top/build/release/tests/store_driver" "${1:-20}"
