#!/bin/bash
# Installs what the builds, the tests and the demo need on Debian 12 (bookworm).
# Every package is checked first, so a second run installs nothing and does not
# even refresh the package lists. Runs as root, or through sudo when it is there.
set -euo pipefail

# What each package is for:
#   build-essential cmake git file     native build, the repo, the PE check
#   googletest                         GoogleTest sources (/usr/src/googletest), built per target
#   g++-mingw-w64-i686-win32           the i686 cross compiler (win32 thread model) and binutils
#   g++-mingw-w64-x86-64-win32         the x86-64 cross compiler: the build the Wine tests run on
#                                      machines that cannot execute 32-bit programs
#   wine wine32:i386 fonts-wine        running the Windows build (32-bit prefix, caption fonts)
#   wine64                             the 64-bit Wine loader (/usr/lib/wine/wine64) for those machines
#   xvfb xdotool imagemagick           headless GUI runs: X server, clicks and keys, screenshots
#   clang libclang-rt-14-dev           libFuzzer and the sanitizer runtimes for the fuzz targets
#   locales                            ja_JP and ru_RU UTF-8 locales: Wine takes its ANSI/OEM code
#                                      pages from LC_ALL, and needs the locale generated to map
#                                      non-ASCII file names (the cp932 and cp1251 test runs)
#   libdeflate-dev zlib1g-dev          bench/ only: the decoders ours is measured against in one
#                                      process (never linked into zov or the module)
PACKAGES=(
  build-essential cmake git file
  googletest
  g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32
  wine wine32:i386 wine64 fonts-wine
  xvfb xdotool imagemagick
  clang libclang-rt-14-dev
  locales
  libdeflate-dev zlib1g-dev
)
LOCALES=(ja_JP ru_RU)

log() { echo "[setup] $*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    log "need root to run: $*  (run this script as root or install sudo)"
    exit 1
  fi
}

installed() {  # installed <package[:arch]>
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  log "this script needs a Debian system (dpkg and apt-get)"
  exit 1
fi

refresh=0
# wine32 is an i386 package: the architecture must be known to dpkg first.
if ! dpkg --print-foreign-architectures | grep -qx i386 && [ "$(dpkg --print-architecture)" != i386 ]; then
  log "adding the i386 architecture"
  as_root dpkg --add-architecture i386
  refresh=1
fi

missing=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done

have_locale() {  # have_locale ja_JP
  locale -a 2>/dev/null | grep -qix "$1.utf-\?8"
}

# Locales are generated after the packages (localedef comes with them).
make_locales() {
  local l
  for l in "${LOCALES[@]}"; do
    have_locale "$l" && continue
    log "generating the $l.UTF-8 locale"
    as_root localedef -i "$l" -f UTF-8 "$l.UTF-8"
  done
}

if [ "${#missing[@]}" -eq 0 ] && [ "$refresh" -eq 0 ]; then
  make_locales
  log "all packages present"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
log "installing: ${missing[*]}"
as_root apt-get update
if [ "${#missing[@]}" -gt 0 ]; then
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi
make_locales

# Check again: an install that silently left something out fails here, not
# later in a confusing build error.
still=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || still+=("$p")
done
if [ "${#still[@]}" -gt 0 ]; then
  log "still missing after apt-get: ${still[*]}"
  exit 1
fi
for l in "${LOCALES[@]}"; do
  have_locale "$l" || { log "locale $l.UTF-8 could not be generated"; exit 1; }
done
log "done"
