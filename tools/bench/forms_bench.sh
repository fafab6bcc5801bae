#!/usr/bin/env bash
# "orvik -dump" on pages of form controls, to show that finding each control's form and laying
# the controls out take time linear in the page's size:
#   rows:     a table with one FORM per row (a text field and a submit button in each),
#             2500 to 20000 rows;
#   controls: text fields, checkboxes, radio buttons, buttons, SELECTs and TEXTAREAs in one
#             form, 25000 to 200000 controls;
#   loose:    the same controls before any FORM, with one FORM at the end.
# For each page: its size, the best elapsed time of three runs, microseconds per control and
# the peak memory. Linear means the time per control stays flat as the pages double.
#
# Usage: tools/bench/forms_bench.sh [path to a release build of orvik]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/bench/bench_common.sh"
bench_orvik "${1:-}"
bench_require forms_bench python3 /usr/bin/time

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"

python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
def controls(n):
    kinds = ['<input name=t%d size=10>', '<input type=checkbox name=c%d checked>',
             '<input type=radio name=r value=%d>', '<input type=submit value=s%d>',
             '<select name=s%d><option value=1>One<option selected>Two</select>',
             '<textarea name=a%d rows=1 cols=8>x</textarea>']
    return "".join(kinds[i % len(kinds)] % i + ("\n" if i % 6 == 5 else " ") for i in range(n))
for rows in (2500, 5000, 10000, 20000):
    body = "".join('<tr><td><form action="row%d.cgi"><input name=q%d><input type=submit>'
                   '</form></td></tr>\n' % (i, i) for i in range(rows))
    with open("%s/rows%d.html" % (work, rows), "w") as f:
        f.write("<html><body><table>\n" + body + "</table></body></html>\n")
for n in (25000, 50000, 100000, 200000):
    with open("%s/controls%d.html" % (work, n), "w") as f:
        f.write("<form action=all.cgi method=post>\n" + controls(n) + "</form>\n")
    with open("%s/loose%d.html" % (work, n), "w") as f:
        f.write(controls(n) + "<form action=end.cgi></form>\n")
PY

# Best elapsed seconds and peak memory (KB) of three runs on a page.
measure() {
  bench_measure 3 env -i HOME="$work/home" PATH="$PATH" \
    "$orvik" -dump -codepage ISO-8859-1 -html-numbered-link-refs 1 "$1"
}

printf '%-16s %9s %9s %9s %10s\n' page KB seconds us/control "peak KB"
row() {
  local name=$1 count=$2 file=$work/$1.html t m
  read -r t m < <(measure "$file")
  printf '%-16s %9d %9s %9.2f %10s\n' "$name" $(( $(stat -c %s "$file") / 1024 )) "$t" \
    "$(awk "BEGIN{print $t * 1000000 / $count}")" "$m"
}
for rows in 2500 5000 10000 20000; do row "rows$rows" $((rows * 2)); done
for n in 25000 50000 100000 200000; do row "controls$n" "$n"; done
for n in 25000 50000 100000 200000; do row "loose$n" "$n"; done
