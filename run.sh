#!/usr/bin/env bash
# Sets everything up, builds the release binary and runs it with the given arguments.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/tools/setup.sh" >&2
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" --target orvik >&2 | grep -v '^ninja: no work to do' >&2 || true
[ -x "$top/build/orvik" ] || { echo "run.sh: build failed" >&2; exit 1; }
exec "$top/build/orvik" "$@"
