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
common=(platform/codepage.cpp platform/regularfile.cpp platform/filenames.cpp platform/filecalls.cpp platform/stalefiles.cpp platform/filelock.cpp platform/filecopy.cpp platform/ini.cpp platform/peresource.cpp platform/version.cpp
  settings/Ucommon.cpp settings/texthelpers.cpp settings/texts_en.cpp settings/messagesink.cpp settings/oserror.cpp
  settings/fileerror.cpp)
build() { # target, sources...
  local target=$1
  shift
  local headers=()
  for s in "$@"; do [ -e "${s%.cpp}.h" ] && headers+=("${s%.cpp}.h"); done
  if [ ! -x "$target" ] || [ -n "$(find "$@" "${headers[@]}" -newer "$target")" ]; then
    # The sources are compiled three at a time, then linked.
    local objects=$target.objects
    rm -rf "$objects"
    mkdir -p "$objects"
    # shellcheck disable=SC2046
    printf '%s\n' "$@" | xargs -P 3 -I{} sh -c 'clang++ "$@" -c {} -o "'"$objects"'/$(echo {} | tr / _).o"' _ \
      -std=c++20 -O1 -g -fPIC -ffp-contract=off -fsanitize=fuzzer-no-link,address,undefined \
      -fno-sanitize-recover=undefined -I. -I"$build/generated" $(pkg-config --cflags Qt6Core Qt6Gui libxml-2.0)
    # shellcheck disable=SC2046
    clang++ -fsanitize=fuzzer,address,undefined "$objects"/*.o $(pkg-config --libs Qt6Core Qt6Gui libxml-2.0) \
      -ljpeg -o "$target"
  fi
}
run() { # name, target, max_len, what, seed folder
  local name=$1 target=$2 len=$3 what=$4 seeds=$5
  mkdir -p "$out/${name}_corpus"
  ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen "$target" -max_total_time="${ZIRA_FUZZ_SECONDS:-20}" \
    -max_len="$len" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 -artifact_prefix="$out/${name}-" \
    "$out/${name}_corpus" "$seeds" 2>"$out/${name}_fuzz.log" || {
    tail -50 "$out/${name}_fuzz.log"
    echo "$what fuzzing found a fault (inputs in $out)"
    exit 1
  }
  echo "$what fuzzing: $(grep -c '' "$out/${name}_fuzz.log") log lines, no fault"
}

build "$out/protocol_fuzz" reports/protocolfile.cpp platform/jpegimage.cpp "${common[@]}" tests/reports/fuzz/protocol_fuzz.cpp
seeds=$out/protocol_seeds
mkdir -p "$seeds"
cp -f tests/reports/data/*.xml "$seeds"/
run protocol "$out/protocol_fuzz" 65536 "Protocol file" "$seeds"

build "$out/template_fuzz" reports/templatetexts.cpp "${common[@]}" tests/reports/fuzz/template_fuzz.cpp
seeds=$out/template_seeds
mkdir -p "$seeds"
printf '[Report]\r\nOrganization="Clinic;;Ward 2"\r\nDoctor=\r\nDisclaimer="a "" b;;;;"\r\n' >"$seeds/report.ini"
run template "$out/template_fuzz" 4096 "Report template" "$seeds"
