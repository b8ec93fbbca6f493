#!/bin/bash
# mt_encode.sh CORPUS_DIR [RUNS] [OTHER_ZOV]: zov a -m4 and -m5 with one
# thread (-mt 1) and with the default count against xz -6, xz -6 -T0 and
# gzip -9 (Debian's xz-utils and gzip, bench-only) on the corpus categories
# (CORPUS_DIR/{pe,text,image,audio,incompressible,total}.tar), all in the
# same run: archive bytes, wall-clock seconds (threads count here) and CPU
# seconds (user + system), the best wall clock of RUNS runs (1 by default).
# OTHER_ZOV: a second zov build measured the same way at -m4 and -m5 (the
# one before a change), its rows marked "old". The last rows add up the
# categories (total.tar apart). Builds build/zov when it is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
corpus=${1:?usage: mt_encode.sh CORPUS_DIR [RUNS] [OTHER_ZOV]}
runs=${2:-1}
other=${3:-}
zov=$root/build/zov
if [ ! -x "$zov" ]; then
  cmake -S "$root" -B "$root/build" > /dev/null
  cmake --build "$root/build" -j2 --target zov > /dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# best OUT CMD...: runs CMD RUNS times (OUT removed before each; a command
# that writes to stdout is wrapped by the caller); prints "<wall> <cpu>" of
# the run with the best wall clock.
best() {
  local out=$1 bw="" bc="" w c
  shift
  for ((r = 0; r < runs; r++)); do
    rm -f "$out"
    read -r w c < <({ /usr/bin/time -f "%e %U %S" "$@" > /dev/null; } 2>&1 | tail -1 | awk '{print $1, $2 + $3}')
    if [ -z "$bw" ] || awk "BEGIN{exit !($w < $bw)}"; then bw=$w bc=$c; fi
  done
  echo "$bw $bc"
}

methods=("zov -m4 -mt1" "zov -m4" "zov -m5 -mt1" "zov -m5")
[ -n "$other" ] && methods=("old -m4" "old -m5" "${methods[@]}")
methods+=("xz -6" "xz -6 -T0" "gzip -9")
declare -A sumBytes=() sumWall=() sumCpu=()
printf '%-15s %-13s %12s %8s %8s %8s %8s\n' payload method bytes vs_xz6 wall_s cpu_s MB/s
for name in pe text image audio incompressible total; do
  f=$corpus/$name.tar
  [ -f "$f" ] || continue
  size=$(stat -L -c %s "$f")
  declare -A bytes=() wall=() cpu=()
  for m in "${methods[@]}"; do
    case $m in
      zov*) read -r w c < <(best "$work/a.zov" "$zov" a ${m#zov } "$work/a.zov" "$f"); out=$work/a.zov ;;
      old*) read -r w c < <(best "$work/a.zov" "$other" a ${m#old } "$work/a.zov" "$f"); out=$work/a.zov ;;
      *) read -r w c < <(best "$work/peer" sh -c "$m -c '$f' > '$work/peer'"); out=$work/peer ;;
    esac
    bytes[$m]=$(stat -c %s "$out") wall[$m]=$w cpu[$m]=$c
    if [ "$name" != total ]; then
      sumBytes[$m]=$((${sumBytes[$m]:-0} + ${bytes[$m]}))
      sumWall[$m]=$(awk -v a="${sumWall[$m]:-0}" -v b="$w" 'BEGIN{print a + b}')
      sumCpu[$m]=$(awk -v a="${sumCpu[$m]:-0}" -v b="$c" 'BEGIN{print a + b}')
    fi
  done
  for m in "${methods[@]}"; do
    awk -v n="$name" -v m="$m" -v b="${bytes[$m]}" -v x="${bytes[xz -6]}" -v w="${wall[$m]}" -v c="${cpu[$m]}" \
      -v size="$size" 'BEGIN { printf "%-15s %-13s %12d %8.3f %8.2f %8.2f %8.2f\n", n, m, b, b / x, w, c,
        size / (w > 0 ? w : 0.001) / 1e6 }'
  done
  [ "$name" = total ] || partsSize=$((${partsSize:-0} + size))
  unset bytes wall cpu
done
for m in "${methods[@]}"; do
  [ -n "${sumBytes[$m]:-}" ] || continue
  awk -v m="$m" -v b="${sumBytes[$m]}" -v x="${sumBytes[xz -6]}" -v w="${sumWall[$m]}" -v c="${sumCpu[$m]}" \
    -v size="$partsSize" 'BEGIN { printf "%-15s %-13s %12d %8.3f %8.2f %8.2f %8.2f\n", "parts summed", m, b, b / x,
      w, c, size / (w > 0 ? w : 0.001) / 1e6 }'
done
