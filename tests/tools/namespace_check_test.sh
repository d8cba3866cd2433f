#!/usr/bin/env bash
# The namespace check refuses a room header that declares at the top level or
# opens another room's namespace there, and passes headers that keep to their
# room's namespace (nested namespaces, comments, preprocessor lines and a C
# library's struct declared ahead included).
set -euo pipefail
check="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/gateway/pass" "$work/common"
printf 'common: common\ngateway/pass: gateway::pass\n' > "$work/table"
cat > "$work/common/text.h" <<'H'
// common/text: a header that keeps to its namespace.
/* A block comment
   over two lines: int NotADeclaration(); */
#pragma once
#include <string>
#define LONG_MACRO(x) \
  (x)
struct sqlite3;
typedef struct ssl_st SSL;

namespace common {
int Width(const std::string& text);  // "}" in a comment { and a string:
inline const char* Brace() { return "}{"; }
namespace cli {
struct Caller {
  char c = '{';
};
}  // namespace cli
}  // namespace common
H
cat > "$work/gateway/pass/log.h" <<'H'
#pragma once
namespace gateway::pass {
void LogLine(const char* text);
}  // namespace gateway::pass
H
bash "$check" "$work" "$work/table" || { echo "headers inside their namespaces were refused"; exit 1; }

printf 'void Stray();\n' >> "$work/gateway/pass/log.h"
if out="$(bash "$check" "$work" "$work/table")"; then echo "a top-level declaration passed"; exit 1; fi
grep -q 'gateway/pass/log.h:5: void Stray();' <<< "$out" || { echo "$out"; exit 1; }

printf '#pragma once\nnamespace common {\nstruct Shared;\n}\n' > "$work/gateway/pass/log.h"
if out="$(bash "$check" "$work" "$work/table")"; then echo "another room's namespace passed"; exit 1; fi
grep -q 'gateway/pass/log.h:2: namespace common {' <<< "$out" || { echo "$out"; exit 1; }

printf '#pragma once\nclass Queue;\nnamespace gateway::pass {\n}\n' > "$work/gateway/pass/log.h"
if out="$(bash "$check" "$work" "$work/table")"; then echo "a project type declared ahead at the top level passed"; exit 1; fi
grep -q 'gateway/pass/log.h:2: class Queue;' <<< "$out" || { echo "$out"; exit 1; }
echo "namespace check: ok"
