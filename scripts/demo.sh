#!/bin/bash
# The main job: installs what is missing, builds both builds, and runs the
# module zovsfx.exe under Wine, headless (own Xvfb, sandboxed prefix in
# build/demo/), printing its exit status. A screenshot of the screen while it
# runs is saved as build/demo/screen.png.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)

scripts/setup.sh || exit 1
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null &&
  cmake --build build-win -j"$jobs" || { echo "demo: the cross build failed"; exit 1; }
cmake -S . -B build -DZOV_WIN_BUILD="$root/build-win" >/dev/null &&
  cmake --build build -j"$jobs" || { echo "demo: the native build failed"; exit 1; }

. tests/wine/harness.sh
wh_setup build/demo
wh_xstart || exit 1
trap wh_teardown EXIT

wh_run build-win/zovsfx.exe
# The module has no window yet: it parses its command line and ends. Give it
# a moment, take a picture of whatever is on screen, then wait for the end.
sleep 2
wh_shot "$WH_DIR/screen.png" 2>/dev/null
wh_wait_exit 60
echo "zovsfx.exe: $(stat -c %s build-win/zovsfx.exe) bytes"
echo "zovsfx.exe exit status: $WH_EXIT"
echo "screenshot: $WH_DIR/screen.png"
[ "$WH_EXIT" != 124 ]
