#!/usr/bin/env bash
# The interactive terminal's figures (tools/bench/terminal_bench.py): idle CPU, the bytes and
# write calls of a full repaint, key-to-screen time. Built as a release build of the test-only
# interactive program.
#
# Usage: tools/bench/terminal_bench.sh [path to orvik_terminal_probe]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
probe=${1:-$top/build-release/tests/orvik_terminal_probe}
if [ ! -x "$probe" ]; then
  cmake -S "$top" -B "$top/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVIK_TESTS=ON >/dev/null
  cmake --build "$top/build-release" --target orvik_terminal_probe >/dev/null
  probe=$top/build-release/tests/orvik_terminal_probe
fi
exec /usr/bin/python3 "$top/tools/bench/terminal_bench.py" "$probe"
