#!/usr/bin/env bash
# Sonara as an outside project meets it. Installs a built tree into a
# temporary prefix; builds the consumer in this folder (copied away from the
# source tree) against the installed package with find_package and, apart,
# with pkg-config, and runs both on the built-in simulated machine (they list
# the sources and record one second); then builds it with Sonara's source
# tree inside (add_subdirectory), which must leave the parent's settings alone.
# The compilers run at a low priority: the tests beside it keep their cores.
#   tests/consumer/run.sh BUILD_DIR VERSION
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$1
version=$2
jobs=${SONARA_JOBS:-4}
export QT_QPA_PLATFORM=offscreen

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
cp -r "$here" "$work/src"

fail() { echo "consumer: $*" >&2; exit 1; }

# A consumer's run: the loaded version, at least one source, and one second
# (it exits non-zero on fewer frames).
check_run() {
  local program=$1 how=$2 out
  out=$("$program" 2>&1) || fail "$how: the consumer failed: $out"
  grep -qx "Sonara $version (built against $version)" <<<"$out" || fail "$how: no version line: $out"
  grep -q "^source  " <<<"$out" || fail "$how: no sources listed: $out"
  grep -qE "^recorded [0-9]+ frames at 44100 Hz" <<<"$out" ||
    fail "$how: no second recorded: $out"
  echo "$how: $(grep '^recorded' <<<"$out")"
}

# The installed library has a versioned name.
libdir=$(dirname "$(find "$prefix" -name 'libsonara.so' -print -quit)")
[[ -d $libdir ]] || fail "libsonara.so is not installed"
readelf -d "$libdir/libsonara.so" | grep -q "(SONAME).*\[libsonara\.so\.${version%%.*}\]" ||
  fail "libsonara.so has no versioned SONAME: $(readelf -d "$libdir/libsonara.so" | grep SONAME)"

# find_package, against the installed headers only.
cmake -S "$work/src" -B "$work/package" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
nice -n 10 cmake --build "$work/package" -j"$jobs" >/dev/null
if grep -q -- "$root" "$work/package/compile_commands.json"; then
  fail "find_package: the consumer compiles against the source tree"
fi
check_run "$work/package/sonara-consumer" find_package

# A major version the package is not.
mkdir -p "$work/wrong"
printf 'cmake_minimum_required(VERSION 3.22)\nproject(Wrong LANGUAGES CXX)\nfind_package(Sonara %s CONFIG REQUIRED)\n' \
  "$((${version%%.*} + 1)).0" >"$work/wrong/CMakeLists.txt"
if cmake -S "$work/wrong" -B "$work/wrong/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1; then
  fail "find_package took Sonara $version for major version $((${version%%.*} + 1))"
fi

# pkg-config.
export PKG_CONFIG_PATH=$libdir/pkgconfig
[[ $(pkg-config --modversion sonara) == "$version" ]] || fail "pkg-config: version $(pkg-config --modversion sonara)"
# shellcheck disable=SC2046
nice -n 10 c++ -std=c++17 -fPIC "$work/src/main.cpp" "$work/src/SimulatedMachine.cpp" -o "$work/pc-consumer" \
  $(pkg-config --cflags --libs sonara sonara-sim Qt5Widgets) -Wl,-rpath,"$libdir"
check_run "$work/pc-consumer" pkg-config

# add_subdirectory: only the libraries are built, and the parent keeps its
# build type and its warning flags.
cmake -S "$work/src" -B "$work/sub" -G Ninja -DSONARA_SOURCE="$root" >/dev/null
cache=$(cmake -L -N "$work/sub")
grep -qx "CMAKE_BUILD_TYPE:STRING=" <<<"$cache" || fail "add_subdirectory: the build type was set: $(grep CMAKE_BUILD_TYPE <<<"$cache")"
for option in SONARA_BUILD_TESTS SONARA_BUILD_BENCH SONARA_BUILD_TOOLS SONARA_INSTALL SONARA_WERROR; do
  grep -qx "$option:BOOL=OFF" <<<"$cache" || fail "add_subdirectory: $option is not OFF"
done
nice -n 10 cmake --build "$work/sub" -j"$jobs" --target sonara-consumer >/dev/null
if grep -q -- "-Werror" "$work/sub/compile_commands.json"; then
  fail "add_subdirectory: warnings are errors for the parent"
fi
check_run "$work/sub/sonara-consumer" add_subdirectory
echo "consumer: find_package, pkg-config and add_subdirectory builds run"
