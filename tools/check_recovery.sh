#!/usr/bin/env bash
# Checks that what a crash left is decided by the one recovery table
# (formats/recovery.h).
#
# Usage: tools/check_recovery.sh [source-root]
#
# A source outside formats/ (tests and benchmarks aside) that defines a
# routine named Recover..., Sweep... or Reconcile... must ask the table
# (formats::ClassifyOutbound or formats::ClassifyInbound).  The exceptions
# below look at files that are no state of a message, each with its reason.
# Exit status: 0 when every such source asks the table, 1 otherwise.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"

# "file: reason"
read -r -d '' EXCEPTIONS <<'EOF2' || true
handoff/handoff.cpp: the handoff's own temporary files, before any stage owns them
gateway/mail/mhs_files.cpp: files staged for MHS that no journal names yet, no message's state
EOF2

status=0
while IFS= read -r -d '' file; do
  file="${file#./}"
  grep -qE '^[A-Za-z].*\b(Recover|Sweep|Reconcile)[A-Za-z]*\([^;]*$|^[A-Za-z].*\b(Recover|Sweep|Reconcile)[A-Za-z]*\([^;]*\)[[:space:]]*(const[[:space:]]*)?\{' "$file" || continue
  grep -q 'formats::Classify' "$file" && continue
  grep -q "^$file:" <<< "$EXCEPTIONS" && continue
  echo "$file: decides what a crash left without the recovery table (formats/recovery.h):"
  grep -nE '^[A-Za-z].*\b(Recover|Sweep|Reconcile)[A-Za-z]*\(' "$file" | sed 's/^/  /'
  status=1
done < <(find handoff platform protocol common ui config service txe engine inet tools gateway admin \
           -name '*.cpp' -print0 2>/dev/null)
exit "$status"
