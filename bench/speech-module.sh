#!/usr/bin/env bash
# Medians of bench_speech_module over several fresh processes: each opens the
# speech module once, as the program does at the first dictation.
# Usage: bench/speech-module.sh [build folder] [runs]
set -euo pipefail
build=${1:-build/release}
runs=${2:-15}
bin="$build/bench/bench_speech_module"
[ -x "$bin" ] || { echo "build $bin first (cmake --preset release)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for _ in $(seq "$runs"); do "$bin" >>"$out"; done
for key in open_us make_us module_kib; do
    sed -n "s/.*\b$key=\([0-9-]*\).*/\1/p" "$out" | sort -n | awk -v k="$key" '
        { v[NR] = $1 }
        END { printf "%-11s median %s  min %s  max %s  (n=%d)\n", k, v[int((NR + 1) / 2)], v[1], v[NR], NR }'
done
