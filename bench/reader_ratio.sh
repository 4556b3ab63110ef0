#!/usr/bin/env bash
# Builds the benchmarks (release build in build-bench/) and prints the
# capture round against the bare work of the same audio, in one run:
#  - the whole round (bench_reader_whole_round): the WASAPI back-end over the
#    simulated capture client to the block Read hands out, less the
#    platform's own share of it (the same packets fetched and released),
#    over one memcpy of the round's bytes, or over the bare swr_convert of
#    the same audio; and what following the device's clock costs a round;
#    the reader's part also apart for the first round after each pause
#    (caches cold, as in a capture thread whose rounds are 200 ms apart)
#    and for the four rounds that follow it (warm), each against the bare
#    work measured right after those same rounds;
#  - the reader's part alone over pooled packets (bench_reader_round).
# Goals: at most 2x the copy without conversion, 1.1x the conversion with.
#   bench/reader_ratio.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
"$root/scripts/build.sh" release "$build" >/dev/null
run() {
  "$build/bench/$1" --benchmark_format=json --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null
}
whole=$(run bench_reader_whole_round)
pooled=$(run bench_reader_round)
python3 -c '
import json, sys
def medians(text):
    out = {}
    for b in json.loads(text)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            name = b["run_name"].split("/")
            out[(name[0], int(name[1]))] = (b["real_time"], b.get("label", ""), b.get("bare_us"),
                                             b.get("first_us"), b.get("next_us"),
                                             b.get("bare_first_us"), b.get("bare_next_us"))
    return out
w = medians(sys.argv[1])
p = medians(sys.argv[2])
print("Whole round, from the simulated capture client to the block Read hands out (median of 5, us);")
print("the part of the reader is the round less the share of the platform, set against the bare work measured")
print("right after each round in the same loop, and against the same work in a warm loop of its own:")
platform_of = {0: 0, 1: 1, 2: 2, 3: 1, 4: 2}
for case in sorted(k for (n, k) in w if n == "WholeRound"):
    total, label, paired, first, following, bareFirst, bareNext = w[("WholeRound", case)]
    platform = w[("PlatformPackets", platform_of[case])][0]
    ours = total - platform
    if case in (2, 4):
        warm, what, goal = w[("RoundCopy", 2)][0], "memcpy", 2.0
    else:
        warm, what, goal = w[("RoundConversion", 0 if case == 0 else 1)][0], "swr_convert", 1.1
    line = "  %-42s round %6.1f  platform %5.1f  reader %6.1f  %-11s %6.1f (warm %6.1f)  ratio %6.2f (warm %6.2f)" % (
        label, total, platform, ours, what, paired, warm, ours / paired, ours / warm)
    if case in (0, 1, 2):
        line += "  goal <= %.1f" % goal
    print(line)
    platformFirst, platformNext = w[("PlatformPackets", platform_of[case])][3:5]
    if first is not None and platformFirst is not None and bareFirst:
        print("  %-42s first round after a pause: reader %6.1f, %s after it %6.1f, ratio %6.2f" % (
            "", first - platformFirst, what, bareFirst, (first - platformFirst) / bareFirst))
        print("  %-42s the next four:             reader %6.1f, %s after each %6.1f, ratio %6.2f" % (
            "", following - platformNext, what, bareNext, (following - platformNext) / bareNext))
for follow, plain in ((3, 1), (4, 2)):
    if ("WholeRound", follow) in w:
        print("  following the clock costs %.1f us a round (%s)" % (
            w[("WholeRound", follow)][0] - w[("WholeRound", plain)][0], w[("WholeRound", follow)][1]))
print("The reader alone over pooled packets (median of 5, us):")
for case in sorted(k for (n, k) in p if n == "ReaderRound"):
    ours, label = p[("ReaderRound", case)][:2]
    bare = p[("BareWork", case)][0]
    print("  %-50s reader %7.1f  bare %7.1f  ratio %6.2f" % (label, ours, bare, ours / bare))
' "$whole" "$pooled"
