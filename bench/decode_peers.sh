#!/bin/bash
# decode_peers.sh [-l LEVEL] [-n RUNS] PAYLOAD...: decode MB/s of our LZ
# decoder against zlib's inflate and libdeflate (bench-only peers, Debian's
# zlib1g-dev and libdeflate-dev), each payload in one process
# (bench/decode_peers.cpp): ours packed at LEVEL (default 3), the peers on one
# raw deflate stream of zlib level 6; every decoder writes into a buffer
# allocated beforehand and computes the CRC-32 of its output; CPU time of the
# best of RUNS (default 7). Prints MB/s, packed/unpacked size and ours/peer.
# Without the peers' headers and libraries it says so and exits 0.
# The installer payload corpus: ../shared/bench/corpus.sh DIR, then DIR/*.tar.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
args=()
while [ $# -gt 0 ] && [[ "$1" == -[ln] ]]; do
  args+=("$1" "$2")
  shift 2
done
[ $# -gt 0 ] || { echo "usage: decode_peers.sh [-l LEVEL] [-n RUNS] PAYLOAD..." >&2; exit 2; }

# Built with the layers it links, in build-bench/ (-O2, as the tool ships).
build=$root/build-bench
cmake -S "$root" -B "$build" -DZOV_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
if grep -Eq '^ZOV_(LIBZ|LIBDEFLATE|ZLIB_INCLUDE|LIBDEFLATE_INCLUDE)[^=]*=.*NOTFOUND' "$build/CMakeCache.txt"; then
  echo "decode_peers: skipped, zlib or libdeflate headers/libraries missing (apt-get install zlib1g-dev libdeflate-dev)"
  exit 0
fi
cmake --build "$build" -j2 --target bench_decode_peers > /dev/null
bin=$build/bench/bench_decode_peers

printf '%-20s %7s  %-16s %-16s %-16s %9s %14s\n' payload MB "zov-lz MB/s (sz)" "zlib (sz)" "libdeflate (sz)" \
  "zov/zlib" "zov/libdeflate"
for f in "$@"; do
  read -r name size ours deflated zov zlib ld < <("$bin" "${args[@]}" "$f")
  awk -v n="$name" -v size="$size" -v ours="$ours" -v def="$deflated" -v zov="$zov" -v zlib="$zlib" -v ld="$ld" 'BEGIN{
    printf "%-20s %7.1f  %7.1f (%5.3f)  %7.1f (%5.3f)  %7.1f (%5.3f) %9.2f %14.2f\n", n, size / 1e6,
      zov, ours / size, zlib, def / size, ld, def / size, zov / zlib, zov / ld }'
done
