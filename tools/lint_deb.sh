#!/usr/bin/env bash
# tools/lint_deb.sh DEB: lintian over the Debian package; every error (E:)
# or warning (W:) fails it, and so do the hardening and strip findings that
# lintian reports only as information (no bind-now, no fortified routines,
# a .comment section left in).
# Exit status: 0 clean, 1 findings (printed), 77 lintian is not installed.
set -u
deb=${1:?usage: lint_deb.sh DEB}
command -v lintian >/dev/null || { echo "lint_deb: lintian is not installed (apt-get install lintian)" >&2; exit 77; }
[ -f "$deb" ] || { echo "lint_deb: no package $deb" >&2; exit 1; }
out=$(lintian --display-info "$deb" 2>&1)
rc=$?
findings=$(grep -E '^[EW]: |^I: [^ ]+ (hardening-no-bindnow|hardening-no-relro|hardening-no-fortify-functions|binary-has-unneeded-section) ' <<<"$out")
if [ -n "$findings" ]; then
  echo "lintian finds in ${deb##*/}:"
  echo "$findings"
  exit 1
fi
# lintian that could not run at all (a damaged package) says so and fails.
if [ $rc -ne 0 ] && ! grep -qE '^[EWIPNX]: ' <<<"$out"; then
  echo "lintian did not run: $out"
  exit 1
fi
echo "lintian: ${deb##*/} is clean"
