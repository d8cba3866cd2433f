#!/usr/bin/env bash
# The include check refuses an include that runs upward and a table of rooms
# that runs round a circle, and passes a tree that includes downward only.
set -euo pipefail
check="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/gateway/pass" "$work/gateway/outbound" "$work/common"
printf '#include "common/text.h"\n' > "$work/gateway/pass/a.cpp"
printf '#include "gateway/pass/a.h"\n#include "local.h"\n' > "$work/gateway/outbound/b.cpp"
: > "$work/common/text.h"
bash "$check" "$work" || { echo "a downward tree was refused"; exit 1; }

printf '#include "gateway/outbound/b.h"\n' >> "$work/gateway/pass/a.cpp"
if out="$(bash "$check" "$work")"; then echo "an upward include passed"; exit 1; fi
grep -q 'gateway/pass/a.cpp: includes gateway/outbound/b.h' <<< "$out" || { echo "$out"; exit 1; }

printf 'common:\ngateway/pass: common gateway/outbound\ngateway/outbound: gateway/pass common\n' > "$work/table"
if out="$(bash "$check" "$work" "$work/table")"; then echo "a circle passed"; exit 1; fi
grep -q 'circle' <<< "$out" || { echo "$out"; exit 1; }
echo "include check: ok"
