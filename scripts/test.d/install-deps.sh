#!/usr/bin/env bash
# On a machine with every package, scripts/install-deps exits 0 for an unprivileged user without any
# network: it only asks dpkg. (Run as root, it is tried as "nobody" in a network namespace of its own.)
# The script reaches nobody on its standard input, from the folder /: the clone and TMPDIR may lie in
# folders closed to that account (root's 0700 home), which says nothing about the packages. A failure
# shows the script's own words, and says whether it could run at all.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
script="$here/scripts/install-deps"
if [ ! -r "$script" ]; then
  echo "scripts/install-deps: cannot be read ($script)"; exit 1
fi
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v runuser >/dev/null; then
  out=$(cd / && unshare -n runuser -u nobody -- bash -s <"$script" 2>&1)
  rc=$?
  who="nobody without network"
else
  out=$(bash "$script" 2>&1)
  rc=$?
  who="$(id -un)"
fi
if [ "$rc" -ne 0 ]; then
  echo "scripts/install-deps as $who: exit status $rc, expected 0 with every package installed"
  [ -n "$out" ] && sed 's/^/  /' <<<"$out"
  if grep -q "missing packages:" <<<"$out"; then
    echo "  cause: packages are missing (named above)"
  elif [ "$rc" -eq 126 ] || [ "$rc" -eq 127 ]; then
    echo "  cause: the script could not be run as $who (not a missing package)"
  else
    echo "  cause: the script failed before it could tell about the packages (see its output above)"
  fi
  exit 1
fi
echo "scripts/install-deps as $who: nothing to install"
