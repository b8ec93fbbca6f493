#!/bin/bash
# filters.sh [PAYLOAD]: throughput of the native filters and the VM
# interpreter (see filters.cpp).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Unused sections dropped: containers.cpp's name lists tie into the rest of the core.
g++ -std=c++20 -O2 -DNDEBUG -ffunction-sections -Wl,--gc-sections -I"$root/src" "$here/filters.cpp" \
  "$root"/src/unpack/*.cpp "$root/src/pack/vm_assembler.cpp" "$root/src/util/memory.cpp" \
  "$root/src/util/crc32.cpp" "$root/src/util/containers.cpp" "$root/src/platform/posix/process.cpp" \
  -o "$work/filters"
"$work/filters" "$@"
