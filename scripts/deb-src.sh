#!/usr/bin/env bash
# Makes Debian's source packages reachable with `apt-get source`: when apt
# knows no source entry for PACKAGE, adds one for every binary entry the
# machine already has, with the same URIs, suites, components and options
# (`Types: deb-src`), in the form each came in:
#   deb822 stanzas of /etc/apt/sources.list.d/*.sources -> sonara-deb-src.sources
#   one-line entries of sources.list and *.list          -> sonara-deb-src.list
#
#   scripts/deb-src.sh PACKAGE
#   scripts/deb-src.sh --print DIR   only print what would be written, for the
#                                    apt directory DIR (default /etc/apt)
set -euo pipefail

# The deb822 stanzas whose Types include deb, turned into deb-src stanzas.
# Comment lines and disabled stanzas are dropped; other fields are kept as they are.
derive_sources() {
  awk '
    function flush() {
      if (n > 0 && is_deb && !disabled) {
        if (printed) print ""
        for (i = 1; i <= n; i++) print lines[i]
        printed = 1
      }
      n = 0; is_deb = 0; disabled = 0
    }
    tolower($1) == "enabled:" && tolower($2) == "no" { disabled = 1 }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    {
      if (tolower($1) == "types:") {
        for (i = 2; i <= NF; i++) if ($i == "deb") is_deb = 1
        lines[++n] = "Types: deb-src"
      } else {
        lines[++n] = $0
      }
    }
    END { flush() }
  ' "$@"
}

# The one-line entries "deb [options] uri suite components", as deb-src lines.
derive_list() {
  sed -n 's/^[ \t]*deb[ \t]\+/deb-src /p' "$@"
}

print_entries() {
  local apt_dir=$1 sources=() lists=() f
  for f in "$apt_dir"/sources.list.d/*.sources; do
    [[ -f $f && $(basename "$f") != sonara-deb-src.sources ]] && sources+=("$f")
  done
  [[ -f $apt_dir/sources.list ]] && lists+=("$apt_dir/sources.list")
  for f in "$apt_dir"/sources.list.d/*.list; do
    [[ -f $f && $(basename "$f") != sonara-deb-src.list ]] && lists+=("$f")
  done
  if [[ ${#sources[@]} -gt 0 ]]; then
    echo "## sonara-deb-src.sources"
    derive_sources "${sources[@]}"
  fi
  if [[ ${#lists[@]} -gt 0 ]]; then
    echo "## sonara-deb-src.list"
    derive_list "${lists[@]}"
  fi
}

if [[ ${1:-} == --print ]]; then
  print_entries "${2:-/etc/apt}"
  exit 0
fi

package=${1:?usage: deb-src.sh PACKAGE}
has_source() { [[ -n $(apt-cache showsrc "$package" 2>/dev/null | head -n 1) ]]; }
has_source && exit 0

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
apt_dir=/etc/apt
target=$apt_dir/sources.list.d
sources_text=$(print_entries "$apt_dir" | awk '/^## /{part=$2; next} part=="sonara-deb-src.sources"')
list_text=$(print_entries "$apt_dir" | awk '/^## /{part=$2; next} part=="sonara-deb-src.list"')
[[ -n $sources_text || -n $list_text ]] || {
  echo "deb-src: no binary apt entries to derive a source entry from" >&2; exit 1; }
echo "Adding deb-src entries derived from the machine's apt entries" >&2
[[ -n $sources_text ]] && printf '%s\n' "$sources_text" | $sudo tee "$target/sonara-deb-src.sources" >/dev/null
[[ -n $list_text ]] && printf '%s\n' "$list_text" | $sudo tee "$target/sonara-deb-src.list" >/dev/null
# A third-party entry may publish no sources; what counts is that PACKAGE's are found.
$sudo apt-get update -qq >/dev/null 2>&1 || true
has_source || { echo "deb-src: apt finds no source package $package" >&2; exit 1; }
