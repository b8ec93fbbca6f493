#!/bin/bash
# The main job: builds a demo installer from examples/ and installs it.
#
#  1. installs what is missing (scripts/setup.sh) and builds zov (build/) and
#     zovsfx.exe (build-win/; where this machine cannot run 32-bit programs,
#     the x86-64 build in build-win64/ is the one the demo runs under Wine);
#  2. packs examples/payload with examples/script.txt as the comment
#     (zov a -z) and glues it to the module (zov sfx): build/demo/setup.exe;
#  3. runs the installer under Wine, headless (own Xvfb, sandboxed prefix in
#     build/demo/), silently (-s1) into a fresh temporary folder;
#  4. prints the exit status, lists what was installed and checks that it is
#     the payload, byte for byte;
#  5. starts the installer once more without -s1 and saves a picture of its
#     start dialog as build/demo/start-dialog.png, then cancels it.
# The installed tree stays in the temporary folder the script names.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)

scripts/setup.sh || exit 1
. tests/wine/harness.sh
export ZOV_WINE_ARCH
ZOV_WINE_ARCH=$(wh_wine_arch)
wine_build=build-win
# Configured as scripts/test.sh does, so the two commands share their builds.
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DZOV_WERROR=ON >/dev/null &&
  cmake --build build-win -j"$jobs" --target zovsfx || { echo "demo: the cross build failed"; exit 1; }
if [ "$ZOV_WINE_ARCH" = win64 ]; then
  wine_build=build-win64
  if /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
    echo "ZOV_WINE_ARCH=win64: the demo runs the x86-64 build"
  else
    echo "this machine cannot run 32-bit programs: the demo runs the x86-64 build"
  fi
  cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" -DZOV_WERROR=ON >/dev/null &&
    cmake --build build-win64 -j"$jobs" --target zovsfx || { echo "demo: the x86-64 cross build failed"; exit 1; }
fi
cmake -S . -B build -DZOV_WERROR=ON -DZOV_WIN_BUILD="$root/$wine_build" -DZOV_WINE_ARCH="$ZOV_WINE_ARCH" \
  -DZOV_PE_BUILD="$root/build-win" >/dev/null &&
  cmake --build build -j"$jobs" --target zov || { echo "demo: the native build failed"; exit 1; }

demo=$root/build/demo
mkdir -p "$demo"
rm -f "$demo/demo.zov" "$demo/setup.exe"
(cd examples/payload && "$root/build/zov" a -z "$root/examples/script.txt" "$demo/demo.zov" .) ||
  { echo "demo: zov a failed"; exit 1; }
build/zov sfx --module "$wine_build/zovsfx.exe" -o "$demo/setup.exe" "$demo/demo.zov" ||
  { echo "demo: zov sfx failed"; exit 1; }
echo "installer: $demo/setup.exe ($(stat -c %s "$demo/setup.exe") bytes, module $(stat -c %s "$wine_build/zovsfx.exe"))"

target=$(mktemp -d "${TMPDIR:-/tmp}/zovsfx-demo.XXXXXX")
# Wine's drive Z: is the Unix root.
wintarget="Z:${target//\//\\}\\ZovDemo"

wh_setup "$demo/wine"
wh_xstart || exit 1
trap wh_teardown EXIT

wh_run "$demo/setup.exe" -s1 "-d$wintarget"
wh_wait_exit 120
echo "setup.exe -s1 exit status: $WH_EXIT"

echo "installed into $target/ZovDemo:"
(cd "$target" && find ZovDemo -printf '  %M %10s  %TY-%Tm-%Td %TH:%TM  %p\n' | sort -k5)
if diff -r examples/payload "$target/ZovDemo" >/dev/null; then
  echo "the installed tree is identical to examples/payload"
else
  echo "demo: the installed tree differs from examples/payload"
  exit 1
fi
status=$WH_EXIT

wh_run "$demo/setup.exe"
if wh_wait_window '^zovsfx demo$' 30; then
  sleep 1
  wh_shot "$demo/start-dialog.png" "$WH_WIN" && echo "start dialog: $demo/start-dialog.png"
  wh_key Escape
else
  echo "demo: the installer's start dialog did not appear (no window titled \"zovsfx demo\")"
  status=1
fi
wh_wait_exit 30
[ "$status" = 0 ]
