#!/usr/bin/env bash
# The grid's reload and first paint at 1,000 / 10,000 / 100,000 notes: time
# (Google Benchmark, medians over repetitions) and the grid's resident memory
# (fresh processes, interleaved). Give a second bench_grid, built from another
# commit, to compare both in the same run.
# Usage: bench/grid.sh [bench_grid] [other bench_grid] [repetitions]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bins=("${1:-$top/build/release/bench/bench_grid}")
[ -n "${2:-}" ] && bins+=("$2")
reps=${3:-9}
for bin in "${bins[@]}"; do
    [ -x "$bin" ] || { echo "grid: build $bin first (cmake --build --preset release)" >&2; exit 1; }
done
export QT_QPA_PLATFORM=offscreen

for bin in "${bins[@]}"; do
    echo "== $bin"
    "$bin" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
        --benchmark_filter='median|stddev|BM_' 2>/dev/null | grep -E '_(median|stddev|cv) ' || true
done

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)], "(" a[1] "-" a[NR] ")"}'; }
for count in 1000 10000 100000; do
    declare -A kib=() ms=()
    for _ in $(seq "$reps"); do
        for i in "${!bins[@]}"; do
            read -r _ _ _ first _ grid < <("${bins[$i]}" --resident "$count")
            kib[$i]+="$grid "
            ms[$i]+="$first "
        done
    done
    for i in "${!bins[@]}"; do
        printf '%s notes %6d  first reload+paint ms %s  grid KiB %s\n' "${bins[$i]}" "$count" \
            "$(tr ' ' '\n' <<<"${ms[$i]}" | grep . | median)" \
            "$(tr ' ' '\n' <<<"${kib[$i]}" | grep . | median)"
    done
    unset kib ms
done
