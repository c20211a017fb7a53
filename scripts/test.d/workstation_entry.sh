#!/usr/bin/env bash
# End to end: zirastation and ziracapture on a screen one pixel too narrow refuse to start and exit with a
# nonzero status, having said why; so does zirastation on a large screen scaled by 2 (the check counts
# logical pixels). (Run as root or a member of "sudo", the refusal is the screen's; otherwise it is the
# administrator check's, which also must end nonzero.)
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZIRA_TEST_BUILD:-build/test}
log=$(mktemp)
# The programs keep files of their own in TMPDIR (their fonts' configuration, Qt's runtime folder): a folder of
# this step's, removed with it.
work=$(mktemp -d)
trap 'rm -f "$log"; rm -rf "$work"' EXIT
export TMPDIR="$work"
if [ "$(id -u)" -eq 0 ] || id -nG | tr ' ' '\n' | grep -qx sudo; then
  expected="the screen resolution should not be below 1024"
else
  expected="administrator rights are required"
fi
status=0
for name in zirastation ziracapture; do
  program="$here/$build/bin/$name"
  QT_QPA_PLATFORM=xcb timeout 120 xvfb-run -a -s "-screen 0 1023x768x24" "$program" --unattended 2>"$log"
  rc=$?
  if [ "$rc" -eq 0 ] || [ "$rc" -eq 124 ]; then
    echo "$name on a 1023 x 768 screen: exit status $rc, expected a refusal"; cat "$log"; status=1; continue
  fi
  if ! grep -q "$expected" "$log"; then
    echo "$name refused without the expected text ($expected):"; cat "$log"; status=1; continue
  fi
  echo "$name on a 1023 x 768 screen: refused with status $rc"
done

# Scaled by 2, a 1280 x 1024 screen offers 640 x 512 logical pixels.
program="$here/$build/bin/zirastation"
QT_SCALE_FACTOR=2 QT_QPA_PLATFORM=xcb timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" "$program" --unattended 2>"$log"
rc=$?
if [ "$rc" -eq 0 ] || [ "$rc" -eq 124 ] || ! grep -q "$expected" "$log"; then
  echo "zirastation on a 1280 x 1024 screen scaled by 2: exit status $rc, expected a refusal ($expected)"; cat "$log"; status=1
else
  echo "zirastation on a 1280 x 1024 screen scaled by 2: refused with status $rc"
fi
exit $status
