#!/bin/bash
# The test command: installs what is missing (scripts/setup.sh), builds
#   build-win/   the cross build (zovsfx.exe, zov.exe, unit tests, e2e helpers)
#   build-win64/ the same for x86-64, only where this machine cannot run
#                32-bit programs (or ZOV_WINE_ARCH=win64 asks for it)
#   build-fuzz/  the libFuzzer targets (clang)
#   build/       the native build (zov, unit tests plain and sanitized)
# with warnings as errors in the Windows builds and build/, then runs every
# test through the native build's ctest: native, sanitizer, Wine (three code
# pages), end-to-end under Wine, the PE check, short fuzz runs.
#
# The Wine tests run the shipped 32-bit build in a 32-bit prefix where the
# machine runs 32-bit programs (tried by running one), and the x86-64 build in
# a 64-bit prefix elsewhere. The PE check always looks at the 32-bit module.
#
#   scripts/test.sh                 everything
#   scripts/test.sh -R unit.wine    extra arguments go to ctest
#
# A build that fails does not stop the others: the tests whose programs are
# missing fail in ctest, and the exit status is non-zero.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
status=0

step() {  # step NAME command...
  local name=$1 t0 rc
  shift
  echo "==== $name"
  t0=$(date +%s)
  "$@"
  rc=$?
  echo "==== $name: $([ $rc = 0 ] && echo ok || echo "FAILED ($rc)") in $(($(date +%s) - t0)) s"
  [ $rc = 0 ] || status=1
  return $rc
}

step setup scripts/setup.sh || exit 1

. tests/wine/harness.sh
export ZOV_WINE_ARCH
ZOV_WINE_ARCH=$(wh_wine_arch)
wine_build=build-win
arch_note=
if [ "$ZOV_WINE_ARCH" = win64 ]; then
  wine_build=build-win64
  if /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
    arch_note="ZOV_WINE_ARCH=win64: the Wine tests ran the x86-64 build"
  else
    arch_note="this machine cannot run 32-bit programs: the Wine tests ran the x86-64 build"
  fi
  echo "$arch_note"
fi

step "configure build-win" cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DZOV_WERROR=ON &&
  step "build build-win" cmake --build build-win -j"$jobs"

if [ "$wine_build" = build-win64 ]; then
  step "configure build-win64" cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" \
    -DZOV_WERROR=ON &&
    step "build build-win64" cmake --build build-win64 -j"$jobs"
fi

# Warnings of the clang build are shown but not errors: the two shipped
# builds hold the -Werror line.
step "configure build-fuzz" cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZOV_FUZZ=ON -DZOV_TESTS=OFF &&
  step "build build-fuzz" cmake --build build-fuzz -j"$jobs" --target fuzzers

step "configure build" cmake -S . -B build -DZOV_WERROR=ON -DZOV_WIN_BUILD="$root/$wine_build" \
  -DZOV_WINE_ARCH="$ZOV_WINE_ARCH" -DZOV_PE_BUILD="$root/build-win" -DZOV_FUZZ_BUILD="$root/build-fuzz" &&
  step "build build" cmake --build build -j"$jobs"

# The Wine tests hold one resource lock and run one after the other; the
# native, sanitizer and fuzz runs go beside them.
step ctest ctest --test-dir build --output-on-failure -j"$jobs" "$@"

[ -n "$arch_note" ] && echo "$arch_note"
if [ $status = 0 ]; then echo "scripts/test.sh: all passed"; else echo "scripts/test.sh: FAILED"; fi
exit $status
