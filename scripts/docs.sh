#!/usr/bin/env bash
# Builds the API reference with Doxygen from the public headers (the
# library's, and the host headers they include): docs/Doxyfile, into
# build-docs/html/ (or the folder given). Every public name must be
# documented: a warning (an undocumented name, a broken reference) fails it.
#
#   scripts/docs.sh [OUT_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-docs}
"$root/scripts/setup.sh" docs
cd "$root"
mkdir -p "$out"
# The version of the project, and the host headers that are installed with
# the library (host/CMakeLists.txt's list).
export SONARA_VERSION=$(sed -n 's/^project(Sonara VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
export SONARA_DOCS_OUT=$out
SONARA_DOCS_HOST_HEADERS=$(sed -n '/^set(SONARA_HOST_PUBLIC_HEADERS/,/PARENT_SCOPE)/p' host/CMakeLists.txt |
  grep -o 'Quorvex/[A-Za-z/]*\.h' | sed 's|^|host/include/|' | tr '\n' ' ')
export SONARA_DOCS_HOST_HEADERS
doxygen docs/Doxyfile
echo "API reference: $out/html/index.html"
