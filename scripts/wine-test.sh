#!/usr/bin/env bash
# The Windows build (sonara.dll, the host stand-in's DLL, sonara-rec.exe and
# the Windows test programs), run on a real Core Audio and WinMM: Wine's,
# over a private PulseAudio server (scripts/audio-env).
#
#   scripts/wine-test.sh [BUILD_DIR]     default BUILD_DIR: build-wine/
#
# 1. builds the libraries for Windows from Debian's source packages, once
#    (scripts/win-deps.sh, cached in ${XDG_CACHE_HOME:-~/.cache}/sonara/;
#    it installs mingw-w64 and the other tools it needs);
# 2. configures (preset "windows") and builds the whole project for Windows,
#    checks the DLL's exports against src/exported-symbols-win.txt and makes
#    the SDK's ZIP (scripts/win-package.sh);
# 3. installs what is missing and starts the audio environment (scripts/audio-env:
#    Wine, PulseAudio; stopped again when the script ends), only now: its
#    server and readers run all the time and would take their share of the
#    builds' cores;
# 4. runs the test programs: as Wine's default Windows 7 (the Core Audio
#    path) the back-end tests and those of the public API (sonara.dll on a Qt
#    thread, sonara-rec.exe), a host built from the SDK's ZIP alone
#    (tests/sdk-consumer/run.sh) and the examples (examples/check-example.cmake
#    checks each one's exit status, output and WAV file), then as Windows XP
#    x64 (the legacy path, HKCU\Software\Wine\Version = winxp64) the legacy
#    back-end tests.
# Any failure, build or test, ends the script with a non-zero status.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-wine}
env_dir=$root/.cache/wine/env

# The build tools; scripts/win-deps.sh installs mingw-w64, scripts/audio-env
# Wine and PulseAudio.
"$root/scripts/setup.sh"
deps=$("$root/scripts/win-deps.sh" | tail -n 1)

# A build folder configured against other prefixes (a library rebuilt under
# a new key) is configured afresh: the packages found in the old ones (Qt5_DIR
# and the like) would stay in its cache.
if [[ -f $build/CMakeCache.txt ]] && ! grep -qxF "SONARA_WIN_DEPS:STRING=$deps" "$build/CMakeCache.txt"; then
  rm -f "$build/CMakeCache.txt"
fi
(cd "$root" && SONARA_WIN_DEPS="$deps" cmake --preset windows -B "$build" >/dev/null)
cmake --build "$build" -j"$(( $(nproc) > 8 ? 8 : $(nproc) ))"
status=0
ctest --test-dir "$build" -R '^exported_symbols$' --output-on-failure || status=1
zip=$("$root/scripts/win-package.sh" "$build" | tail -n 1)

env_tool=$root/scripts/audio-env
"$env_tool" start "$env_dir" >/dev/null
trap '"$env_tool" stop "$env_dir"' EXIT

bin=$build/bin
echo "== Wine as Windows 7 (Core Audio path)"
"$env_tool" run "$env_dir" "$bin/sonara_wine_tests.exe" --gtest_filter='-Legacy*' || status=1
echo "== Wine as Windows 7: the public API, sonara.dll and sonara-rec.exe"
"$env_tool" run "$env_dir" "$bin/sonara_wine_api_tests.exe" || status=1
echo "== Wine as Windows 7: a host built from the SDK's ZIP alone"
IFS=';' read -ra prefixes <<<"$deps"
for qt in "${prefixes[@]}"; do if [[ -f $qt/lib/cmake/Qt5/Qt5Config.cmake ]]; then break; fi; done
"$root/tests/sdk-consumer/run.sh" "$zip" "$env_dir" "$qt" || status=1

echo "== Wine as Windows 7: the examples"
# Each run in a folder of its own, where it writes its WAV file by a relative
# name that Wine maps to the same file.
example() {
  local name=$1
  shift
  cmake "-DRUNNER=$env_tool::run::$env_dir" -DPROGRAM="$bin/$name.exe" -DWORKDIR="$build/examples-run/$name" \
    "$@" -P "$root/examples/check-example.cmake" || status=1
}
example list_sources -DARGS=1 "-DEXPECT=[0-9]+ sources::done"
example record_wav "-DARGS=take.wav::1" -DWAV=take.wav -DWAV_RATE=44100 -DWAV_CHANNELS=2 -DWAV_FRAMES=44100 \
  "-DEXPECT=recorded 44100 frames at 44100 Hz from "
example drift_compensated "-DARGS=drift.wav::3" -DWAV=drift.wav -DWAV_RATE=48000 -DWAV_CHANNELS=1 \
  -DWAV_FRAMES=144000 "-DEXPECT=its clock ran [+-][0-9]+\\.[0-9] ppm against ours, compensated"
# Wine takes no loopback capture: the system sound is listed but cannot be
# recorded, and the example says so with exit status 1.
example follow_system_sound "-DARGS=follow.wav::1" -DEXIT=1 \
  "-DEXPECT=cannot be recorded here|recorded 0 frames"

echo "== Wine as Windows XP x64 (legacy path)"
"$env_tool" run "$env_dir" reg add 'HKCU\Software\Wine' /v Version /d winxp64 /f >/dev/null 2>&1
SONARA_EXPECT_LEGACY=1 "$env_tool" run "$env_dir" "$bin/sonara_wine_tests.exe" --gtest_filter='Legacy*' || status=1

exit $status
