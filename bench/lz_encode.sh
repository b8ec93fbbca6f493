#!/bin/bash
# lz_encode.sh CORPUS_DIR [RUNS]: size and speed of `zov a` at -m1..-m5
# against gzip -9, gzip -6 and xz -6 (Debian's gzip and xz-utils, bench-only)
# on the corpus categories (CORPUS_DIR/{pe,text,image,audio,incompressible,
# total}.tar), all in the same run. Each payload is packed as one file; the
# archive size includes its headers (about 100 bytes). Speed is MB of input
# per CPU second (user + system), the best of RUNS runs (3 by default), so
# that other load on the machine disturbs it less; max RSS is that of the
# best run. Builds build/zov when it is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
corpus=${1:?usage: lz_encode.sh CORPUS_DIR [RUNS]}
runs=${2:-3}
zov=$root/build/zov
if [ ! -x "$zov" ]; then
  cmake -S "$root" -B "$root/build" > /dev/null
  cmake --build "$root/build" -j2 --target zov > /dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# best OUT CMD...: runs CMD (stdout to OUT) RUNS times; prints
# "<best CPU seconds> <max RSS KiB of that run>".
best() {
  local out=$1 best="" rss="" t m
  shift
  for ((r = 0; r < runs; r++)); do
    rm -f "$out"
    read -r t m < <({ /usr/bin/time -f "%U %S %M" "$@" > "$out"; } 2>&1 | tail -1 | awk '{print $1 + $2, $3}')
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t rss=$m; fi
  done
  echo "$best $rss"
}

printf '%-15s %-8s %12s %9s %9s %8s %8s %8s\n' payload method bytes vs_gz9 vs_xz6 MB/s cpu_s rss_MiB
for name in pe text image audio incompressible total; do
  f=$corpus/$name.tar
  [ -f "$f" ] || continue
  size=$(stat -L -c %s "$f")
  declare -A bytes=() secs=() mem=()
  for m in "gzip -9" "gzip -6" "xz -6"; do
    read -r s r < <(best "$work/peer" $m -c "$f")
    bytes[$m]=$(stat -c %s "$work/peer") secs[$m]=$s mem[$m]=$r
  done
  for level in 1 2 3 4 5; do
    m="zov -m$level"
    read -r s r < <(best "$work/stdout" bash -c "rm -f '$work/a.zov'; '$zov' a -m$level '$work/a.zov' '$f'")
    bytes[$m]=$(stat -c %s "$work/a.zov") secs[$m]=$s mem[$m]=$r
  done
  for m in "zov -m1" "zov -m2" "zov -m3" "zov -m4" "zov -m5" "gzip -9" "gzip -6" "xz -6"; do
    awk -v n="$name" -v m="$m" -v b="${bytes[$m]}" -v g="${bytes[gzip -9]}" -v x="${bytes[xz -6]}" \
      -v s="${secs[$m]}" -v size="$size" -v r="${mem[$m]}" 'BEGIN {
        printf "%-15s %-8s %12d %9.3f %9.3f %8.2f %8.2f %8.1f\n", n, m, b, b / g, b / x,
          size / (s > 0 ? s : 0.001) / 1e6, s, r / 1024 }'
  done
  unset bytes secs mem
done
