#!/usr/bin/env bash
# Fuzzes the Excel 97 workbook layer (compound file checks, BIFF8 records, the rebuilt save) for a short,
# bounded time (libFuzzer + ASan/UBSan), starting from a workbook another program wrote and one of ours.
# ZIRA_FUZZ_SECONDS sets the time (default 20).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cd "$here"
out=build/fuzz
mkdir -p "$out/xls_corpus"
target=$out/xls_fuzz
sources=(platform/xls.cpp platform/cfb.cpp tests/platform/fuzz/xls_fuzz.cpp)
. scripts/test.d/fuzzbuild.bash
fuzz_build "$target" "Qt6Core libgsf-1" "${sources[@]}"
seeds=$out/xls_seeds
mkdir -p "$seeds"
cp -f tests/data/lo_fixture.xls "$seeds"/
ASAN_OPTIONS=detect_leaks=0 G_MESSAGES_DEBUG= "$target" -max_total_time="${ZIRA_FUZZ_SECONDS:-20}" -max_len=65536 \
  -rss_limit_mb=2048 -print_final_stats=0 -artifact_prefix="$out/" "$out/xls_corpus" "$seeds" 2>"$out/xls_fuzz.log" || {
  tail -50 "$out/xls_fuzz.log"
  echo "Workbook fuzzing found a fault (inputs in $out)"
  exit 1
}
echo "Workbook fuzzing: $(grep -c '' "$out/xls_fuzz.log") log lines, no fault"
