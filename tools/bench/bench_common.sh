# Shared by the benchmark scripts, which source it after setting "top" (the source tree).
#
# bench_orvik [path]: sets "orvik" to the given binary, or builds the release binary in
# build-release and uses that.
# bench_require name tool...: ends the script named name when one of the tools is missing.
# bench_measure runs command...: prints the best elapsed seconds and the peak memory (KB) of that
# many runs of the command (output discarded); the scratch file is $work/time.
# bench_measure_cpu runs command...: the same, followed by the best processor seconds (user +
# system), the steadier figure on a shared machine.
# bench_free_port: prints a free TCP port on 127.0.0.1.
# bench_wait_for url: waits up to five seconds until curl can fetch the URL.
# bench_cleanup: for "trap bench_cleanup EXIT": ends the server whose process id the script put
# into server_pid, and removes $work.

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

bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

bench_wait_for() {
  local i
  for i in $(seq 50); do
    curl -s -o /dev/null "$1" && return
    sleep 0.1
  done
}

server_pid=
bench_cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
