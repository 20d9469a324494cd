#!/usr/bin/env bash
# run-fuzzer.sh FUZZER CORPUS_DIR SECONDS [SEED_DIR]: a bounded libFuzzer run for CTest.
set -euo pipefail
fuzzer=$1 corpus=$2 seconds=$3 seeds=${4:-}
mkdir -p "$corpus"
args=("$corpus")
[ -n "$seeds" ] && args+=("$seeds")
cd "$corpus/.."
exec "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "${args[@]}"
