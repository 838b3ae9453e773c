#!/usr/bin/env bash
# The store document's decode, the program's own reader beside simdjson's DOM
# parser, at 10,000 and 100,000 notes: Google Benchmark repetitions in random
# interleaving, so both readers run under the same load; prints each one's
# median with quartiles and range, and the ratio of the medians in this run.
# Then the inputs on which the two readers disagree.
# Usage: bench/document-decode.sh [bench_DocumentDecode] [repetitions]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${1:-$top/build/release/bench/bench_DocumentDecode}
reps=${2:-15}
[ -x "$bin" ] || { echo "document-decode: build $bin first (cmake --build --preset release)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bin" --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
    --benchmark_min_time=0.5 --benchmark_out="$out" --benchmark_out_format=json >/dev/null
python3 - "$out" <<'PY'
import json, statistics, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        runs.setdefault(b["run_name"], []).append(b["real_time"])
def quartiles(xs):
    q = statistics.quantiles(xs, n=4, method="inclusive")
    return q[0], statistics.median(xs), q[2]
medians = {}
for name, xs in runs.items():
    q1, m, q3 = quartiles(xs)
    medians[name] = m
    print(f"{name:40} median {m:8.2f} ms  quartiles {q1:.2f}-{q3:.2f}  range {min(xs):.2f}-{max(xs):.2f}  (n={len(xs)})")
for size in ("10000", "100000"):
    own = medians[f"BM_DecodeOwnReader/{size}"]
    for other in ("BM_DecodeSimdjsonDom", "BM_DecodeSimdjsonDomKeptParser"):
        print(f"{size} notes: {other} / own reader = {medians[f'{other}/{size}'] / own:.2f}")
PY
"$bin" --compare "$top/tests/data/jsontestsuite/test_parsing"
