#!/bin/bash
# filters.sh [PAYLOAD]: throughput of the native filters and the VM
# interpreter (see filters.cpp).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
# Built with the layers it links, in build-bench/ (-O2, as the tool ships).
build=$root/build-bench
cmake -S "$root" -B "$build" -DZOV_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" -j2 --target bench_filters > /dev/null
"$build/bench/bench_filters" "$@"
