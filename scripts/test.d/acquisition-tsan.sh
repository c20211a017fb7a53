#!/usr/bin/env bash
# The device reader and the simulated device under ThreadSanitizer: the reader thread, the flags the
# window writes and the queued events must be free of data races. Only the program of those tests is built
# (the product files it uses, no window).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cd "$here"
jobs=${ZIRA_JOBS:-$(nproc)}
build=build/tsan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIRA_TSAN=ON -DZIRA_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
cmake --build "$build" -j "$jobs" --target test_device_threads
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 suppressions=$here/scripts/test.d/qt-tsan.supp}
"$build/tests/test_device_threads" --gtest_filter='Reader*:SimDevice*'
