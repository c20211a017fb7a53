#!/usr/bin/env bash
# Fuzzes the protocol file reader (the look over the markup, the XML, the fields, the logo and the file
# written again) and the report template's texts read from the settings file, each for a short, bounded time
# (libFuzzer + ASan/UBSan), starting from the protocol fixtures and a settings file of template texts.
# ZIRA_FUZZ_SECONDS sets the time of each (default 20).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cd "$here"
build=${ZIRA_TEST_BUILD:-build/test}
out=build/fuzz
mkdir -p "$out"
. scripts/test.d/fuzzbuild.bash
# The template's fuzzer keeps its settings file in a temporary folder for its whole run, which ends without
# removing it: the fuzzers run with a TMPDIR of this step's, removed with it.
fuzztmp=$(mktemp -d)
trap 'rm -rf "$fuzztmp"' EXIT
common=(platform/codepage.cpp platform/regularfile.cpp platform/filenames.cpp platform/filecalls.cpp platform/stalefiles.cpp platform/filelock.cpp platform/filecopy.cpp platform/ini.cpp platform/peresource.cpp platform/version.cpp
  settings/Ucommon.cpp settings/texthelpers.cpp settings/texts_en.cpp settings/messagesink.cpp settings/oserror.cpp
  settings/fileerror.cpp)
run() { # name, target, max_len, what, seed folder
  local name=$1 target=$2 len=$3 what=$4 seeds=$5
  mkdir -p "$out/${name}_corpus"
  TMPDIR="$fuzztmp" ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen "$target" -max_total_time="${ZIRA_FUZZ_SECONDS:-20}" \
    -max_len="$len" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 -artifact_prefix="$out/${name}-" \
    "$out/${name}_corpus" "$seeds" 2>"$out/${name}_fuzz.log" || {
    tail -50 "$out/${name}_fuzz.log"
    echo "$what fuzzing found a fault (inputs in $out)"
    exit 1
  }
  echo "$what fuzzing: $(grep -c '' "$out/${name}_fuzz.log") log lines, no fault"
}

fuzz_build "$out/protocol_fuzz" "Qt6Core Qt6Gui libxml-2.0" reports/protocolfile.cpp platform/jpegimage.cpp "${common[@]}" \
  tests/reports/fuzz/protocol_fuzz.cpp -- -ljpeg
seeds=$out/protocol_seeds
mkdir -p "$seeds"
cp -f tests/reports/data/*.xml "$seeds"/
run protocol "$out/protocol_fuzz" 65536 "Protocol file" "$seeds"

fuzz_build "$out/template_fuzz" "Qt6Core Qt6Gui libxml-2.0" reports/templatetexts.cpp "${common[@]}" tests/reports/fuzz/template_fuzz.cpp -- -ljpeg
seeds=$out/template_seeds
mkdir -p "$seeds"
printf '[Report]\r\nOrganization="Clinic;;Ward 2"\r\nDoctor=\r\nDisclaimer="a "" b;;;;"\r\n' >"$seeds/report.ini"
run template "$out/template_fuzz" 4096 "Report template" "$seeds"
