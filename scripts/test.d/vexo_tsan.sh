#!/usr/bin/env bash
# ThreadSanitizer build of the reconstruction library alone (shared, as shipped) and its thread test:
# resampling beside a running reconstruction, errors read across threads, a stop from another thread.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
out=${ZIRA_VEXO_TSAN_BUILD:-$here/build/vexo-tsan}
cxx=${CXX:-g++}
mkdir -p "$out"
flags=(-std=c++20 -O2 -g -fsanitize=thread -fno-omit-frame-pointer -ffp-contract=off -fno-fast-math -pthread -I"$here" -I/usr/include/eigen3)
"$cxx" "${flags[@]}" -fPIC -shared -fvisibility=hidden -DVEXO_BUILDING \
  -Wl,--version-script="$here/platform/vexo/vexo.map" -o "$out/libvexo.so" \
  "$here/platform/vexo/vexo.cpp" "$here/platform/vexo/vexo_core.cpp" "$here/platform/vexo/vexo_inverse.cpp" &
lib=$!
"$cxx" "${flags[@]}" -c -o "$out/threads_main.o" "$here/tests/vexo/threads_main.cpp"
"$cxx" "${flags[@]}" -c -o "$out/phantom.o" "$here/platform/phantom.cpp"
wait "$lib"
"$cxx" "${flags[@]}" -o "$out/vexo_threads" "$out/threads_main.o" "$out/phantom.o" -L"$out" -lvexo -Wl,-rpath,"$out"
# Some kernels randomise mappings beyond what this ThreadSanitizer expects; run without randomisation then.
run=("$out/vexo_threads")
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R "$out/vexo_threads")
fi
TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}" "${run[@]}"
