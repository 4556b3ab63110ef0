#!/usr/bin/env bash
# Builds the benchmarks (release build in build-bench/) and prints, per case,
# how many times faster than real time the work runs (the x_realtime counter),
# or the wall time of one iteration in the unit the case measures in.
#   bench/run.sh [BENCHMARK FILTER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build=$root/build-bench
"$root/scripts/build.sh" release >/dev/null
filter=${1:-.}
for program in "$build"/bench/bench_*; do
  [[ -x "$program" ]] || continue
  "$program" --benchmark_filter="$filter" --benchmark_format=json 2>/dev/null | python3 "$root/bench/summary.py"
done
