#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer and
# runs one of them for a bounded time (default 120 seconds) on its seed corpus.
# Usage: tools/fuzz/run.sh [target] [seconds] [extra libFuzzer arguments]
#   target: the name of a tools/fuzz/NAME_fuzz.cpp, default html (the HTML parser); a first
#   argument that is a number is the time, for the HTML parser.
#   Seeds: tools/fuzz/corpus for html, tools/fuzz/corpus-NAME for the others (when present);
#   a dictionary tools/fuzz/NAME.dict is used when present.
#   FUZZ_RUNS, when set, runs that many inputs instead of for a time.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
target=html
if [ $# -gt 0 ] && ! [[ $1 =~ ^[0-9]+$ ]]; then
  target=$1
  shift
fi
seconds=${1:-120}
shift || true
if [ ! -f "$top/tools/fuzz/${target}_fuzz.cpp" ]; then
  echo "run.sh: no fuzz target tools/fuzz/${target}_fuzz.cpp" >&2
  exit 2
fi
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
cmake --build "$build" --target "${target}_fuzz"
corpus="$build/${target}_corpus"
mkdir -p "$corpus"
seeds="$top/tools/fuzz/corpus-$target"
[ "$target" = html ] && seeds="$top/tools/fuzz/corpus"
[ -d "$seeds" ] && cp "$seeds"/* "$corpus"/ 2>/dev/null || true
dict=()
[ -f "$top/tools/fuzz/$target.dict" ] && dict=(-dict="$top/tools/fuzz/$target.dict")
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
limit=(-max_total_time="$seconds")
[ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$FUZZ_RUNS")
cd "$build"
"./tools/fuzz/${target}_fuzz" "${limit[@]}" -max_len=65536 -timeout=10 \
  -rss_limit_mb=4096 "${dict[@]}" "$@" "$corpus"
