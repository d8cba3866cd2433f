#!/bin/sh
# Runs one libFuzzer target for a bounded time, from its seeds, keeping what
# it finds in a corpus folder of the build:
#   fuzz_run.sh BINARY CORPUS-FOLDER SEED-FOLDER DEFAULT-SECONDS
# PNMCI_FUZZ_SECONDS, when set, overrides the time.  A crash leaves its input
# as crash-* beside the corpus folder; the exit status is the fuzzer's.
set -eu
binary=$1 corpus=$2 seeds=$3
seconds=${PNMCI_FUZZ_SECONDS:-$4}
mkdir -p "$corpus"
exec "$binary" -max_total_time="$seconds" -rss_limit_mb=1024 -timeout=20 -print_final_stats=1 \
  -artifact_prefix="$(dirname "$corpus")/" "$corpus" "$seeds"
