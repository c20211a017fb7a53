#!/usr/bin/env bash
# What scripts/install-deps does and says, as each user meets it:
# - With every package installed, it exits 0 for an unprivileged user without any network: it only asks dpkg.
#   (Run as root, it is tried as "nobody" in a network namespace of its own.)
# - With a package missing, an unprivileged user is told which one and to run the script as root, and nothing
#   is installed.
# - With a package missing, root gets it installed and is never told to run the script as root.
# The script reaches nobody on its standard input, from the folder /: the clone and TMPDIR may lie in
# folders closed to that account (root's 0700 home), which says nothing about the packages. For the cases of
# a missing package, shell functions named as dpkg-query and apt-get stand in for them (the script runs them
# in their place): one installed package looks missing, and the package manager only tells what it was asked;
# nothing is installed and no network is used. As root, the package manager's lock held by another at the
# update is waited for. A failure shows the script's own words, and says whether it
# could run at all.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
script="$here/scripts/install-deps"
if [ ! -r "$script" ]; then
  echo "scripts/install-deps: cannot be read ($script)"; exit 1
fi
status=0
root=0
[ "$(id -u)" -eq 0 ] && root=1
unprivileged=0
[ "$root" -eq 1 ] && command -v unshare >/dev/null && command -v runuser >/dev/null && unprivileged=1

# Runs the script as nobody without network (as root), else as this user; sets out, rc and who.
run_unprivileged() {
  if [ "$unprivileged" -eq 1 ]; then
    out=$(cd / && unshare -n runuser -u nobody -- bash -s <"$script" 2>&1)
    rc=$?
    who="nobody without network"
  else
    out=$(cd / && bash -s <"$script" 2>&1)
    rc=$?
    who="$(id -un)"
  fi
}

# 1. Every package installed.
run_unprivileged
if [ "$rc" -ne 0 ]; then
  echo "scripts/install-deps as $who: exit status $rc, expected 0 with every package installed"
  if [ "$root" -eq 1 ]; then
    # What nobody is told (to run the script as root) is no advice for root.
    shown=$(grep -v "as root" <<<"$out")
  else
    shown=$out
  fi
  [ -n "$shown" ] && sed 's/^/  /' <<<"$shown"
  if grep -q "missing packages:" <<<"$out"; then
    if [ "$root" -eq 1 ]; then
      echo "  cause: packages are missing (named above); scripts/install-deps run as root installs them"
    else
      echo "  cause: packages are missing (named above); scripts/install-deps run as root installs them (or: sudo $script)"
    fi
  elif [ "$rc" -eq 126 ] || [ "$rc" -eq 127 ]; then
    echo "  cause: the script could not be run as $who (not a missing package)"
  else
    echo "  cause: the script failed before it could tell about the packages (see its output above)"
  fi
  exit 1
fi
echo "scripts/install-deps as $who: nothing to install"

# 2. and 3. A package missing: one the script names and dpkg reports installed.
missing=$(sed -n '/^PACKAGES=(/,/^)/p' "$script" | sed '1d;$d' | tr -s ' ' '\n' | grep -m1 -E '^[a-z0-9][a-z0-9.+-]+$')
if [ -z "$missing" ]; then
  echo "scripts/install-deps: no package name found in its list"; exit 1
fi
export ZIRA_DEPS_MISSING="$missing"
dpkg-query() { command dpkg-query "$@" | sed "s/^$ZIRA_DEPS_MISSING installed\$/$ZIRA_DEPS_MISSING not-installed/"; }
apt-get() { echo "apt-get was asked: $*" >&2; }
export -f dpkg-query apt-get

run_unprivileged
if [ "$rc" -ne 1 ] || ! grep -q "missing packages: $missing\$" <<<"$out" || ! grep -q "as root" <<<"$out" ||
  grep -q "apt-get was asked" <<<"$out"; then
  echo "scripts/install-deps as $who with $missing missing: exit status $rc, expected 1, the package named, the"
  echo "  advice to run it as root, and nothing installed; it said:"
  sed 's/^/  /' <<<"$out"
  status=1
else
  echo "scripts/install-deps as $who with $missing missing: tells which and to run it as root"
fi

if [ "$root" -eq 1 ]; then
  if command -v unshare >/dev/null; then
    out=$(cd / && unshare -n bash -s <"$script" 2>&1)
  else
    out=$(cd / && bash -s <"$script" 2>&1)
  fi
  rc=$?
  if [ "$rc" -ne 0 ] || ! grep -q "apt-get was asked: .*install .*$missing" <<<"$out" || grep -q "as root" <<<"$out"; then
    echo "scripts/install-deps as root with $missing missing: exit status $rc, expected 0, $missing installed, and"
    echo "  no advice to run it as root; it said:"
    sed 's/^/  /' <<<"$out"
    status=1
  else
    echo "scripts/install-deps as root with $missing missing: installs it"
  fi

  # 4. Another package manager holds the package lists' lock at the update: the script says it waits, waits
  # and goes on, and does not take it for a failed update.
  lockdir=$(mktemp -d)
  trap 'rm -rf "$lockdir"' EXIT
  export ZIRA_DEPS_LOCKED="$lockdir/locked"
  : >"$ZIRA_DEPS_LOCKED"
  apt-get() {
    if [ -e "$ZIRA_DEPS_LOCKED" ]; then
      rm -f "$ZIRA_DEPS_LOCKED"
      echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)" >&2
      echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
      return 100
    fi
    echo "apt-get was asked: $*" >&2
  }
  export -f apt-get
  if command -v unshare >/dev/null; then
    out=$(cd / && unshare -n bash -s <"$script" 2>&1)
  else
    out=$(cd / && bash -s <"$script" 2>&1)
  fi
  rc=$?
  if [ "$rc" -ne 0 ] || ! grep -q "waiting for it" <<<"$out" || grep -q "trying once more" <<<"$out" ||
    ! grep -q "apt-get was asked: .*update" <<<"$out" || ! grep -q "apt-get was asked: .*install .*$missing" <<<"$out"; then
    echo "scripts/install-deps as root with the package lists locked a moment: exit status $rc, expected 0, a"
    echo "  word that it waits, then the update and $missing installed; it said:"
    sed 's/^/  /' <<<"$out"
    status=1
  else
    echo "scripts/install-deps as root with the package lists locked a moment: waits, then installs"
  fi
fi
exit $status
