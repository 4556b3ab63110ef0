#!/usr/bin/env bash
# Sets everything up, builds the tool, lists the sources of the built-in
# simulated machine and records 5 seconds of its system sound.
#   scripts/demo.sh [OUT.wav]     (default: sonara-demo.wav in the checkout)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/sonara-demo.wav}
build=$root/build

"$root/scripts/setup.sh"
(cd "$root" && cmake --preset plain >/dev/null &&
  cmake --build --preset plain -j"${SONARA_JOBS:-$(nproc)}" --target sonara-rec >/dev/null)

tool=$build/tools/sonara-rec
echo "\$ sonara-rec list"
"$tool" list
echo
echo "\$ sonara-rec record --seconds 5 $out"
"$tool" record --seconds 5 "$out"
