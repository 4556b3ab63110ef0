#!/usr/bin/env bash
# Configures and builds one of the presets of CMakePresets.json (plain, asan,
# tsan, release), into its own folder or into BUILD_DIR:
#   scripts/build.sh PRESET [BUILD_DIR]
# SONARA_JOBS sets the number of parallel jobs (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:?usage: scripts/build.sh PRESET [BUILD_DIR]}
build=${2:-}
jobs=${SONARA_JOBS:-$(nproc)}
cd "$root"
if [[ -n $build ]]; then
  cmake --preset "$preset" -B "$build" >/dev/null
  cmake --build "$build" -j"$jobs"
else
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
fi
