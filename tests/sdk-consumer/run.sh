#!/usr/bin/env bash
# The Windows SDK as a Windows host developer meets it: from the ZIP alone.
# Unzips it into an empty folder and checks what it holds (the files a host
# needs, every DLL its programs and DLLs load, stripped binaries whose debug
# files are those of the debug ZIP, the bundled libraries' licences, nothing
# of the simulated machine, headers that compile on their own); builds the
# host in this folder (copied away from the source tree) with the mingw-w64
# toolchain against the SDK, with find_package and, apart, with pkg-config;
# runs both under Wine with only the SDK's bin/ on PATH, each listing the
# sources and recording two seconds of the ramp (checked frame for frame);
# then runs the SDK's sonara-rec.exe --version and list.
#   tests/sdk-consumer/run.sh ZIP AUDIO_ENV_DIR QT_PREFIX
# AUDIO_ENV_DIR: a started scripts/audio-env; QT_PREFIX: the host's own Qt
# for this target (its headers and import libraries; the SDK ships Qt's DLLs
# only). A missing file, DLL or header fails the test with its name.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
zip=$(realpath "$1")
env_dir=$2
qt=$(realpath "$3")
triple=x86_64-w64-mingw32
cxx=$triple-g++-posix
objdump=$triple-objdump
env_tool=$root/scripts/audio-env
ramp="Monitor of RampSink"

fail() { echo "sdk-consumer: $*" >&2; exit 1; }
[[ -f $zip ]] || fail "no ZIP $zip"
[[ $(basename "$zip") =~ ^sonara-(.+)-win64\.zip$ ]] || fail "not an SDK ZIP's name: $(basename "$zip")"
version=${BASH_REMATCH[1]}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/unzip"
(cd "$work/unzip" && unzip -q "$zip")
sdk=$work/unzip/sonara-$version-win64
[[ -d $sdk ]] || fail "the ZIP does not unpack into sonara-$version-win64/: $(ls "$work/unzip")"

# The files a host needs.
for file in bin/sonara.dll bin/sonara_host.dll bin/sonara-rec.exe bin/platforms/qwindows.dll bin/qt.conf \
  lib/libsonara.dll.a lib/libsonara_host.dll.a lib/cmake/Sonara/SonaraConfig.cmake \
  lib/cmake/Sonara/SonaraConfigVersion.cmake lib/pkgconfig/sonara.pc include/Quorvex/Sonara/Version.h \
  include/Quorvex/Sonara/AudioDeviceManager.h include/Quorvex/Core/CoInitializer.h \
  share/doc/sonara/README.txt share/licenses/README.txt; do
  [[ -f $sdk/$file ]] || fail "missing from the ZIP: $file"
done
grep -q "SONARA_VERSION_STRING \"$version\"" "$sdk/include/Quorvex/Sonara/Version.h" ||
  fail "include/Quorvex/Sonara/Version.h is not of version $version"
found=$(cd "$sdk" && find . \( -iname '*winsim*' -o -iname '*sonara-sim*' \) -print; grep -rli winsim "$sdk/include" "$sdk/lib" || true)
[[ -z $found ]] || fail "the simulated machine is in the ZIP: $found"

# The compiler's library folders: a DLL it has an import library for
# (libkernel32.a for KERNEL32.dll) is the system's.
mapfile -t lib_dirs < <($cxx -print-search-dirs | sed -n 's/^libraries: =//p' | tr ':' '\n')
system_dll() {
  local stem=${1,,} dir
  stem=${stem%.dll}
  for dir in "${lib_dirs[@]}"; do [[ -f $dir/lib$stem.a ]] && return 0; done
  return 1
}
declare -A shipped
for dll in "$sdk"/bin/*.dll; do
  name=$(basename "$dll")
  shipped[${name,,}]=1
done
# Every DLL a binary loads is in bin/ or is the system's.
check_imports() {
  local file name
  for file in "$@"; do
    while read -r name; do
      [[ -n ${shipped[${name,,}]:-} ]] || system_dll "$name" ||
        fail "$(basename "$file") loads $name, which is not in the ZIP's bin/"
    done < <("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r')
  done
}
mapfile -t binaries < <(find "$sdk/bin" -type f \( -iname '*.dll' -o -iname '*.exe' \) | sort)
check_imports "${binaries[@]}"

# Stripped, each debug file (of the debug ZIP) the one its binary links to;
# every bundled library's licence named.
debug_zip=${zip%.zip}-debug.zip
[[ -f $debug_zip ]] || fail "no debug ZIP $debug_zip"
mkdir "$work/debug"
(cd "$work/debug" && unzip -q "$debug_zip")
find "$sdk" -name '*.debug' | grep -q . && fail "debug files in the SDK ZIP: $(find "$sdk" -name '*.debug')"
for file in "${binaries[@]}"; do
  rel=${file#"$sdk"/}
  sections=$("$objdump" -h "$file")
  grep -q ' \.debug_' <<<"$sections" && fail "$rel is not stripped"
  if grep -q ' \.gnu_debuglink' <<<"$sections"; then
    debug=$work/debug/sonara-$version-win64/$rel.debug
    [[ -f $debug ]] || fail "$rel links to a debug file the debug ZIP does not have"
    $triple-objcopy --dump-section .gnu_debuglink="$work/link" "$file" "$work/link.out"
    python3 - "$work/link" "$debug" "$rel" <<'PY' || exit 1
import sys, zlib
link = open(sys.argv[1], "rb").read()
name = link[:link.index(b"\0")].decode()
crc = int.from_bytes(link[-4:], "little")
data = open(sys.argv[2], "rb").read()
if name != sys.argv[3].split("/")[-1] + ".debug" or zlib.crc32(data) != crc:
    sys.exit("sdk-consumer: %s links to %s (CRC %08x); the debug ZIP's file has CRC %08x"
             % (sys.argv[3], name, crc, zlib.crc32(data)))
PY
  fi
  name=$(basename "$file")
  if [[ $name != sonara* ]]; then
    grep -qw -- "$name" "$sdk/share/licenses/README.txt" || fail "no licence for $rel in share/licenses/"
  fi
done
for text in qtbase-opensource-src/copyright ffmpeg/copyright common-licenses/LGPL-2.1 common-licenses/LGPL-3; do
  [[ -f $sdk/share/licenses/$text ]] || fail "missing from the ZIP: share/licenses/$text"
done

# The host's Boost, headers only.
mkdir "$work/boost"
ln -s /usr/include/boost "$work/boost/boost"

# Every header compiles with only the SDK's headers, Boost's and the
# compiler's: one that includes a header the ZIP lacks names it.
(cd "$sdk/include" && find . -name '*.h' | sort | sed 's|^\./|#include <|;s|$|>|') >"$work/headers.cpp"
if ! $cxx -std=c++17 -fsyntax-only -I"$sdk/include" -I"$work/boost" "$work/headers.cpp" 2>"$work/headers.log"; then
  missing=$(grep -o 'fatal error: [^ ]*: No such file' "$work/headers.log" | head -n 1 | sed 's/fatal error: //;s/: No such file//')
  [[ -z $missing ]] || fail "a header the SDK's headers include is missing from the ZIP: $missing"
  fail "the SDK's headers do not compile: $(head -n 20 "$work/headers.log")"
fi

cp -r "$here" "$work/src"
cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triple "$sdk" "$qt")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

# find_package: the SDK, the host's Qt and Boost, nothing of the source tree
# or the build tree.
if ! cmake -S "$work/src" -B "$work/package" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_PREFIX_PATH="$sdk;$qt" \
  -DBoost_INCLUDE_DIR="$work/boost" -DBoost_NO_BOOST_CMAKE=ON >"$work/configure.log" 2>&1; then
  fail "find_package: configuring failed: $(tail -n 30 "$work/configure.log")"
fi
cmake --build "$work/package" >"$work/build.log" 2>&1 || fail "find_package: the build failed: $(tail -n 30 "$work/build.log")"
if grep -q -- "$root/" "$work/package/compile_commands.json" "$work/package/build.ninja"; then
  fail "find_package: the consumer is built with files of the source or build tree"
fi

# pkg-config: the SDK's sonara.pc and the host's Qt.
pc_path=$sdk/lib/pkgconfig:$qt/lib/pkgconfig
[[ $(PKG_CONFIG_LIBDIR=$pc_path PKG_CONFIG_PATH='' pkg-config --modversion sonara) == "$version" ]] ||
  fail "pkg-config: sonara.pc is not of version $version"
# shellcheck disable=SC2046
$cxx -std=c++17 -O1 "$work/src/main.cpp" -o "$work/pc-consumer.exe" -I"$work/boost" \
  $(PKG_CONFIG_LIBDIR=$pc_path PKG_CONFIG_PATH='' pkg-config --cflags --libs sonara Qt5Widgets) \
  2>"$work/pc.log" || fail "pkg-config: the build failed: $(tail -n 30 "$work/pc.log")"
check_imports "$work/package/sdk-consumer.exe" "$work/pc-consumer.exe"

# Under Wine, with the SDK's bin/ the only folder added to PATH, and Qt's
# platform plugin taken from it: a qt.conf beside the host's program names
# the folder (Qt5Core.dll's own default is the folder Qt was built in).
windows_bin="Z:${sdk//\//\\}\\bin"
check_run() {
  local how=$1 program=$2 out
  printf '[Paths]\nPlugins = Z:%s/bin\n' "$sdk" >"$(dirname "$program")/qt.conf"
  out=$(WINEPATH=$windows_bin "$env_tool" run "$env_dir" "$program" "$ramp" 2>"$work/stderr.log") ||
    fail "$how: the consumer failed (exit $?): $out $(tail -n 20 "$work/stderr.log")"
  out=${out//$'\r'/}
  grep -qx "Sonara $version (built against $version)" <<<"$out" || fail "$how: no version line: $out"
  grep -q "^source  .*  $ramp\$" <<<"$out" || fail "$how: $ramp is not listed: $out"
  grep -q '^ramp: .* every one in place$' <<<"$out" || fail "$how: the ramp is not whole: $out"
  echo "$how: $(grep '^recorded' <<<"$out"); $(grep '^ramp:' <<<"$out")"
}
check_run find_package "$work/package/sdk-consumer.exe"
check_run pkg-config "$work/pc-consumer.exe"

# The SDK's own recorder, from the unzipped folder.
out=$("$env_tool" run "$env_dir" "$sdk/bin/sonara-rec.exe" --version 2>&1) || fail "sonara-rec.exe --version failed: $out"
grep -q "$version" <<<"$out" || fail "sonara-rec.exe --version does not give $version: $out"
out=$("$env_tool" run "$env_dir" "$sdk/bin/sonara-rec.exe" list 2>&1) || fail "sonara-rec.exe list failed: $out"
grep -q "$ramp" <<<"$out" || fail "sonara-rec.exe list does not name $ramp: $out"
echo "sdk-consumer: the SDK $(basename "$zip") builds and runs a host; sonara-rec.exe runs from it"
