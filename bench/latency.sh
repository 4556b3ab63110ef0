#!/usr/bin/env bash
# How late blocks reach the host. For every block, the time from the capture
# of its last frame (the platform's capture time of the round's packets: the
# device position it turned into performance-counter time, plus the round's
# length) to the moment Read returned it: p50,
# p99 and max (and the same for each block's first frame, which the block's
# length adds to), with and without the reader's low-latency option, on the
# built-in simulated machine (its 48 kHz microphone) and on Wine (the ramp
# monitor of scripts/audio-env, 48 kHz), with the time from Start to the
# first block and the CPU time of the whole process per second of audio.
# Goals: with the option p99 <= 20 ms on the simulated machine and <= 40 ms
# on Wine, at most 2x the CPU per second of audio of the usual cadence.
#   bench/latency.sh [SECONDS] [--no-wine]     default: 20 s a run
# The simulated machine's probe is built in release mode into build-bench/,
# the Windows one into build-wine/ (as scripts/wine-test.sh builds it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=20
wine=1
for arg in "$@"; do
  case $arg in
    --no-wine) wine=0 ;;
    *) seconds=$arg ;;
  esac
done
results=$(mktemp)
trap 'rm -f "$results"' EXIT

build=$root/build-bench
SONARA_JOBS=${SONARA_JOBS:-6} "$root/scripts/build.sh" release "$build" >/dev/null
for mode in "" --low-latency; do
  line=$(QT_QPA_PLATFORM=offscreen "$build/bench/sonara_latency_probe" --built-in --source Microphone \
           --seconds "$seconds" $mode 2>/dev/null | tail -n 1)
  echo "simulated $line" >> "$results"
done

if [[ $wine == 1 ]]; then
  wbuild=$root/build-wine
  env_dir=$root/.cache/wine/env
  "$root/scripts/setup.sh" >/dev/null
  deps=$("$root/scripts/win-deps.sh" | tail -n 1)
  (cd "$root" && SONARA_WIN_DEPS="$deps" cmake --preset windows -B "$wbuild" >/dev/null)
  cmake --build "$wbuild" -j"${SONARA_JOBS:-6}" --target sonara_latency_probe >/dev/null
  env_tool=$root/scripts/audio-env
  "$env_tool" start "$env_dir" >/dev/null
  trap '"$env_tool" stop "$env_dir"; rm -f "$results"' EXIT
  for mode in "" --low-latency; do
    line=$("$env_tool" run "$env_dir" "$wbuild/bin/sonara_latency_probe.exe" --source "Monitor of RampSink" \
             --seconds "$seconds" $mode 2>/dev/null | tr -d '\r' | tail -n 1)
    echo "wine $line" >> "$results"
  done
fi

python3 - "$results" <<'PY'
import re, sys
rows = []
for line in open(sys.argv[1]):
    machine, _, rest = line.strip().partition(" ")
    fields = dict(re.findall(r'(\w+)=("[^"]*"|\S+)', rest))
    if "p99_ms" not in fields:
        print("%s: no figures (%s)" % (machine, rest)); continue
    rows.append((machine, fields))
print("| machine | mode | blocks (median length) | last frame p50 | p99 | max | first frame p50 | p99 | Start to first block | CPU per s of audio |")
print("|---|---|---|---|---|---|---|---|---|---|")
for machine, f in rows:
    print("| %s | %s | %s (%s ms) | %s ms | %s ms | %s ms | %s ms | %s ms | %s ms | %s ms |" % (
        machine, f["mode"], f["blocks"], f["block_ms_median"], f["p50_ms"], f["p99_ms"], f["max_ms"],
        f["first_frame_p50_ms"], f["first_frame_p99_ms"], f["start_to_first_block_ms"], f["cpu_ms_per_audio_s"]))
goals = {"simulated": 20.0, "wine": 40.0}
for machine in ("simulated", "wine"):
    by = {f["mode"]: f for m, f in rows if m == machine}
    if "low-latency" not in by or "usual" not in by:
        continue
    low, usual = by["low-latency"], by["usual"]
    p99 = float(low["p99_ms"]); cpu = float(low["cpu_ms_per_audio_s"]) / max(float(usual["cpu_ms_per_audio_s"]), 1e-9)
    print("%s: low-latency p99 %.1f ms (goal <= %.0f: %s), CPU %.2fx the usual cadence's (goal <= 2: %s)" % (
        machine, p99, goals[machine], "met" if p99 <= goals[machine] else "MISSED", cpu, "met" if cpu <= 2.0 else "MISSED"))
PY
