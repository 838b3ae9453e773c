#!/usr/bin/env bash
# What the resident growth left after one dictation through the speech module
# is made of, once the model has been freed: per mapped file, the median (and
# min-max) over several fresh processes of its resident KiB above idle.
# Each run takes over a minute (the program's own idle period).
# Usage: bench/dictation-module-mappings.sh [build folder] [runs]
set -euo pipefail
build=${1:-build/release}
runs=${2:-3}
program="$build/bench/bench_dictation_module_memory"
[ -x "$program" ] || { echo "build $program first (cmake --preset release)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for run in $(seq "$runs"); do
    "$program" --mappings | sed "s/^/$run /" >>"$out"
done
grep -v ' mapping ' "$out" | cut -d' ' -f2-
# A mapping missing from a run counts as 0 there.
awk -v runs="$runs" '
    $2 == "mapping" { split($3, kv, "="); name = $4; for (i = 5; i <= NF; i++) name = name " " $i
                      v[name, $1] = kv[2]; names[name] = 1 }
    END {
        for (name in names) {
            for (r = 1; r <= runs; r++) a[r] = ((name, r) in v) ? v[name, r] + 0 : 0
            for (i = 2; i <= runs; i++)
                for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
            printf "%8d  min %6d  max %6d  %s\n", a[int((runs + 1) / 2)], a[1], a[runs], name
        }
    }' "$out" | sort -k1,1nr
