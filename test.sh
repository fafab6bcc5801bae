#!/usr/bin/env bash
# Sets everything up, builds the release binary as ./run.sh does, builds the debug binary and
# tests with AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test through ctest:
# the end-to-end tests (scripts, dump fixtures, the C++ tests that start the program) run
# against both binaries, those against the release binary as release.NAME.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/tools/setup.sh"
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" --target orvik
cmake -S "$top" -B "$top/build-test" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DORVIK_SANITIZE=ON -DORVIK_TESTS=ON -DORVIK_RELEASE_BINARY="$top/build/orvik" >/dev/null
cmake --build "$top/build-test"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$top/build-test"
ctest --output-on-failure -j "$(nproc)" "$@"
