#!/usr/bin/env bash
# The round trip of the gateway over Internet mail, with the programs of a
# build and two real mail servers started for the demo: a Postfix (mail
# submission with STARTTLS and SASL) and a Dovecot (IMAP over TLS), both on
# free loopback ports in a temporary folder, with a certificate authority
# made on the spot (tests/inet/mail_servers.sh).  Two MHS trees, each with a
# gateway whose TXE.COM is the Internet engine PNINET.OVR: a letter with two
# attachments goes from JSMITH at HQ through Postfix into the mailbox of the
# second gateway, and from there through Dovecot to BOB at EAST.
#
#   tools/demo_internet.sh BUILD-DIR    (make demo-internet runs it)
#
# Needs root (the mail servers switch to their own users) and the packages
# postfix, dovecot-imapd and openssl.  Exits 0 when every step did what it
# should, 1 at the first step that did not.  The servers are stopped and the
# folder removed on every exit (PNMCI_DEMO_KEEP=1 keeps the folder).
set -u -o pipefail

if [ $# -ne 1 ]; then
  echo "Usage: $0 BUILD-DIR" >&2
  exit 2
fi
BUILD=$(cd "$1" 2>/dev/null && pwd) || { echo "demo: no build directory $1" >&2; exit 1; }
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
SERVERS_SH=$SOURCE/tests/inet/mail_servers.sh
MHS=$BUILD/bin/mhs
PNMCI=$BUILD/bin/pnmci
PNCONFIG=$BUILD/bin/pnconfig
for f in "$MHS" "$PNMCI" "$PNCONFIG" "$BUILD/dist/PNINET.OVR"; do
  [ -e "$f" ] || { echo "demo: $f is missing; build first (make build)" >&2; exit 1; }
done
unset MV MAIL COLOR PNMCI_DRIVES PNMCI_NETWORK PNMCI_NETWARE_SERVER PNMCI_MCI_ADDRESS

DEMO=$(mktemp -d "${TMPDIR:-/tmp}/pninet-demo-XXXXXX") || exit 1
cleanup() {
  bash "$SERVERS_SH" stop "$DEMO/servers" >/dev/null 2>&1
  if [ "${PNMCI_DEMO_KEEP:-}" = 1 ]; then echo "The demo's folder is kept: $DEMO"; else rm -rf "$DEMO"; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
export PNMCI_DRIVES="C=/;F=$DEMO"

step=0
heading() { step=$((step + 1)); printf '\n==== %d. %s\n' "$step" "$*"; }
note() { printf '     %s\n' "$*"; }
fail() { printf '\ndemo: step %d failed: %s\n' "$step" "$*" >&2; exit 1; }
run() {  # run STATUS COMMAND...: shows the output, fails unless the status
  local want=$1 out status
  shift
  out=$("$@" 2>&1 </dev/null); status=$?
  [ -n "$out" ] && printf '%s\n' "$out" | sed 's/^/     | /'
  [ "$status" = "$want" ] || fail "$(basename "$1") exited with $status, not $want"
}

HQ=$DEMO/HQ; EAST=$DEMO/EAST
GA=$HQ/MHS/MAIL/GATES/INETA; GB=$EAST/MHS/MAIL/GATES/INETB
PW_A=GWA-SECRET-61; PW_B=GWB-SECRET-72   # the Configuration program keeps passwords in capitals

heading "A Postfix and a Dovecot of the demo's own, on loopback"
bash "$SERVERS_SH" start "$DEMO/servers" || fail "the mail servers did not start"
. "$DEMO/servers.env" 2>/dev/null || . "$DEMO/servers/servers.env"
printf '%s\n' "$PW_A" | bash "$SERVERS_SH" user "$DEMO/servers" gwa || fail "no account gwa"
printf '%s\n' "$PW_B" | bash "$SERVERS_SH" user "$DEMO/servers" gwb || fail "no account gwb"
note "submission (STARTTLS) 127.0.0.1:$SMTP_PORT, IMAP over TLS 127.0.0.1:$IMAPS_PORT"
note "mail domains: gwa.test (mailbox gwa), gwb.test (mailbox gwb); trust: $TRUST_FILE"
export PNMCI_TRUST_FILE=$TRUST_FILE

heading "Two MHS trees with a gateway each; the Internet engine takes TXE.COM's place"
run 0 "$MHS" init "$HQ" --host HQ
run 0 "$MHS" init "$EAST" --host EAST
printf 'INETA\n' | MV="$HQ" "$PNMCI" >/dev/null 2>&1 || fail "installing INETA"
printf 'INETB\n' | MV="$EAST" "$PNMCI" >/dev/null 2>&1 || fail "installing INETB"
cp "$BUILD/dist/PNINET.OVR" "$GA/PUBLIC/TXE.COM" && cp "$BUILD/dist/PNINET.OVR" "$GB/PUBLIC/TXE.COM" ||
  fail "copying PNINET.OVR"
note "cp build/dist/PNINET.OVR <gateway>/PUBLIC/TXE.COM"

heading "Their accounts and the connection strings (F5 on the configuration form)"
configure() {  # tree login password domain
  printf '%s\n' "$3" | MV="$1" "$PNCONFIG" --set modem-port=COM1 --set baud-rate=9600 \
    --set number=127.0.0.1 --set login-name="$2" --set poll=60 --password-stdin ||
    fail "configuring $2"
  run 0 env MV="$1" "$PNCONFIG" --set \
    "connection-string=smtp=127.0.0.1:$SMTP_PORT imap=127.0.0.1:$IMAPS_PORT domain=$4"
}
configure "$HQ" GWA "$PW_A" gwa.test
configure "$EAST" GWB "$PW_B" gwb.test
run 0 env MV="$HQ" "$PNCONFIG" --add-nickname BOB --full-name "Bob at East" \
  --mci-address "EMS: INTERNET; MBX: BOB%EAST@gwb.test"
run 0 env MV="$HQ" "$PNCONFIG" --show

heading "JSMITH at HQ writes to BOB (BOB%EAST@gwb.test) with two attachments"
head -c 20000 /dev/urandom >"$DEMO/report.bin"
printf 'Name\tAmount\r\nCologne\t12\r\n' >"$DEMO/table.txt"
printf 'Dear Bob,\r\n\r\nthe figures are attached.\r\n\r\nJohn\r\n' |
  "$MHS" submit "$GA" --from 'JSMITH @ HQ' --to 'BOB @ INETA' --subject 'Figures' --id A1B2 \
    --attach "$DEMO/report.bin=REPORT.BIN" --attach "$DEMO/table.txt=TABLE.TXT" >/dev/null ||
  fail "submitting"
pass() {
  echo "     \$ mhs pass $(basename "$1")"
  "$MHS" pass "$1" </dev/null >"$DEMO/pass.out" 2>&1 || { sed 's/^/     ! /' "$DEMO/pass.out"; fail "the pass failed"; }
  tr -d '\r' <"$1/PUBLIC/RUVOVUD.LOG" | tail -n 14 | sed 's/^/     | /'
}
pass "$GA"
grep -q "Message has been sent" "$GA/PUBLIC/RUVOVUD.LOG" || fail "not sent"

heading "Postfix delivers it into the mailbox of INETB"
for _ in $(seq 150); do
  [ -n "$(ls "$MAIL_DIR/gwb/Maildir/new" 2>/dev/null)" ] && break
  sleep 0.1
done
[ -n "$(ls "$MAIL_DIR/gwb/Maildir/new" 2>/dev/null)" ] || fail "nothing arrived in the mailbox gwb"
note "the message as it stands in the mailbox (head):"
head -n 18 "$MAIL_DIR"/gwb/Maildir/new/* | sed 's/^/     | /'

heading "A pass of INETB fetches it through Dovecot and hands it to MHS"
pass "$GB"
name=$("$MHS" list "$GB" | awk '$1 == "IN" { print $2 }' | head -n 1)
[ -n "$name" ] || fail "no message in EAST's IN"
"$MHS" show "$GB" "IN/$name" | tr -d '\r' | sed 's/^/     | /'
for p in $("$MHS" list "$GB" | awk '$1 == "IPARCEL" { print $2 }'); do
  if cmp -s "$GB/IPARCEL/$p" "$DEMO/report.bin"; then note "IPARCEL\\$p is REPORT.BIN, byte for byte"; fi
  if cmp -s "$GB/IPARCEL/$p" "$DEMO/table.txt"; then note "IPARCEL\\$p is TABLE.TXT, byte for byte"; fi
done
[ "$(ls "$GB/IPARCEL" | grep -vc MAIL.FLG)" = 2 ] || fail "the two attachments did not arrive"
note "the engine's call log of INETB:"
tr -d '\r' <"$GB/PUBLIC/MCI.LOG" | sed 's/^/     | /'
printf '\nThe round trip through Postfix and Dovecot worked.\n'
