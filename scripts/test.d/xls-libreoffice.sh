#!/usr/bin/env bash
# LibreOffice reads the XLS base workbook: the template's captions and an exported row come out of its
# CSV conversion. scripts/install-deps installs LibreOffice's calc without a desktop
# (libreoffice-calc-nogui); on a machine without it the step says so and passes.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cd "$here"
build=${ZIRA_TEST_BUILD:-build/test}
if ! command -v soffice >/dev/null; then
  echo "LibreOffice check skipped: soffice is not installed"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
book=$("$build"/bin/xlsbase_sample "$work/Sample")
# A profile of its own, so that no other LibreOffice process or user setting is involved.
timeout 180 soffice -env:UserInstallation=file://"$work"/profile --headless \
  --convert-to csv:"Text - txt - csv (StarCalc)":44,34,76 --outdir "$work" "$book" >"$work/soffice.log" 2>&1 || {
  cat "$work/soffice.log"
  echo "LibreOffice could not convert the workbook"
  exit 1
}
csv="$work/Sample.csv"
status=0
for want in '#,Code,Measurement,,Name,Age,Complaints' 'Quantitative evaluation' 'Layer # 7 (46 mm)' \
  'Distrib. discrep. between the gland and norm' 'Recommend.' '1..65535' '1,123.1,' '王丽 Müller' \
  '0.37,0,0.37,0.37,0.37,12.34'; do
  if ! grep -qF -- "$want" "$csv"; then
    echo "LibreOffice's CSV lacks: $want"
    status=1
  fi
done
[ $status -eq 0 ] && echo "LibreOffice reads the template and an exported row"
exit $status
