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
# Each screen is an X server of this step's own, ended before the next and at the step's end whatever happens
# (xvfb-run once left its server running after a program that ended at once).
xpid=
start_x() {
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$work/display" 2>/dev/null &
  xpid=$!
  for _ in $(seq 1 300); do
    [ -s "$work/display" ] && break
    kill -0 "$xpid" 2>/dev/null || break
    sleep 0.1
  done
  export DISPLAY=":$(cat "$work/display" 2>/dev/null)"
}
stop_x() {
  [ -n "$xpid" ] || return 0
  kill "$xpid" 2>/dev/null
  wait "$xpid" 2>/dev/null
  xpid=
}
trap 'stop_x; rm -f "$log"; rm -rf "$work"' EXIT
export TMPDIR="$work"
if [ "$(id -u)" -eq 0 ] || id -nG | tr ' ' '\n' | grep -qx sudo; then
  expected="the screen resolution should not be below 1024"
else
  expected="administrator rights are required"
fi
status=0
for name in zirastation ziracapture; do
  program="$here/$build/bin/$name"
  start_x 1023x768x24
  QT_QPA_PLATFORM=xcb timeout 120 "$program" --unattended 2>"$log"
  rc=$?
  stop_x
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
start_x 1280x1024x24
QT_SCALE_FACTOR=2 QT_QPA_PLATFORM=xcb timeout 120 "$program" --unattended 2>"$log"
rc=$?
stop_x
if [ "$rc" -eq 0 ] || [ "$rc" -eq 124 ] || ! grep -q "$expected" "$log"; then
  echo "zirastation on a 1280 x 1024 screen scaled by 2: exit status $rc, expected a refusal ($expected)"; cat "$log"; status=1
else
  echo "zirastation on a 1280 x 1024 screen scaled by 2: refused with status $rc"
fi
exit $status
