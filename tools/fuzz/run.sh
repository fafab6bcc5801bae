#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer and
# runs each for a bounded time (default 120 seconds) on its seed corpus: html_fuzz on the files
# of tools/fuzz/corpus, NAME_fuzz on tools/fuzz/corpus/NAME/, with tools/fuzz/NAME.dict when
# there is one. FUZZ_TARGETS (names, e.g. "url http") picks targets, all by default; FUZZ_RUNS
# runs each target for that many inputs instead of a time.
# Usage: tools/fuzz/run.sh [seconds] [extra libFuzzer arguments]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-120}
shift || true
"$top/tools/setup.sh"
missing=()
command -v clang++ >/dev/null || missing+=(clang)
dpkg -s libclang-rt-dev >/dev/null 2>&1 || missing+=(libclang-rt-dev)
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
build="$top/build-fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVIK_SANITIZE=ON -DORVIK_FUZZ=ON >/dev/null
targets=${FUZZ_TARGETS:-$(cd "$top/tools/fuzz" && ls *_fuzz.cpp | sed 's/_fuzz\.cpp$//')}
for name in $targets; do
  cmake --build "$build" --target "${name}_fuzz"
done
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
limit=(-max_total_time="$seconds")
[ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$FUZZ_RUNS")
cd "$build"
for name in $targets; do
  corpus="$build/${name}_corpus"
  mkdir -p "$corpus"
  if [ "$name" = html ]; then
    find "$top/tools/fuzz/corpus" -maxdepth 1 -type f -exec cp {} "$corpus"/ \;
  elif [ -d "$top/tools/fuzz/corpus/$name" ]; then
    cp "$top/tools/fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true
  fi
  dict=()
  [ -f "$top/tools/fuzz/$name.dict" ] && dict=(-dict="$top/tools/fuzz/$name.dict")
  echo "== ${name}_fuzz"
  "./tools/fuzz/${name}_fuzz" "${limit[@]}" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
    "${dict[@]}" "$@" "$corpus"
done
