#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the tool need
# (GCC, and Clang with its sanitizer run-times for the tsan preset, its
# formatter and clang-tidy).
# Idempotent, and silent when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang-14 libclang-rt-14-dev
  # The format and static checks (scripts/check-format.sh, scripts/tidy.sh).
  clang-format-14 clang-tidy-14
  qtbase5-dev libgoogle-glog-dev libboost-dev libboost-chrono-dev
  libavutil-dev libswresample-dev libsndfile1-dev
  libgtest-dev libgmock-dev libbenchmark-dev python3
  # The recorder's report is rendered by a headless browser in its test.
  chromium
)
# Extra sets: scripts/setup.sh wine (the Windows build and the Wine run),
# scripts/setup.sh docs (the API reference, scripts/docs.sh).
if [[ "${1:-}" == "wine" ]]; then
  packages+=(g++-mingw-w64-x86-64 wine64 wine pulseaudio pulseaudio-utils)
fi
if [[ "${1:-}" == "docs" ]]; then
  packages+=(doxygen)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq >/dev/null
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
