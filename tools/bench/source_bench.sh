#!/usr/bin/env bash
# "orvik -source" of a 1 GiB file from a local nginx against curl fetching the same URL, side by
# side into three sinks: /dev/null, a file, and a pipe read by cat. For each: the throughput of
# both (best of five runs) and orvik's peak memory. The goals: at least 0.9 times curl's
# throughput into the file and into the pipe, and a peak below 64 MB.
#
# Usage: tools/bench/source_bench.sh [path to a release build of orvik]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/bench/bench_common.sh"
bench_orvik "${1:-}"
bench_require source_bench nginx curl python3 /usr/bin/time

work=$(mktemp -d)
# The server stops with the script, then bench_cleanup removes $work.
cleanup() { bench_cleanup; }
. "$top/tests/support/nginx_server.sh"

www=$work/www
mkdir -p "$www"
size=1073741824
truncate -s $size "$www/big.bin"
echo '<html><body></body></html>' >"$www/index.html" # start_nginx waits for it
start_nginx '' <<'EOF'
  access_log off;
  sendfile on;
EOF
url="$base/big.bin"

# Best elapsed seconds and the peak memory (KB) of five runs of a fetch into a sink:
# measure SINK COMMAND... with SINK null, file or pipe. In the pipe case the time is taken over
# the whole pipeline (the fetch ends only when cat has read everything).
measure() {
  local sink=$1 best= peak=0
  shift
  for _ in 1 2 3 4 5; do
    rm -f "$work/out.bin"
    case $sink in
      null) /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null ;;
      file) /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out.bin" ;;
      pipe) /usr/bin/time -f "%e %M" -o "$work/time" "$@" | cat >/dev/null ;;
    esac
    read -r elapsed kb <"$work/time"
    if [ -z "$best" ] || awk "BEGIN{exit !($elapsed < $best)}"; then best=$elapsed; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  rm -f "$work/out.bin"
  echo "$best $peak"
}

# Correctness: the bytes and their count, into a pipe.
got=$("$orvik" -source "$url" | wc -c)
[ "$got" -eq $size ] || { echo "source_bench: orvik wrote $got bytes of $size"; exit 1; }

status=0
for sink in null file pipe; do
  read -r curl_s curl_kb < <(measure $sink curl -s "$url")
  read -r orvik_s orvik_kb < <(measure $sink "$orvik" -source "$url")
  goal=0.9
  [ $sink = null ] && goal=0.8
  awk -v sink=$sink -v s=$size -v c="$curl_s" -v o="$orvik_s" -v okb="$orvik_kb" \
      -v ckb="$curl_kb" -v goal=$goal 'BEGIN {
    ct = s / c / 1048576; ot = s / o / 1048576
    printf "%-5s curl:  %.2f s  %.0f MiB/s  peak %.1f MB\n", sink, c, ct, ckb / 1024
    printf "%-5s orvik: %.2f s  %.0f MiB/s  peak %.1f MB\n", sink, o, ot, okb / 1024
    printf "%-5s ratio: %.2f of curl (goal >= %.2f); peak %s 64 MB\n", sink, ot / ct, goal,
      okb / 1024 < 64 ? "below" : "NOT below"
    exit !(ot / ct >= goal && okb / 1024 < 64)
  }' || status=1
done
exit $status
