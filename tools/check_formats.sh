#!/usr/bin/env bash
# Checks that the files passed between stages are read only through their
# codecs in formats/.
#
# Usage: tools/check_formats.sh [source-root]
#
# A source outside formats/ (tests and benchmarks aside) fails when it splits
# text into lines by hand (find_first_of("\r\n"), find('\n'), getline, the
# DOS layer's ReadLine) and also names what one of those files holds: an
# envelope's element (EMS:, MBX:), the spool header's service id
# (Source-Msg-Id), or the delivered record MCI.RCV.  Such a file is to read
# its lines with formats::LineReader or formats::LineCursor and its records
# with the codec.  The codecs themselves include standard C++ headers only.
# Exit status: 0 when none does, 1 otherwise (each file is printed with its
# lines that split).
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"

split_re='find_first_of\("\\r\\n"|find_first_of\("\\n\\r"|\.find\(.\\n.|\.find\("\\r?\\n"|getline\(|(^|[^.>A-Za-z_])ReadLine\('
names_re='"[[:space:]]*(EMS|MBX)[[:space:]]*:|Source-Msg-Id|MCI\.RCV'

status=0
# The codecs themselves use the standard library only: a C++ header without
# a ".h" (<string>, <cstdio>), never a system or library header.
while IFS= read -r line; do
  echo "formats/${line}: the formats room uses the standard library only"
  status=1
done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<[^>]*\.h>' formats/*.cpp formats/*.h 2>/dev/null |
           sed 's|^formats/||' || true)
while IFS= read -r -d '' file; do
  file="${file#./}"
  # Comments say what a file holds without reading it.
  code="$(grep -v '^[[:space:]]*//' "$file" || true)"
  grep -qE "$names_re" <<< "$code" || continue
  grep -qE "$split_re" <<< "$code" || continue
  echo "$file: reads lines by hand where a file of the formats room is read:"
  grep -nE "$split_re" "$file" | grep -v '^[0-9]*:[[:space:]]*//' | sed 's/^/  /'
  status=1
done < <(find handoff platform protocol common ui config service txe engine inet tools gateway admin \
           \( -name '*.cpp' -o -name '*.h' \) -print0 2>/dev/null)
exit "$status"
