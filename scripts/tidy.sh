#!/usr/bin/env bash
# Runs clang-tidy 14 with the checks of .clang-tidy over our own sources, with
# the compile commands of a Clang build (the tsan preset's, build-tsan/, which
# must be built: the files Qt's moc generates are among its includes):
#   scripts/tidy.sh BUILD_DIR          src/ tools/ host/ platform/
#   scripts/tidy.sh BUILD_DIR --all    those, and tests/ bench/ examples/ as far
#                                      as BUILD_DIR compiles them
# Every finding is an error: the script lists them and exits 1. A false
# positive is silenced on its line (NOLINT(check) with the reason).
# SONARA_JOBS sets the clang-tidy runs at once (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: scripts/tidy.sh BUILD_DIR [--all]"
build=${1:?$usage}
dirs=(src tools host platform)
case "${2:-}" in
  "") ;;
  --all) dirs+=(tests bench examples) ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
build=$(cd "$build" && pwd)
if [[ ! -f $build/compile_commands.json ]]; then
  echo "tidy: no $build/compile_commands.json (configure with a preset first, e.g. scripts/build.sh tsan)" >&2
  exit 2
fi
for tool in clang-tidy-14 run-clang-tidy-14; do
  if ! command -v $tool >/dev/null; then
    echo "tidy: $tool not found (scripts/setup.sh installs it)" >&2
    exit 2
  fi
done
jobs=${SONARA_JOBS:-$(nproc)}

# The files and the headers to report on: ours only, by the absolute path
# (nothing under the build folder, which holds the generated files).
quoted_root=$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|/]/\\&/g')
group=$(IFS='|'; echo "${dirs[*]}")
files="^$quoted_root/($group)/"
headers="^$quoted_root/(src|include|host|platform|tools|tests|bench|examples)/"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
run-clang-tidy-14 -p "$build" -j "$jobs" -quiet -clang-tidy-binary "$(command -v clang-tidy-14)" \
  -header-filter "$headers" "$files" >"$log" 2>&1 || status=$?
# One line a finding (clang-tidy repeats those of a header for each file
# that includes it).
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^[^ ]+:[0-9]+:[0-9]+: (error|warning): .*\[[a-z0-9.,-]+\]$' |
  sed "s|^$root/||" | sort -u || true)
if [[ -n $findings ]]; then
  echo "$findings"
  echo "tidy: $(echo "$findings" | wc -l) finding(s); the full output with the notes:" >&2
  sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -vE '^(clang-tidy-14|[0-9]+ warnings? (and [0-9]+ errors? )?generated|Suppressed [0-9]+ warnings|Use -header-filter|Error while processing)' >&2 || true
  exit 1
fi
if [[ $status -ne 0 ]]; then
  cat "$log" >&2
  echo "tidy: clang-tidy failed" >&2
  exit 1
fi
echo "tidy: no findings in ${dirs[*]}"
