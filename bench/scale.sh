#!/usr/bin/env bash
# Builds the benchmarks (release build in build-bench/, or BUILD_DIR) and
# prints the registry's cost as the machine grows (bench_scale), as a table:
#  - per case (enumeration, one change pass; Core Audio at 1, 50 and 500
#    capture endpoints, legacy at 50 and 200 wave-in devices of four lines),
#    the time of one pass (median of 3 runs) and its cost per listed line;
#  - the instructions of the reconciliation alone (the comparison of the
#    lists and the observers' calls, no enumeration), counted by callgrind
#    over 4 change passes, per pass and per line;
#  - how late an observer hears of a device plugged back with the host's Qt
#    loop running, the longest the loop was held meanwhile, and the most
#    change passes run within one hold.
# Goal: a legacy pass over 200 devices x 4 lines within 100 ms, the Qt loop
# never held longer than one pass. SCALE_NO_CALLGRIND=1 leaves out the counts.
#   bench/scale.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
"$root/scripts/build.sh" release "$build" >/dev/null
program=$build/bench/bench_scale
times=$("$program" --benchmark_filter='^(Enumerate|ChangePass)' --benchmark_format=json \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null)
heard=$("$program" --benchmark_filter='^Heard' --benchmark_format=json 2>/dev/null)
counts=""
if [[ -z ${SCALE_NO_CALLGRIND:-} ]] && command -v valgrind >/dev/null; then
  for size in CoreAudio/1 CoreAudio/50 CoreAudio/500 Legacy/50 Legacy/200; do
    out=$(SONARA_BENCH_ITERATIONS=4 valgrind --tool=callgrind --collect-atstart=no \
      --toggle-collect='Quorvex::Sonara::AudioDeviceManager::OnAudioDevicesChanged*' \
      --callgrind-out-file=/dev/null "$program" --benchmark_filter="^ChangePass$size/" 2>&1 >/dev/null)
    collected=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' <<<"$out")
    counts+="$size ${collected:-0}"$'\n'
  done
fi
python3 - "$times" "$heard" "$counts" <<'EOF'
import json, sys

def cases(text, aggregate):
    out = {}
    for b in json.loads(text)["benchmarks"]:
        if aggregate and b.get("aggregate_name") != "median":
            continue
        if b.get("error_occurred"):
            sys.exit("%s: %s" % (b["name"], b.get("error_message")))
        name = b["run_name"].split("/")
        out[(name[0], name[1])] = b
    return out

times = cases(sys.argv[1], True)
print("%-22s %8s %12s %14s" % ("case", "lines", "ms per pass", "us per line"))
for (name, size), b in times.items():
    print("%-22s %8d %12.2f %14.1f" % (name + "/" + size, b["lines"], b["real_time"], b["per_line_us"]))

counts = [line.split() for line in sys.argv[3].splitlines() if line.strip()]
if counts:
    print()
    print("Reconciliation alone (callgrind, instructions per change pass):")
    print("%-22s %8s %14s %14s" % ("case", "lines", "per pass", "per line"))
    for size, collected in counts:
        key = ("ChangePass" + size.split("/")[0], size.split("/")[1])
        lines = times[key]["lines"]
        per_pass = int(collected) / 4
        print("%-22s %8d %14.0f %14.1f" % ("ChangePass" + size, lines, per_pass, per_pass / lines))

print()
print("With the Qt loop running (the listener's 200 ms tick included):")
print("%-22s %8s %16s %18s %18s" % ("case", "lines", "heard after ms", "longest hold ms", "passes per hold"))
for (name, size), b in cases(sys.argv[2], False).items():
    print("%-22s %8d %16.1f %18.1f %18d" % (name + "/" + size, b["lines"], b["real_time"], b["longest_hold_ms"],
                                            b["passes_per_hold"]))
EOF
