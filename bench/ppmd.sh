#!/bin/bash
# ppmd.sh CORPUS_DIR: PPMd on the text category of the installer payload
# corpus (CORPUS_DIR/text.tar), against bench-only peers measured in the same
# run.
#
# Size: `zov a -mc` at a few orders and memory sizes, the tar file packed as
# one file, and its files as one solid group (what an installer payload looks
# like), each relative to `xz -6` of the tar file.
# Speed: decoding (`zov t`: decode and CRC check, no output files) of the
# one-file PPMd archive against `bzip2 -d` of the same tar, and encoding
# against `bzip2 -9`; CPU seconds, best of 3, as MB/s of the tar and as
# ratios (above 1: zov is faster). Also the peak memory of both zov runs.
# With PPMD_TOTAL=1 also the whole corpus (CORPUS_DIR/total.tar) as its
# files in one solid group at -m5, which packs text with PPMd by itself,
# against xz -6 of total.tar (a few minutes).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
corpus=${1:?usage: ppmd.sh CORPUS_DIR}
build=${BUILD:-$root/build}
if [ ! -x "$build/zov" ]; then
  cmake -S "$root" -B "$build" > /dev/null
  cmake --build "$build" -j2 --target zov > /dev/null
fi
zov=$build/zov
tar=$corpus/text.tar
[ -f "$tar" ] || { echo "no $tar (bash /work/shared/bench/corpus.sh $corpus makes it)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

untar() {
  python3 - "$1" "$2" << 'PY'
import os, sys
data = open(sys.argv[1], 'rb').read()
pos = 0
# Several tar files may follow one another (total.tar): zero blocks are
# skipped, not taken as the end.
while pos + 512 <= len(data):
    h = data[pos:pos + 512]
    if h == b'\0' * 512:
        pos += 512
        continue
    name = h[0:100].split(b'\0')[0].decode()
    prefix = h[345:500].split(b'\0')[0].decode()
    size = int(h[124:136].split(b'\0')[0].strip() or b'0', 8)
    pos += 512
    if h[156:157] in (b'0', b'\0'):
        path = os.path.join(sys.argv[2], prefix, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, 'wb').write(data[pos:pos + size])
    pos += (size + 511) // 512 * 512
PY
}
size_of() { stat -c %s "$1"; }
# CPU seconds (user + system), best of 3.
cpu() {
  local best=""
  for _ in 1 2 3; do
    local t
    t=$({ /usr/bin/time -f '%U %S' "$@" > /dev/null; } 2>&1 | tail -1 | awk '{print $1 + $2}')
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a < b)}'; then best=$t; fi
  done
  echo "$best"
}
peak_kb() { { /usr/bin/time -f '%M' "$@" > /dev/null; } 2>&1 | tail -1; }

bytes=$(size_of "$tar")
mkdir -p "$work/files"
untar "$tar" "$work/files"
xz -6 -T1 -c "$tar" > "$work/text.xz"
xzsize=$(size_of "$work/text.xz")
printf 'text.tar: %d bytes; xz -6: %d (%.2f%%)\n\n' "$bytes" "$xzsize" "$(echo "100 * $xzsize / $bytes" | bc -l)"
printf '%-14s %12s %8s %12s %8s\n' options "tar file" "/xz" "solid files" "/xz"
# zov a on an existing archive updates it: each archive is made anew.
for opt in -mc:o4:m16 -mc:o6:m16 -mc:o8:m32 -mc:o10:m64 -mc:o16:m128 -m5; do
  rm -f "$work/one.zov" "$work/solid.zov"
  "$zov" a "$opt" "$work/one.zov" "$tar" > /dev/null
  (cd "$work/files" && "$zov" a "$opt" -s "$work/solid.zov" . > /dev/null)
  one=$(size_of "$work/one.zov")
  solid=$(size_of "$work/solid.zov")
  printf '%-14s %12d %8.3f %12d %8.3f\n' "$opt" "$one" "$(echo "$one / $xzsize" | bc -l)" "$solid" \
    "$(echo "$solid / $xzsize" | bc -l)"
done

opt=${PPMD_OPTIONS:--mc:o6:m16}
echo
echo "speed, $opt, the tar as one file:"
rm -f "$work/one.zov"
"$zov" a "$opt" "$work/one.zov" "$tar" > /dev/null
bzip2 -9 -c "$tar" > "$work/text.bz2"
enc=$(cpu bash -c "rm -f '$work/enc.zov'; '$zov' a '$opt' '$work/enc.zov' '$tar'")
benc=$(cpu bzip2 -9 -c "$tar")
dec=$(cpu "$zov" t "$work/one.zov")
bdec=$(cpu bzip2 -d -c "$work/text.bz2")
mb() { echo "$bytes / 1000000 / $1" | bc -l; }
printf 'decode: zov %.2f s (%.1f MB/s), bzip2 -d %.2f s (%.1f MB/s), ratio %.2f\n' "$dec" "$(mb "$dec")" "$bdec" \
  "$(mb "$bdec")" "$(echo "$bdec / $dec" | bc -l)"
printf 'encode: zov %.2f s (%.1f MB/s), bzip2 -9 %.2f s (%.1f MB/s), ratio %.2f\n' "$enc" "$(mb "$enc")" "$benc" \
  "$(mb "$benc")" "$(echo "$benc / $enc" | bc -l)"
rm -f "$work/enc.zov"
printf 'peak memory: encode %d KB, decode %d KB\n' "$(peak_kb "$zov" a "$opt" "$work/enc.zov" "$tar")" \
  "$(peak_kb "$zov" t "$work/one.zov")"

if [ "${PPMD_TOTAL:-0}" = 1 ] && [ -f "$corpus/total.tar" ]; then
  mkdir -p "$work/total"
  untar "$corpus/total.tar" "$work/total"
  xz -6 -T1 -c "$corpus/total.tar" > "$work/total.xz"
  t=$({ /usr/bin/time -f '%U %S' sh -c "cd '$work/total' && '$zov' a -m5 -s '$work/total.zov' . > /dev/null"; } 2>&1 | tail -1 | awk '{print $1 + $2}')
  total=$(size_of "$work/total.zov")
  txz=$(size_of "$work/total.xz")
  printf '\ntotal.tar as files, solid, -m5: %d bytes, xz -6 %d, ratio %.3f; encode %.1f s CPU (%.2f MB/s)\n' \
    "$total" "$txz" "$(echo "$total / $txz" | bc -l)" "$t" "$(echo "$(size_of "$corpus/total.tar") / 1000000 / $t" | bc -l)"
fi
