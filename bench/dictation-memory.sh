#!/usr/bin/env bash
# Medians of bench_dictation_memory over several fresh processes.
# Usage: bench/dictation-memory.sh [build folder] [runs]
set -euo pipefail
build=${1:-build/release}
runs=${2:-7}
bin="$build/bench/bench_dictation_memory"
[ -x "$bin" ] || { echo "build $bin first (cmake --preset release)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for _ in $(seq "$runs"); do "$bin" | tee -a "$out"; done
for key in bare_kib idle_kib loaded_kib model_kib first_run_ms; do
    sed -n "s/.*\b$key=\([0-9-]*\).*/\1/p" "$out" | sort -n | awk -v k="$key" '
        { v[NR] = $1 }
        END { printf "%-13s median %s  min %s  max %s  (n=%d)\n", k, v[int((NR + 1) / 2)], v[1], v[NR], NR }'
done
