# Shared by the benchmark scripts, which source it after setting "top" (the source tree).
#
# bench_orvik [path]: sets "orvik" to the given binary, or builds the release binary in
# build-release and uses that.
# bench_require name tool...: ends the script named name when one of the tools is missing.
# bench_measure runs command...: prints the best elapsed seconds and the peak memory (KB) of that
# many runs of the command (output discarded); the scratch file is $work/time.
# bench_measure_cpu runs command...: the same, followed by the best processor seconds (user +
# system), the steadier figure on a shared machine.

bench_orvik() {
  orvik=${1:-$top/build-release/orvik}
  if [ ! -x "$orvik" ]; then
    cmake -S "$top" -B "$top/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$top/build-release" --target orvik >/dev/null
    orvik=$top/build-release/orvik
  fi
}

bench_require() {
  local name=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$name: $tool is missing (tools/setup.sh)"; exit 1; }
  done
}

bench_measure_cpu() {
  local runs=$1 best= peak=0 cpu= elapsed kb user system c i
  shift
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$@" >/dev/null 2>&1
    read -r elapsed kb user system <"$work/time"
    if [ -z "$best" ] || awk "BEGIN{exit !($elapsed < $best)}"; then best=$elapsed; fi
    c=$(awk "BEGIN{print $user + $system}")
    if [ -z "$cpu" ] || awk "BEGIN{exit !($c < $cpu)}"; then cpu=$c; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  echo "$best $peak $cpu"
}

bench_measure() {
  local best peak cpu
  read -r best peak cpu < <(bench_measure_cpu "$@")
  echo "$best $peak"
}
