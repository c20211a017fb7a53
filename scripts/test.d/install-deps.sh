#!/usr/bin/env bash
# On a machine with every package, scripts/install-deps exits 0 for an unprivileged user without any
# network: it only asks dpkg. (Run as root, it is tried as "nobody" in a network namespace of its own.)
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v runuser >/dev/null; then
  copy=$(mktemp -d)
  trap 'rm -rf "$copy"' EXIT
  cp "$here/scripts/install-deps" "$copy/"
  chmod -R a+rx "$copy"
  unshare -n runuser -u nobody -- bash "$copy/install-deps"
  rc=$?
  who="nobody without network"
else
  bash "$here/scripts/install-deps"
  rc=$?
  who="$(id -un)"
fi
if [ "$rc" -ne 0 ]; then
  echo "scripts/install-deps as $who: exit status $rc, expected 0 with every package installed"; exit 1
fi
echo "scripts/install-deps as $who: nothing to install"
