# Shared by the benchmark scripts, which source it after setting "top" (the source tree).
#
# bench_orvik [path]: sets "orvik" to the given binary, or builds the release binary in
# build-release and uses that.
# bench_measure runs command...: prints the best elapsed seconds and the peak memory (KB) of that
# many runs of the command (output discarded); the scratch file is $work/time.

bench_orvik() {
  orvik=${1:-$top/build-release/orvik}
  if [ ! -x "$orvik" ]; then
    cmake -S "$top" -B "$top/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$top/build-release" --target orvik >/dev/null
    orvik=$top/build-release/orvik
  fi
}

bench_measure() {
  local runs=$1 best= peak=0 elapsed kb i
  shift
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1
    read -r elapsed kb <"$work/time"
    if [ -z "$best" ] || awk "BEGIN{exit !($elapsed < $best)}"; then best=$elapsed; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  echo "$best $peak"
}
