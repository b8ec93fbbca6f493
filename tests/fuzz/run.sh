#!/bin/bash
# run.sh FUZZER SEEDS WORK SECONDS: replays the saved corpus SEEDS, then
# fuzzes for SECONDS. New inputs go to WORK/corpus (never into the source
# tree); a crash leaves its input in WORK/artifacts/ and fails the test. To
# keep a finding as a regression input, copy it into SEEDS.
set -uo pipefail
fuzzer=${1:?usage: run.sh FUZZER SEEDS WORK SECONDS}
seeds=${2:?} work=${3:?} seconds=${4:?}
if [ ! -x "$fuzzer" ]; then
  echo "FAIL: $fuzzer is missing (build-fuzz not built)"
  exit 1
fi
mkdir -p "$work/corpus" "$work/artifacts"
# ZOV_FUZZ_MAX_LEN: a longer input limit for a target whose seeds need it.
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="${ZOV_FUZZ_MAX_LEN:-4096}" \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds"
