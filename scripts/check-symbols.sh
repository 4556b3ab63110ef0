#!/usr/bin/env bash
# The library's exported symbols against the committed list, so that the
# interface does not grow (or shrink) by accident.
#   scripts/check-symbols.sh LIBRARY LIST            compare; the difference and exit 1 when they differ
#   scripts/check-symbols.sh LIBRARY LIST --update   rewrite LIST from LIBRARY
# LIBRARY is the Linux libsonara.so (its dynamic symbols; list
# src/exported-symbols.txt) or the Windows sonara.dll (its export table;
# list src/exported-symbols-win.txt). The two lists differ: std::int64_t is
# long on Linux and long long on Windows, classes nested in an exported class
# are exported with it on Linux only, and the DLL exports the VTTs of its
# classes with virtual bases.
# Counted: every symbol of the library's own namespace (functions, data,
# vtables, type information; demangled) and every C symbol. Instances of the
# standard library's and Boost's templates that the compiler happens to
# export with them change with the implementation and are left out.
set -euo pipefail
library=$1
list=$2
[[ -f $library ]] || { echo "check-symbols: no library $library" >&2; exit 2; }

# The names the library exports, mangled.
names() {
  if [[ $(head -c 2 "$library") == MZ ]]; then
    local objdump=objdump
    command -v x86_64-w64-mingw32-objdump >/dev/null && objdump=x86_64-w64-mingw32-objdump
    # The export table's name pointer table: "[ordinal] name" lines.
    "$objdump" -p "$library" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
      sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p'
  else
    nm -D --defined-only "$library" | awk '{print $NF}'
  fi
}

exported() {
  names | sort -u | while read -r symbol; do
    if [[ $symbol != _Z* ]]; then
      printf '%s\n' "$symbol"
    else
      printf '%s\n' "$symbol" | c++filt
    fi
  done | grep -E '^((typeinfo|typeinfo name|vtable|VTT|guard variable|construction vtable|(non-)?virtual thunk|covariant return thunk) (for|to) )?Quorvex::|^[^:(]*$' |
    LC_ALL=C sort -u
}

if [[ ${3:-} == --update ]]; then
  exported >"$list"
  echo "check-symbols: $(wc -l <"$list") symbols written to $list"
  exit 0
fi
[[ -f $list ]] || { echo "check-symbols: no list $list" >&2; exit 2; }
now=$(mktemp)
trap 'rm -f "$now"' EXIT
exported >"$now"
added=$(LC_ALL=C comm -13 "$list" "$now")
removed=$(LC_ALL=C comm -23 "$list" "$now")
if [[ -z $added && -z $removed ]]; then
  echo "check-symbols: $(wc -l <"$now") exported symbols, as listed in $list"
  exit 0
fi
echo "check-symbols: the exported symbols of $(basename "$library") differ from $list" >&2
[[ -z $added ]] || { echo "exported, not in the list:" >&2; sed 's/^/  + /' <<<"$added" >&2; }
[[ -z $removed ]] || { echo "in the list, no longer exported:" >&2; sed 's/^/  - /' <<<"$removed" >&2; }
echo "If the change is meant: scripts/check-symbols.sh $library $list --update, and commit the list." >&2
exit 1
