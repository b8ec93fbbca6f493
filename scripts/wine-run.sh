#!/bin/bash
# wine-run.sh: runs a Windows program under Wine in a sandboxed prefix and
# exits with the program's exit code. The prefix is a 32-bit one where this
# machine runs 32-bit programs, else a 64-bit one for x86-64 programs
# (ZOV_WINE_ARCH=win32|win64 chooses; see tests/wine/harness.sh). It is the cross build's
# CMAKE_CROSSCOMPILING_EMULATOR, so `ctest --test-dir build-win` works too.
#
#   scripts/wine-run.sh [--fresh] [--locale L] program.exe [args...]
#   scripts/wine-run.sh --init [--fresh]   only make the prefix
#   scripts/wine-run.sh --kill             stop the prefix's wineserver
#
# --locale L runs the program with LC_ALL=L, which sets Wine's ANSI and OEM
# code pages for that process: ja_JP.UTF-8 gives 932/932, ru_RU.UTF-8
# 1251/866, the default 1252/437 (no generated locales needed).
#
# The prefix is $ZOV_WINEPREFIX, or else wine-prefix/ in the build folder that
# holds the program (the nearest folder upwards with a CMakeCache.txt), or
# else ${TMPDIR:-/tmp}/zov-wine-prefix. It is made on first use (wineboot,
# about 10 s) and kept; --fresh throws it away first. HOME is sandboxed inside
# the prefix and winemenubuilder is off (see tests/wine/harness.sh).
# ZOV_WINE_KEEP_PREFIX=1 turns --fresh off (to iterate on one test quickly).
# WINEDEBUG defaults to -all; set it to see Wine's channels.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../tests/wine/harness.sh
. "$here/../tests/wine/harness.sh"

die() { echo "wine-run.sh: $*" >&2; exit 125; }

fresh=
mode=run
locale=
while [ $# -gt 0 ]; do
  case $1 in
    --fresh) fresh=--fresh; shift ;;
    --locale) locale=${2:?--locale needs a value}; shift 2 ;;
    --init) mode=init; shift ;;
    --kill) mode=kill; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done

if [ "$mode" = run ]; then
  [ $# -ge 1 ] || die "usage: wine-run.sh [--fresh] program.exe [args...]"
  prog=$1
  shift
  # A missing program is a failure, never a skip.
  [ -f "$prog" ] || die "no such program: $prog"
  prog=$(realpath "$prog")
fi

prefix=${ZOV_WINEPREFIX:-}
if [ -z "$prefix" ] && [ "$mode" = run ]; then
  d=$(dirname "$prog")
  while [ "$d" != / ]; do
    if [ -f "$d/CMakeCache.txt" ]; then prefix=$d/wine-prefix; break; fi
    d=$(dirname "$d")
  done
fi
prefix=${prefix:-${TMPDIR:-/tmp}/zov-wine-prefix}
[ "${ZOV_WINE_KEEP_PREFIX:-0}" = 1 ] && fresh=

wh_env "$prefix" || die "bad ZOV_WINE_ARCH"
case $WINEARCH in
  win32) command -v wine >/dev/null 2>&1 || die "wine is not installed (scripts/setup.sh installs it)" ;;
  win64) [ -x /usr/lib/wine/wine64 ] || die "wine64 is not installed (scripts/setup.sh installs it)" ;;
esac

case $mode in
  kill)
    wineserver -k 2>/dev/null
    exit 0
    ;;
  init)
    wh_prefix_make $fresh || exit 125
    exit 0
    ;;
esac

wh_prefix_make $fresh || exit 125
# The program's exit code is wine's exit status (its low 8 bits).
if [ -n "$locale" ]; then
  exec env LC_ALL="$locale" wine "$prog" "$@"
fi
exec wine "$prog" "$@"
