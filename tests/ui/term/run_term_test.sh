#!/bin/sh
# Runs one terminal test: node <script> [arguments].  The node module
# @xterm/headless is installed from package-lock.json (npm ci) into the build
# tree when it is missing or out of date; parallel tests share it under a lock.
# Exits 77 (the test is skipped) only when tmux or node is not installed.
set -e
command -v tmux >/dev/null 2>&1 || { echo "tmux is not installed: terminal test skipped"; exit 77; }
command -v node >/dev/null 2>&1 || { echo "node is not installed: terminal test skipped"; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
modules="${PNMCI_BUILD_DIR:-$here/../../../build}/ui-term-node"
mkdir -p "$modules"
(
  flock 9
  if [ ! -d "$modules/node_modules/@xterm/headless" ] || ! cmp -s "$here/package-lock.json" "$modules/package-lock.json"; then
    cp "$here/package.json" "$here/package-lock.json" "$modules/"
    (cd "$modules" && npm ci --no-audit --no-fund --loglevel=error)
  fi
) 9>"$modules/.lock"
NODE_PATH="$modules/node_modules" exec node "$@"
