#!/usr/bin/env bash
# Fuzzes the PE resource reader of the language module for a short, bounded time (libFuzzer + ASan/UBSan),
# starting from the test build's language-module fixtures. ZIRA_FUZZ_SECONDS sets the time (default 20).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cd "$here"
build=${ZIRA_TEST_BUILD:-build/test}
out=build/fuzz
mkdir -p "$out/corpus"
target=$out/peresource_fuzz
sources=(platform/peresource.cpp platform/regularfile.cpp platform/filenames.cpp platform/filecalls.cpp platform/stalefiles.cpp platform/filelock.cpp platform/codepage.cpp
  tests/platform/fuzz/peresource_fuzz.cpp)
. scripts/test.d/fuzzbuild.bash
fuzz_build "$target" Qt6Core "${sources[@]}"
seeds=$out/seeds
mkdir -p "$seeds"
cp -f "$build"/tests/fixtures/*.dll "$seeds"/ 2>/dev/null || true
ASAN_OPTIONS=detect_leaks=0 "$target" -max_total_time="${ZIRA_FUZZ_SECONDS:-20}" -max_len=16384 \
  -rss_limit_mb=2048 -print_final_stats=0 "$out/corpus" "$seeds" 2>"$out/fuzz.log" || {
  tail -50 "$out/fuzz.log"
  echo "PE resource fuzzing found a fault (inputs in $out)"
  exit 1
}
echo "PE resource fuzzing: $(grep -c '' "$out/fuzz.log") log lines, no fault"
