#!/usr/bin/env bash
# Checks that our own C++ (src/ include/ host/ platform/ tools/ tests/ bench/
# examples/, the files git tracks) is in the style of .clang-format:
#   scripts/check-format.sh          lists the files whose format differs, exit 1 if any
#   scripts/check-format.sh --fix    reformats them in place
#   scripts/check-format.sh [--fix] FILE...   only those files
# CLANG_FORMAT names the program (default: clang-format-14, the version the
# style is written for; another version may format differently).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
fix=false
if [[ ${1:-} == --fix ]]; then
  fix=true
  shift
fi
if [[ ${1:-} == -h || ${1:-} == --help ]]; then
  sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
clang_format=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$clang_format" >/dev/null; then
  echo "$0: $clang_format not found (scripts/setup.sh installs it)" >&2
  exit 2
fi

if [[ $# -gt 0 ]]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- src include host platform tools tests bench examples |
    grep -E '\.(cpp|cc|cxx|h|hpp)$')
fi
[[ ${#files[@]} -eq 0 ]] && exit 0

if $fix; then
  printf '%s\0' "${files[@]}" | xargs -0 "$clang_format" -i --style=file
  exit 0
fi

# --dry-run names each place that would change ("FILE:LINE:COL: warning: code
# should be clang-formatted"); one run over all the files (a second or so: a
# run's start costs more than a file's formatting), so the lines do not mix.
differ=$(printf '%s\0' "${files[@]}" |
  xargs -0 "$clang_format" --dry-run --style=file 2>&1 |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [[ -n $differ ]]; then
  echo "These files are not in the style of .clang-format (scripts/check-format.sh --fix formats them):" >&2
  echo "$differ" >&2
  exit 1
fi
