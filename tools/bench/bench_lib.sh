# Shared by the benchmark scripts (sourced): the release binary, the tools a script needs and
# the measuring of runs. The script sets `top` (the source folder) first.

# Sets `orvik` to the binary given, or builds the release binary in build-release.
bench_orvik() {
  orvik=${1:-$top/build-release/orvik}
  if [ ! -x "$orvik" ]; then
    cmake -S "$top" -B "$top/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$top/build-release" --target orvik >/dev/null
    orvik=$top/build-release/orvik
  fi
}

# Ends the script when one of the tools is missing.
bench_require() {
  local name=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$name: $tool is missing (tools/setup.sh)"; exit 1; }
  done
}

# Runs a command `runs` times (3 by default, BENCH_RUNS) with standard output and standard
# error discarded: the best elapsed seconds, the largest peak memory (KB) and the best processor
# seconds (user + system), on one line. With BENCH_HOME set, the runs get only HOME and PATH.
bench_measure() {
  local best= peak=0 cpu= elapsed kb user system c i
  for i in $(seq "${BENCH_RUNS:-3}"); do
    if [ -n "${BENCH_HOME:-}" ]; then
      env -i HOME="$BENCH_HOME" PATH="$PATH" /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$@" \
        >/dev/null 2>&1
    else
      /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$@" >/dev/null 2>&1
    fi
    read -r elapsed kb user system <"$work/time"
    if [ -z "$best" ] || awk "BEGIN{exit !($elapsed < $best)}"; then best=$elapsed; fi
    c=$(awk "BEGIN{print $user + $system}")
    if [ -z "$cpu" ] || awk "BEGIN{exit !($c < $cpu)}"; then cpu=$c; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  echo "$best $peak $cpu"
}
