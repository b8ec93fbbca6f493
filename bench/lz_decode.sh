#!/bin/bash
# lz_decode.sh [-l LEVEL] PAYLOAD...: decode throughput of our LZ decoder
# against gzip -d and libdeflate-gunzip (Debian's gzip and libdeflate-tools,
# bench-only; installed here when missing) on the same payloads in the same
# run. Ours: the payload packed by the zov compressor at LEVEL (default 3, the
# level of `zov a -m3`), decoded in memory with the CRC-32 of the output, CPU
# seconds of the best of 7 decodes. Peers: `gzip -6` of the payload, decoded
# to /dev/null (both check their CRC-32); user seconds of a loop of runs long
# enough for the 10 ms clock, less the user time of the same tool on an empty
# file (process start), the best of 3 loops. The installer payload corpus:
# ../shared/bench/corpus.sh DIR, then DIR/*.tar.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
level=3
if [ "${1:-}" = "-l" ]; then
  level=$2
  shift 2
fi
if ! command -v libdeflate-gunzip > /dev/null; then
  if [ "$(id -u)" = 0 ]; then
    apt-get install -y libdeflate-tools > /dev/null || { apt-get update > /dev/null && apt-get install -y libdeflate-tools > /dev/null; }
  else
    echo "libdeflate-gunzip missing (apt-get install libdeflate-tools)" >&2
    exit 1
  fi
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Built with the layers it links, in build-bench/ (-O2, as the tool ships).
build=$root/build-bench
cmake -S "$root" -B "$build" -DZOV_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" -j2 --target bench_lz_decode > /dev/null
lz_decode=$build/bench/bench_lz_decode

# user_loop REPS CMD...: user seconds of REPS runs of CMD (output to /dev/null).
user_loop() {
  local reps=$1
  shift
  { /usr/bin/time -f %U bash -c 'r=$1; shift; for ((i = 0; i < r; i++)); do "$@" > /dev/null; done' _ \
      "$reps" "$@"; } 2>&1 | tail -1
}
# per_run CMD... FILE: user seconds of one decode of FILE by CMD, without the
# process start: best of 3 loops of REPS runs (REPS chosen so a loop takes
# about 0.5 s), less the same loop on an empty file.
printf '' | gzip > "$work/empty.gz"
per_run() {
  local first reps best="" t empty
  first=$(user_loop 1 "$@")
  reps=$(awk "BEGIN{r = int(0.5 / ($first > 0 ? $first : 0.005)); print r < 1 ? 1 : r}")
  for _ in 1 2 3; do
    t=$(user_loop "$reps" "$@")
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
  done
  local args=("$@")
  args[${#args[@]}-1]=$work/empty.gz
  empty=$(user_loop "$reps" "${args[@]}")
  awk "BEGIN{t = ($best - $empty) / $reps; print (t > 1e-5 ? t : 1e-5)}"
}

printf '%-20s %8s  %-18s %-18s %-18s %s\n' payload MB "zov-lz MB/s (ratio)" "gzip -d" "libdeflate" \
  "zov/gzip zov/libdeflate"
for f in "$@"; do
  read -r _ size packed _ ours < <("$lz_decode" -l "$level" "$f")
  gzip -6 -c "$f" > "$work/p.gz"
  gzsize=$(stat -c %s "$work/p.gz")
  gz=$(per_run gzip -dc "$work/p.gz")
  ld=$(per_run libdeflate-gunzip -c "$work/p.gz")
  awk -v name="$(basename "$f")" -v size="$size" -v packed="$packed" -v ours="$ours" -v gz="$gz" -v ld="$ld" \
    -v gzsize="$gzsize" 'BEGIN{
      gzs = size / gz / 1e6; lds = size / ld / 1e6;
      printf "%-20s %8.1f  %7.1f (%5.3f)    %7.1f (%5.3f)    %7.1f (%5.3f)    %5.2f  %5.2f\n",
        name, size / 1e6, ours, packed / size, gzs, gzsize / size, lds, gzsize / size, ours / gzs, ours / lds }'
done
