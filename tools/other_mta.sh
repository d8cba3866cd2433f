#!/usr/bin/env bash
# tools/other_mta.sh: tells whether this machine's mail server is one other
# than Postfix.  Debian's mail servers conflict with each other, so the build
# never installs Postfix over one: the tests that start a Postfix of their
# own skip instead, and `make demo-internet` stops.
#
#   tools/other_mta.sh    prints the package of the other mail server and
#                         exits 0; exits 1 (printing nothing) when the
#                         machine has none, or has Postfix
#
# A package counts when it is installed and provides mail-transport-agent.
# Without dpkg a /usr/sbin/sendmail that is not Postfix's counts.  Reads
# only; changes nothing.
set -u

if command -v dpkg-query >/dev/null 2>&1; then
  other=$(dpkg-query -W -f='${db:Status-Abbrev}|${Package}|${Provides}\n' 2>/dev/null |
    awk -F'|' '$1 ~ /^ii/ && $2 != "postfix" && $3 ~ /(^|[ ,])mail-transport-agent([ ,(]|$)/ {print $2; exit}')
  if [ -n "$other" ]; then
    echo "$other"
    exit 0
  fi
  exit 1
fi
if [ -e /usr/sbin/sendmail ] && [ ! -x /usr/sbin/postfix ]; then
  echo "the mail server of /usr/sbin/sendmail"
  exit 0
fi
exit 1
