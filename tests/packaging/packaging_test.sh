#!/usr/bin/env bash
# The operational shell around the programs, tested from outside as an
# administrator meets it:
#   man BUILD SOURCE      every man page renders without a warning
#   install BUILD SOURCE  `cmake --install` with DESTDIR and PREFIX=/usr: the
#                         links, the stripped files, the pages, the units; the
#                         installed programs run and install a gateway
#   units BUILD SOURCE    systemd-analyze verify on the installed units
#   deb BUILD SOURCE      the Debian package: files, control, maintainer
#                         scripts; extracted, its programs run
#   lintian BUILD SOURCE  lintian finds no error or warning in the package,
#                         nor missing hardening or a .comment section
# Each case prints what failed and exits 1; 77 (a skip) when a tool it needs
# is missing.
set -u
what=$1 build=$2 source=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

programs=(pnmci pnconfig mcimaild mhs pnmcictl)
delivered=(PNMCI.EXE PNMCI.OVR PNMCI.OVL PNMCI.HLP)
pages=(man8/pnmci.8.gz man8/pnconfig.8.gz man8/mcimaild.8.gz man8/pnmcictl.8.gz man1/mhs.1.gz)
units=(mcimaild.service pnmci-pass@.service pnmci-pass@.timer)

# The files an installation under usr/ must hold, relative to its root.
expect_tree() {
  local root=$1
  for p in "${programs[@]}"; do
    local link=$root/usr/bin/$p
    [ -L "$link" ] || fail "usr/bin/$p is not a link"
    case $(readlink "$link") in /*) fail "usr/bin/$p is an absolute link: $(readlink "$link")";; esac
    [ -x "$link" ] || fail "usr/bin/$p points nowhere"
  done
  for f in "${delivered[@]}"; do [ -f "$root/usr/lib/pnmci/$f" ] || fail "usr/lib/pnmci/$f is missing"; done
  for f in PNMCI.EXE PNMCI.OVR PNMCI.OVL mcimaild mhs pnmcictl; do
    if readelf -S "$root/usr/lib/pnmci/$f" | grep -q '\.symtab'; then fail "usr/lib/pnmci/$f is not stripped"; fi
    if readelf -S "$root/usr/lib/pnmci/$f" | grep -q '\.comment'; then fail "usr/lib/pnmci/$f keeps a .comment section"; fi
    readelf -d "$root/usr/lib/pnmci/$f" | grep -q 'BIND_NOW\|FLAGS.*NOW' || fail "usr/lib/pnmci/$f is not linked with -z now"
  done
  [ -f "$root/usr/share/doc/pnmci/copyright" ] || fail "usr/share/doc/pnmci/copyright is missing"
  gzip -t "$root/usr/share/doc/pnmci/changelog.Debian.gz" 2>/dev/null || fail "usr/share/doc/pnmci/changelog.Debian.gz is missing"
  for f in "$root"/usr/lib/pnmci/*; do
    grep -a -q -E 'PNMCI_FAULT|PNMCI_KILL_AT_OP|ForTests' "$f" && fail "usr/lib/pnmci/${f##*/} carries test hooks"
  done
  for m in "${pages[@]}"; do [ -f "$root/usr/share/man/$m" ] || fail "usr/share/man/$m is missing"; done
  for u in "${units[@]}"; do
    [ -f "$root/usr/lib/systemd/system/$u" ] || fail "unit $u is missing"
    grep -q '@PNMCI' "$root/usr/lib/systemd/system/$u" && fail "unit $u was not filled in"
  done
  grep -q '^ExecStart=/usr/lib/pnmci/PNMCI.EXE MHS ' "$root/usr/lib/systemd/system/pnmci-pass@.service" ||
    fail "the pass unit does not start /usr/lib/pnmci/PNMCI.EXE"
  [ -f "$root/usr/share/doc/pnmci/operations.md" ] || fail "docs/operations.md is not installed"
}

# Every installed program answers --version from its installed place, and the
# installed Gateway program installs a gateway from the files beside it.
run_installed() {
  local root=$1
  for p in "${programs[@]}"; do
    out=$("$root/usr/bin/$p" --version 2>&1) || fail "$p --version failed: $out"
    [ -n "$out" ] || fail "$p --version printed nothing"
  done
  local tree=$scratch/tree
  "$root/usr/bin/mhs" init "$tree" --host HQ >/dev/null || fail "installed mhs init failed"
  printf 'MCI\n' | MV=$tree "$root/usr/bin/pnmci" </dev/null >"$scratch/install.out" 2>&1
  [ -f "$tree/MHS/MAIL/GATES/MCI/PUBLIC/TXE.COM" ] || { cat "$scratch/install.out"; fail "the installed pnmci did not install a gateway"; }
  cmp -s "$tree/MHS/MAIL/GATES/MCI/PUBLIC/TXE.COM" "$root/usr/lib/pnmci/PNMCI.OVR" || fail "TXE.COM is not the installed engine"
  MV=$tree "$root/usr/bin/pnmcictl" check >/dev/null && fail "check passed a gateway without a login name"
  return 0
}

case $what in
  man)
    command -v mandoc >/dev/null || command -v groff >/dev/null || skip "neither mandoc nor groff"
    for page in "$source"/docs/man/*.[18]; do
      for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
        grep -q "^\.Sh $section\$" "$page" || fail "$(basename "$page") has no $section section"
      done
      if command -v mandoc >/dev/null; then
        out=$(mandoc -Tlint -Wwarning "$page" 2>&1) || fail "mandoc: $out"
        [ -z "$out" ] || fail "mandoc: $out"
      fi
      if command -v groff >/dev/null; then
        out=$(groff -mandoc -ww -z "$page" 2>&1)
        [ -z "$out" ] || fail "groff: $out"
      fi
    done
    ;;
  install)
    DESTDIR=$scratch/root cmake --install "$build" --strip --prefix /usr >"$scratch/log" 2>&1 ||
      { cat "$scratch/log"; fail "cmake --install failed"; }
    expect_tree "$scratch/root"
    run_installed "$scratch/root"
    ;;
  units)
    command -v systemd-analyze >/dev/null || skip "no systemd-analyze"
    # Installed under a real prefix, so that the programs the units start exist.
    cmake --install "$build" --prefix "$scratch/usr" >"$scratch/log" 2>&1 || { cat "$scratch/log"; fail "install"; }
    dir=$scratch/usr/lib/systemd/system
    ln -s pnmci-pass@.service "$dir/pnmci-pass@MCI.service"
    ln -s pnmci-pass@.timer "$dir/pnmci-pass@MCI.timer"
    # The Documentation= pages are looked up in the installed pages.
    man_option=()
    command -v man >/dev/null || man_option=(--man=no)
    out=$(cd "$dir" && MANPATH=$scratch/usr/share/man SYSTEMD_LOG_LEVEL=warning \
          systemd-analyze verify "${man_option[@]}" ./mcimaild.service ./pnmci-pass@MCI.service \
          ./pnmci-pass@MCI.timer 2>&1)
    rc=$?
    # Where systemd cannot work (some containers), verify says so before it
    # reads a unit: that is a skip, not a fault of the units.
    if [ $rc -ne 0 ] && ! grep -q 'mcimaild\|pnmci-pass' <<<"$out"; then skip "systemd-analyze cannot run here: $out"; fi
    [ $rc -eq 0 ] || fail "systemd-analyze verify: $out"
    [ -z "$out" ] || fail "systemd-analyze verify warns: $out"
    grep -q '^Persistent=true' "$dir/pnmci-pass@.timer" || fail "the timer is not persistent"
    grep -q '^Type=oneshot' "$dir/pnmci-pass@.service" || fail "the pass is not a oneshot"
    grep -q '^UMask=0027' "$dir/pnmci-pass@.service" || fail "the pass has no UMask=0027"
    grep -q '^DynamicUser=yes' "$dir/mcimaild.service" || fail "the service has no user of its own"
    ;;
  deb)
    command -v cpack >/dev/null && command -v dpkg-deb >/dev/null || skip "no cpack or dpkg-deb"
    cpack --config "$build/CPackConfig.cmake" -B "$scratch/deb" >"$scratch/log" 2>&1 ||
      { cat "$scratch/log"; fail "cpack failed"; }
    deb=$(ls "$scratch"/deb/*.deb 2>/dev/null | head -1)
    [ -n "$deb" ] || fail "no package was made"
    info=$(dpkg-deb -f "$deb" Package Depends Section)
    grep -q '^Package: pnmci$' <<<"$info" || fail "package name: $info"
    grep -q 'adduser' <<<"$info" || fail "the package does not depend on adduser"
    dpkg-deb -e "$deb" "$scratch/control"
    for script in postinst prerm postrm; do
      [ -x "$scratch/control/$script" ] || fail "maintainer script $script is missing"
      sh -n "$scratch/control/$script" || fail "$script is not valid sh"
    done
    # postinst with stand-ins for the system's commands: it makes the user
    # pnmci when there is none, and leaves an existing one alone.
    stubs=$scratch/stubs
    mkdir -p "$stubs"
    for cmd in adduser systemctl deb-systemd-invoke; do
      printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$cmd" "$scratch/calls" >"$stubs/$cmd"
    done
    for known in no yes; do
      [ $known = yes ] && status=0 || status=2
      printf '#!/bin/sh\nexit %s\n' "$status" >"$stubs/getent"
      chmod +x "$stubs"/*
      rm -f "$scratch/calls"
      PATH=$stubs:$PATH sh "$scratch/control/postinst" configure || fail "postinst failed (user known: $known)"
      if [ $known = no ]; then
        grep -q '^adduser --system --group .* pnmci$' "$scratch/calls" 2>/dev/null || fail "postinst made no system user pnmci"
      else
        grep -q '^adduser' "$scratch/calls" 2>/dev/null && fail "postinst made the user pnmci again"
      fi
      PATH=$stubs:$PATH sh "$scratch/control/prerm" remove || fail "prerm failed"
      PATH=$stubs:$PATH sh "$scratch/control/postrm" purge || fail "postrm failed"
    done
    # The package holds what `make install` installs, file for file.
    dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||; s|/$||' | grep -v '^$' | sort >"$scratch/deb.list"
    DESTDIR=$scratch/inst cmake --install "$build" --strip --prefix /usr >/dev/null 2>&1 || fail "install"
    (cd "$scratch/inst" && find usr | sort) >"$scratch/install.list"
    diff "$scratch/install.list" "$scratch/deb.list" || fail "the package and make install differ"
    dpkg-deb -x "$deb" "$scratch/root"
    expect_tree "$scratch/root"
    run_installed "$scratch/root"
    ;;
  lintian)
    command -v lintian >/dev/null || skip "lintian is not installed (apt-get install lintian; .ci/run installs it)"
    command -v cpack >/dev/null && command -v dpkg-deb >/dev/null || skip "no cpack or dpkg-deb"
    cpack --config "$build/CPackConfig.cmake" -B "$scratch/deb" >"$scratch/log" 2>&1 ||
      { cat "$scratch/log"; fail "cpack failed"; }
    deb=$(ls "$scratch"/deb/*.deb 2>/dev/null | head -1)
    [ -n "$deb" ] || fail "no package was made"
    dpkg-deb -f "$deb" Maintainer | grep -q '@localhost\|<root@' && fail "the maintainer address is a placeholder"
    bash "$source/tools/lint_deb.sh" "$deb" || fail "lintian"
    ;;
  *) fail "unknown case $what" ;;
esac
echo "ok: $what"
