#!/usr/bin/env bash
# The formats and recovery checks refuse a tree that reads a spool header by
# hand or decides what a crash left on its own, and pass the real tree.
set -euo pipefail
tools="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/gateway/inbound"
cat > "$work/gateway/inbound/a.cpp" <<'CPP'
#include <string>
std::string Id(const std::string& t) {
  size_t end = t.find_first_of("\r\n");
  return t.rfind("Source-Msg-Id:", 0) == 0 ? t.substr(14, end - 14) : "";
}
CPP
if out="$(bash "$tools/check_formats.sh" "$work")"; then echo "a hand-made header reader passed"; exit 1; fi
grep -q 'gateway/inbound/a.cpp' <<< "$out" || { echo "$out"; exit 1; }
cat > "$work/gateway/inbound/b.cpp" <<'CPP'
void RecoverJournals() {
}
CPP
if out="$(bash "$tools/check_recovery.sh" "$work")"; then echo "a recovery without the table passed"; exit 1; fi
grep -q 'gateway/inbound/b.cpp' <<< "$out" || { echo "$out"; exit 1; }
echo "formats checks: ok"
