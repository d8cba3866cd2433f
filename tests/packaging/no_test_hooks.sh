#!/usr/bin/env bash
# Nothing shipped carries a test hook: every program and engine module in
# BUILD/bin and BUILD/dist (what an installation and the package hold) is
# searched byte for byte for the names of the fault and kill settings and of
# the routines only tests call; any one found fails.  The hooked programs of
# BUILD/test-dist must show them, so the search is known to find them.
#   no_test_hooks.sh BUILD
set -u
build=$1
names='PNMCI_FAULT|PNMCI_KILL_AT_OP|ForTests|Inject[A-Za-z]*Fault|PlanFault'
failed=0
found_in() { grep -a -o -E "$names" "$1" | sort -u | tr '\n' ' '; }

for f in "$build"/dist/PNMCI.EXE "$build"/dist/PNMCI.OVR "$build"/dist/PNMCI.OVL \
         "$build"/bin/pnmci "$build"/bin/pnconfig "$build"/bin/pnmcictl "$build"/bin/mcimaild "$build"/bin/mhs; do
  [ -f "$f" ] || { echo "FAIL: $f is missing"; failed=1; }
done
checked=0
for f in "$build"/bin/* "$build"/dist/*; do
  [ -f "$f" ] || continue
  checked=$((checked + 1))
  hooks=$(found_in "$f")
  [ -z "$hooks" ] || { echo "FAIL: ${f#$build/} carries test hooks: $hooks"; failed=1; }
done
for f in "$build"/test-dist/PNMCI.EXE "$build"/test-dist/PNMCI.OVL; do
  [ -n "$(found_in "$f" 2>/dev/null)" ] || { echo "FAIL: the search finds no hook in ${f#$build/}"; failed=1; }
done
[ "$failed" = 0 ] && echo "no test hooks in the $checked files of bin/ and dist/"
exit "$failed"
