#!/usr/bin/env bash
# The crash campaign: kills a pass of the Gateway program (with the engine
# running inside it) at every operation of its DOS layer in turn, and kills
# the MCI Mail service stand-in at timed points during a pass, then lets the
# passes that follow finish the work, and counts what the mail became.
#
#   tools/crash_test.sh BUILD-DIR [--timed-points N] [--service-points N]
#                                                           (make crash-test)
#   tools/crash_test.sh BUILD-DIR --fault-sweep | --two-passes N   (the tests)
#   tools/crash_test.sh BUILD-DIR --refused-deletions | --restore-each
#                                                   (one part of the campaign)
#   tools/crash_test.sh BUILD-DIR --restore [--every K] | --move [--every K]
#
# The tree: gateway MCIA (host HQ, account GWA) has two letters in OUT for
# BOB behind gateway MCIB (host EAST, account GWB), one with an attachment;
# two letters from BOB, one with an attachment, wait at the service for GWA.
# Each kill point starts from a copy of that tree and store:
#   1. one pass of MCIA, killed (SIGKILL) on entering its Nth file operation
#      (PNMCI_KILL_AT_OP=N), or killed N milliseconds after it started (300
#      points, 5 to 904 ms: these fall also inside the engine's own writes),
#      or with the service killed N milliseconds after the pass started (400
#      points; the service is then started again);
#   2. two passes of MCIA and two of MCIB without faults;
#   3. the count: each letter must be in the addressee's IN once, with its
#      text and its attachment byte for byte; a letter missing is lost, one
#      there twice duplicated, one with a wrong text or file damaged; a file
#      in MCIA's OUT, OPARCEL, PUBLIC or SPOOL that a run without a kill does
#      not leave is left over.
# The operation points run from 1 until a pass ends without reaching its
# point.  With --fault-sweep the pass is not killed: for each kind of file
# operation its Nth operation of that kind fails (PNMCI_FAULT, with the error
# a full disk, an I/O error or a read-only file gives), N = 1, 2, ... until
# the fault no longer falls, and then every deletion from the Nth on fails,
# with each of those errors; the count afterwards is the same.  This is the
# fault sweep of the test suite (ctest -R FaultSweep).  With --two-passes N,
# N times two passes of MCIA start together (as MHS, a timer and a person
# may start them), then the count (ctest -R TwoPasses).  The campaign also
# runs the pass with every deletion from the Nth on refused (the three
# errors; --refused-deletions alone), and a pass killed at each of its
# operations whose gateway tree is then given back from a copy, in place or
# at another host path (--restore-each alone).  With --restore the tree a
# kill left is restored from a copy (cp -a: the same bytes and times, other
# inodes) before the passes that follow, at the kill points right after the
# service accepted each upload and before the gateway marked it sent (found
# by halving), and at every Kth point (--every K); with --move the tree is
# moved to another path after the kill, at every Kth point (default 1: all)
# (ctest -R CrashRestore, CrashMove).  Prints one line per kind of kill
# point and the totals; exits 0 when nothing was lost, duplicated, damaged
# or left over, else 1.
set -u -o pipefail

[ $# -ge 1 ] || { echo "Usage: $0 BUILD-DIR [--timed-points N] [--service-points N] [--fault-sweep | --two-passes N | --refused-deletions | --restore-each | --restore [--every K] | --move [--every K]]" >&2; exit 2; }
BUILD=$(cd "$1" && pwd) || exit 2
shift
SERVICE_POINTS=400
TIMED_POINTS=300
FAULT_SWEEP=0
TWO_PASSES=0
ONLY=
AFTER_KILL=
EVERY=1
while [ $# -gt 0 ]; do
  case $1 in
    --service-points) SERVICE_POINTS=$2; shift 2 ;;
    --timed-points) TIMED_POINTS=$2; shift 2 ;;
    --fault-sweep) FAULT_SWEEP=1; shift ;;
    --two-passes) TWO_PASSES=$2; shift 2 ;;
    --refused-deletions) ONLY=refused; shift ;;
    --restore-each) ONLY=restore; shift ;;
    --restore) AFTER_KILL=restore; shift ;;
    --move) AFTER_KILL=move; shift ;;
    --every) EVERY=$2; shift 2 ;;
    *) echo "crash_test: unknown option $1" >&2; exit 2 ;;
  esac
done
MHS=$BUILD/bin/mhs
MCIMAILD=$BUILD/bin/mcimaild
# The fault and kill settings are test hooks: only the programs of test-bin/
# and test-dist/ honour them (the shipped ones of bin/ and dist/ do not).
PNMCI=$BUILD/test-bin/pnmci
PNCONFIG=$BUILD/test-bin/pnconfig
for program in "$MHS" "$MCIMAILD" "$PNMCI" "$PNCONFIG"; do
  [ -x "$program" ] || { echo "crash_test: $program is missing (build the tree's tests first)" >&2; exit 2; }
done
# The pass that `mhs pass` starts is the hooked Gateway program.
export PNMCI_PROGRAM=$BUILD/test-dist/PNMCI.EXE
unset MV MAIL COLOR PNMCI_DRIVES PNMCI_NETWORK PNMCI_NETWARE_SERVER PNMCI_MCI_ADDRESS PNMCI_KILL_AT_OP

ROOT=$(mktemp -d "${TMPDIR:-/tmp}/pnmci-crash-XXXXXX") || exit 1
SERVICE_PID=
stop_service() {
  if [ -n "$SERVICE_PID" ]; then
    kill -9 "$SERVICE_PID" 2>/dev/null
    wait "$SERVICE_PID" 2>/dev/null
  fi
  SERVICE_PID=
}
cleanup() {
  stop_service
  rm -rf "$ROOT"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
die() { echo "crash_test: $*" >&2; exit 1; }

# Below the kernel's range of ephemeral ports (32768 and up by default), so
# that no other program's port-0 listener or outgoing call holds it.
PORT=$((20000 + RANDOM % 12000))
export PNMCI_MCI_TIMEOUT=5
# start_service DIR: the service on the store DIR/mci.db, at the fixed port.
# It is ready when it has written the port file: a connection alone could
# reach another program listening on the port, whose mail would then count
# as lost here.
start_service() {
  local dir=$1
  rm -f "$dir/port"
  "$MCIMAILD" serve --data "$dir/mci.db" --port "$PORT" --port-file "$dir/port" \
    >>"$dir/service.log" 2>&1 &
  SERVICE_PID=$!
  for _ in $(seq 200); do
    [ -s "$dir/port" ] && return 0
    kill -0 "$SERVICE_PID" 2>/dev/null || break
    sleep 0.02
  done
  die "the service did not start: $(tail -3 "$dir/service.log")"
}

# pass GATEWAY-REL [ENV...]: one pass as MHS starts it, with the time of the
# last call cleared first (bytes 255-258 of MCI.DEF), so that it calls.
pass() {
  local gw=$W/$1
  shift
  printf '\0\0\0\0' | dd of="$gw/PUBLIC/MCI.DEF" bs=1 seek=255 conv=notrunc status=none
  env "$@" "$MHS" pass "$gw" >/dev/null 2>&1 </dev/null
}

# The template tree and store.
T=$ROOT/template
mkdir -p "$T"
# F: maps the tree (the work tree of a point); with --move it maps the
# folder above, so that the tree's DOS paths change when it moves.
drives() { echo "C=/;F=$1"; }
[ "$AFTER_KILL" = move ] && drives() { echo "C=/;F=$ROOT"; }
GA_REL=HQ/MHS/MAIL/GATES/MCIA
GB_REL=EAST/MHS/MAIL/GATES/MCIB
export PNMCI_DRIVES
PNMCI_DRIVES=$(drives "$T")
q() { "$@" >/dev/null 2>&1 </dev/null || die "failed: $*"; }
q "$MHS" init "$T/HQ" --host HQ
q "$MHS" init "$T/EAST" --host EAST
printf 'MCIA\n' | MV="$T/HQ" "$PNMCI" >/dev/null 2>&1 || die "install MCIA"
printf 'MCIB\n' | MV="$T/EAST" "$PNMCI" >/dev/null 2>&1 || die "install MCIB"
printf 'pw-a\n' | "$MCIMAILD" add-account --data "$T/mci.db" --name GWA --rems GWA --password-stdin >/dev/null || die "account"
printf 'pw-b\n' | "$MCIMAILD" add-account --data "$T/mci.db" --name GWB --rems GWB --password-stdin >/dev/null || die "account"
for side in "HQ GWA pw-a JSMITH @ HQ" "EAST GWB pw-b BOB @ EAST"; do
  set -- $side
  printf '%s\n' "$3" | MV="$T/$1" "$PNCONFIG" --set modem-port=COM1 --set baud-rate=9600 \
    --set number="127.0.0.1:$PORT" --set login-name="$2" --set poll=60 --password-stdin \
    >/dev/null 2>&1 || die "configure $1"
  MV="$T/$1" "$PNCONFIG" --add-sender "$4 $5 $6" >/dev/null 2>&1 || die "sender $1"
done
MV="$T/HQ" "$PNCONFIG" --add-nickname BOB --full-name "Bob" --mci-address "EMS: GWB; MBX: BOB @ EAST" >/dev/null 2>&1 || die nick
MV="$T/EAST" "$PNCONFIG" --add-nickname JOHN --full-name "John" --mci-address "EMS: GWA; MBX: JSMITH @ HQ" >/dev/null 2>&1 || die nick
printf 'Attached figures A.\r\n%.0s' $(seq 300) >"$T/figures-a.txt"
printf 'Attached figures B.\r\n%.0s' $(seq 300) >"$T/figures-b.txt"
printf 'token-out-1\r\n' | "$MHS" submit "$T/$GA_REL" --from "JSMITH @ HQ" --to "BOB @ MCIA" \
  --subject "out-1" --attach "$T/figures-a.txt=FIGS.TXT" >/dev/null || die submit
printf 'token-out-2\r\n' | "$MHS" submit "$T/$GA_REL" --from "JSMITH @ HQ" --to "BOB @ MCIA" \
  --subject "out-2" >/dev/null || die submit
printf 'token-in-1\r\n' | "$MHS" submit "$T/$GB_REL" --from "BOB @ EAST" --to "JOHN @ MCIB" \
  --subject "in-1" --attach "$T/figures-b.txt=FIGS.TXT" >/dev/null || die submit
printf 'token-in-2\r\n' | "$MHS" submit "$T/$GB_REL" --from "BOB @ EAST" --to "JOHN @ MCIB" \
  --subject "in-2" >/dev/null || die submit
start_service "$T"
W=$T pass "$GB_REL"
stop_service
[ -z "$(ls "$T/$GB_REL/OUT" | grep -v "^MAIL.FLG$")" ] || die "the template letters to HQ did not go out: $(tr -d "\r" <"$T/$GB_REL/PUBLIC/RUVOVUD.LOG" | tail -15)"

# Kills, with SIGKILL, the Gateway program that the mhs pass PID started.
pkill_child() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do kill -9 "$child" 2>/dev/null; done
}

# One run from a copy of the template: $1 = op N | service N | none.
W=$ROOT/work
run_point() {
  local kind=$1 n=$2
  rm -rf "$ROOT/work" "$ROOT/work-moved" "$ROOT/moved"
  W=$ROOT/work
  cp -a "$T" "$W"
  PNMCI_DRIVES=$(drives "$W")
  : >"$W/service.log"
  start_service "$W"
  local status=0
  case $kind in
    op)
      pass "$GA_REL" PNMCI_KILL_AT_OP="$n"
      status=$? ;;
    timed)
      pass "$GA_REL" 2>/dev/null &
      local victim=$!
      sleep "$(printf '0.%03d' "$n")"
      # The pass's Gateway program (mhs pass waits for it): killed with
      # the engine's worker inside it, wherever it is.
      pkill_child "$victim"
      wait "$victim" 2>/dev/null
      status=$? ;;
    service)
      pass "$GA_REL" &
      local pass_pid=$!
      sleep "$(printf '0.%03d' "$n")"
      stop_service
      wait "$pass_pid"
      status=$?
      start_service "$W" ;;
    fault)
      rm -f "$W/fired"
      pass "$GA_REL" PNMCI_FAULT="$n" PNMCI_FAULT_FIRED="$W/fired"
      status=$?
      [ -e "$W/fired" ] && FIRED=1 || FIRED=0 ;;
    two)
      pass "$GA_REL" &
      local first=$!
      pass "$GA_REL"
      wait "$first" ;;
    restore)
      # Killed at its Nth operation, then the gateway's tree given back from
      # a copy (cp -a: the same bytes, names and times, new inodes): at odd
      # points in its place, at even ones under another host path (the
      # drive letter follows it).
      pass "$GA_REL" PNMCI_KILL_AT_OP="$n"
      status=$?
      if [ $((n % 2)) = 1 ]; then
        cp -a "$W/HQ" "$W/HQ.copy" && rm -rf "$W/HQ" && mv "$W/HQ.copy" "$W/HQ"
      else
        stop_service
        cp -a "$W" "$W-moved" && rm -rf "$W" && W=$W-moved
        PNMCI_DRIVES=$(drives "$W")
        start_service "$W"
      fi ;;
    none)
      pass "$GA_REL" ;;
  esac
  # What the kill left, restored from a copy or moved elsewhere.
  if [ "$kind" = op ] && [ -n "$AFTER_KILL" ]; then
    stop_service
    if [ "$AFTER_KILL" = restore ]; then
      cp -a "$W" "$ROOT/restored" && rm -rf "$W" && mv "$ROOT/restored" "$W"
    else
      mv "$W" "$ROOT/moved" && W=$ROOT/moved
    fi
    start_service "$W"
  fi
  for _ in 1 2; do pass "$GA_REL"; done
  for _ in 1 2; do pass "$GB_REL"; done
  stop_service
  LAST_STATUS=$status
}

# The files left in MCIA's own folders, one path a line.
leftovers_list() {
  (cd "$W/$GA_REL" && find OUT OPARCEL PUBLIC SPOOL -type f | sort |
     grep -v -E '^PUBLIC/(RUVOVUD\.(LOG|BAK)|MCI\.LOG|MCI\.RCV|MAIL\.FLG)$')
}

# count_letters GATEWAY-REL SUBJECT TOKEN ATTACHMENT: prints copies and
# damaged copies of the letter in that gateway's IN.
count_letters() {
  local gw=$W/$1 subject=$2 token=$3 attachment=$4 copies=0 damaged=0 f
  for f in "$gw"/IN/*; do
    [ -f "$f" ] || continue
    grep -q -a "^Subject: $subject\$" <(tr -d '\r' <"$f") || continue
    copies=$((copies + 1))
    local ok=1
    tr -d '\r' <"$f" | grep -q -a "^$token\$" || ok=0
    if [ -n "$attachment" ]; then
      local name
      name=$(tr -d '\r' <"$f" | awk '/^Attachment: /{print $2; exit}')
      if [ -z "$name" ] || ! cmp -s "$gw/IPARCEL/$name" "$attachment"; then ok=0; fi
    fi
    [ $ok = 1 ] || damaged=$((damaged + 1))
  done
  echo "$copies $damaged"
}

LOST=0 DUP=0 DAMAGED=0 LEFT=0 POINTS=0
check_point() {
  local what=$1 lost=0 dup=0 damaged=0 left=0 spec copies bad
  for spec in "$GB_REL out-1 token-out-1 $T/figures-a.txt" "$GB_REL out-2 token-out-2 -" \
              "$GA_REL in-1 token-in-1 $T/figures-b.txt" "$GA_REL in-2 token-in-2 -"; do
    set -- $spec
    local att=$4
    [ "$att" = - ] && att=
    read -r copies bad < <(count_letters "$1" "$2" "$3" "$att")
    [ "$copies" = 0 ] && lost=$((lost + 1))
    [ "$copies" -gt 1 ] && dup=$((dup + copies - 1))
    damaged=$((damaged + bad))
  done
  # IPARCEL holds exactly the files the delivered letters name.
  local parcels named
  parcels=$(ls "$W/$GA_REL/IPARCEL" "$W/$GB_REL/IPARCEL" 2>/dev/null | grep -c -v -e '^$' -e ':$' -e '^MAIL.FLG$')
  named=$(cat "$W/$GA_REL"/IN/* "$W/$GB_REL"/IN/* 2>/dev/null | tr -d '\r' | grep -c '^Attachment: ')
  left=$(comm -13 "$ROOT/baseline" <(leftovers_list) | wc -l)
  [ "$parcels" -gt "$named" ] && left=$((left + parcels - named))
  LOST=$((LOST + lost)) DUP=$((DUP + dup)) DAMAGED=$((DAMAGED + damaged)) LEFT=$((LEFT + left))
  POINTS=$((POINTS + 1))
  if [ $((lost + dup + damaged + left)) -gt 0 ]; then
    echo "  $what: lost $lost, duplicated $dup, damaged $damaged, left over $left" \
         "($(comm -13 "$ROOT/baseline" <(leftovers_list) | tr '\n' ' '))"
    # PNMCI_CRASH_KEEP=DIR keeps the tree of every point that failed there.
    if [ -n "${PNMCI_CRASH_KEEP:-}" ]; then
      mkdir -p "$PNMCI_CRASH_KEEP" && cp -a "$W" "$PNMCI_CRASH_KEEP/${what// /_}"
    fi
  fi
}

run_point none 0
leftovers_list >"$ROOT/baseline"
check_point "no kill"
[ $((LOST + DUP + DAMAGED + LEFT)) = 0 ] || die "a run without any kill does not deliver every letter once"
LOST=0 DUP=0 DAMAGED=0 LEFT=0 POINTS=0

if [ "$TWO_PASSES" -gt 0 ]; then
  for i in $(seq "$TWO_PASSES"); do
    run_point two 0
    check_point "two passes at once, run $i"
  done
  echo "two passes at once, $POINTS runs: lost $LOST, duplicated $DUP, damaged $DAMAGED," \
       "left over $LEFT"
  [ $((LOST + DUP + DAMAGED + LEFT)) = 0 ]
  exit
fi

# held_after_kill N: the uploads the service holds for GWB after a pass
# of MCIA killed at its Nth operation (a pass that ended before it: all).
held_after_kill() {
  rm -rf "$W"
  cp -a "$T" "$W"
  PNMCI_DRIVES=$(drives "$W")
  : >"$W/service.log"
  start_service "$W"
  pass "$GA_REL" PNMCI_KILL_AT_OP="$1"
  local status=$?
  stop_service
  [ $status = 137 ] || { echo 99; return; }
  local held
  held=$("$MCIMAILD" list-mailbox --data "$W/mci.db" --name GWB 2>/dev/null |
    sed -n 's/^Mailbox [^:]*: \([0-9]*\) message(s)$/\1/p')
  [ -n "$held" ] || die "the service's store cannot be read after operation $1"
  echo "$held"
}
# first_kill_holding K: the first kill point after which the service holds
# K uploads, by halving.
first_kill_holding() {
  local low=1 high=1 held
  while :; do
    held=$(held_after_kill "$high") || exit 1
    [ "$held" -lt "$1" ] || break
    low=$high high=$((high * 2))
  done
  while [ $low -lt $high ]; do
    local mid=$(((low + high) / 2))
    held=$(held_after_kill "$mid") || exit 1
    if [ "$held" -ge "$1" ]; then high=$mid; else low=$((mid + 1)); fi
  done
  echo $low
}
if [ -n "$AFTER_KILL" ]; then
  points=()
  if [ "$AFTER_KILL" = restore ]; then
    # Each letter's upload: the first kill after the service committed it
    # finds its envelope not yet marked sent (checked), and the next few.
    for k in 1 2; do
      first=$(first_kill_holding $k) || exit 1
      held_after_kill "$first" >/dev/null || exit 1
      envelopes=$(ls "$W/$GA_REL/PUBLIC" | grep -c '\.ENV$')
      [ "$envelopes" = $((3 - k)) ] ||
        die "the kill after upload $k was accepted finds $envelopes envelope(s), not $((3 - k))"
      for n in $(seq "$first" $((first + 3))); do points+=("$n"); done
    done
  fi
  if [ "$AFTER_KILL" = move ] || [ "$EVERY" -gt 1 ]; then
    end=$(first_kill_holding 99) || exit 1  # the first point a pass no longer reaches
    for ((n = EVERY; n < end; n += EVERY)); do points+=("$n"); done
  fi
  for n in $(printf '%s\n' "${points[@]}" | sort -n -u); do
    run_point op "$n"
    [ "$LAST_STATUS" = 137 ] || continue
    check_point "operation $n, $AFTER_KILL"
  done
  echo "gateway killed at $POINTS file operations, the tree ${AFTER_KILL%e}ed after the kill:" \
       "lost $LOST, duplicated $DUP, damaged $DAMAGED, left over $LEFT"
  [ $((LOST + DUP + DAMAGED + LEFT)) = 0 ]
  exit
fi

if [ -n "${PNMCI_CRASH_ONLY_FAULT:-}" ]; then  # one fault point, for a closer look
  run_point fault "$PNMCI_CRASH_ONLY_FAULT"
  check_point "fault $PNMCI_CRASH_ONLY_FAULT"
  exit
fi
# fault_points FAULT...: for each KIND,ERROR[,short|,always] the pass runs
# with the Nth operation of that kind failing (with ",always": that one and
# every later one), N = 1, 2, ... until the fault no longer falls.
fault_points() {
  local fault kind rest n label
  for fault in "$@"; do
    kind=${fault%%,*} rest=${fault#*,} n=1
    label="$kind $n failing"
    while :; do
      run_point fault "$kind,$n,$rest"
      [ "$FIRED" = 1 ] || break
      case $rest in
        *,always) label="$kind always from $n (error ${rest%%,*})" ;;
        *) label="$kind $n failing" ;;
      esac
      check_point "$label"
      n=$((n + 1))
    done
    case $rest in
      *,always) echo "  $kind always from the Nth on (error ${rest%%,*}): $((n - 1)) fault points" ;;
      *) echo "  $kind: $((n - 1)) fault points" ;;
    esac
  done
}
# Every deletion refused from the Nth on, with each error a refused deletion
# gives: a folder without the right to erase (access denied), an I/O error
# (write fault), a full disk.
REFUSED_DELETIONS="delete,5,always delete,29,always delete,39,always"
refused_deletions() {
  local l0=$LOST d0=$DUP m0=$DAMAGED f0=$LEFT p0=$POINTS
  fault_points $REFUSED_DELETIONS
  echo "every deletion refused, $((POINTS - p0)) points:" \
       "lost $((LOST - l0)), duplicated $((DUP - d0)), damaged $((DAMAGED - m0)), left over $((LEFT - f0))"
}
restore_points() {
  local n=1 l0=$LOST d0=$DUP m0=$DAMAGED f0=$LEFT p0=$POINTS
  while :; do
    run_point restore "$n"
    [ "$LAST_STATUS" = 137 ] || break
    check_point "restored after operation $n"
    n=$((n + 1))
  done
  echo "killed at file operations 1 to $((POINTS - p0)), the tree then restored from a copy" \
       "(in place or at another path): lost $((LOST - l0)), duplicated $((DUP - d0))," \
       "damaged $((DAMAGED - m0)), left over $((LEFT - f0))"
}

if [ "$FAULT_SWEEP" = 1 ]; then
  fault_points create,39 open,5 read,30 write,39,short seek,30 close,29 commit,29 delete,5 \
               rename,5 makedir,5 findfirst,5 $REFUSED_DELETIONS
  echo "fault sweep over $POINTS fault points: lost $LOST, duplicated $DUP, damaged $DAMAGED," \
       "left over $LEFT"
  [ $((LOST + DUP + DAMAGED + LEFT)) = 0 ]
  exit
fi
if [ -n "$ONLY" ]; then
  case $ONLY in
    refused) refused_deletions ;;
    restore) restore_points ;;
  esac
  [ $((LOST + DUP + DAMAGED + LEFT)) = 0 ]
  exit
fi

n=1
while :; do
  run_point op "$n"
  [ "$LAST_STATUS" = 137 ] || break  # the pass ended before its Nth operation
  check_point "operation $n"
  n=$((n + 1))
done
OP_POINTS=$POINTS
echo "gateway killed at file operations 1 to $OP_POINTS:" \
     "lost $LOST, duplicated $DUP, damaged $DAMAGED, left over $LEFT"
# timed_points KIND COUNT STEP WHO: COUNT runs killing WHO at times spread
# over 5 to 904 ms into the pass (STEP, prime to 900, spreads them), and the
# line of what those runs counted.
timed_points() {
  local kind=$1 count=$2 step=$3 who=$4 i ms
  local l0=$LOST d0=$DUP m0=$DAMAGED f0=$LEFT
  for i in $(seq "$count"); do
    ms=$(( (i * step) % 900 + 5 ))
    run_point "$kind" "$ms"
    check_point "$who killed after $ms ms"
  done
  echo "$who killed at $count timed points (5 to 904 ms into the pass):" \
       "lost $((LOST - l0)), duplicated $((DUP - d0)), damaged $((DAMAGED - m0)), left over $((LEFT - f0))"
}
timed_points timed "$TIMED_POINTS" 613 gateway
timed_points service "$SERVICE_POINTS" 997 service
refused_deletions
restore_points
echo "total over $POINTS kill points: lost $LOST, duplicated $DUP, damaged $DAMAGED, left over $LEFT"
[ $((LOST + DUP + DAMAGED + LEFT)) = 0 ]
