#!/usr/bin/env bash
# The libraries the Windows build links, cross-built for 64-bit Windows with
# mingw-w64 (the posix thread model) from Debian's source packages:
#   ffmpeg    avutil and swresample, shared, nothing else
#   qtbase    Qt 5 Core, Gui, Widgets and the windows platform plugin, shared, release
#   glog      as a DLL, so that the library and its host share one logging state
#   ogg, flac libogg and libFLAC, static, linked into libsndfile alone
#   sndfile   libsndfile (WAV and FLAC), for sonara-rec
#
#   scripts/win-deps.sh [--print-prefix]
#
# Each is built once, into ${XDG_CACHE_HOME:-$HOME/.cache}/sonara/NAME-VERSION-KEY/,
# where VERSION is the source package's version and KEY a hash of the build
# recipe (this script's function for it, the compiler's version and the
# prefixes of the dependencies it builds against): a new package version or a
# changed configuration builds anew, an
# unchanged one is reused. A lock per dependency lets parallel runs on one
# machine share the cache. The last line printed is a CMake list of the
# prefixes, for CMAKE_PREFIX_PATH (alone with --print-prefix).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/sonara
toolchain=$root/cmake/toolchains/mingw-w64.cmake
triple=x86_64-w64-mingw32
jobs=${SONARA_DEPS_JOBS:-$(nproc)}
(( jobs > 8 )) && jobs=8
print_only=0
[[ ${1:-} == --print-prefix ]] && print_only=1

log() { [[ $print_only == 1 ]] || echo "win-deps: $*" >&2; }

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
need=()
command -v "$triple-g++-posix" >/dev/null || need+=(g++-mingw-w64-x86-64)
command -v nasm >/dev/null || need+=(nasm)
command -v dpkg-source >/dev/null || need+=(dpkg-dev)
command -v pkg-config >/dev/null || need+=(pkg-config)
command -v make >/dev/null || need+=(make)
if [[ ${#need[@]} -gt 0 ]]; then
  log "installing ${need[*]}"
  $sudo apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# The tools of the posix thread model under their plain names, for the builds
# that take a tool prefix rather than a compiler.
tools=$cache/mingw-posix-bin
mkdir -p "$tools"
for t in gcc g++ cpp; do ln -sf "$(command -v "$triple-$t-posix")" "$tools/$triple-$t"; done
for t in ar ranlib nm strip windres objdump dlltool ld as; do
  ln -sf "$(command -v "$triple-$t")" "$tools/$triple-$t"
done
export PATH=$tools:$PATH

compiler_id=$("$triple-g++-posix" --version | head -n 1)

# The version `apt-get source PACKAGE` fetches: the one in its .dsc name.
source_version() {
  local dsc
  dsc=$(apt-get source --print-uris -qq "$1" 2>/dev/null | awk '{print $2}' | grep '\.dsc$' | head -n 1)
  [[ -n $dsc ]] || { echo "win-deps: apt-get source knows no package $1" >&2; return 1; }
  dsc=${dsc%.dsc}; echo "${dsc#*_}" | tr ':~' '__'
}

# fetch PACKAGE DIR: the patched source tree of PACKAGE, unpacked in DIR; prints its path.
fetch() {
  (cd "$2" && apt-get source -qq "$1" >/dev/null 2>"$2/apt-source.log") \
    || { cat "$2/apt-source.log" >&2; return 1; }
  find "$2" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

# dep NAME PACKAGE FUNCTION [PACKAGE...]: PREFIX of NAME built by FUNCTION SOURCE
# PREFIX WORK, cached; the versions of further source packages it builds from
# are part of the key, and so are the prefixes named in built_on (the
# dependencies the recipe builds against, whose own keys name their recipes).
# The prefix is left in the variable NAME_prefix for the recipes after it.
prefixes=()
built_on=()
dep() {
  local name=$1 package=$2 build=$3 version key prefix work lock extra=() p
  shift 3
  "$root/scripts/deb-src.sh" "$package" >&2
  version=$(source_version "$package")
  for p in "$@"; do extra+=("$p=$(source_version "$p")"); done
  for p in ${built_on[@]+"${built_on[@]}"}; do extra+=("${p##*/}"); done
  key=$( { declare -f "$build"; echo "$compiler_id"; echo "${extra[*]}"; } \
         | sha256sum | cut -c1-12)
  prefix=$cache/$name-$version-$key
  mkdir -p "$cache"
  exec {lock}>"$cache/$name.lock"
  flock "$lock"
  if [[ ! -f $prefix/.complete ]]; then
    log "building $name $version (recipe $key) into $prefix"
    local started=$SECONDS
    work=$(mktemp -d "$cache/build-$name.XXXXXX")
    rm -rf "$prefix"
    local src
    src=$(fetch "$package" "$work")
    # The recipe in a subshell of its own that stops at its first failing
    # step: as the condition of an if, or on the left of ||, it would go on
    # past it (errexit does not hold there), and a prefix with a library
    # missing would be taken as complete.
    local status=0
    set +e
    (set -e; cd "$work"; "$build" "$src" "$prefix" "$work") >"$work/build.log" 2>&1
    status=$?
    set -e
    if [[ $status != 0 ]]; then
      tail -n 40 "$work/build.log" >&2
      echo "win-deps: building $name failed; the whole log is $work/build.log" >&2
      exec {lock}>&-
      return 1
    fi
    touch "$prefix/.complete"
    rm -rf "$work"
    log "$name built in $((SECONDS - started)) s"
  fi
  # The Debian source packages it is built from: the Windows SDK ships their licences.
  [[ -f $prefix/debian-sources ]] || printf '%s\n' "$package" "$@" >"$prefix/debian-sources"
  exec {lock}>&-
  prefixes+=("$prefix")
  printf -v "${name}_prefix" '%s' "$prefix"
}

build_ffmpeg() {
  local src=$1 prefix=$2 work=$3
  mkdir -p "$work/build" && cd "$work/build"
  "$src/configure" --prefix="$prefix" --target-os=mingw32 --arch=x86_64 --cross-prefix=$triple- \
    --enable-shared --disable-static --disable-programs --disable-doc --disable-everything \
    --disable-avdevice --disable-avcodec --disable-avformat --disable-swscale --disable-postproc \
    --disable-avfilter --disable-network --disable-autodetect --disable-debug
  make -j"$jobs"
  make install
}

build_glog() {
  local src=$1 prefix=$2 work=$3
  cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=ON \
    -DWITH_GFLAGS=OFF -DWITH_GTEST=OFF -DWITH_UNWIND=OFF -DBUILD_TESTING=OFF
  cmake --build "$work/build" -j"$jobs"
  cmake --install "$work/build"
}

# libogg and libFLAC: static libraries with nothing else (no programs, no C++
# binding, no documents), to be linked into libsndfile's DLL, so that no more
# DLLs ship. The stack protector would need libssp in every program.
build_ogg() {
  local src=$1 prefix=$2 work=$3
  cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_TESTING=OFF -DINSTALL_DOCS=OFF
  cmake --build "$work/build" -j"$jobs"
  cmake --install "$work/build"
}

build_flac() {
  local src=$1 prefix=$2 work=$3
  SONARA_WIN_DEPS="$ogg_prefix" cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DWITH_OGG=ON \
    -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
    -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF
  cmake --build "$work/build" -j"$jobs"
  cmake --install "$work/build"
}

# libsndfile with WAV and FLAC. Its FLAC support comes only together with
# Vorbis and Opus (one switch for the three); the source is changed to take
# FLAC alone: the switch for the others stays off, FLAC's code and its entry
# in the format list are built, and the library links libFLAC (found through
# FLAC's own CMake package, which says it is static); its pkg-config file
# requires nothing more, as the DLL holds libFLAC and libogg. The toolchain searches
# the prefixes in SONARA_WIN_DEPS.
build_sndfile() {
  local src=$1 prefix=$2 work=$3
  sed -i 's/^set (HAVE_EXTERNAL_XIPH_LIBS ${ENABLE_EXTERNAL_LIBS})$/set (HAVE_EXTERNAL_XIPH_LIBS 0)/;
          s/\$<\$<BOOL:\${HAVE_EXTERNAL_XIPH_LIBS}>:FLAC::FLAC>/FLAC::FLAC/;
          s/^\t\tset (EXTERNAL_XIPH_REQUIRE "flac ogg vorbis vorbisenc opus")$/\t\tset (EXTERNAL_XIPH_REQUIRE "")/' \
    "$src/CMakeLists.txt"
  sed -i '0,/^#if HAVE_EXTERNAL_XIPH_LIBS$/s//#if 1/' "$src/src/flac.c"
  # Both of FLAC's entries in the format lists (the simple formats' and the
  # major formats', which a program asks to learn whether FLAC is there).
  sed -i '/^#if HAVE_EXTERNAL_XIPH_LIBS$/{N;s/^#if HAVE_EXTERNAL_XIPH_LIBS\n\(.*SF_FORMAT_FLAC\)/#if 1\n\1/}' \
    "$src/src/command.c"
  [[ $(grep -A1 '^#if 1$' "$src/src/command.c" | grep -c 'SF_FORMAT_FLAC') -eq 2 ]]
  grep -q '^set (HAVE_EXTERNAL_XIPH_LIBS 0)$' "$src/CMakeLists.txt"
  grep -q '^		FLAC::FLAC$' "$src/CMakeLists.txt"
  grep -q '^		set (EXTERNAL_XIPH_REQUIRE "")$' "$src/CMakeLists.txt"
  SONARA_WIN_DEPS="$ogg_prefix;$flac_prefix" cmake -S "$src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_PACKAGE_PREFER_CONFIG=ON \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=ON \
    -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF \
    -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=OFF -DBUILD_REGTEST=OFF -DINSTALL_MANPAGES=OFF
  cmake --build "$work/build" -j"$jobs"
  cmake --install "$work/build"
}

# Qt base: only what the library and the tool use, built and installed alone:
# Core, Gui, Widgets, qtmain, the windows platform plugin (and the static
# support libraries it links), the host tools the CMake files name (qmake,
# moc, rcc, uic) and the mkspecs their include paths point at. Qt5GuiConfig.cmake
# loads the plugins whose files are installed, so the others are neither built
# nor installed. Precompiled headers make the build of those parts faster.
# Of Widgets only what a hidden widget and an application need is compiled:
# the item views, text edits, main windows with their tool and status bars,
# tabs, dialogs and message boxes, graphics view, style sheets and the like
# are off (the menu bar stays: the menus' code names it unconditionally); so
# are accessibility, the state machine, the XML stream, PDF, ODF and Markdown
# writing, movies, the session manager and the tray icon, and the fonts'
# FreeType and HarfBuzz (the windows plugin draws with the system's font
# engine), JPEG and GIF.
# configure builds qmake itself, one file at a time unless make is given jobs.
# Debian's tarball lacks the sources the windows plugin needs for tablet
# events, so that feature is off.
build_qtbase() {
  local src=$1 prefix=$2 work=$3 j=${SONARA_QT_JOBS:-$jobs} d
  mkdir -p "$work/build" && cd "$work/build"
  MAKEFLAGS=-j$j "$src/configure" -prefix "$prefix" -xplatform win32-g++ -device-option CROSS_COMPILE=$triple- \
    -release -shared -opensource -confirm-license -nomake examples -nomake tests \
    -no-opengl -no-dbus -no-icu -no-openssl -no-feature-sql -no-feature-network -no-feature-xml \
    -no-feature-testlib -no-feature-concurrent -no-feature-printer -no-feature-tabletevent \
    -qt-zlib -qt-pcre -qt-libpng -no-libjpeg -no-gif -no-freetype -no-harfbuzz -pch \
    -no-feature-graphicsview -no-feature-mdiarea -no-feature-dockwidget -no-feature-calendarwidget \
    -no-feature-colordialog -no-feature-fontdialog -no-feature-filedialog -no-feature-wizard \
    -no-feature-textbrowser -no-feature-undocommand -no-feature-lcdnumber -no-feature-dial \
    -no-feature-keysequenceedit -no-feature-splashscreen -no-feature-toolbox -no-feature-style-stylesheet \
    -no-feature-columnview -no-feature-tablewidget -no-feature-treewidget -no-feature-listwidget \
    -no-feature-datawidgetmapper -no-feature-fontcombobox -no-feature-syntaxhighlighter \
    -no-feature-itemviews -no-feature-textedit -no-feature-mainwindow \
    -no-feature-toolbar -no-feature-tabwidget -no-feature-tabbar -no-feature-messagebox \
    -no-feature-progressdialog -no-feature-inputdialog -no-feature-errormessage -no-feature-whatsthis \
    -no-feature-statusbar -no-feature-sizegrip -no-feature-splitter -no-feature-spinbox \
    -no-feature-accessibility -no-feature-pdf -no-feature-textodfwriter -no-feature-textmarkdownreader \
    -no-feature-textmarkdownwriter -no-feature-movie -no-feature-sessionmanager -no-feature-systemtrayicon \
    -no-feature-statemachine -no-feature-xmlstream
  make sub-src-qmake_all
  make -C src -j"$j" sub-widgets sub-platformsupport sub-winmain sub-uic
  make -C src/plugins/platforms/windows -j"$j"
  make sub-qmake-qmake-aux-pro-install_subtargets install_mkspecs
  for d in corelib gui widgets winmain tools/moc tools/rcc tools/uic plugins/platforms/windows; do
    make -C "src/$d" install
  done
}

dep ffmpeg ffmpeg build_ffmpeg
dep glog google-glog build_glog
dep ogg libogg build_ogg
built_on=("$ogg_prefix")
dep flac flac build_flac
built_on=("$ogg_prefix" "$flac_prefix")
# libsndfile's DLL holds libFLAC and libogg: their source packages are its
# too (for the licences the Windows SDK ships).
dep sndfile libsndfile build_sndfile flac libogg
built_on=()
dep qtbase qtbase-opensource-src build_qtbase

list=$(IFS=';'; echo "${prefixes[*]}")
echo "$list"
