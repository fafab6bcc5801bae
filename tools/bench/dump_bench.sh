#!/usr/bin/env bash
# "orvik -dump" against "lynx -dump" and "w3m -dump" side by side, all read as local files:
# generated pages of 1, 2, 4 and 8 MB (running text with links, long lists, deep nesting) and
# the largest real pages of the Debian documentation under /usr/share/doc (HTML of 300 KB or
# more, at most three). For each: the best elapsed time of five runs of each program (run in
# turn, so that they see the same load), orvik's time as a share of lynx's and w3m's ("orv/lynx":
# the goal is at most 0.25 on large real pages), and the peak memory of each. Time grows
# linearly with size.
#
# Usage: tools/bench/dump_bench.sh [path to a release build of orvik]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/bench/bench_common.sh"
bench_orvik "${1:-}"
bench_require dump_bench lynx w3m python3 /usr/bin/time awk

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
unset CONFIG_DIR

# A page of about n MB: paragraphs of text with links, long lists, nested blocks.
python3 - "$work" <<'PY'
import random, sys
words = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
         "incididunt ut labore et dolore magna aliqua enim minim veniam quis nostrud").split()
for mb in (1, 2, 4, 8):
    rnd = random.Random(mb)
    out = ["<html><head><title>Benchmark page</title></head><body>\n"]
    size = 0
    n = 0
    while size < mb * 1048576:
        n += 1
        kind = n % 4
        if kind in (0, 1):
            text = []
            for i in range(120):
                w = rnd.choice(words)
                if i % 15 == 7:
                    w = '<a href="page%d.html#s%d">%s</a>' % (n, i, w)
                elif i % 23 == 11:
                    w = "<b>%s</b>" % w
                text.append(w)
            chunk = "<p>" + " ".join(text) + "</p>\n"
        elif kind == 2:
            items = "".join("<li>%s %s <a href=\"/item/%d\">item %d</a>\n"
                            % (rnd.choice(words), rnd.choice(words), i, i) for i in range(40))
            chunk = "<ul>\n" + items + "</ul>\n<ol>\n" + items + "</ol>\n"
        else:
            depth = 30
            chunk = ("<div><blockquote>" * depth + " ".join(rnd.choice(words) for _ in range(60))
                     + "</blockquote></div>" * depth + "\n")
        out.append(chunk)
        size += len(chunk)
    out.append("</body></html>\n")
    with open("%s/page%d.html" % (sys.argv[1], mb), "w") as f:
        f.write("".join(out))
PY

# The three commands for a page.
orvik_dump() { "$orvik" -dump -codepage ISO-8859-1 -html-numbered-link-refs 1 "$1"; }
lynx_dump() { lynx -dump -width=80 -assume_charset=ISO-8859-1 "file://$1"; }
w3m_dump() { w3m -dump -cols 80 -T text/html "$1"; }
export orvik
export -f orvik_dump lynx_dump w3m_dump

# Seconds per run of a command (one of the three) on a page, over reps runs.
timed() {
  local reps=$1 command=$2 page=$3 start end i
  start=$EPOCHREALTIME
  for ((i = 0; i < reps; i++)); do
    HOME="$work/home" "$command" "$page" >/dev/null 2>&1
  done
  end=$EPOCHREALTIME
  awk "BEGIN{printf \"%.4f\", ($end - $start) / $reps}"
}

# Peak memory (KB) of one run.
peak_kb() {
  HOME="$work/home" /usr/bin/time -f "%M" -o "$work/time" bash -c "$1 \"\$0\"" "$2" >/dev/null 2>&1
  cat "$work/time"
}

# The smaller of a best time so far (empty at first) and a new one.
best_of() {
  if [ -z "$1" ]; then echo "$2"; else awk "BEGIN{print ($2 < $1) ? $2 : $1}"; fi
}

# One row: the page's name and size, the best time per run of five rounds in which the three
# programs take turns (a small page runs several times a round), the shares and the memory.
row() {
  local name=$1 page=$2 size reps round best_o= best_l= best_w=
  size=$(stat -c %s "$page")
  reps=$(( (4194304 + size - 1) / size ))
  [ "$reps" -gt 20 ] && reps=20
  for round in 1 2 3 4 5; do
    best_o=$(best_of "$best_o" "$(timed "$reps" orvik_dump "$page")")
    best_l=$(best_of "$best_l" "$(timed "$reps" lynx_dump "$page")")
    best_w=$(best_of "$best_w" "$(timed "$reps" w3m_dump "$page")")
  done
  printf '%-24s %6s %7.3f %7.3f %7.3f %8.3f %8.3f %9s %9s %9s\n' "$name" \
    "$(awk "BEGIN{printf \"%.1fMB\", $size / 1048576}")" "$best_o" "$best_l" "$best_w" \
    "$(awk "BEGIN{print $best_o / $best_l}")" "$(awk "BEGIN{print $best_o / $best_w}")" \
    "$(peak_kb orvik_dump "$page")" "$(peak_kb lynx_dump "$page")" "$(peak_kb w3m_dump "$page")"
}

printf '%-24s %6s %7s %7s %7s %8s %8s %9s %9s %9s\n' page size orvik lynx w3m orv/lynx orv/w3m \
  "orvik KB" "lynx KB" "w3m KB"
for mb in 1 2 4 8; do
  row "generated" "$work/page$mb.html"
done
# The largest real documentation pages.
find /usr/share/doc -name '*.html' -size +300k -printf '%s %p\n' 2>/dev/null | sort -rn | head -n 3 |
  while read -r _ page; do
    row "$(basename "$(dirname "$page")")/$(basename "$page")" "$page"
  done
