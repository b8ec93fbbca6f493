#!/bin/bash
# The test command: installs what is missing (scripts/setup.sh), builds
#   build-win/   the cross build (zovsfx.exe, zov.exe, unit tests, e2e helpers)
#   build-fuzz/  the libFuzzer targets (clang)
#   build/       the native build (zov, unit tests plain and sanitized)
# with warnings as errors in build-win/ and build/, then runs every test
# through the native build's ctest: native, sanitizer, Wine (three code
# pages), end-to-end under Wine, the PE check, short fuzz runs.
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

step "configure build-win" cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DZOV_WERROR=ON &&
  step "build build-win" cmake --build build-win -j"$jobs"

# Warnings of the clang build are shown but not errors: the two shipped
# builds hold the -Werror line.
step "configure build-fuzz" cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZOV_FUZZ=ON -DZOV_TESTS=OFF &&
  step "build build-fuzz" cmake --build build-fuzz -j"$jobs" --target fuzzers

step "configure build" cmake -S . -B build -DZOV_WERROR=ON -DZOV_WIN_BUILD="$root/build-win" \
  -DZOV_FUZZ_BUILD="$root/build-fuzz" &&
  step "build build" cmake --build build -j"$jobs"

# The Wine tests hold one resource lock and run one after the other; the
# native, sanitizer and fuzz runs go beside them.
step ctest ctest --test-dir build --output-on-failure -j"$jobs" "$@"

if [ $status = 0 ]; then echo "scripts/test.sh: all passed"; else echo "scripts/test.sh: FAILED"; fi
exit $status
