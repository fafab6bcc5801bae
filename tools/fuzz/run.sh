#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer and
# runs one of them for a bounded time (default 120 seconds) on its seed corpus: the HTML parser
# target "html" (the default) or "ftp" (the FTP reply reader and listing converter).
# Usage: tools/fuzz/run.sh [html|ftp] [seconds] [extra libFuzzer arguments]
#   e.g. tools/fuzz/run.sh ftp 600 -runs=1000000
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
target=html
case "${1:-}" in
  html|ftp) target=$1; shift ;;
esac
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
cmake --build "$build" --target "${target}_fuzz"
corpus="$build/${target}_corpus"
mkdir -p "$corpus"
seeds="$top/tools/fuzz/corpus"
[ "$target" = html ] || seeds="$top/tools/fuzz/${target}_corpus"
cp "$seeds"/* "$corpus"/ 2>/dev/null || true
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build"
"./tools/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
  -rss_limit_mb=4096 -dict="$top/tools/fuzz/$target.dict" "$@" "$corpus"
