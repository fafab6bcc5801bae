#!/usr/bin/env bash
# A download of a 1 GiB file from a local nginx in a real terminal (orvik in tmux, the progress
# box on the screen) against "curl -o" of the same URL. Prints both throughputs (best of three),
# their ratio (the goal: at least 0.8) and orvik's peak memory (VmHWM), which must stay bounded.
#
# Usage: tools/bench/download_bench.sh [path to a release build of orvik]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/bench/bench_common.sh"
bench_orvik "${1:-}"
bench_require download_bench nginx curl tmux python3

work=$(mktemp -d)
sock="orvik-dlbench-$$"
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  bench_cleanup
}
. "$top/tests/support/nginx_server.sh"

www=$work/www
mkdir -p "$www" "$work/dl" "$work/home/.orvik"
size=1073741824
head -c $size /dev/urandom >"$www/big.bin"
echo '<html><body><p>Bench page</p></body></html>' >"$www/index.html"
start_nginx '' <<'EOF'
  access_log off;
  sendfile on;
  types { text/html html; }
  default_type application/octet-stream;
EOF
url="$base/big.bin"

now() { date +%s.%N; }
best_curl=
for _ in 1 2 3; do
  rm -f "$work/dl/curl.bin"
  t0=$(now)
  curl -s -o "$work/dl/curl.bin" "$url"
  t=$(awk -v a="$t0" -v b="$(now)" 'BEGIN{print b - a}')
  if [ -z "$best_curl" ] || awk "BEGIN{exit !($t < $best_curl)}"; then best_curl=$t; fi
done
rm -f "$work/dl/curl.bin"

screen() { tmux -L "$sock" capture-pane -p -t orvik 2>/dev/null || true; }
wait_for() {
  local deadline=$((SECONDS + 30))
  while [ $SECONDS -lt $deadline ]; do
    screen | grep -qF -- "$1" && return 0
    sleep 0.02
  done
  echo "download_bench: the screen never showed \"$1\""; screen; exit 1
}
keys() { tmux -L "$sock" send-keys -t orvik "$@"; }

best_orvik=
peak=0
for _ in 1 2 3; do
  rm -f "$work/dl/big.bin"
  tmux -L "$sock" kill-server 2>/dev/null || true
  sleep 0.2
  tmux -L "$sock" -f /dev/null new-session -d -s orvik -x 80 -y 25 \
    "cd $work/dl && HOME=$work/home TERM=xterm exec $orvik $base/index.html"
  tmux -L "$sock" set -g escape-time 0
  wait_for "Bench page"
  pid=$(tmux -L "$sock" list-panes -t orvik -F '#{pane_pid}')
  keys g; wait_for "Enter URL"
  keys -l "$url"
  t0=$(now)
  keys Enter
  wait_for "Unknown type"; keys Enter
  wait_for "Save to file"; keys Enter
  # Done when the file has every byte and the progress box has gone.
  while :; do
    s=$(stat -c %s "$work/dl/big.bin" 2>/dev/null || echo 0)
    if [ "$s" -eq $size ] && ! screen | grep -qF "Abort and delete file"; then break; fi
    sleep 0.02
  done
  t=$(awk -v a="$t0" -v b="$(now)" 'BEGIN{print b - a}')
  kb=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  [ "$kb" -gt "$peak" ] && peak=$kb
  if [ -z "$best_orvik" ] || awk "BEGIN{exit !($t < $best_orvik)}"; then best_orvik=$t; fi
done

awk -v c="$best_curl" -v o="$best_orvik" -v s=$size -v kb="$peak" 'BEGIN{
  printf "curl -o:        %.2f s  %.0f MB/s\n", c, s / c / 1048576
  printf "orvik download: %.2f s  %.0f MB/s (type question and file name included)\n", o, s / o / 1048576
  printf "ratio:          %.2f (goal >= 0.8)\n", c / o
  printf "orvik peak:     %d KB\n", kb
}'
