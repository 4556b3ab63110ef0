#!/usr/bin/env bash
# The Windows SDK as a ZIP a Windows host developer takes:
#   BUILD_DIR/package/sonara-VERSION-win64.zip        bin/ include/ lib/ share/ (README.md,
#                                                     "Using Sonara on Windows")
#   BUILD_DIR/package/sonara-VERSION-win64-debug.zip  the debug files, bin/NAME.debug
#
#   scripts/win-package.sh [BUILD_DIR]     default BUILD_DIR: build-wine/
#
# Builds the Windows build first when it is not there or not up to date
# (preset "windows", the libraries from scripts/win-deps.sh), then has CPack
# install it (cmake/Package.cmake, cmake/WindowsSdk.cmake) and pack it.
# The last line printed is the SDK ZIP's path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-wine}
jobs=${SONARA_JOBS:-$(( $(nproc) > 8 ? 8 : $(nproc) ))}

if [[ ! -f $build/CMakeCache.txt ]]; then
  "$root/scripts/setup.sh"
  deps=$("$root/scripts/win-deps.sh" | tail -n 1)
  (cd "$root" && SONARA_WIN_DEPS="$deps" cmake --preset windows -B "$build" >/dev/null)
fi
cmake --build "$build" -j"$jobs" >/dev/null

rm -rf "$build/package"
(cd "$build" && cpack -G ZIP --config "$build/CPackConfig.cmake" >/dev/null)
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
zip=$build/package/sonara-$version-win64.zip
[[ -f $zip ]] || { echo "win-package: CPack made no $zip" >&2; ls "$build/package" >&2; exit 1; }
[[ -f ${zip%.zip}-debug.zip ]] || { echo "win-package: CPack made no ${zip%.zip}-debug.zip" >&2; exit 1; }
echo "win-package: $(du -k "$zip" | cut -f1) KiB, debug files $(du -k "${zip%.zip}-debug.zip" | cut -f1) KiB" >&2
echo "$zip"
