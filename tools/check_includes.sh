#!/usr/bin/env bash
# Checks that the rooms of the source tree include one way only.
#
# Usage: tools/check_includes.sh [source-root [table-file]]
#
# A room is a top-level folder, or a subfolder of gateway/, platform/ or
# tools/.  The table below says which rooms each room may include besides
# itself; an #include "room/..." of any other room fails the check, and so
# does a table whose rooms include each other round a circle (tsort finds
# the loop), so no room can include one that includes it back.  Tests and
# benchmarks are not rooms: they may include anything.  Exit status: 0 when
# every include runs downward, 1 otherwise (each offending line is printed).
# A table file given as the second argument replaces the table below (for
# the check's own test).
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"

# room: the rooms it may include.
read -r -d '' ALLOWED <<'EOF' || true
formats:
handoff:
platform/dos:
platform/netware:
platform/bios:
protocol:
common: formats handoff platform/dos platform/netware
ui: formats common platform/dos platform/bios
config: formats common ui handoff platform/dos platform/netware platform/bios
service: formats protocol common
txe: formats protocol handoff
engine: formats txe protocol handoff
inet: formats txe protocol handoff
tools/mhs: formats handoff common
gateway/pass: formats common ui handoff platform/dos
gateway/mail: formats gateway/pass common handoff platform/dos
gateway/outbound: formats gateway/mail gateway/pass common handoff platform/dos
gateway/inbound: formats gateway/mail gateway/pass common handoff platform/dos
gateway/call: formats gateway/pass txe common ui handoff platform/dos platform/bios
gateway/startup: formats gateway/outbound gateway/call gateway/inbound gateway/mail gateway/pass common ui handoff platform/dos platform/netware platform/bios
admin: formats gateway/startup gateway/call gateway/mail gateway/pass txe common handoff platform/dos
EOF

# Includes that stand against the table for now, each with the reason it
# may: "file include".  None stands today.
read -r -d '' EXCEPTIONS <<'EOF' || true
EOF

[ -n "${2:-}" ] && ALLOWED="$(cat "$2")"

declare -A allowed
pairs=""
while read -r room rest; do
  [ -z "$room" ] && continue
  room="${room%:}"
  allowed["$room"]=" $room $rest "
  pairs+="$room $room"$'\n'
  for to in $rest; do pairs+="$to $room"$'\n'; done
done <<< "$ALLOWED"

status=0
if ! printf '%s' "$pairs" | tsort >/dev/null 2>"${TMPDIR:-/tmp}/check_includes.$$"; then
  echo "the table of rooms runs round a circle:"
  cat "${TMPDIR:-/tmp}/check_includes.$$"
  status=1
fi
rm -f "${TMPDIR:-/tmp}/check_includes.$$"

room_of() {
  case "$1" in
    gateway/*/*|platform/*/*|tools/*/*) echo "${1%%/*}/$(echo "$1" | cut -d/ -f2)" ;;
    */*) echo "${1%%/*}" ;;
    *) echo "" ;;
  esac
}

excepted() {
  local file="$1" target="$2" pattern inc
  while read -r pattern inc; do
    [ -z "$pattern" ] && continue
    # shellcheck disable=SC2053
    [[ "$file" == $pattern && "$target" == "$inc" ]] && return 0
  done <<< "$EXCEPTIONS"
  return 1
}

cd "$root"
while IFS= read -r -d '' file; do
  file="${file#./}"
  from="$(room_of "$file")"
  if [ -z "${allowed[$from]+x}" ]; then
    echo "$file: the room $from is not in the table"
    status=1
    continue
  fi
  while IFS= read -r line; do
    target="$(echo "$line" | sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/')"
    to="$(room_of "$target")"
    [ -z "$to" ] && continue                       # a file beside the includer
    [ -z "${allowed[$to]+x}" ] && [ ! -d "$(dirname "$target")" ] && continue
    case "${allowed[$from]}" in *" $to "*) continue ;; esac
    excepted "$file" "$target" && continue
    echo "$file: includes $target (room $to), which $from may not include"
    status=1
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find formats handoff platform protocol common ui config service txe engine inet tools gateway admin \
           \( -name '*.cpp' -o -name '*.h' \) -print0 2>/dev/null)
exit "$status"
