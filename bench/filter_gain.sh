#!/bin/bash
# filter_gain.sh CORPUS_DIR: what the filters of `zov a` gain, per category of the
# installer payload corpus (CORPUS_DIR/{pe,text,image,audio,incompressible}.tar).
#
# For each category, sizes of `zov a -m5` with and without filters (the
# --no-filters switch), two ways: the category's tar file packed as one file,
# and the files in it packed as one solid group (-s; this is what an
# installer payload looks like, and files start at offset 0: the x86 filters
# only convert addresses in the first 16 MiB of a file). Next to them the
# size of `xz -6` of the tar file, a bench-only peer, and the filtered solid
# size relative to it.
#
# Then the decode speed of the pe category with the x86 filter against the
# same files packed without filters: `zov t` (decode and CRC check, no
# output files), CPU seconds, best of 3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
corpus=${1:?usage: filter_gain.sh CORPUS_DIR}
build=${BUILD:-$root/build}
if [ ! -x "$build/zov" ]; then
  cmake -S "$root" -B "$build" > /dev/null
  cmake --build "$build" -j2 --target zov > /dev/null
fi
zov=$build/zov
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The members of a tar file (ustar, regular files) into a folder: a few lines
# of our own, so that nothing but the tool under test packs or unpacks.
untar() {
  python3 - "$1" "$2" << 'EOF'
import os, sys
data = open(sys.argv[1], 'rb').read()
pos = 0
while pos + 512 <= len(data) and data[pos:pos + 512] != b'\0' * 512:
    h = data[pos:pos + 512]
    name = h[0:100].split(b'\0')[0].decode()
    prefix = h[345:500].split(b'\0')[0].decode()
    size = int(h[124:136].split(b'\0')[0].strip() or b'0', 8)
    pos += 512
    if h[156:157] in (b'0', b'\0'):
        path = os.path.join(sys.argv[2], prefix, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, 'wb').write(data[pos:pos + size])
    pos += (size + 511) // 512 * 512
EOF
}

size_of() { stat -c %s "$1"; }
cpu() { { /usr/bin/time -f '%U %S' "$@" > /dev/null; } 2>&1 | tail -1 | awk '{print $1 + $2}'; }

printf '%-15s %9s | %10s %10s %6s | %10s %10s %6s | %10s %7s\n' category bytes "tar plain" "tar filt" gain \
  "files plain" "files filt" gain "xz -6" "filt/xz"
for cat in pe text image audio incompressible; do
  tar=$corpus/$cat.tar
  [ -f "$tar" ] || continue
  mkdir -p "$work/$cat"
  untar "$tar" "$work/$cat"
  "$zov" a -m5 --no-filters "$work/$cat-tp.zov" "$tar" > /dev/null
  "$zov" a -m5 "$work/$cat-tf.zov" "$tar" > /dev/null
  (cd "$work" && "$zov" a -m5 -s --no-filters "$cat-fp.zov" "$cat" > /dev/null)
  (cd "$work" && "$zov" a -m5 -s "$cat-ff.zov" "$cat" > /dev/null)
  xz=$(xz -6 -c "$tar" | wc -c)
  awk -v c="$cat" -v n="$(size_of "$tar")" -v tp="$(size_of "$work/$cat-tp.zov")" -v tf="$(size_of "$work/$cat-tf.zov")" \
    -v fp="$(size_of "$work/$cat-fp.zov")" -v ff="$(size_of "$work/$cat-ff.zov")" -v xz="$xz" 'BEGIN{
      printf "%-15s %9d | %10d %10d %5.1f%% | %10d %10d %5.1f%% | %10d %7.3f\n",
        c, n, tp, tf, 100 * (tp - tf) / tp, fp, ff, 100 * (fp - ff) / fp, xz, ff / xz }'
done

if [ -f "$work/pe-ff.zov" ]; then
  bytes=$(du -sb "$work/pe" | cut -f1)
  best() {
    local b="" t
    for _ in 1 2 3; do
      t=$(cpu "$zov" t "$1")
      if [ -z "$b" ] || awk "BEGIN{exit !($t < $b)}"; then b=$t; fi
    done
    echo "$b"
  }
  plain=$(best "$work/pe-fp.zov")
  filtered=$(best "$work/pe-ff.zov")
  awk -v n="$bytes" -v p="$plain" -v f="$filtered" 'BEGIN{
    printf "\npe decode (zov t, CPU s, best of 3): plain %.2f s = %.1f MB/s, filtered %.2f s = %.1f MB/s, filtered/plain speed %.2f\n",
      p, n / p / 1e6, f, n / f / 1e6, p / f }'
fi
