#!/usr/bin/env bash
# Sets everything up, builds the release binary and runs it with the given arguments.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/tools/setup.sh" >&2
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! log=$(cmake --build "$top/build" --target orvik 2>&1); then
  printf '%s\n' "$log" >&2
  echo "run.sh: build failed" >&2
  exit 1
fi
exec "$top/build/orvik" "$@"
