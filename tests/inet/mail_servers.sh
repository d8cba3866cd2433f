#!/usr/bin/env bash
# tests/inet/mail_servers.sh: a real Postfix (submission with STARTTLS and
# with implicit TLS, SASL through Dovecot) and a real Dovecot (IMAP over
# TLS) of their own, in a scratch folder, on free loopback ports, with a
# certificate authority and a server certificate made on the spot.  The
# packaged daemons of the machine are neither used nor touched.
#
#   mail_servers.sh start DIR   sets up and starts both; writes DIR/servers.env
#                               (SMTP_PORT SMTPS_PORT IMAPS_PORT TRUST_FILE ...)
#   mail_servers.sh stop DIR    stops both (bounded waits)
#   mail_servers.sh user DIR NAME   adds the IMAP/SMTP account NAME; its password
#                               is read from standard input (first line)
#   mail_servers.sh oauth DIR URL   Dovecot (and Postfix through it) also
#                               offers XOAUTH2 and OAUTHBEARER, a token
#                               checked by POSTing it to the introspection URL
#   mail_servers.sh defer DIR [ADDRESS...]   Postfix answers 450 (greylisted) to
#                               RCPT TO of exactly these addresses from now on
#                               (none: to nobody); reloads Postfix
#
# Mail domains: gwa.test and gwb.test (every address goes to the mailbox gwa
# or gwb), people.test (only the mailboxes listed: carol; busy@people.test is
# refused for now, 450; later@people.test, carol's as well, is refused for now
# while the defer command lists it), bounce.test (accepted, then bounced by Postfix),
# x.test and münchen.test (xn--mnchen-3ya.test) (every address goes to the
# mailbox xtest, which only the tests read).  The submission port SMTP_PORT
# offers SMTPUTF8 (Postfix's default); SMTP_ASCII_PORT is the same without it.
# Exit status: 0 done, 1 a step failed (the reason on standard error),
# 77 the Postfix or Dovecot binaries are missing, the machine's mail server
# is another one (tools/other_mta.sh), or not run as root.
set -euo pipefail

die() { echo "mail_servers: $*" >&2; exit 1; }
cmd=${1:-}; dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || die "usage: mail_servers.sh start|stop|user DIR [NAME]"
POSTFIX=$(command -v postfix || echo /usr/sbin/postfix)
DOVECOT=$(command -v dovecot || echo /usr/sbin/dovecot)

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

wait_port() {  # port, seconds
  local tries=$(( $2 * 10 ))
  while [ $tries -gt 0 ]; do
    if python3 -c "import socket,sys; s=socket.socket(); s.settimeout(0.5); sys.exit(s.connect_ex(('127.0.0.1',$1)))" 2>/dev/null; then
      return 0
    fi
    sleep 0.1; tries=$((tries - 1))
  done
  return 1
}

case "$cmd" in
start)
  # Postfix conflicts with every other mail server: on a machine that has one
  # the build installs no Postfix, and these servers are not started.
  if other=$(bash "$(dirname "$0")/../../tools/other_mta.sh"); then
    echo "mail_servers: this machine's mail server is $other, not Postfix; the build does not replace it," \
         "so the tests that need a Postfix and a Dovecot of their own are skipped" >&2
    exit 77
  fi
  [ -x "$POSTFIX" ] && [ -x "$DOVECOT" ] || { echo "mail_servers: postfix or dovecot not installed" >&2; exit 77; }
  [ "$(id -u)" = 0 ] || { echo "mail_servers: the mail servers need root (they switch to their own users)" >&2; exit 77; }
  command -v openssl >/dev/null || { echo "mail_servers: openssl not installed" >&2; exit 77; }
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  chmod 755 "$dir"
  # Every folder above the scratch folder must be passable for the mail
  # users the daemons switch to.
  p="$dir"; while [ "$p" != "/" ]; do p=$(dirname "$p"); chmod o+x "$p" 2>/dev/null || true; done
  mkdir -p "$dir/tls" "$dir/postfix" "$dir/dovecot/run" "$dir/dovecot/state" "$dir/mail"
  chown nobody:nogroup "$dir/mail"

  # A certificate authority of this run and a server certificate for
  # 127.0.0.1 and localhost, signed by it.
  (
    cd "$dir/tls"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
      -subj "/CN=Mail test CA" >/dev/null 2>&1
    openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr \
      -subj "/CN=localhost" >/dev/null 2>&1
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' > san.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
      -out server.pem -days 2 -extfile san.ext >/dev/null 2>&1
    chmod 644 ca.pem server.pem; chmod 600 server.key ca.key
  ) || die "certificates not made"

  SMTP_PORT=$(free_port); SMTPS_PORT=$(free_port); SMTP_ASCII_PORT=$(free_port); IMAPS_PORT=$(free_port); IMAP_PORT=$(free_port)
  pf="$dir/postfix"
  cat > "$pf/main.cf" <<CF
compatibility_level = 3.6
queue_directory = $pf/queue
data_directory = $pf/data
mail_owner = postfix
setgid_group = postdrop
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
myhostname = mail.inet.test
mydomain = inet.test
myorigin = inet.test
mydestination =
local_recipient_maps =
alias_maps =
alias_database =
relayhost =
maillog_file = $pf/maillog
maillog_file_prefixes = $pf
meta_directory = /etc/postfix
smtputf8_enable = yes
biff = no
virtual_mailbox_domains = gwa.test gwb.test people.test x.test xn--mnchen-3ya.test
virtual_mailbox_base = $dir/mail
virtual_mailbox_maps = inline:{ @gwa.test=gwa/Maildir/, @gwb.test=gwb/Maildir/, carol@people.test=carol/Maildir/, busy@people.test=carol/Maildir/, later@people.test=carol/Maildir/, @x.test=xtest/Maildir/, @xn--mnchen-3ya.test=xtest/Maildir/ }
virtual_minimum_uid = 1
virtual_uid_maps = static:65534
virtual_gid_maps = static:65534
transport_maps = inline:{ bounce.test=bouncer: }
virtual_mailbox_limit = 0
smtpd_tls_cert_file = $dir/tls/server.pem
smtpd_tls_key_file = $dir/tls/server.key
smtpd_tls_security_level = encrypt
smtpd_tls_auth_only = yes
smtpd_sasl_auth_enable = yes
smtpd_sasl_type = dovecot
smtpd_sasl_path = $dir/dovecot/run/auth-client
smtpd_relay_restrictions = permit_sasl_authenticated, reject
smtpd_recipient_restrictions = check_recipient_access inline:{ { busy@people.test = 450 4.2.1 Mailbox busy, try again later } }, check_recipient_access texthash:$pf/deferred, permit
delay_warning_time = 0
bounce_queue_lifetime = 0
maximal_queue_lifetime = 1h
message_size_limit = 104857600
CF
  # The packaged master.cf, with the listeners on the ports of this run and
  # nothing chrooted (the SASL socket lies outside the queue folder).
  cat > "$pf/master.cf" <<CF
127.0.0.1:$SMTP_PORT inet n - n - - smtpd
127.0.0.1:$SMTPS_PORT inet n - n - - smtpd
  -o smtpd_tls_wrappermode=yes
127.0.0.1:$SMTP_ASCII_PORT inet n - n - - smtpd
  -o smtputf8_enable=no
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
tlsmgr    unix  -       -       n       1000?   1       tlsmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
proxywrite unix -       -       n       -       1       proxymap
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
local     unix  -       n       n       -       -       local
virtual   unix  -       n       n       -       -       virtual
lmtp      unix  -       -       n       -       -       lmtp
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
# Takes every message for bounce.test and refuses it for good (EX_NOUSER):
# Postfix then returns a delivery status notification to the sender.
bouncer   unix  -       n       n       -       -       pipe
  flags= user=nobody argv=/bin/false
CF
  touch "$pf/maillog"
  mkdir -p "$pf/queue" "$pf/data"
  chown postfix "$pf/data"

  dv="$dir/dovecot"
  : > "$dv/passwd"; chown root:dovecot "$dv/passwd"; chmod 640 "$dv/passwd"
  cat > "$dv/dovecot.conf" <<CF
base_dir = $dv/run
state_dir = $dv/state
log_path = $dv/log
instance_name = pn-test-$IMAPS_PORT
protocols = imap
listen = 127.0.0.1
ssl = required
ssl_cert = <$dir/tls/server.pem
ssl_key = <$dir/tls/server.key
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = yes
auth_mechanisms = plain login
auth_username_format = %Lu
first_valid_uid = 1
mail_location = maildir:~/Maildir
mail_uid = 65534
mail_gid = 65534
default_internal_user = dovecot
default_login_user = dovenull
passdb {
  driver = passwd-file
  args = scheme=SHA512-CRYPT $dv/passwd
}
userdb {
  driver = static
  args = uid=65534 gid=65534 home=$dir/mail/%n
}
service imap-login {
  # Plain IMAP: Dovecot offers STARTTLS and takes no log-in before it.
  inet_listener imap {
    address = 127.0.0.1
    port = $IMAP_PORT
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = $IMAPS_PORT
    ssl = yes
  }
}
service auth {
  unix_listener auth-client {
    mode = 0666
  }
}
service anvil {
  chroot =
}
service imap-login {
  chroot =
}
CF
  # The daemons must not hold the caller's output open.
  "$DOVECOT" -c "$dv/dovecot.conf" </dev/null >/dev/null 2>&1 || die "dovecot did not start (see $dv/log)"
  : > "$pf/deferred"
  "$POSTFIX" -c "$pf" set-permissions >/dev/null 2>&1 || true
  "$POSTFIX" -c "$pf" start </dev/null >/dev/null 2>&1 || { cat "$pf/maillog" >&2; die "postfix did not start"; }
  wait_port "$IMAPS_PORT" 20 || die "dovecot does not listen on $IMAPS_PORT (see $dv/log)"
  wait_port "$IMAP_PORT" 20 || die "dovecot does not listen on $IMAP_PORT (see $dv/log)"
  wait_port "$SMTP_PORT" 20 || { cat "$pf/maillog" >&2; die "postfix does not listen on $SMTP_PORT"; }
  cat > "$dir/servers.env" <<ENV
SMTP_PORT=$SMTP_PORT
SMTPS_PORT=$SMTPS_PORT
SMTP_ASCII_PORT=$SMTP_ASCII_PORT
IMAPS_PORT=$IMAPS_PORT
IMAP_PORT=$IMAP_PORT
TRUST_FILE=$dir/tls/ca.pem
MAIL_DIR=$dir/mail
POSTFIX_LOG=$pf/maillog
DOVECOT_LOG=$dv/log
ENV
  ;;
user)
  name=${3:?user name}
  IFS= read -r password || die "no password on standard input"
  hash=$(printf '%s\n' "$password" | openssl passwd -6 -stdin) || die "password not hashed"
  printf '%s:{SHA512-CRYPT}%s\n' "$name" "$hash" >> "$dir/dovecot/passwd"
  # The mailbox exists from the start, so the first call finds it.
  mkdir -p "$dir/mail/$name/Maildir/cur" "$dir/mail/$name/Maildir/new" "$dir/mail/$name/Maildir/tmp"
  chown -R nobody:nogroup "$dir/mail/$name"
  ;;
oauth)
  url=${3:?introspection url}
  dv="$dir/dovecot"
  cat > "$dv/oauth2.conf.ext" <<CF
introspection_mode = post
introspection_url = $url
force_introspection = yes
username_attribute = username
active_attribute = active
active_value = true
CF
  sed -i 's/^auth_mechanisms = plain login$/auth_mechanisms = plain login xoauth2 oauthbearer/' "$dv/dovecot.conf"
  cat >> "$dv/dovecot.conf" <<CF
passdb {
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = $dv/oauth2.conf.ext
}
CF
  "$DOVECOT" -c "$dv/dovecot.conf" reload >/dev/null 2>&1 || die "dovecot did not reload (see $dv/log)"
  "$POSTFIX" -c "$dir/postfix" reload >/dev/null 2>&1 || die "postfix did not reload"
  sleep 1
  ;;
defer)
  shift 2
  : > "$dir/postfix/deferred.new"
  for address in "$@"; do printf '%s 450 4.2.0 Greylisted, try again later\n' "$address" >> "$dir/postfix/deferred.new"; done
  mv "$dir/postfix/deferred.new" "$dir/postfix/deferred"
  "$POSTFIX" -c "$dir/postfix" reload >/dev/null 2>&1 || die "postfix did not reload"
  # The servers of the old configuration end as they become idle.
  sleep 1
  ;;
stop)
  [ -d "$dir" ] || exit 0
  dir=$(cd "$dir" && pwd)
  if [ -f "$dir/postfix/main.cf" ]; then
    timeout 20 "$POSTFIX" -c "$dir/postfix" stop >/dev/null 2>&1 || \
      timeout 10 "$POSTFIX" -c "$dir/postfix" abort >/dev/null 2>&1 || true
  fi
  pidfile="$dir/dovecot/run/master.pid"
  if [ -f "$pidfile" ]; then
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  ;;
*) die "unknown command $cmd" ;;
esac
