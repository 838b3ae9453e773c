#!/usr/bin/env bash
# Builds the Debian package (optimised, installed under /usr) in
# build/package and prints its path. Install it with
#   sudo apt-get install ./build/package/cardwick_*.deb
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
cmake --preset package >/dev/null
cmake --build --preset package
rm -f build/package/cardwick_*.deb
(cd build/package && cpack -G DEB >/dev/null)
ls build/package/cardwick_*.deb
