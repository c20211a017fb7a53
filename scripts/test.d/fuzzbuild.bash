# Read by the fuzz steps (scripts/test.d/fuzz-*.sh; not a step itself): compiles their sources for libFuzzer,
# each source once into build/fuzz/objects whichever fuzzer names it first, and links a fuzzer from them.
# Every object is compiled with the same options (the include paths of every library a fuzzer uses), so any
# fuzzer can take it. An object is compiled again when its source is newer; all of them when a header is.
#   fuzz_build <target> <pkg-config modules, space-separated> <sources...> [-- <more link arguments>]
fuzz_build() {
  local target=$1 modules=$2
  shift 2
  local sources=() extra=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do sources+=("$1"); shift; done
  [ $# -gt 0 ] && shift && extra=("$@")
  local objects=build/fuzz/objects stamp=build/fuzz/objects/.headers
  mkdir -p "$objects"
  if [ ! -e "$stamp" ] || [ -n "$(find platform settings reports tests -name '*.h' -newer "$stamp" -print -quit)" ]; then
    rm -f "$objects"/*.o
    touch "$stamp"
  fi
  local wanted=() stale=() s o
  for s in "${sources[@]}"; do
    o=$objects/$(echo "$s" | tr / _).o
    wanted+=("$o")
    if [ ! -e "$o" ] || [ "$s" -nt "$o" ]; then stale+=("$s"); fi
  done
  if [ ${#stale[@]} -gt 0 ]; then
    # shellcheck disable=SC2046
    printf '%s\n' "${stale[@]}" |
      xargs -P "${ZIRA_JOBS:-$(nproc)}" -I{} sh -c 'clang++ "$@" -c {} -o "'"$objects"'/$(echo {} | tr / _).o"' _ \
        -std=c++20 -O1 -g -fPIC -ffp-contract=off -fsanitize=fuzzer-no-link,address,undefined \
        -fno-sanitize-recover=undefined -I. -I"${ZIRA_TEST_BUILD:-build/test}/generated" \
        $(pkg-config --cflags Qt6Core Qt6Gui libxml-2.0 libgsf-1)
  fi
  local newest=0 o2
  for o2 in "${wanted[@]}"; do [ "$o2" -nt "$target" ] && newest=1; done
  if [ ! -x "$target" ] || [ "$newest" -eq 1 ]; then
    # shellcheck disable=SC2046,SC2086
    clang++ -fsanitize=fuzzer,address,undefined "${wanted[@]}" $(pkg-config --libs $modules) "${extra[@]}" -o "$target"
  fi
}
