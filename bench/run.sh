#!/usr/bin/env bash
# Builds the benchmarks (release build in build-bench/) and prints, per case,
# how many times faster than real time the work runs (the x_realtime counter).
#   bench/run.sh [BENCHMARK FILTER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build=$root/build-bench
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DSONARA_BUILD_TESTS=OFF >/dev/null
filter=${1:-.}
for program in "$build"/bench/bench_*; do
  [[ -x "$program" ]] || continue
  "$program" --benchmark_filter="$filter" --benchmark_format=json 2>/dev/null |
    python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    ratio = b.get("x_realtime")
    shown = "%10.0fx real time" % ratio if ratio else "%10.0f ns" % b["real_time"]
    print("%-40s %s" % (b["name"], shown))'
done
