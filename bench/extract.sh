#!/bin/bash
# extract.sh [-l LEVEL] PAYLOAD...: `zov x` end to end against its parts.
# Each payload is packed by `zov a -mLEVEL` (default 3), then timed, best of 5
# wall-clock runs each, in the same run:
#   t    zov t: reading and decoding in memory with the CRC, nothing written
#   cat  cat PAYLOAD > FILE: writing the same bytes (from the page cache)
#   x    zov x into a fresh folder
# and x / (t + cat) is printed: 1.0 means the writing costs what cat costs,
# with nothing overlapped; below 1.0 reading, decoding and writing overlap.
# Also the largest resident set of zov x (GNU time). Output files go to a
# temporary folder on the same file system as the payload's copy.
# Uses build/zov (the native tool, -O2); the installer payload corpus:
# ../shared/bench/corpus.sh DIR, then DIR/total.tar.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
level=3
if [ "${1:-}" = "-l" ]; then
  level=$2
  shift 2
fi
[ $# -gt 0 ] || { sed -n 2,14p "$0" | sed 's/^# \{0,1\}//'; exit 2; }
zov=$root/build/zov
[ -x "$zov" ] || { echo "build/zov missing: cmake -S . -B build && cmake --build build --target zov" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing (apt-get install time)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/zov-extract-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# best CMD...: the least wall-clock seconds of 5 runs; $work/out is emptied
# before each run.
best() {
  local b= t
  for _ in 1 2 3 4 5; do
    rm -rf "$work/out" && mkdir "$work/out"
    /usr/bin/time -o "$work/time" -f %e "$@" >/dev/null 2>&1
    t=$(tail -1 "$work/time")
    if [ -z "$b" ] || awk "BEGIN { exit !($t < $b) }"; then b=$t; fi
  done
  echo "$b"
}

printf '%-24s %10s %8s %8s %8s %12s %10s\n' payload MB t_s cat_s x_s "x/(t+cat)" "x RSS MiB"
for payload in "$@"; do
  name=$(basename "$payload")
  cp "$payload" "$work/$name"
  (cd "$work" && "$zov" a -m"$level" p.zov "$name" >/dev/null)
  mb=$(awk "BEGIN { printf \"%.1f\", $(stat -c %s "$payload") / 1e6 }")
  t=$(best "$zov" t "$work/p.zov")
  c=$(best sh -c "cat '$work/$name' > '$work/out/$name'")
  x=$(best "$zov" x "$work/p.zov" -o "$work/out" -y)
  rm -rf "$work/out" && mkdir "$work/out"
  /usr/bin/time -o "$work/time" -f %M "$zov" x "$work/p.zov" -o "$work/out" -y >/dev/null 2>&1
  rss=$(tail -1 "$work/time")
  printf '%-24s %10s %8s %8s %8s %12s %10s\n' "$name" "$mb" "$t" "$c" "$x" \
    "$(awk "BEGIN { s = $t + $c; printf \"%.2f\", (s > 0 ? $x / s : 0) }")" "$(awk "BEGIN { printf \"%.1f\", $rss / 1024 }")"
  rm -f "$work/p.zov" "$work/$name"
done
