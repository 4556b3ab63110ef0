#!/usr/bin/env bash
# The Windows build of the platform-facing code, run on a real Core Audio and
# WinMM: Wine's, over a private PulseAudio server (scripts/audio-env).
#
#   scripts/wine-test.sh [BUILD_DIR]     default BUILD_DIR: build-wine/
#
# 1. installs what is missing and starts the audio environment (scripts/audio-env:
#    mingw-w64, Wine, PulseAudio; stopped again when the script ends);
# 2. builds glog for mingw-w64 from Debian's source package, once, into .cache/wine/;
# 3. configures and builds win/ (the test program sonara_wine_tests.exe);
# 4. runs the program twice: as Wine's
#    default Windows 7 (the Core Audio path), then as Windows XP x64 (the
#    legacy path, HKCU\Software\Wine\Version = winxp64).
# Any failure, build or test, ends the script with a non-zero status.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-wine}
cache=$root/.cache/wine
glog_version=0.6.0
glog_prefix=$cache/glog-$glog_version
env_dir=$cache/env
toolchain=$root/cmake/toolchains/mingw-w64.cmake

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi

# The build tools; scripts/audio-env installs Wine, PulseAudio and mingw-w64.
"$root/scripts/setup.sh"
env_tool=$root/scripts/audio-env
"$env_tool" start "$env_dir" >/dev/null
trap '"$env_tool" stop "$env_dir"' EXIT

# glog for the Windows target, from Debian's source package.
if [[ ! -f $glog_prefix/lib/cmake/glog/glog-config.cmake ]]; then
  "$root/scripts/deb-src.sh" google-glog
  if ! command -v dpkg-source >/dev/null; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends dpkg-dev >/dev/null
  fi
  src=$cache/glog-src
  rm -rf "$src" && mkdir -p "$src"
  (cd "$src" && apt-get source -qq "google-glog=$glog_version*" >/dev/null 2>&1 \
     || apt-get source -qq google-glog >/dev/null)
  glog_tree=$(find "$src" -maxdepth 1 -type d -name 'google-glog-*' | head -n 1)
  [[ -n $glog_tree ]] || { echo "wine-test: apt-get source google-glog gave no source tree" >&2; exit 1; }
  echo "Building glog for mingw-w64 from $glog_tree" >&2
  cmake -S "$glog_tree" -B "$src/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$glog_prefix" -DBUILD_SHARED_LIBS=OFF \
    -DWITH_GFLAGS=OFF -DWITH_GTEST=OFF -DWITH_UNWIND=OFF -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$src/build" -j"$(nproc)" >/dev/null
  cmake --install "$src/build" >/dev/null
  rm -rf "$src"
fi

cmake -S "$root/win" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -Dglog_DIR="$glog_prefix/lib/cmake/glog" -DSONARA_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"

exe=$build/sonara_wine_tests.exe

status=0
echo "== Wine as Windows 7 (Core Audio path)"
"$env_tool" run "$env_dir" "$exe" --gtest_filter='-Legacy*' || status=1

echo "== Wine as Windows XP x64 (legacy path)"
"$env_tool" run "$env_dir" reg add 'HKCU\Software\Wine' /v Version /d winxp64 /f >/dev/null 2>&1
SONARA_EXPECT_LEGACY=1 "$env_tool" run "$env_dir" "$exe" --gtest_filter='Legacy*' || status=1

exit $status
