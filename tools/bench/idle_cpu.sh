#!/usr/bin/env bash
# The CPU time that a browser showing a page uses while nobody touches it: orvik in tmux (80x25)
# on a local page, ten seconds of idling measured from /proc. The goal: below 1 % of one CPU.
#
# Usage: tools/bench/idle_cpu.sh [path to a release build of orvik]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/bench/bench_common.sh"
bench_orvik "${1:-}"
command -v tmux >/dev/null || { echo "idle_cpu: tmux is missing (tools/setup.sh)"; exit 1; }

work=$(mktemp -d)
sock="orvik-idle-$$"
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home"
{
  echo '<html><head><title>Idle</title></head><body>'
  for i in $(seq 1 500); do echo "<p>Paragraph $i with <a href=\"#p$i\">a link</a>.</p>"; done
  echo '</body></html>'
} >"$work/page.html"
tmux -L "$sock" -f /dev/null new-session -d -s idle -x 80 -y 25 \
  "exec env HOME=$work/home TERM=xterm $orvik $work/page.html"
for _ in $(seq 100); do
  tmux -L "$sock" capture-pane -p -t idle | grep -q "Paragraph 1 " && break
  sleep 0.1
done
pid=$(tmux -L "$sock" list-panes -t idle -F '#{pane_pid}')
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
sleep 1
t0=$(ticks); s0=$(date +%s.%N)
sleep 10
t1=$(ticks); s1=$(date +%s.%N)
awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s0="$s0" -v s1="$s1" 'BEGIN {
  cpu = (b - a) / hz; wall = s1 - s0
  printf "idle: %.3f s CPU in %.1f s (%.2f %%; goal below 1 %%)\n", cpu, wall, 100 * cpu / wall
  exit !(100 * cpu / wall < 1)
}'
