#!/usr/bin/env bash
# Builds the benchmarks (release build in build-bench/) and prints, for each
# case of one capture round, the reader's time over the bare time of the
# same audio work. Goals: at most 1.3 with conversion, at most 4 without.
#   bench/reader_ratio.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
"$root/scripts/build.sh" release "$build" >/dev/null
"$build/bench/bench_reader_round" --benchmark_format=json --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true 2>/dev/null |
  python3 -c '
import json, sys
times = {}
labels = {}
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    kind, case = b["run_name"].split("/")
    times[(kind, case)] = b["real_time"]
    labels[case] = b.get("label", "")
for case in sorted(labels):
    ours, bare = times[("ReaderRound", case)], times[("BareWork", case)]
    goal = 4.0 if "48000 Hz to quality 7" in labels[case] else 1.3
    print("%-32s reader %9.1f us  bare %9.1f us  ratio %5.2f  (goal <= %.1f)" % (labels[case], ours, bare, ours / bare, goal))'
