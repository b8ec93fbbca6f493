#!/bin/bash
# check_layers.sh [SRC_DIR]: fails when a source file includes a header of a
# layer above its own, or when portable code includes an operating-system
# header. The layers and what each may include (ARCHITECTURE.md draws them):
#
#   platform  <- util <- codec <- app <- archive, unpack <- extract <- script <- ui
#   extract   <- module
#   pack      builds on archive and unpack (and what lies below them)
#   cli       the zov tool: everything but ui and module
#
# <windows.h> and the POSIX headers belong to src/platform/ and to the
# Windows-only user interface (src/ui/, src/module/win32/).
# SRC_DIR defaults to the src/ folder next to this script's folder; ctest runs
# it as the test layers.includes.
set -uo pipefail
src=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../src" && pwd)}

declare -A may=(
  [platform]="platform"
  [util]="platform util"
  [codec]="platform util codec"
  [app]="platform util codec app"
  [archive]="platform util codec app archive"
  [unpack]="platform util codec app unpack"
  [extract]="platform util codec app archive unpack extract"
  [script]="platform util codec app archive unpack extract script"
  [ui]="platform util codec app archive unpack extract script ui"
  [module]="platform util codec app archive unpack extract module"
  [pack]="platform util codec app archive unpack pack"
  [cli]="platform util codec app archive unpack extract script pack cli"
)
# WinMain ties the user interface to the process start.
module_win32_extra="ui"
os_headers='windows\.h|shellapi\.h|shlobj\.h|commctrl\.h|richedit\.h|ole2\.h|io\.h|unistd\.h|fcntl\.h|dirent\.h|iconv\.h|sys/[a-z_]+\.h|pthread\.h|signal\.h'

failures=0
fail() {
  echo "$1" >&2
  failures=$((failures + 1))
}

checked=0
while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  layer=${rel%%/*}
  if [ -z "${may[$layer]+set}" ]; then
    fail "$rel: folder '$layer' is not a known layer (add it to scripts/check_layers.sh and ARCHITECTURE.md)"
    continue
  fi
  allowed=" ${may[$layer]} "
  case $rel in module/win32/*) allowed+="$module_win32_extra " ;; esac
  checked=$((checked + 1))
  while IFS=: read -r line text; do
    if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([a-z0-9_]+)/ ]]; then
      target=${BASH_REMATCH[1]}
      [[ $allowed == *" $target "* ]] ||
        fail "$rel:$line: $layer includes \"$target/...\", a layer it may not use (it may use:${allowed% })"
    elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<($os_headers)\> ]]; then
      case $rel in platform/* | ui/* | module/win32/*) ;;
        *) fail "$rel:$line: <${BASH_REMATCH[1]}> outside src/platform/ (portable code goes through platform/platform.h)" ;;
      esac
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file")
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' -o -name '*.rc' \) -print0)

if [ "$checked" -eq 0 ]; then
  echo "no sources found under $src" >&2
  exit 1
fi
if [ "$failures" -ne 0 ]; then
  echo "$failures include(s) break the layering" >&2
  exit 1
fi
echo "$checked files: every include stays within its layer or below"
