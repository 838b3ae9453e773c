#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset, clang) and fuzzes the store
# document's round trip for SECONDS (default 60), from JSONTestSuite's files
# and documents the program writes. Extra arguments go to libFuzzer, e.g.
# -fork=4 for a long run. Inputs that fail are kept in build/fuzz/artifacts.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
seconds=${1:-60}
shift || true

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work=build/fuzz/run
rm -rf "$work"
mkdir -p "$work/corpus" "$work/seeds" build/fuzz/artifacts
build/fuzz/fuzz/fuzz_seeds "$work/seeds"
# New inputs go to the first folder; the seed folders are only read.
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    build/fuzz/fuzz/fuzz_StoreDocument -max_total_time="$seconds" -max_len=65536 \
    -print_final_stats=1 -dict=fuzz/StoreDocument.dict -artifact_prefix=build/fuzz/artifacts/ "$@" \
    "$work/corpus" "$work/seeds" tests/data/jsontestsuite/test_parsing
