#!/usr/bin/env bash
# Tables: "orvik -dump" against "lynx -dump" and "w3m -dump" on a generated page holding one
# bordered table of 20,000 rows of 5 cells with a link each (about 3.5 MB), all read as local
# files; then orvik alone on the same table with 80,000 rows (linearity) and on ten nested
# 3 x 3 tables. Each figure is the best elapsed time of three runs and the largest peak memory;
# orvik's 20,000 and 80,000 rows take turns for five rounds, so that a busy spell of a shared
# machine does not fall on one of the two alone.
# The goals: the 20,000-row table fully laid out in no more time than lynx (which does not lay
# tables out), in at most a tenth of w3m's peak memory; 80,000 rows in at most 4.8 times the
# time of 20,000; the nested tables in well under a second.
#
# Usage: tools/bench/table_bench.sh [path to a release build of orvik]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/bench/bench_common.sh"
bench_orvik "${1:-}"
bench_require table_bench lynx w3m python3 /usr/bin/time

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"

python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
for rows in (20000, 80000):
    out = ["<html><head><title>Table benchmark</title></head><body>\n<table border=1>\n"]
    for r in range(rows):
        out.append("<tr>" + "".join('<td><a href="r%d/%d">%d.%d</a>' % (r, c, r, c)
                                    for c in range(5)) + "</tr>\n")
    out.append("</table>\n</body></html>\n")
    with open("%s/rows%d.html" % (work, rows), "w") as f:
        f.write("".join(out))
depth = 10
page = ("<table border=1><tr><td>a<td>b<td>c<tr><td>d<td>" * depth + "core"
        + "<td>f<tr><td>g<td>h<td>i</table>" * depth)
with open("%s/nested.html" % work, "w") as f:
    f.write("<html><body>\n" + page + "\n</body></html>\n")
PY

# Best elapsed seconds, peak memory (KB) and best processor seconds of some runs of a command,
# in an empty environment.
measure() {
  local runs=$1
  shift
  bench_measure_cpu "$runs" env -i HOME="$work/home" PATH="$PATH" "$@"
}
orvik_dump() {
  measure "${2:-3}" "$orvik" -dump -codepage ISO-8859-1 -html-numbered-link-refs 1 "$1"
}
# The best of two figures (the larger for memory).
least() { awk "BEGIN{print ($1 == \"\" || $2 < $1) ? $2 : $1}"; }
ratio() {
  awk "BEGIN{printf \"%.${3:-2}f\", $1 / ($2 > 0 ? $2 : 0.005)}"
}

page=$work/rows20000.html
size=$(stat -c %s "$page")
t_o='""' m_o=0 c_o='""' t_80='""' m_80=0 c_80='""'
for round in 1 2 3 4 5; do
  read -r t m c < <(orvik_dump "$page" 1)
  t_o=$(least "$t_o" "$t") c_o=$(least "$c_o" "$c") m_o=$((m > m_o ? m : m_o))
  read -r t m c < <(orvik_dump "$work/rows80000.html" 1)
  t_80=$(least "$t_80" "$t") c_80=$(least "$c_80" "$c") m_80=$((m > m_80 ? m : m_80))
done
read -r t_l m_l c_l < <(measure 3 lynx -dump -width=80 -assume_charset=ISO-8859-1 "file://$page")
read -r t_w m_w c_w < <(measure 3 w3m -dump -cols 80 -T text/html "$page")
read -r t_n m_n c_n < <(orvik_dump "$work/nested.html")

echo "one table of 20,000 rows x 5 linked cells, $((size / 1024)) KB:"
printf '  %-6s %8s s elapsed %8s s processor %9s KB\n' orvik "$t_o" "$c_o" "$m_o" \
  lynx "$t_l" "$c_l" "$m_l" w3m "$t_w" "$c_w" "$m_w"
echo "  time orvik/lynx $(ratio "$t_o" "$t_l") elapsed, $(ratio "$c_o" "$c_l") processor" \
  "(goal at most 1.00); memory orvik/w3m $(ratio "$m_o" "$m_w" 3) (goal at most 0.100)"
echo "80,000 rows: orvik $t_80 s elapsed, $c_80 s processor, $m_80 KB; 80,000/20,000 rows" \
  "$(ratio "$t_80" "$t_o") elapsed, $(ratio "$c_80" "$c_o") processor (goal at most 4.80)"
echo "10 nested 3 x 3 tables: orvik $t_n s, $m_n KB (goal well under 1 s)"
