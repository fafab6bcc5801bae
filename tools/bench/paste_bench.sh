#!/usr/bin/env bash
# Large pastes into form fields in a real terminal: orvik in tmux (its own socket, 80x25,
# escape-time 0) shows a local form page, and tmux paste-buffer types a text into it, one key per
# byte as a terminal delivers a paste. For each field kind and size: the seconds from the paste
# until the text's end shows in the field (the screen is polled every 10 ms), the best of the
# given number of runs (default 1). Linear means the time per KB stays flat as the size grows.
#   field: a text field, words without line breaks;
#   area:  a textarea (40 columns, soft wrap), words with a line break after every ninth word;
#   para:  the same textarea, one paragraph of words without line breaks.
#
# Usage: tools/bench/paste_bench.sh [path to a release build of orvik] [runs] [sizes in KB...]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/bench/bench_common.sh"
bench_orvik "${1:-}"
runs=${2:-1}
shift 2 2>/dev/null || shift $#
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(250 1000)
bench_require paste_bench python3 tmux

work=$(mktemp -d)
socket=paste-bench-$$
T() { tmux -L "$socket" "$@"; }
trap 'T kill-server >/dev/null 2>&1; rm -rf "$work"' EXIT
mkdir -p "$work/home/.orvik"

python3 - "$work" "${sizes[@]}" <<'PY'
import sys
work, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]]
words = 'lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor'.split()
def text(size, breaks, end):
    out, n, i = [], 0, 0
    while n < size:
        w = words[i % len(words)] + str(i % 97)
        i += 1
        out.append(w + ('\n' if breaks and i % 9 == 0 else ' '))
        n += len(w) + 1
    return ''.join(out) + end
for kb in sizes:
    open('%s/field%d.txt' % (work, kb), 'w').write(text(kb * 1000, False, 'TEXT-END'))
    open('%s/area%d.txt' % (work, kb), 'w').write(text(kb * 1000, True, 'TEXT-END'))
    open('%s/para%d.txt' % (work, kb), 'w').write(text(kb * 1000, False, 'TEXT-END'))
open(work + '/form.html', 'w').write('''<html><head><title>Paste page</title></head><body>
<form method="post" action="/submit">
<p>Name: <input name="who" size="30"></p>
<p>Notes: <textarea name="notes" cols="40" rows="4"></textarea></p>
</form></body></html>''')
PY

# Polls the screen until some row holds the text, for up to $2 seconds.
wait_text() {
  local deadline=$((SECONDS + $2))
  while ((SECONDS < deadline)); do
    T capture-pane -p 2>/dev/null | grep -qF -- "$1" && return 0
    sleep 0.01
  done
  return 1
}

# Seconds that one paste of the file into the field kind takes, in a fresh program.
paste_once() {
  local kind=$1 file=$2 start end
  T -f /dev/null new-session -d -s bench -x 80 -y 25 \
    "HOME=$work/home TERM=xterm $orvik $work/form.html 2>/dev/null; sleep 30"
  T set -g escape-time 0
  wait_text "Text field, name who" 10
  if [ "$kind" != field ]; then
    T send-keys -t bench Down
    wait_text "Text area, name notes" 10
  fi
  T load-buffer "$file"
  start=$(date +%s.%N)
  T paste-buffer -t bench
  if wait_text "TEXT-END_" 300; then
    end=$(date +%s.%N)
    awk "BEGIN{printf \"%.2f\", $end - $start}"
  else
    printf 'timeout'
  fi
  T kill-server >/dev/null 2>&1 || true
}

printf '%-6s %8s %9s %9s\n' kind KB seconds ms/KB
for kind in field area para; do
  for kb in "${sizes[@]}"; do
    best=
    for ((i = 0; i < runs; i++)); do
      t=$(paste_once "$kind" "$work/$kind$kb.txt")
      if [ "$t" != timeout ] && { [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; }; then
        best=$t
      fi
    done
    if [ -z "$best" ]; then
      printf '%-6s %8d %9s\n' "$kind" "$kb" timeout
    else
      printf '%-6s %8d %9s %9.2f\n' "$kind" "$kb" "$best" "$(awk "BEGIN{print $best * 1000 / $kb}")"
    fi
  done
done
