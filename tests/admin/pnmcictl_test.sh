#!/usr/bin/env bash
# pnmcictl against a real tree: made by the mhs tool, installed by the
# Gateway program, configured by pnconfig, calling the service stand-in.
#   fresh installation: status/queue JSON valid, check fails without a login
#   configured: check passes; test-call logged in, and refused with a wrong
#   password; the service logs each call
#   mail waiting, a failed call, a flush: status and queue follow;
#   the day's summary counts the sends, the receipt and the failed call
#   log -f sees a pass's lines
#   syslog: the activity lines reach a stand-in syslog daemon with
#   PNMCI_SYSLOG=1 or JOURNAL_STREAM, not with PNMCI_SYSLOG=0 (where the
#   machine lets a test give itself a /dev/log in a mount namespace), and
#   mcimaild --syslog logs its calls there
set -u
build=$1 sink=$2
bin=$build/bin
T=$(mktemp -d)
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
export MV=$T/mhs
unset MAIL PNMCI_SYSLOG JOURNAL_STREAM
GW=$MV/MHS/MAIL/GATES/MCI

# Valid JSON, whichever parser the machine has.
valid_json() {
  if command -v python3 >/dev/null; then python3 -c 'import json,sys; json.load(sys.stdin)'
  elif command -v node >/dev/null; then node -e 'JSON.parse(require("fs").readFileSync(0,"utf8"))'
  else cat >/dev/null; fi
}
json_of() { # command... : its JSON output, checked
  local out
  out=$("$bin/pnmcictl" "$@") || fail "pnmcictl $* exited with $?"
  valid_json <<<"$out" || fail "pnmcictl $* printed invalid JSON: $out"
  printf '%s' "$out"
}
start_service() {
  rm -f "$T/port"
  "$bin/mcimaild" serve --data "$T/mci.db" --port 0 --port-file "$T/port" "$@" >/dev/null 2>>"$T/service.log" &
  service_pid=$!
  for _ in $(seq 100); do [ -s "$T/port" ] && break; sleep 0.05; done
  [ -s "$T/port" ] || fail "the service did not start"
}
stop_service() { kill "$service_pid"; wait "$service_pid" 2>/dev/null; service_pid=; }
# check --plugin in the monitoring-plugin form: rows "exit|line start|options"
plugin_cases() {
  local rc want start opts out
  while IFS='|' read -r want start opts; do
    [ -n "$want" ] || continue
    out=$("$bin/pnmcictl" $opts 2>/dev/null); rc=$?
    [ $rc -eq "$want" ] || fail "pnmcictl $opts exited with $rc, not $want: $out"
    [ "$(wc -l <<<"$out")" -eq 1 ] || fail "pnmcictl $opts printed more than one line: $out"
    [[ $out == "$start"* ]] || fail "pnmcictl $opts: wanted \"$start...\", got: $out"
  done
}

cd "$T"
"$bin/mhs" init "$MV" --host HQ >/dev/null || fail "mhs init"
printf 'MCI\n' | "$bin/pnmci" </dev/null >/dev/null 2>&1 || fail "installing the gateway"

# --- a fresh installation
out=$(json_of status --json)
grep -q '"name":"MCI"' <<<"$out" || fail "status names no gateway MCI: $out"
grep -q '"configured":false' <<<"$out" || fail "a fresh gateway counts as configured: $out"
grep -q '"last_call":{"time":null,"result":"never","failed_at":null}' <<<"$out" || fail "last call of a fresh gateway: $out"
out=$(json_of queue --json)
grep -q '"messages":\[\]' <<<"$out" || fail "a fresh gateway has a queue: $out"
# sudo and login programs set MAIL to a mailbox file: passed over, MV's tree is used.
out=$(MAIL=/var/mail/pnmci-none "$bin/pnmcictl" status 2>&1) || fail "status with MAIL a mailbox: $out"
grep -q 'MAIL=/var/mail/pnmci-none names no MHS mail directory' <<<"$out" || fail "MAIL passed over silently: $out"
grep -q 'MCI' <<<"$out" || fail "status with MAIL a mailbox names no gateway: $out"
out=$(MAIL=/var/mail/pnmci-none "$bin/pnconfig" --show 2>&1) || fail "pnconfig with MAIL a mailbox: $out"
out=$("$bin/pnmcictl" check); rc=$?
[ $rc -eq 1 ] || fail "check of a gateway without a login name exited with $rc"
grep -q 'no MCI login name' <<<"$out" || fail "check does not name the missing login: $out"
plugin_cases <<TABLE
2|MCI CRITICAL - MCI: no MCI login name is set|check --plugin
3|MCI UNKNOWN - no MHS tree in|-m $T/no-such-tree check --plugin
3|MCI UNKNOWN - no gateway NOSUCH|check --plugin NOSUCH
3|MCI UNKNOWN - wrong usage|check --plugin --warn-age 1x
3|MCI UNKNOWN - wrong usage|check --plugin --warn-age 2h --crit-age 1h
TABLE
"$bin/pnmcictl" status NOSUCH >/dev/null 2>&1 && fail "status of an unknown gateway succeeded"
"$bin/pnmcictl" frobnicate >/dev/null 2>&1; [ $? -eq 2 ] || fail "an unknown command is not a usage error"

# --- configured, against the service
"$bin/mcimaild" add-account --data "$T/mci.db" --name ACMEGW --rems ACMEGW --password-stdin <<<'secret' >/dev/null
"$bin/mcimaild" add-account --data "$T/mci.db" --name JDOE --full-name 'Jane Doe' --password-stdin <<<'jane' >/dev/null
start_service
port=$(cat "$T/port")
"$bin/pnconfig" --set modem-port=COM1 --set baud-rate=9600 --set number=127.0.0.1:$port \
  --set login-name=ACMEGW --password-stdin <<<'secret' >/dev/null || fail "pnconfig"
"$bin/pnconfig" --add-nickname JDOE --full-name 'Jane Doe' --mci-address 'MBX: JDOE' >/dev/null || fail "nickname"
out=$("$bin/pnmcictl" check) || fail "check of a configured gateway: $out"
plugin_cases <<TABLE
0|MCI OK - no mail waits|check --plugin --warn-age 1h --crit-age 4h
TABLE
# ALLOW.USR as the gateway reads it: content | what check must say ("" = no problem)
while IFS='|' read -r content expected; do
  printf "$content" >"$GW/ALLOW.USR"
  out=$("$bin/pnmcictl" check); rc=$?
  if [ -z "$expected" ]; then
    [ $rc -eq 0 ] || fail "check refused ALLOW.USR \"$content\": $out"
  else
    [ $rc -eq 1 ] && grep -q "$expected" <<<"$out" || fail "ALLOW.USR \"$content\": wanted \"$expected\", got: $out"
  fi
done <<TABLE
JSMITH @ HQ\r\n* @ SALES\r\n|
JSMITH @ HQ\r\n   \r\n|names no user
JSMITH @ HQ\r\n\r\nJDOE @ HQ\r\n|behind an empty line
$(printf 'A @ B %0149d' 0)\r\n|longer than 149
$(printf 'A @ B %0143d' 0)\r\n|
TABLE
rm -f "$GW/ALLOW.USR"
chmod 644 "$GW/PUBLIC/MCI.DEF"
out=$("$bin/pnmcictl" check) && fail "check passed an MCI.DEF others can read"
grep -q 'MCI.DEF can be read by others' <<<"$out" || fail "check: $out"
chmod 600 "$GW/PUBLIC/MCI.DEF"

# What others may write: the engine a pass loads, the folders it reads.  A
# writable engine is named and not loaded by the check.
for place in PUBLIC/TXE.COM PUBLIC/REDAZU.EXE PUBLIC SPOOL OPARCEL .; do
  mode=$(stat -c %a "$GW/$place")
  chmod go+w "$GW/$place"
  out=$("$bin/pnmcictl" check) && fail "check passed a $place others can write"
  grep -q 'can be written by anyone' <<<"$out" || fail "check on a writable $place: $out"
  if [ "$place" = PUBLIC/TXE.COM ]; then
    grep -q 'does not load' <<<"$out" && fail "check loaded an engine others can write: $out"
  fi
  chmod "$mode" "$GW/$place"
done
"$bin/pnmcictl" check >/dev/null || fail "check after the modes were put back: $("$bin/pnmcictl" check)"

# What a stopped pass or test call leaves holds the password: check names it.
for left in PUBLIC/DEFAULT.MCF TESTCALL/DEFAULT.MCF; do
  mkdir -p "$GW/$(dirname $left)"
  (umask 077; echo 'MCI Password: secret' >"$GW/$left")
  out=$("$bin/pnmcictl" check) && fail "check passed a left $left"
  grep -q "$(dirname $left | sed 's/PUBLIC/DEFAULT.MCF/') was left" <<<"$out" || fail "check on a left $left: $out"
  [ $left = PUBLIC/DEFAULT.MCF ] && rm "$GW/$left"
done
out=$("$bin/pnmcictl" test-call MCI) || fail "test-call with the right password: $out"
grep -q 'Connected and logged in' <<<"$out" || fail "test-call says: $out"
grep -q '^0 message(s) wait at MCI Mail' <<<"$out" || fail "test-call does not tell the mail waiting: $out"
out=$("$bin/pnmcictl" -v test-call MCI) || fail "test-call -v: $out"
grep -q 'call log: .*Logged in to MCI Mail as ACMEGW' <<<"$out" || fail "test-call -v shows no call log: $out"
[ -e "$GW/TESTCALL" ] && fail "test-call left its folder"
[ -e "$GW/PUBLIC/DEFAULT.MCF" ] && fail "test-call left a DEFAULT.MCF"
"$bin/pnconfig" --password-stdin <<<'wrong' >/dev/null
out=$("$bin/pnmcictl" test-call); rc=$?
[ $rc -eq 1 ] || fail "test-call with a wrong password exited with $rc: $out"
grep -q 'Login refused' <<<"$out" || fail "test-call says: $out"
"$bin/pnconfig" --password-stdin <<<'secret' >/dev/null
grep -q 'call .*: from 127.0.0.1:' "$T/service.log" || fail "the service logs no peer: $(cat "$T/service.log")"
grep -q 'login ACMEGW accepted' "$T/service.log" || fail "the service logs no accepted login"
grep -q 'login ACMEGW refused' "$T/service.log" || fail "the service logs no refused login"
grep -qi 'secret\|wrong' "$T/service.log" && fail "the service logged a password"

# --- mail waiting; a call that fails; a flush that calls at once
echo 'Budget attached' >"$T/report.txt"
echo 'Hello' | "$bin/mhs" submit "$GW" --from 'JSMITH @ HQ' --to 'JDOE @ MCI' --subject Budget \
  --attach "$T/report.txt=REPORT.TXT" >/dev/null || fail "submit"
out=$(json_of status --json MCI)
grep -q '"out":{"count":1,"oldest":"[0-9T:-]*Z","oldest_age_seconds":[0-9]*}' <<<"$out" || fail "status of a waiting message: $out"
out=$(json_of queue --json)
grep -q '"stage":"out"' <<<"$out" || fail "queue: $out"
grep -q '"sender":"JSMITH@HQ","addressees":\["JDOE@MCI"\]' <<<"$out" || fail "queue sender/addressees: $out"
grep -q '"name":"REPORT.TXT"' <<<"$out" || fail "queue attachments: $out"
# A dry run tells what would go and changes nothing: no pass, no call.
cp "$GW/PUBLIC/MCI.DEF" "$T/def.before"
log_before=$(cat "$GW/PUBLIC/RUVOVUD.LOG" 2>/dev/null | wc -c)
calls_before=$(grep -c 'from 127.0.0.1' "$T/service.log")
out=$("$bin/pnmcictl" flush --dry-run) || fail "flush --dry-run exited with $?: $out"
grep -q 'MCI would be converted and sent: .*/OUT/' <<<"$out" || fail "dry run names no message in OUT: $out"
grep -q '^    from JSMITH@HQ$' <<<"$out" && grep -q '^    to   JDOE@MCI$' <<<"$out" || fail "dry run sender/addressees: $out"
grep -q '1 message(s) in OUT would be converted, 0 envelope(s) waiting' <<<"$out" || fail "dry run summary: $out"
grep -q '    read ' <<<"$out" && fail "dry run without -v lists the files read: $out"
out=$("$bin/pnmcictl" --verbose flush --dry-run) || fail "flush --dry-run -v"
grep -q '    read .*/OPARCEL/' <<<"$out" || fail "dry run -v names no attachment file read: $out"
cmp -s "$GW/PUBLIC/MCI.DEF" "$T/def.before" || fail "a dry run changed MCI.DEF"
[ "$(cat "$GW/PUBLIC/RUVOVUD.LOG" 2>/dev/null | wc -c)" -eq "$log_before" ] || fail "a dry run started a pass"
[ "$(grep -c 'from 127.0.0.1' "$T/service.log")" -eq "$calls_before" ] || fail "a dry run called"
[ "$(ls "$GW/OUT" | grep -c "^[0-9A-F]*$")" -eq 1 ] || fail "a dry run moved the message: $(ls "$GW/OUT")"
"$bin/pnmcictl" status --dry-run >/dev/null 2>&1; [ $? -eq 2 ] || fail "--dry-run with status is no usage error"
# The age of the oldest message waiting against the monitoring limits.
msg=$(ls "$GW/OUT" | grep "^[0-9A-F]*$")
touch -d '2 hours ago' "$GW/OUT/$msg"
plugin_cases <<TABLE
0|MCI OK - 1 message(s) waiting, oldest 2h|check --plugin
1|MCI WARNING - oldest waiting message 2h old (warning at 60m)|check --plugin --warn-age 1h --crit-age 4h
2|MCI CRITICAL - oldest waiting message 2h old|check --plugin --warn-age 30m --crit-age 90m
TABLE
touch "$GW/OUT/$msg"

stop_service
"$bin/pnmcictl" flush >/dev/null 2>&1; rc=$?
[ $rc -ne 0 ] || fail "a flush with the service down succeeded"
out=$(json_of status --json)
grep -q '"result":"failed","failed_at":"[0-9T:-]*Z"' <<<"$out" || fail "status after a failed call: $out"
grep -q '"envelopes":{"count":1,' <<<"$out" || fail "the envelope does not wait: $out"
out=$(json_of queue --json)
grep -q '"stage":"envelope"' <<<"$out" || fail "queue of an envelope: $out"
grep -q '"attachments":\[{"file":"[^"]*","name":null}\]' <<<"$out" || fail "the envelope's attachment: $out"
out=$("$bin/pnmcictl" check) && fail "check passed after a failed call: $out"
grep -q 'MCI: the last call failed: OUT\\FAILED is there' <<<"$out" || fail "check does not name OUT\\FAILED: $out"
plugin_cases <<TABLE
2|MCI CRITICAL - last call failed (MCI)|check --plugin --warn-age 1h --crit-age 4h
TABLE
out=$("$bin/pnmcictl" flush --dry-run) || fail "flush --dry-run of an envelope"
grep -q 'MCI would be sent: .*\.ENV' <<<"$out" || fail "dry run names no envelope: $out"
grep -q '^    to   JDOE' <<<"$out" || fail "dry run names no addressee of the envelope: $out"
# The Internet engine's queue: each entry with its addressees still owed,
# attempts, next attempt and the server's last answer; a state that cannot
# be read whole is shown, not left out.
mkdir -p "$GW/PUBLIC/INETQ"
printf 'PNINET-QUEUE 1\nEnvelope: /x/0000000A.ENV\nKey: 1 2 A1\nFrom: JSMITH\nElement: MBX: JSMITH\nSubject: Slow\nEntered: 1767400000\nNext: 4102444800\nAttempts: 3\nWarned: 0\nAnswer: 450 4.2.0 Greylisted\nRcpt: later@people.test\nRcpt: busy@people.test\nEnd\n' >"$GW/PUBLIC/INETQ/Q0000001.STA"
printf 'From: x\r\n\r\nHello\r\n' >"$GW/PUBLIC/INETQ/Q0000001.MSG"
printf 'PNINET-QUEUE 1\nFrom: cut' >"$GW/PUBLIC/INETQ/Q0000002.STA"
out=$(json_of queue --json)
grep -q '"stage":"inet-queue","file":"[^"]*Q0000001.STA","sender":"JSMITH","addressees":\["later@people.test","busy@people.test"\],"size":18,' <<<"$out" || fail "the engine's queue entry: $out"
grep -q '"queued":"2026-01-03T00:26:40Z","age_seconds":[0-9]*,"reason":"450 4.2.0 Greylisted","attempts":3,"next_attempt":"2100-01-01T00:00:00Z"' <<<"$out" || fail "the engine's queue entry's times: $out"
grep -q '"file":"[^"]*Q0000002.STA","sender":null,"addressees":\[\],.*"reason":"(its state cannot be read)","attempts":0' <<<"$out" || fail "a damaged state: $out"
out=$("$bin/pnmcictl" queue)
grep -q '^MCI -  *inet-queue .*Q0000001.STA  18 bytes' <<<"$out" || fail "queue text of the engine's entry: $out"
grep -q '^    to   busy@people.test$' <<<"$out" || fail "queue text names no addressee owed: $out"
grep -q '^    3 attempt(s), next 2100-01-01T00:00:00Z$' <<<"$out" || fail "queue text of the attempts: $out"
# With a poll interval of 0 (MCI.DEF edited by hand: pnconfig refuses it) the
# queued mail waits for the next letter: check says so.
cp "$GW/PUBLIC/MCI.DEF" "$T/MCI.DEF.kept"
printf '0\0\0\0\0\0\0\0\0\0' | dd of="$GW/PUBLIC/MCI.DEF" bs=1 seek=235 conv=notrunc status=none
out=$("$bin/pnmcictl" check 2>&1) && fail "check passed with poll 0 and mail queued: $out"
grep -q "the Internet engine's queue holds 2 message(s) and the poll interval is 0" <<<"$out" || fail "check of the queue with poll 0: $out"
cp "$T/MCI.DEF.kept" "$GW/PUBLIC/MCI.DEF"
rm -r "$GW/PUBLIC/INETQ"
# A tree that is not there is an error, not an empty tree.
out=$("$bin/pnmcictl" -m "$T/no-such-tree" status 2>&1) && fail "status of a missing tree exited 0: $out"
grep -q 'no MHS tree in' <<<"$out" || fail "a missing tree: $out"

start_service
port=$(cat "$T/port")
"$bin/pnconfig" --set number=127.0.0.1:$port >/dev/null
# A last call just now: only flush makes this pass call without mail in OUT.
"$bin/pnmcictl" flush >/dev/null 2>&1 || fail "flush exited with $?"
out=$(json_of status --json)
grep -q '"result":"ok"' <<<"$out" || fail "status after a flush: $out"
"$bin/pnmcictl" check >/dev/null || fail "check after a good call: $("$bin/pnmcictl" check)"
grep -q '"envelopes":{"count":0,' <<<"$out" || fail "the envelope still waits: $out"
"$bin/mcimaild" list-mailbox --data "$T/mci.db" --name JDOE | grep -q '1 message' || fail "JDOE got nothing"
grep -q 'upload accepted as ' "$T/service.log" || fail "the service logs no upload"
# Mail to the gateway's own mailbox comes back in the same call: a fetch and an ACK.
"$bin/pnconfig" --add-nickname SELF --full-name 'The gateway' --mci-address 'MBX: ACMEGW' >/dev/null
echo 'Round' | "$bin/mhs" submit "$GW" --from 'JSMITH @ HQ' --to 'SELF @ MCI' --subject Loop >/dev/null
"$bin/pnmcictl" flush >/dev/null 2>&1 || fail "flush of the loop exited with $?"
grep -q 'fetch: message [0-9]*' "$T/service.log" || fail "the service logs no fetch: $(cat "$T/service.log")"
grep -q 'ack: message [0-9]* delivered' "$T/service.log" || fail "the service logs no ACK"
before=$(grep -c 'from 127.0.0.1' "$T/service.log")
"$bin/pnmcictl" flush >/dev/null 2>&1 || fail "second flush"
after=$(grep -c 'from 127.0.0.1' "$T/service.log")
[ "$after" -gt "$before" ] || fail "flush did not call with the poll interval not passed"

# --- summary: today's sends, receipts and the failed call, by hour
out=$(json_of summary --json)
total=$(python3 -c 'import json,sys; t=json.load(sys.stdin)["gateways"][0]["total"]; print(t["out"], t["in"], t["failed_calls"])' <<<"$out")
[ "$total" = "2 1 1" ] || fail "summary totals (out in failed): $total: $out"
grep -q '"waiting":0,"oldest":null' <<<"$out" || fail "summary of an empty queue: $out"
out=$("$bin/pnmcictl" summary --svg "$T/day.svg") || fail "summary --svg exited with $?"
grep -q '^  total *2 *1 ' <<<"$out" || fail "summary text: $out"
grep -q '</svg>' "$T/day.svg" || fail "no chart written"
out=$("$bin/pnmcictl" summary --day 2027-02-30 2>&1); rc=$?
[ $rc -eq 2 ] && grep -q 'YYYY-MM-DD' <<<"$out" || fail "a day that does not exist: $rc $out"
"$bin/pnmcictl" status --day today >/dev/null 2>&1 && fail "--day accepted with status"

# --- one message at a time: queue ids, the queue's filters, hold, release,
# delete and retry.  Three letters wait as envelopes after a failed call.
mailbox_count() {
  "$bin/mcimaild" list-mailbox --data "$T/mci.db" --name JDOE | sed -n 's/^Mailbox [^:]*: \([0-9]*\) message(s)$/\1/p'
}
queue_ids() { # [options]: the queue ids the queue lists, one a line
  json_of queue --json "$@" | python3 -c 'import json,sys; [print(m["queue_id"]) for m in json.load(sys.stdin)["messages"]]'
}
stop_service
echo 'One' | "$bin/mhs" submit "$GW" --from 'JSMITH @ HQ' --to 'JDOE @ MCI' --subject One \
  --attach "$T/report.txt=ONE.TXT" >/dev/null || fail "submit One"
for subject in Two Three; do
  echo "$subject" | "$bin/mhs" submit "$GW" --from 'JSMITH @ HQ' --to 'JDOE @ MCI' --subject $subject \
    --attach "$T/report.txt=$subject.TXT" >/dev/null || fail "submit $subject"
done
"$bin/pnmcictl" flush >/dev/null 2>&1 && fail "a flush with the service down succeeded"
start_service
"$bin/pnconfig" --set number=127.0.0.1:$(cat "$T/port") >/dev/null
envelope_of() { grep -l "^Subject: $1" "$GW"/PUBLIC/*.ENV "$GW"/PUBLIC/HOLD/*.ENV 2>/dev/null | head -1; }
id_of() { tr -d '\r\n' <"${1%.ENV}.QID"; }
one=$(id_of "$(envelope_of One)") two=$(id_of "$(envelope_of Two)") three=$(id_of "$(envelope_of Three)")
for id in "$one" "$two" "$three"; do
  [[ $id =~ ^[0-9A-F]{32}$ ]] || fail "an envelope has no queue id: '$id'"
done
[ "$(printf '%s\n' "$one" "$two" "$three" | sort -u | wc -l)" = 3 ] || fail "two letters share a queue id"
grep -q "^MCI $one envelope " <<<"$("$bin/pnmcictl" queue)" || fail "queue shows no id: $("$bin/pnmcictl" queue)"
touch -d '3 hours ago' "$(envelope_of Two)"
# queue filters: options | the ids listed
while IFS='|' read -r opts want; do
  got=$(queue_ids $opts | sort | tr '\n' ' ')
  want=$(printf '%s\n' $want | grep . | sort | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "queue $opts listed '$got', not '$want'"
done <<TABLE
--state envelope|$one $two $three
--state out|
--older-than 2h|$two
--older-than 2h --state held|
TABLE
"$bin/pnmcictl" queue --state sent >/dev/null 2>&1; [ $? = 2 ] || fail "--state sent is no usage error"
"$bin/pnmcictl" hold >/dev/null 2>&1; [ $? = 2 ] || fail "hold without an id is no usage error"
"$bin/pnmcictl" hold 12AB >/dev/null 2>&1; [ $? = 2 ] || fail "hold of a short id is no usage error"
"$bin/pnmcictl" hold 000000 >/dev/null 2>&1; [ $? = 1 ] || fail "hold of an unknown id did not fail"
out=$("$bin/pnmcictl" hold "${one:0:8}") || fail "hold exited with $?: $out"
grep -q "$one held" <<<"$out" || fail "hold says: $out"
out=$("$bin/pnmcictl" hold "$three") || fail "hold of Three: $out"
[ "$(queue_ids --state held | sort | tr '\n' ' ')" = "$(printf '%s\n' "$one" "$three" | sort | tr '\n' ' ')" ] ||
  fail "queue --state held: $(queue_ids --state held)"
grep -q '"held":{"count":2,' <<<"$(json_of status --json)" || fail "status counts no held messages: $(json_of status --json)"
base=$(basename "$(envelope_of One)" .ENV)
for f in ENV MSG ATT QID; do
  [ -e "$GW/PUBLIC/HOLD/$base.$f" ] || fail "hold left $base.$f out of PUBLIC/HOLD"
  [ -e "$GW/PUBLIC/$base.$f" ] && fail "hold left $base.$f in PUBLIC"
done
# A held message is not sent; one deleted tells its sender and leaves nothing.
before=$(mailbox_count)
out=$("$bin/pnmcictl" delete "$two") || fail "delete exited with $?: $out"
grep -q "$two deleted" <<<"$out" || fail "delete says: $out"
out=$("$bin/pnmcictl" delete "$three") || fail "delete of a held message exited with $?: $out"
for id in "$two" "$three"; do
  notice=$(grep -l "queue id $id" "$GW"/IN/* 2>/dev/null)
  [ -n "$notice" ] || fail "the sender of $id was not told"
  tr -d '\r' <"$notice" | grep -q "^To: JSMITH$" || fail "the notice of $id is not to its sender: $(cat "$notice")"
done
ls "$GW/OPARCEL" | grep -q -e '^TWO' -e '^THREE' && fail "a deleted message left its attachment: $(ls "$GW/OPARCEL")"
"$bin/pnmcictl" flush >/dev/null 2>&1 || fail "flush with a held message exited with $?"
[ "$(mailbox_count)" = "$before" ] || fail "a held or deleted message was sent"
[ "$(queue_ids)" = "$one" ] || fail "the queue after the deletions: $(queue_ids)"
out=$("$bin/pnmcictl" retry "$one") || fail "retry exited with $?: $out"
[ "$(mailbox_count)" = $((before + 1)) ] || fail "retry did not send the held message"
[ -z "$(queue_ids)" ] || fail "the queue after the retry: $(queue_ids)"
[ -z "$(ls "$GW/PUBLIC/HOLD" 2>/dev/null)" ] || fail "the retry left files in HOLD: $(ls "$GW/PUBLIC/HOLD")"
"$bin/pnmcictl" delete "$one" >/dev/null 2>&1; [ $? = 1 ] || fail "delete of a sent message did not fail"

# The Internet engine's deferral queue: an entry found by its state's id;
# each command rewrites the state as the engine would read it.
Q=$GW/PUBLIC/INETQ
mkdir -p "$Q" && chmod 700 "$Q"
qid=0123456789ABCDEF0123456789ABCDEF
printf 'PNINET-QUEUE 1\nEnvelope: /gone/0000002A.ENV\nKey: 1 2 x\nFrom: JSMITH\nEntered: 100\nNext: 9999999999\nAttempts: 1\nWarned: 0\nRcpt: later@people.test\nQueue-Id: %s\nEnd\n' \
  "$qid" >"$Q/Q1234567.STA"
echo body >"$Q/Q1234567.MSG"
# command | the lines of the state afterwards (grep patterns, "!" for absent)
while IFS='|' read -r command want; do
  out=$("$bin/pnmcictl" $command "${qid:0:10}") || fail "$command of a deferred message exited with $?: $out"
  for w in $want; do
    if [[ $w == !* ]]; then grep -q "^${w#!}" "$Q/Q1234567.STA" && fail "$command left ${w#!}: $(cat "$Q/Q1234567.STA")"
    else grep -q "^$w" "$Q/Q1234567.STA" || fail "$command wrote no $w: $(cat "$Q/Q1234567.STA")"; fi
  done
  [ "$(stat -c %a "$Q/Q1234567.STA")" = 600 ] || fail "$command left the state readable by others"
done <<TABLE
hold|Held:.1 Rcpt:.later@people.test Queue-Id:.$qid
release|!Held Next:.9999999999
hold|Held:.1
retry|!Held Next:.0
delete|!Rcpt Notice:.Deleted.by.the.gateway's.administrator.before.it.was.delivered.to.later@people.test
TABLE

# Root does not run a pass in a gateway that belongs to another user.
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
  chown nobody "$GW"
  "$bin/pnmcictl" flush >/dev/null 2>&1; rc=$?
  chown root "$GW"
  [ $rc -eq 126 ] || fail "root flushed a gateway of another user: $rc"
fi

# --- log -f
"$bin/pnmcictl" log -f >"$T/follow.out" 2>&1 &
follower=$!
sleep 0.3
lines_before=$(grep -c 'Scanning for outbound messages' "$T/follow.out")
"$bin/pnmcictl" flush >/dev/null 2>&1
for _ in $(seq 50); do
  [ "$(grep -c 'Scanning for outbound messages' "$T/follow.out")" -gt "$lines_before" ] && break
  sleep 0.1
done
kill $follower; wait $follower 2>/dev/null
[ "$(grep -c 'Scanning for outbound messages' "$T/follow.out")" -gt "$lines_before" ] || fail "log -f missed a pass: $(cat "$T/follow.out")"

# --- syslog, through a /dev/log of this test's own
if ! unshare --mount --propagation private true 2>/dev/null; then
  echo "syslog part skipped: no mount namespace for a test here"
  echo "ok"
  exit 0
fi
stop_service   # the failed call gives an error line
cat >"$T/with_syslog.sh" <<'INNER'
set -u
T=$1 sink=$2 bin=$3 mode=$4
dev=$T/dev
mkdir -p "$dev" && mount -t tmpfs tmpfs "$dev" || exit 99
for n in null zero random urandom; do touch "$dev/$n"; mount --bind "/dev/$n" "$dev/$n"; done
"$sink" "$dev/log" >"$T/syslog.$mode" &
sink_pid=$!
for _ in $(seq 50); do [ -S "$dev/log" ] && break; sleep 0.05; done
mount --rbind "$dev" /dev || exit 99
case $mode in
  asked) export PNMCI_SYSLOG=1 ;;
  journal) export JOURNAL_STREAM=8:12345 ;;
  off) export PNMCI_SYSLOG=0 JOURNAL_STREAM=8:12345 ;;
esac
if [ $mode = service ]; then
  "$bin/mcimaild" serve --data "$T/mci.db" --port 0 --port-file "$T/port.ns" --syslog >/dev/null 2>&1 &
  service=$!
  for _ in $(seq 100); do [ -s "$T/port.ns" ] && break; sleep 0.05; done
  MV=$T/mhs "$bin/pnconfig" --set number=127.0.0.1:$(cat "$T/port.ns") >/dev/null
  MV=$T/mhs "$bin/pnmcictl" test-call >/dev/null 2>&1
  kill $service; wait $service
else
  MV=$T/mhs "$bin/pnmcictl" flush >/dev/null 2>&1   # calls, and the call fails
fi
sleep 0.2
kill $sink_pid
exit 0
INNER
for mode in asked journal off service; do
  unshare --mount --propagation private bash "$T/with_syslog.sh" "$T" "$sink" "$bin" $mode || fail "namespace for $mode"
  got=$T/syslog.$mode
  if [ $mode = service ]; then
    grep -q '^<22>.*mcimaild\[[0-9]*\]: call [0-9]*: login ACMEGW accepted' "$got" || fail "service: no login in syslog: $(cat "$got")"
    grep -q 'pnmci\[' "$got" && fail "service: a test call sent activity lines to syslog"
    continue
  fi
  if [ $mode = off ]; then
    [ -s "$got" ] && fail "PNMCI_SYSLOG=0 still sent to syslog: $(cat "$got")"
    continue
  fi
  grep -q '^<22>.*pnmci\[[0-9]*\]: Scanning for outbound messages$' "$got" || fail "$mode: no mail.info heading: $(cat "$got")"
  grep -q '^<19>.*pnmci\[[0-9]*\]: Connection failed' "$got" || fail "$mode: no mail.err failure: $(cat "$got")"
done
grep -q 'Connection failed' "$GW/PUBLIC/RUVOVUD.LOG" || fail "the activity log file lost its lines"

# A sender that holds terminal controls is shown escaped, by pnmcictl and mhs alike.
ESC_MV=$T/esc
"$bin/mhs" init "$ESC_MV" --host HQ >/dev/null || fail "mhs init of the escape tree"
printf 'MCI\n' | MV=$ESC_MV "$bin/pnmci" </dev/null >/dev/null 2>&1 || fail "installing the escape gateway"
echo 'Hi' | "$bin/mhs" submit "$ESC_MV/MHS/MAIL/GATES/MCI" --from $'EV\x1b]0;pwned\x07IL @ HQ' \
  --to 'JDOE @ MCI' --subject $'A\x1b[2Jb' >/dev/null || fail "submit with controls"
for shown in "$(MV=$ESC_MV "$bin/pnmcictl" queue)" "$("$bin/mhs" list "$ESC_MV/MHS/MAIL/GATES/MCI")"; do
  grep -q $'\x1b' <<<"$shown" && fail "a control character reached the terminal: $(cat -v <<<"$shown")"
  grep -q $'\x07' <<<"$shown" && fail "a control character reached the terminal: $(cat -v <<<"$shown")"
done
grep -qF 'EV\x1B]0;pwned\x07IL' <<<"$(MV=$ESC_MV "$bin/pnmcictl" queue)" || fail "the sender is not shown escaped"
echo "ok"
