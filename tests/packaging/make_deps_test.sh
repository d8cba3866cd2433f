#!/usr/bin/env bash
# What the Makefile's targets install, and a machine whose mail server is not
# Postfix, tested with stand-ins for dpkg-query, apt-get, debconf and sudo
# (nothing is installed):
#   make_deps_test.sh SOURCE
# On a machine where nothing is installed, `make deps` (what every build
# target runs) installs no mail server, `make deps-deb` adds lintian, and
# `make deps-test` / `make deps-mail` install Postfix and Dovecot with
# Postfix told to configure nothing.  With another mail server, deps-test
# installs neither and says so, deps-mail refuses, and the mail servers'
# helper of the tests skips (77) naming the other server.
# Exits 1 with what failed; 77 when make is missing.
set -u
source=$1
scratch=$(mktemp -d)
trap 'bash "$source/tests/inet/mail_servers.sh" stop "$scratch/servers" >/dev/null 2>&1; rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
command -v make >/dev/null || { echo "SKIP: no make"; exit 77; }

stubs=$scratch/stubs
mkdir -p "$stubs"
# dpkg-query: no package is installed; the query of tools/other_mta.sh
# answers with $STUB_MTA (a line of installed packages) when it is set.
cat >"$stubs/dpkg-query" <<'EOF'
#!/bin/sh
case "$*" in
  *db:Status-Abbrev*) [ -n "${STUB_MTA:-}" ] && printf '%s\n' "$STUB_MTA"; exit 0 ;;
esac
exit 1
EOF
for cmd in apt-get debconf-set-selections; do
  printf '#!/bin/sh\n{ echo "%s $*"; [ "%s" = debconf-set-selections ] && cat; } >>"%s"\nexit 0\n' \
    "$cmd" "$cmd" "$scratch/calls" >"$stubs/$cmd"
done
printf '#!/bin/sh\nexec "$@"\n' >"$stubs/sudo"
chmod +x "$stubs"/*

# run TARGET: the installs `make TARGET` asks for, in $scratch/calls.
run() {
  rm -f "$scratch/calls"
  PATH=$stubs:$PATH make -s -C "$source" "$1" >"$scratch/out" 2>&1
  status=$?
  touch "$scratch/calls"
}
installs() { grep '^apt-get install' "$scratch/calls" | tr ' ' '\n' | grep -qx "$1"; }

unset STUB_MTA
run deps
[ $status -eq 0 ] || { cat "$scratch/out"; fail "make deps failed"; }
installs cmake || fail "make deps installs no cmake: $(cat "$scratch/calls")"
installs libgmime-3.0-dev || fail "make deps installs no GMime"
for p in postfix dovecot-imapd lintian tmux; do
  installs $p && fail "make deps (every build target) installs $p"
done
grep -q debconf "$scratch/calls" && fail "make deps preselects Postfix's configuration"

run deps-deb
installs lintian || fail "make deps-deb installs no lintian"
installs postfix && fail "make deps-deb installs postfix"

for target in deps-test deps-mail; do
  run $target
  [ $status -eq 0 ] || { cat "$scratch/out"; fail "make $target failed"; }
  installs postfix && installs dovecot-imapd || fail "make $target installs no mail servers: $(cat "$scratch/calls")"
  grep -q 'postfix/main_mailer_type select No configuration' "$scratch/calls" ||
    fail "make $target does not tell Postfix to configure nothing"
done

export STUB_MTA='ii |exim4-daemon-light|exim4-localscanapi-6.0, mail-transport-agent'
[ "$(PATH=$stubs:$PATH bash "$source/tools/other_mta.sh")" = exim4-daemon-light ] ||
  fail "other_mta.sh does not name exim4-daemon-light"
run deps-test
[ $status -eq 0 ] || { cat "$scratch/out"; fail "make deps-test failed beside another mail server"; }
for p in postfix dovecot-imapd; do installs $p && fail "make deps-test installs $p over exim"; done
installs tmux || fail "make deps-test installs no tmux beside another mail server"
grep -q 'exim4-daemon-light' "$scratch/out" || fail "make deps-test does not say why: $(cat "$scratch/out")"
run deps-mail
[ $status -ne 0 ] || fail "make deps-mail succeeded beside another mail server"
installs postfix && fail "make deps-mail installs postfix over exim"
grep -q 'exim4-daemon-light' "$scratch/out" || fail "make deps-mail does not say why: $(cat "$scratch/out")"
PATH=$stubs:$PATH bash "$source/tests/inet/mail_servers.sh" start "$scratch/servers" >"$scratch/out" 2>&1
status=$?
[ $status -eq 77 ] || fail "mail_servers.sh start beside exim: status $status, not a skip: $(cat "$scratch/out")"
grep -q 'exim4-daemon-light' "$scratch/out" || fail "the skip does not name the other server: $(cat "$scratch/out")"

# Postfix itself is no other mail server.
export STUB_MTA='ii |postfix|mail-transport-agent'
PATH=$stubs:$PATH bash "$source/tools/other_mta.sh" >/dev/null && fail "other_mta.sh counts Postfix"
echo "ok: make deps"
