#!/usr/bin/env bash
# Sets everything up, builds and runs the tests, with the presets of
# CMakePresets.json (which hold the build flags and the test environment):
#   scripts/test.sh              plain build in build/
#   scripts/test.sh asan         AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan/
#   scripts/test.sh tsan         ThreadSanitizer, every case of the programs that start threads
#                                (CTest label "threads", tests/CMakeLists.txt), in build-tsan/
# Every GoogleTest case is a CTest test of its own, named program/Suite.Case:
#   ctest --preset plain -R 'reader/'    one program;  -L threads   the threaded programs' cases
# SONARA_JOBS sets the number of parallel build jobs (default: every core),
# SONARA_TEST_JOBS the number of tests run at once (default: four a build job,
# at most 16: most tests wait while simulated devices play in real time).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-plain}
case "$mode" in
  plain | asan | tsan) ;;
  *) echo "usage: $0 [plain|asan|tsan]" >&2; exit 2 ;;
esac
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$mode"
cd "$root"
jobs=${SONARA_JOBS:-$(nproc)}
ctest --preset "$mode" -j"${SONARA_TEST_JOBS:-$(( 4 * jobs > 16 ? 16 : 4 * jobs ))}"
