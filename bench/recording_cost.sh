#!/usr/bin/env bash
# Records 60 seconds of the built-in machine's default source (the system
# sound, converted to the default quality) with sonara-rec, built in release
# mode into build-bench/, and prints the CPU time the whole process spent per
# second of audio and its peak resident memory; the simulated machine and the
# file writing are part of both.
#   bench/recording_cost.sh [SECONDS] [sonara-rec record options ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
seconds=${1:-60}
shift || true
"$root/scripts/build.sh" release "$build" >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
python3 - "$build/tools/sonara-rec" "$seconds" "$out/recording.wav" "$@" <<'PY'
import resource, subprocess, sys
tool, seconds, wav, extra = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4:]
subprocess.run([tool, "record", "--seconds", str(seconds), *extra, wav], check=True,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
cpu = usage.ru_utime + usage.ru_stime
print("%.0f s recorded: %.2f s of CPU (%.2f user, %.2f system), %.2f ms of CPU per second of audio, peak memory %.1f MB"
      % (seconds, cpu, usage.ru_utime, usage.ru_stime, cpu * 1000.0 / seconds, usage.ru_maxrss / 1024.0))
PY
