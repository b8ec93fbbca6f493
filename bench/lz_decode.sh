#!/bin/bash
# lz_decode.sh PAYLOAD...: decode throughput of our LZ decoder against gzip -d
# and libdeflate-gunzip (Debian's gzip and libdeflate-tools, bench-only) on
# the same payloads in the same run. Times are CPU (user) seconds, the best of
# several runs, so that other load on the machine disturbs them less. The
# installer payload corpus: ../shared/bench/corpus.sh DIR, then DIR/*.tar.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

g++ -std=c++20 -O2 -DNDEBUG -I"$root/src" -I"$root/tests/unit" "$here/lz_decode.cpp" \
  "$root"/src/unpack/*.cpp "$root/src/util/memory.cpp" "$root/src/platform/posix/process.cpp" \
  -o "$work/lz_decode"

# best_user CMD...: the smallest user time of five runs, in seconds.
best_user() {
  local best="" t
  for _ in 1 2 3 4 5; do
    t=$( { /usr/bin/time -f %U "$@" > /dev/null; } 2>&1 | tail -1)
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
  done
  echo "$best"
}

printf '%-24s %10s  %-22s %-22s %-22s %s\n' payload MB "zov-lz MB/s (ratio)" "gzip -d MB/s (ratio)" \
  "libdeflate MB/s (ratio)" "zov/gzip zov/libdeflate"
for f in "$@"; do
  read -r _ size packed secs ours < <("$work/lz_decode" "$f")
  gzip -6 -c "$f" > "$work/p.gz"
  gz=$(best_user gzip -dc "$work/p.gz")
  gzs=$(awk "BEGIN{printf \"%.1f\", $size / ($gz > 0 ? $gz : 0.001) / 1e6}")
  if command -v libdeflate-gunzip > /dev/null; then
    ld=$(best_user libdeflate-gunzip -c "$work/p.gz")
    lds=$(awk "BEGIN{printf \"%.1f\", $size / ($ld > 0 ? $ld : 0.001) / 1e6}")
  else
    lds=0
  fi
  gzsize=$(stat -c %s "$work/p.gz")
  printf '%-24s %10.1f  %8s (%5.3f)       %8s (%5.3f)       %8s (%5.3f)       %5.2f  %5.2f\n' \
    "$(basename "$f")" "$(awk "BEGIN{print $size/1e6}")" "$ours" "$(awk "BEGIN{print $packed/$size}")" \
    "$gzs" "$(awk "BEGIN{print $gzsize/$size}")" "$lds" "$(awk "BEGIN{print $gzsize/$size}")" \
    "$(awk "BEGIN{print $ours/$gzs}")" "$(awk "BEGIN{print ($lds > 0) ? $ours/$lds : 0}")"
done
