#!/usr/bin/env bash
# "orvik -source" of a 1 GiB file from a local nginx against "curl -s -o /dev/null" of the same
# URL: throughput of each (best of five runs) and orvik's peak memory. The goals: at least 0.8
# times curl's throughput and a peak below 64 MB.
#
# Usage: tools/bench/source_bench.sh [path to a release build of orvik]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/bench/bench_common.sh"
bench_orvik "${1:-}"
bench_require source_bench nginx curl /usr/bin/time

work=$(mktemp -d)
nginx_pid=
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/www"
size=1073741824
truncate -s $size "$work/www/big.bin"
cat >"$work/nginx.conf" <<EOF
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work; proxy_temp_path $work; fastcgi_temp_path $work;
  uwsgi_temp_path $work; scgi_temp_path $work;
  sendfile on;
  server { listen 127.0.0.1:$port; root $work/www; }
}
EOF
nginx -c "$work/nginx.conf" -p "$work" >/dev/null 2>&1 &
nginx_pid=$!
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done
url="http://127.0.0.1:$port/big.bin"

# Best elapsed seconds and the peak memory (KB) of five runs of a command.
measure() {
  bench_measure 5 "$@"
}

read -r curl_s curl_kb < <(measure curl -s -o /dev/null "$url")
read -r orvik_s orvik_kb < <(measure "$orvik" -source "$url")
# Correctness: the bytes and their count.
got=$("$orvik" -source "$url" | wc -c)
[ "$got" -eq $size ] || { echo "source_bench: orvik wrote $got bytes of $size"; exit 1; }

awk -v s=$size -v c="$curl_s" -v o="$orvik_s" -v okb="$orvik_kb" -v ckb="$curl_kb" 'BEGIN {
  ct = s / c / 1048576; ot = s / o / 1048576
  printf "curl:  %.2f s  %.0f MiB/s  peak %.1f MB\n", c, ct, ckb / 1024
  printf "orvik: %.2f s  %.0f MiB/s  peak %.1f MB\n", o, ot, okb / 1024
  printf "ratio: %.2f of curl (goal >= 0.80); peak %s 64 MB\n", ot / ct, okb / 1024 < 64 ? "below" : "NOT below"
  exit !(ot / ct >= 0.8 && okb / 1024 < 64)
}'
