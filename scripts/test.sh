#!/usr/bin/env bash
# Sets everything up, builds and runs the tests.
#   scripts/test.sh              plain build in build/
#   scripts/test.sh asan         AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan/
#   scripts/test.sh tsan         ThreadSanitizer, the threaded cases only (CTest label "threads"), in build-tsan/
# Every GoogleTest case is a CTest test of its own, named program/Suite.Case:
#   ctest --test-dir build -R 'reader/'    one program;  -L threads   the threaded cases
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-plain}
"$root/scripts/setup.sh"

ctest_args=()
case "$mode" in
  plain) build=$root/build; args=() ;;
  asan)  build=$root/build-asan; args=(-DSONARA_SANITIZE=address,undefined -DSONARA_BUILD_BENCH=OFF)
         export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
         export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp
         export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ;;
  tsan)  build=$root/build-tsan; args=(-DSONARA_SANITIZE=thread -DSONARA_BUILD_BENCH=OFF)
         export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp"
         ctest_args=(-L threads) ;;
  *) echo "usage: $0 [plain|asan|tsan]" >&2; exit 2 ;;
esac

"$root/scripts/build.sh" "$build" "${args[@]}"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$(nproc)" "${ctest_args[@]}"
