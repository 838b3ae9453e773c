#!/usr/bin/env bash
# Medians of bench_dictation_memory over several fresh processes: idle, after
# the first dictation, and once the recogniser has been idle for its period.
# Usage: bench/dictation-memory.sh [build folder] [runs] [idle period in ms] [program runs]
# The period defaults to a shortened 2000 ms; pass 60000 for the program's own.
# Program runs (default 0) go through the speech module, Qt Multimedia and a
# private PulseAudio server at the program's own period: over a minute each.
set -euo pipefail
build=${1:-build/release}
runs=${2:-7}
idle_ms=${3:-2000}
program_runs=${4:-0}
bin="$build/bench/bench_dictation_memory"
mapping="$build/bench/bench_speech_model_mapping"
program="$build/bench/bench_dictation_module_memory"
[ -x "$bin" ] || { echo "build $bin first (cmake --preset release)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT

medians() { # keys...
    for key in "$@"; do
        sed -n "s/.*\b$key=\([0-9-]*\).*/\1/p" "$out" | sort -n | awk -v k="$key" '
            { v[NR] = $1 }
            END { printf "%-17s median %s  min %s  max %s  (n=%d)\n", k, v[int((NR + 1) / 2)], v[1], v[NR], NR }'
    done
}

for _ in $(seq "$runs"); do "$bin" "$idle_ms" | tee -a "$out"; done
medians bare_kib idle_kib loaded_kib released_kib idle_pss_kib loaded_pss_kib \
    released_pss_kib model_kib left_kib left_pss_kib first_run_ms released_after_ms

# Whether mapping the model could stand in for freeing it: what the library
# maps from the files, and what it builds on the heap, with mapping on and off.
for mmap in yes no; do
    for _ in $(seq "$runs"); do "$mapping" "$mmap"; done | sort -t= -k3 -n | sed -n "$(((runs + 1) / 2))p"
done | sed 's/^/median of model: /'

if [ "$program_runs" -gt 0 ]; then
    : >"$out"
    for _ in $(seq "$program_runs"); do "$program" | tee -a "$out"; done
    echo "through the speech module:"
    medians idle_kib loaded_kib released_kib idle_pss_kib loaded_pss_kib released_pss_kib \
        left_kib left_pss_kib left_anon_kib released_after_ms
fi
