#!/bin/bash
# check_pe.sh BUILD-WIN: the shipped programs are what they claim to be.
#   zovsfx.exe: PE32, GUI subsystem, Intel 80386, stripped, and importing only
#               DLLs that a copy planted beside it cannot replace;
#               holding neither the text block marker nor the archive marker;
#   zov.exe:    PE32, console subsystem, Intel 80386, same import rule.
# Imports are bound before the first line of WinMain runs, so the DLL search
# restriction made there cannot protect them: an installer started from a
# download folder must import only Known DLLs (always taken from the system
# folder) and comctl32, which the manifest binds to the side-by-side assembly.
# Everything else (riched20, version, uxtheme, ...) is loaded at run time by
# its system path. A static runtime also means no libgcc/libstdc++/winpthread
# DLL.
# Prints the sizes, which the issue notes quote.
set -uo pipefail
dir=${1:?usage: check_pe.sh BUILD-WIN}
. "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../lib/check.sh"
objdump=$(command -v i686-w64-mingw32-objdump || true)

begins_with() { [ "${1#"$2"}" != "$1" ]; }  # begins_with TEXT PREFIX
# A stripped image has no symbol table left.
stripped() { ! "$objdump" -t "$1" 2>/dev/null | grep -q '^\[ *[0-9]'; }
known_dll() {
  case $1 in
    kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | shell32.dll | shlwapi.dll | \
      comctl32.dll | comdlg32.dll | ole32.dll | oleaut32.dll | msvcrt.dll) return 0 ;;
  esac
  return 1
}

check_program() {  # check_program FILE SUBSYSTEM
  local exe=$dir/$1 want="PE32 executable ($2) Intel 80386"
  check "$exe is missing" [ -f "$exe" ] || return
  local desc
  desc=$(file -b "$exe")
  echo "$1: $desc"
  check "$1 is not '$want'" begins_with "$desc" "$want"
  check "i686-w64-mingw32-objdump not found" [ -n "$objdump" ] || return
  check "$1 is not stripped" stripped "$exe"
  local dlls
  dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  echo "$1 imports: $(echo $dlls)"
  local d
  for d in $dlls; do
    check "$1 imports $d, which a planted DLL of that name could replace" known_dll "$d"
  done
  echo "$1 size: $(stat -c %s "$exe") bytes"
}

# The module searches its own file for the translated-text block and for the
# archive's marker: a copy of either in its code or data would be found first.
lacks_run() { ! LC_ALL=C grep -qaF -- "$2" "$1"; }  # lacks_run FILE BYTES
check_no_markers() {
  local exe=$dir/zovsfx.exe
  [ -f "$exe" ] || return
  check "zovsfx.exe holds the text block marker as one run" lacks_run "$exe" '***messages**'
  check "zovsfx.exe holds the archive marker as one run" lacks_run "$exe" "$(printf 'Zov!\x1a\x07')"
}

check_program zovsfx.exe GUI
check_no_markers
check_program zov.exe console
check_summary "PE checks"
