# Shared by the benchmark scripts, sourced once $top (the source tree) and $work (a temporary
# folder) are set.

# The orvik binary to measure: the given path, or the release build in build-release, made when
# it is missing.
bench_orvik_binary() {
  local orvik=${1:-$top/build-release/orvik}
  if [ ! -x "$orvik" ]; then
    cmake -S "$top" -B "$top/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$top/build-release" --target orvik >/dev/null
    orvik=$top/build-release/orvik
  fi
  echo "$orvik"
}

# measure RUNS COMMAND...: the best elapsed seconds, the peak memory (KB) and the least CPU
# seconds (user + system) of RUNS runs of the command, its output discarded. On a shared
# machine the CPU time is the steadier figure.
measure() {
  local runs=$1 best= peak=0 cpu= elapsed kb user system used
  shift
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$@" >/dev/null 2>&1
    read -r elapsed kb user system <"$work/time"
    if [ -z "$best" ] || awk "BEGIN{exit !($elapsed < $best)}"; then best=$elapsed; fi
    used=$(awk "BEGIN{print $user + $system}")
    if [ -z "$cpu" ] || awk "BEGIN{exit !($used < $cpu)}"; then cpu=$used; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  echo "$best $peak $cpu"
}

# A free TCP port on 127.0.0.1.
bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# At exit: the server that the script started in the background (its process id in
# server_pid) is ended, and $work goes.
server_pid=
bench_cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
