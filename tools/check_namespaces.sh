#!/usr/bin/env bash
# Checks that each room's headers declare their names inside the room's own
# namespace.
#
# Usage: tools/check_namespaces.sh [source-root [table-file]]
#
# A room is a top-level folder, or a subfolder of gateway/, platform/ or
# tools/ (as in check_includes.sh).  The table below gives each room its
# namespace.  In every header of a room, each line at the top level (outside
# all braces) that is not a comment, a preprocessor line or a closing brace
# must open the room's namespace (`namespace NAME {`, or a namespace nested
# in it: `namespace NAME::inner {`); anything else declared at the top level,
# or another namespace opened there, fails the check.  A C library's struct,
# named in lower case, may be declared ahead at the top level
# (`struct sqlite3;`, `typedef struct ssl_st SSL;`): it has no namespace.  Tests and benchmarks
# are not rooms.  Exit status: 0 when every header keeps to its namespace, 1
# otherwise (each offending line is printed).  A table file given as the
# second argument replaces the table below (for the check's own test).
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"

# room: its namespace.
read -r -d '' NAMESPACES <<'EOF' || true
formats: formats
handoff: handoff
platform/dos: dos
platform/netware: netware
platform/bios: bios
protocol: mci
common: common
ui: ui
config: config
service: service
txe: txe
engine: engine
inet: inet
tools/mhs: mhs
gateway/pass: gateway::pass
gateway/mail: gateway::mail
gateway/outbound: gateway::outbound
gateway/inbound: gateway::inbound
gateway/call: gateway::call
gateway/startup: gateway::startup
admin: ctl
EOF

# Headers that stand outside their room's namespace, each with the reason it
# may: "file".  The engine module's ABI is C: its entry points, and the
# request and return codes that go with them, carry no namespace.
read -r -d '' EXCEPTIONS <<'EOF' || true
txe/txe_abi.h
EOF

[ -n "${2:-}" ] && NAMESPACES="$(cat "$2")"

excepted() {
  local file="$1" entry
  while read -r entry; do
    [ -n "$entry" ] && [ "$file" = "$entry" ] && return 0
  done <<< "$EXCEPTIONS"
  return 1
}

# Prints "line: text" for each top-level line of a header that is neither
# inside the namespace nor a comment, a preprocessor line or a closing brace.
outside_lines() {
  awk -v ns="$2" '
    BEGIN {
      depth = 0; in_block = 0; continued = 0
      # A C library'"'"'s struct, named in lower case, declared ahead of its use.
      c_struct = "^(typedef[ \t]+)?struct[ \t]+[a-z_][a-z_0-9]*([ \t]+[A-Za-z_][A-Za-z_0-9]*)?[ \t]*;$"
    }
    {
      line = $0
      if (continued) { continued = (line ~ /\\$/); next }
      # Block comments, line comments, then string and character literals.
      out = ""
      while (line != "") {
        if (in_block) {
          end = index(line, "*/")
          if (end == 0) { line = ""; break }
          line = substr(line, end + 2); in_block = 0
          continue
        }
        start = index(line, "/*")
        if (start == 0) { out = out line; line = ""; break }
        out = out substr(line, 1, start - 1)
        line = substr(line, start + 2); in_block = 1
      }
      sub(/\/\/.*/, "", out)
      gsub(/"([^"\\]|\\.)*"/, "\"\"", out)
      gsub(/'\''([^'\''\\]|\\.)*'\''/, "0", out)
      text = out
      gsub(/^[ \t]+|[ \t]+$/, "", text)
      if (text ~ /^#/) { continued = (text ~ /\\$/); next }
      if (text == "") next
      if (depth == 0) {
        opener = "^namespace[ \t]+" ns "(::[A-Za-z_][A-Za-z_0-9]*)*[ \t]*[{]"
        if (text !~ opener && text !~ /^[}]/ && text !~ c_struct) print NR ": " $0
      }
      opens = gsub(/\{/, "{", text)
      closes = gsub(/\}/, "}", text)
      depth += opens - closes
      if (depth < 0) depth = 0
    }
  ' "$1"
}

status=0
cd "$root"
while read -r room ns; do
  [ -z "$room" ] && continue
  room="${room%:}"
  [ -d "$room" ] || continue
  while IFS= read -r -d '' file; do
    file="${file#./}"
    excepted "$file" && continue
    while IFS= read -r hit; do
      echo "$file:$hit (outside namespace $ns)"
      status=1
    done < <(outside_lines "$file" "$ns")
  done < <(find "$room" -name '*.h' -print0 | sort -z)
done <<< "$NAMESPACES"
exit "$status"
