#!/usr/bin/env bash
# "orvik -dump" against "lynx -dump" and "w3m -dump" on generated pages of 1, 2, 4 and 8 MB
# (running text with links, long lists, deep nesting), all read as local files: the best
# elapsed time of three runs of each, orvik's time against each of the others, and the peak
# memory of each. The goals: time grows linearly with size and orvik is faster than both.
#
# Usage: tools/bench/dump_bench.sh [path to a release build of orvik]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/bench/bench_common.sh"
bench_orvik "${1:-}"
bench_require dump_bench lynx w3m python3 /usr/bin/time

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

# Best elapsed seconds and peak memory (KB) of three runs of a command, in an empty environment.
measure() {
  bench_measure 3 env -i HOME="$work/home" PATH="$PATH" "$@"
}

printf '%-5s %9s %9s %9s %9s %9s %10s %10s %10s\n' size orvik lynx w3m lynx/orv w3m/orv \
  "orvik KB" "lynx KB" "w3m KB"
for mb in 1 2 4 8; do
  page=$work/page$mb.html
  read -r t_o m_o < <(measure "$orvik" -dump -codepage ISO-8859-1 -html-numbered-link-refs 1 "$page")
  read -r t_l m_l < <(measure lynx -dump -width=80 -assume_charset=ISO-8859-1 "file://$page")
  read -r t_w m_w < <(measure w3m -dump -cols 80 -T text/html "$page")
  printf '%-5s %9s %9s %9s %9.1f %9.1f %10s %10s %10s\n' "${mb}MB" "$t_o" "$t_l" "$t_w" \
    "$(awk "BEGIN{print $t_l / ($t_o > 0 ? $t_o : 0.005)}")" \
    "$(awk "BEGIN{print $t_w / ($t_o > 0 ? $t_o : 0.005)}")" "$m_o" "$m_l" "$m_w"
done
