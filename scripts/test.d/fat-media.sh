#!/usr/bin/env bash
# A FAT USB stick as a doctor's office has it: an image made by mkfs.vfat, mounted read-write with fusefat.
# On it the program copies a measurement with its card and attachment list, copies an image twice, and
# creates the XLS base workbook and appends to it twice (tools/removable_media_check checks every file with
# the program's own readers); LibreOffice then reads the workbook. A machine without a usable /dev/fuse,
# or without the tools, says so in one line and passes.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cd "$here"
build=${ZIRA_TEST_BUILD:-build/test}
tool="$build/bin/removable_media_check"
for cmd in mkfs.vfat fusefat fusermount; do
  if ! command -v "$cmd" >/dev/null; then
    echo "FAT media step skipped: $cmd is not installed"
    exit 0
  fi
done
if [ ! -c /dev/fuse ] || ! { : <>/dev/fuse; } 2>/dev/null; then
  echo "FAT media step skipped: /dev/fuse is missing or cannot be opened by $(id -un)"
  exit 0
fi
if [ ! -x "$tool" ]; then
  echo "FAT media step failed: $tool is not built"
  exit 1
fi
work=$(mktemp -d)
mnt="$work/stick"
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && fusermount -u "$mnt"
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$mnt" "$work/local"
truncate -s 64M "$work/stick.img"
mkfs.vfat -n ZIRASTICK "$work/stick.img" >/dev/null || { echo "FAT media step failed: mkfs.vfat"; exit 1; }
if ! fusefat -o rw+ "$work/stick.img" "$mnt" >"$work/fusefat.log" 2>&1; then
  cat "$work/fusefat.log"
  echo "FAT media step skipped: fusefat cannot mount here"
  exit 0
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
if ! book=$("$tool" "$work/local" "$mnt"); then
  echo "FAT media step failed: the copies or the workbook on the FAT image are wrong"
  exit 1
fi
status=0
if command -v soffice >/dev/null; then
  # LibreOffice reads the workbook from the stick (a profile of its own, output beside the local files).
  if timeout 180 soffice -env:UserInstallation=file://"$work"/profile --headless \
    --convert-to csv:"Text - txt - csv (StarCalc)":44,34,76 --outdir "$work/local" "$book" >"$work/soffice.log" 2>&1; then
    csv="$work/local/$(basename "${book%.*}").csv"
    rows=$(grep -c '^[0-9]*,123\.1,' "$csv" 2>/dev/null || true)
    if [ "$rows" != 3 ]; then
      echo "FAT media step failed: LibreOffice reads $rows measurement rows from the workbook, expected 3"
      status=1
    fi
  else
    cat "$work/soffice.log"
    echo "FAT media step failed: LibreOffice could not read the workbook on the FAT image"
    status=1
  fi
else
  echo "FAT media step: LibreOffice is not installed, the workbook was checked by the program's reader only"
fi
[ $status -eq 0 ] && echo "FAT media: copies, image, workbook creation and two appends are whole on a fusefat image"
exit $status
