#!/usr/bin/env bash
# Runs every benchmark program of a build: tools/bench.sh [build-dir]
set -u
build=${1:-build}
status=0
for b in $( (find "$build/bench" -type f -name 'bench_*' -perm -u+x; \
             find "$build/bin" -maxdepth 1 -name 'bench_*' -perm -u+x) 2>/dev/null | sort -u); do
  echo "== $(basename "$b")"
  "$b" || status=1
done
exit $status
