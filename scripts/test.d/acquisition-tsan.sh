#!/usr/bin/env bash
# The device reader and the simulated device under ThreadSanitizer: the reader thread, the flags the
# window writes and the queued events must be free of data races.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cd "$here"
jobs=${ZIRA_JOBS:-$(nproc)}
build=build/tsan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIRA_TSAN=ON -DZIRA_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target test_core test_acquisition
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 suppressions=$here/scripts/test.d/qt-tsan.supp}
# The reader's tests belong to the widget-free core; the simulated device's to the acquisition folder.
"$build/tests/test_core" --gtest_filter='Reader*'
QT_QPA_PLATFORM=offscreen "$build/tests/test_acquisition" --gtest_filter='SimDevice*'
