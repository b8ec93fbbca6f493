#!/bin/bash
# long.sh TARGET CPU_SECONDS [WORK]: a long fuzzing run by hand, at nice 19,
# until the target has used CPU_SECONDS of CPU time (ulimit -t ends it with
# SIGKILL, status 137; the log's last "#N ... cov:" line is where it got).
# Seeds: tests/fuzz/corpus/TARGET (read only); new inputs go to
# WORK/corpus (default build-fuzz/long/TARGET), findings to WORK/artifacts,
# the log to WORK/log.HHMM. Build first:
#   cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZOV_FUZZ=ON -DZOV_TESTS=OFF
#   cmake --build build-fuzz --target fuzzers
# A finding's input belongs in tests/fuzz/corpus/TARGET under a name that
# says what it holds, once it is fixed. A unit counts as hung after 30 s of
# wall time: at nice 19 on a busy machine, a VM program that runs to its step
# limit under the sanitizers can take 10 (0.3 s in a plain build).
set -uo pipefail
t=${1:?usage: long.sh TARGET CPU_SECONDS [WORK]}
cpu=${2:?usage: long.sh TARGET CPU_SECONDS [WORK]}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=${3:-$root/build-fuzz/long/$t}
fuzzer=$root/build-fuzz/${t}_fuzz
[ -x "$fuzzer" ] || { echo "$fuzzer is missing (build-fuzz not built)" >&2; exit 1; }
max_len=4096
[ "$t" = volumes ] && max_len=16384  # a three-volume set with its lengths
mkdir -p "$work/corpus" "$work/artifacts"
log=$work/log.$(date +%H%M)
(
  ulimit -t "$cpu"
  exec nice -n 19 "$fuzzer" -timeout=30 -rss_limit_mb=2048 -max_len=$max_len -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" "$root/tests/fuzz/corpus/$t"
) >"$log" 2>&1
status=$?
last=$(grep -a '^#[0-9]' "$log" | tail -1)
echo "$t: status $status (137: the CPU time ran out) after ${last%%[!#0-9]*} executions, $(echo "$last" | grep -o 'cov: [0-9]*'); log $log"
ls "$work/artifacts" | sed 's/^/finding: /'
