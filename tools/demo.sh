#!/usr/bin/env bash
# The round trip of the gateway, run with the programs of a build in a
# temporary folder: two MHS trees with a gateway each, one MCI Mail service
# stand-in, a letter with an attachment out through a nickname, the reply
# back through the nickname the other side recorded, a look-up, and a letter
# to a mailbox that does not exist.  Prints each step, the activity log of
# every pass and the messages delivered to MHS.
#
#   tools/demo.sh BUILD-DIR        (make demo runs it with the build/ folder)
#
# The engine and the service talk over TLS: the demo makes a certificate
# authority and the service's certificate with the openssl command at the
# start (no key is kept anywhere), serves with --cert and --key, and hands
# the engine the authority as its trust file (PNMCI_TRUST_FILE).
#
# Needs no terminal.  Exits 0 when every step did what it should, 1 at the
# first step that did not.  The service is stopped and the folder removed on
# every exit (PNMCI_DEMO_KEEP=1 keeps the folder and says where it is).
set -u -o pipefail

if [ $# -ne 1 ]; then
  echo "Usage: $0 BUILD-DIR" >&2
  exit 2
fi
BUILD=$(cd "$1" 2>/dev/null && pwd) || { echo "demo: no build directory $1" >&2; exit 1; }
MHS=$BUILD/bin/mhs
MCIMAILD=$BUILD/bin/mcimaild
PNMCI=$BUILD/bin/pnmci
PNCONFIG=$BUILD/bin/pnconfig
for f in "$MHS" "$MCIMAILD" "$PNMCI" "$PNCONFIG" "$BUILD/dist/PNMCI.OVR" "$BUILD/dist/PNMCI.HLP"; do
  [ -e "$f" ] || { echo "demo: $f is missing; build first (make build)" >&2; exit 1; }
done
command -v openssl >/dev/null || { echo "demo: the openssl command is missing (Debian package openssl)" >&2; exit 1; }

# The gateways' settings come from this demo only.
unset MV MAIL COLOR PNMCI_DRIVES PNMCI_NETWORK PNMCI_NETWARE_SERVER PNMCI_MCI_ADDRESS PNMCI_TRUST_FILE

DEMO=$(mktemp -d "${TMPDIR:-/tmp}/pnmci-demo-XXXXXX") || exit 1
SERVICE_PID=
cleanup() {
  if [ -n "$SERVICE_PID" ]; then
    kill "$SERVICE_PID" 2>/dev/null
    wait "$SERVICE_PID" 2>/dev/null
  fi
  if [ "${PNMCI_DEMO_KEEP:-}" = 1 ]; then
    echo "The demo's folder is kept: $DEMO"
  else
    rm -rf "$DEMO"
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# MHS lies on drive F: (the demo's folder), as it does on a NetWare network;
# the gateways' DOS paths are then as short as there (F:\HQ\MHS\MAIL\...).
export PNMCI_DRIVES="C=/;F=$DEMO"

HQ=$DEMO/HQ                    # MV of the first tree: host HQ, gateway MCIA
EAST=$DEMO/EAST                # MV of the second tree: host EAST, gateway MCIB
GA=$HQ/MHS/MAIL/GATES/MCIA
GB=$EAST/MHS/MAIL/GATES/MCIB
DATA=$DEMO/mci.db
PW_A=Hq-Secret-41
PW_B=East-Secret-52

step=0
heading() {
  step=$((step + 1))
  printf '\n==== %d. %s\n' "$step" "$*"
}
note() { printf '     %s\n' "$*"; }
fail() {
  printf '\ndemo: step %d failed: %s\n' "$step" "$*" >&2
  exit 1
}
# feed TEXT STATUS COMMAND...: runs the command with TEXT on its input (the
# escapes \r and \n of printf %b are understood), shows what it printed
# (indented), fails the step unless it exits with STATUS.  expect is the same
# with nothing on the input.
feed() {
  local text=$1 want=$2 out status
  shift 2
  out=$(printf '%b' "$text" | "$@" 2>&1)
  status=$?
  [ -n "$out" ] && printf '%s\n' "$out" | sed 's/^/     | /'
  if [ "$status" != "$want" ]; then
    local program
    for program in "$@"; do  # the program, behind env and its settings
      case $program in env | *=*) ;; *) break ;; esac
    done
    fail "$(basename "$program") exited with $status, not $want"
  fi
}
expect() { feed "" "$@"; }
# The activity log lines a pass added (RUVOVUD.LOG in the gateway's PUBLIC).
LOG_SEEN_A=0
LOG_SEEN_B=0
pass() {
  local gateway=$1 want=$2 log seen status
  log=$gateway/PUBLIC/RUVOVUD.LOG
  if [ "$gateway" = "$GA" ]; then seen=$LOG_SEEN_A; else seen=$LOG_SEEN_B; fi
  echo "     \$ mhs pass $(basename "$gateway")"
  "$MHS" pass "$gateway" </dev/null >"$DEMO/pass.out" 2>&1
  status=$?
  echo "     activity log PUBLIC\\RUVOVUD.LOG of $(basename "$gateway"), this pass:"
  tail -c +"$((seen + 1))" "$log" 2>/dev/null | tr -d '\r' | sed 's/^/     | /'
  seen=$(stat -c %s "$log" 2>/dev/null || echo 0)
  if [ "$gateway" = "$GA" ]; then LOG_SEEN_A=$seen; else LOG_SEEN_B=$seen; fi
  echo "     exit status $status"
  [ "$status" = "$want" ] || { sed 's/^/     ! /' "$DEMO/pass.out"; fail "the pass exited with $status, not $want"; }
}
# The names of the messages in a gateway's IN, as `mhs list` shows them.
in_messages() { "$MHS" list "$1" | awk '$1 == "IN" { print $2 }'; }
show_in() {
  local name
  for name in $(in_messages "$1"); do
    echo "     --- IN\\$name"
    "$MHS" show "$1" "IN/$name" | tr -d '\r' | sed 's/^/     | /'
  done
}
count_in() { in_messages "$1" | wc -l; }

heading "Two MHS trees: host HQ in $HQ, host EAST in $EAST"
expect 0 "$MHS" init "$HQ" --host HQ
expect 0 "$MHS" init "$EAST" --host EAST

heading "Installing a gateway in each tree: PNMCI.EXE without arguments, the host name on its input"
note "Without a terminal the installation's Configuration program does not open its screens;"
note "the gateways are configured through its options in step 4."
feed 'MCIA\n' 0 env MV="$HQ" "$PNMCI"
feed 'MCIB\n' 0 env MV="$EAST" "$PNMCI"

heading "The MCI Mail service: gateway accounts GWA and GWB, and Jane Doe's mailbox JDOE"
feed "$PW_A\n" 0 "$MCIMAILD" add-account --data "$DATA" --name GWA --rems GWA \
  --full-name "Headquarters" --password-stdin
feed "$PW_B\n" 0 "$MCIMAILD" add-account --data "$DATA" --name GWB --rems GWB \
  --full-name "East office" --password-stdin
feed 'jane-pw\n' 0 "$MCIMAILD" add-account --data "$DATA" --name JDOE \
  --full-name "Jane Doe" --password-stdin
note "A certificate authority for the demo, and the service's certificate for 127.0.0.1:"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
  -keyout "$DEMO/ca.key" -out "$DEMO/ca.pem" -subj "/CN=Demo CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
  >"$DEMO/openssl.log" 2>&1 || fail "openssl: $(cat "$DEMO/openssl.log")"
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$DEMO/service.key" \
  -out "$DEMO/service.csr" -subj "/CN=localhost" >>"$DEMO/openssl.log" 2>&1 &&
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >"$DEMO/service.ext" &&
  openssl x509 -req -in "$DEMO/service.csr" -CA "$DEMO/ca.pem" -CAkey "$DEMO/ca.key" \
    -CAcreateserial -days 1 -extfile "$DEMO/service.ext" -out "$DEMO/service.pem" \
    >>"$DEMO/openssl.log" 2>&1 || fail "openssl: $(cat "$DEMO/openssl.log")"
export PNMCI_TRUST_FILE=$DEMO/ca.pem
"$MCIMAILD" serve --data "$DATA" --port 0 --port-file "$DEMO/port" \
  --cert "$DEMO/service.pem" --key "$DEMO/service.key" >"$DEMO/service.log" 2>&1 &
SERVICE_PID=$!
for _ in $(seq 100); do
  [ -s "$DEMO/port" ] && break
  kill -0 "$SERVICE_PID" 2>/dev/null || fail "the service did not start: $(cat "$DEMO/service.log")"
  sleep 0.1
done
[ -s "$DEMO/port" ] || fail "the service did not start listening"
ADDRESS=127.0.0.1:$(cat "$DEMO/port")
note "The service answers calls at $ADDRESS, over TLS only; the engines trust the demo's CA."
expect 0 "$MCIMAILD" list-accounts --data "$DATA"

heading "Configuring each gateway with its own account (the Configuration program's options)"
configure() {
  local mv=$1 account=$2 password=$3
  shift 3
  feed "$password\n" 0 env MV="$mv" "$PNCONFIG" --set modem-port=COM1 \
    --set baud-rate=9600 --set number="$ADDRESS" --set login-name="$account" --set poll=60 \
    --password-stdin
  local sender
  for sender in "$@"; do expect 0 env MV="$mv" "$PNCONFIG" --add-sender "$sender"; done
  expect 0 env MV="$mv" "$PNCONFIG" --show
}
configure "$HQ" GWA "$PW_A" "JSMITH @ HQ" "ALICE @ HQ"
configure "$EAST" GWB "$PW_B" "BOB @ EAST"
note "MCIA's nickname BOB stands for BOB @ EAST behind the gateway account GWB:"
expect 0 env MV="$HQ" "$PNCONFIG" --add-nickname BOB --full-name "Bob at East" \
  --mci-address "EMS: GWB; MBX: BOB @ EAST"
expect 0 env MV="$HQ" "$PNCONFIG" --list-nicknames

heading "HQ: JSMITH writes to BOB @ MCIA with an attachment, ALICE asks FIND for \"Jane Doe\""
note "Each pass below is started as MHS starts it: PNMCI.EXE MHS <gateway directory> PASS."
printf 'Quarterly figures, first draft.\r\n' >"$DEMO/REPORT.TXT"
feed 'Dear Bob,\r\n\r\nthe report is attached.\r\nJohn\r\n' 0 "$MHS" submit "$GA" \
  --from "JSMITH @ HQ (John Smith)" --to "BOB @ MCIA" --subject "Quarterly report" \
  --attach "$DEMO/REPORT.TXT"
expect 0 "$MHS" submit "$GA" --from "ALICE @ HQ" --to "FIND @ MCIA" --subject "Jane Doe" </dev/null
expect 0 "$MHS" list "$GA"
note "An envelope waits, so MCIA calls: it sends the letter and passes the look-up."
pass "$GA" 0
[ "$(count_in "$GA")" = 1 ] || fail "the look-up answer is not in HQ's IN"
note "The engine's call log says how it logged in:"
grep -h "Logged in" "$GA"/PUBLIC/MCI.LOG | tr -d '\r' | sed 's/^/     | /'
grep -q "over TLS" "$GA"/PUBLIC/MCI.LOG || fail "the call did not run over TLS"

heading "EAST: MCIB's first pass calls and receives the letter"
pass "$GB" 0
expect 0 "$MHS" list "$GB"
[ "$(count_in "$GB")" = 1 ] || fail "the letter is not in EAST's IN"
show_in "$GB"
note "The sender is now a nickname in MCIB's address book:"
expect 0 "$MHS" table "$EAST/MHS/MAIL" MCIB
NICK=$("$MHS" table "$EAST/MHS/MAIL" MCIB | awk '$2 == "user" { print $3; exit }')
[ -n "$NICK" ] || fail "no nickname was recorded at MCIB"

heading "EAST: BOB replies to $NICK @ MCIB"
feed 'Thanks John, got it.\r\n' 0 "$MHS" submit "$GB" --from "BOB @ EAST (Bob Jones)" \
  --to "$NICK @ MCIB" --subject "Re: Quarterly report"
pass "$GB" 0

heading "HQ: JSMITH writes to Jane Doe's mailbox; MCIA's pass brings BOB's reply home"
feed 'See you Monday.\r\n' 0 "$MHS" submit "$GA" --from "JSMITH @ HQ (John Smith)" \
  --to "JDOE @ MCIA" --subject "Monday"
pass "$GA" 0
[ "$(count_in "$GA")" = 2 ] || fail "the reply is not in HQ's IN"

heading "HQ: JSMITH writes to NOBODY @ MCIA, a mailbox MCI Mail does not know"
feed 'Hello?\r\n' 0 "$MHS" submit "$GA" --from "JSMITH @ HQ (John Smith)" \
  --to "NOBODY @ MCIA" --subject "Anyone there" --id JS-0003
note "The service refuses the envelope; the pass tells JSMITH and exits 50 (OUT\\FAILED)."
pass "$GA" 50
[ "$(count_in "$GA")" = 3 ] || fail "the notification is not in HQ's IN"

heading "What MHS was handed at HQ (gateway MCIA)"
expect 0 "$MHS" list "$GA"
show_in "$GA"

heading "What MHS was handed at EAST (gateway MCIB)"
expect 0 "$MHS" list "$GB"

heading "The nickname books and the service's mailboxes at the end"
expect 0 "$MHS" table "$HQ/MHS/MAIL" MCIA
expect 0 "$MHS" table "$EAST/MHS/MAIL" MCIB
expect 0 "$MCIMAILD" list-accounts --data "$DATA"
expect 0 "$MCIMAILD" list-mailbox --data "$DATA" --name JDOE

printf '\nThe round trip went as it should.\n'
