#!/usr/bin/env bash
# "orvik -dump" against "lynx -dump" and "w3m -dump" side by side, all read as local files:
# generated pages of 1, 2, 4 and 8 MB (running text with links, long lists, deep nesting) and
# the largest real pages of the Debian documentation under /usr/share/doc (HTML of 300 KB or
# more, at most three). For each: the best elapsed time of three runs of each program (run in
# turn, so that they see the same load), orvik's time as a share of lynx's and w3m's ("orv/lynx":
# the goal is at most 0.25 on large real pages), and the peak memory of each. Time grows
# linearly with size.
#
# Usage: tools/bench/dump_bench.sh [path to a release build of orvik]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
orvik=${1:-$top/build-release/orvik}
if [ ! -x "$orvik" ]; then
  cmake -S "$top" -B "$top/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$top/build-release" --target orvik >/dev/null
  orvik=$top/build-release/orvik
fi
for tool in lynx w3m python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "dump_bench: $tool is missing (tools/setup.sh)"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"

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

# Best elapsed seconds and peak memory (KB) of three runs of a command.
measure() {
  local best= peak=0 elapsed kb
  for _ in 1 2 3; do
    env -i HOME="$work/home" PATH="$PATH" /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1
    read -r elapsed kb <"$work/time"
    if [ -z "$best" ] || awk "BEGIN{exit !($elapsed < $best)}"; then best=$elapsed; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  echo "$best $peak"
}

# One row: the page's name and size, the times, the shares and the memory of the three.
row() {
  local name=$1 page=$2 t_o m_o t_l m_l t_w m_w
  read -r t_o m_o < <(measure "$orvik" -dump -codepage ISO-8859-1 -html-numbered-link-refs 1 "$page")
  read -r t_l m_l < <(measure lynx -dump -width=80 -assume_charset=ISO-8859-1 "file://$page")
  read -r t_w m_w < <(measure w3m -dump -cols 80 -T text/html "$page")
  printf '%-22s %7s %7s %7s %7s %8.3f %8.3f %9s %9s %9s\n' "$name" \
    "$(awk "BEGIN{printf \"%.1fMB\", $(stat -c %s "$page") / 1048576}")" "$t_o" "$t_l" "$t_w" \
    "$(awk "BEGIN{print $t_o / ($t_l > 0 ? $t_l : 0.005)}")" \
    "$(awk "BEGIN{print $t_o / ($t_w > 0 ? $t_w : 0.005)}")" "$m_o" "$m_l" "$m_w"
}

printf '%-22s %7s %7s %7s %7s %8s %8s %9s %9s %9s\n' page size orvik lynx w3m orv/lynx orv/w3m \
  "orvik KB" "lynx KB" "w3m KB"
for mb in 1 2 4 8; do
  row "generated" "$work/page$mb.html"
done
# The largest real documentation pages.
find /usr/share/doc -name '*.html' -size +300k -printf '%s %p\n' 2>/dev/null | sort -rn | head -n 3 |
  while read -r _ page; do
    row "$(basename "$(dirname "$page")")/$(basename "$page")" "$page"
  done
