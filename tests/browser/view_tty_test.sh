#!/usr/bin/env bash
# The viewer's colours in a real terminal: orvik in tmux (its own socket, 80x25, escape-time 0)
# showing local pages, the screen read with its colours (capture-pane -e). Links are drawn in the
# link colour of View > Color once the terminal has colour; search hits are swapped in the frame
# being searched only, each cell once, and a hit inside the current link keeps its highlight.
set -u
top=${ORVIK_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
orvik=${ORVIK_BINARY:-$top/build-test/orvik}
socket_name=orvik-view
. "$top/tests/support/tmux_session.sh"
require_tools tmux python3

# ---- Pages ----
www=$work/www
mkdir -p "$www"
cat >"$www/links.html" <<'EOF'
<html><body><p>Plain words</p>
<p><a href="first.html">First link</a> and <a href="other.html">Other link</a></p>
<p><a href="frames.html">The frames</a></p></body></html>
EOF
cat >"$www/frames.html" <<'EOF'
<html><frameset cols="50%,50%"><frame name="l" src="left.html"><frame name="r" src="right.html">
</frameset></html>
EOF
cat >"$www/left.html" <<'EOF'
<html><body><pre>plain needle here
<a href="x.html">link needle</a>
four zzzz row</pre></body></html>
EOF
echo '<html><body><pre>right needle
right zzzz</pre></body></html>' >"$www/right.html"

# ---- Reading colours ----
# colors TEXT [FROM [COUNT]]: "fg/bg" (with "+bold") of the characters FROM .. FROM+COUNT-1 of
# the first screen row holding TEXT (all of it by default), or "mixed" when they differ, or
# "missing". Colours are the ANSI numbers 0 to 7, or "d" for the terminal's default; the
# colours set on one row hold on the rows after it.
colors() {
  T capture-pane -p -e | python3 -c '
import re, sys
text = sys.argv[1]
start = int(sys.argv[2]) if len(sys.argv) > 2 else 0
count = int(sys.argv[3]) if len(sys.argv) > 3 else len(text) - start
fg, bg, bold = "d", "d", False
for line in sys.stdin.read().split("\n"):
    cells = []
    i = 0
    while i < len(line):
        m = re.match(r"\x1b\[([0-9;]*)m", line[i:])
        if m:
            params = [int(p) if p else 0 for p in m.group(1).split(";")]
            k = 0
            while k < len(params):
                p = params[k]
                if p == 0:
                    fg, bg, bold = "d", "d", False
                elif p == 1:
                    bold = True
                elif p == 22:
                    bold = False
                elif 30 <= p <= 37:
                    fg = str(p - 30)
                elif 40 <= p <= 47:
                    bg = str(p - 40)
                elif p == 39:
                    fg = "d"
                elif p == 49:
                    bg = "d"
                elif p in (38, 48) and k + 2 < len(params) and params[k + 1] == 5:
                    if p == 38:
                        fg = str(params[k + 2])
                    else:
                        bg = str(params[k + 2])
                    k += 2
                k += 1
            i += m.end()
            continue
        cells.append((line[i], fg + "/" + bg + ("+bold" if bold else "")))
        i += 1
    at = "".join(c for c, _ in cells).find(text)
    if at >= 0:
        states = {s for _, s in cells[at + start:at + start + count]}
        print(states.pop() if len(states) == 1 else "mixed")
        sys.exit(0)
print("missing")
' "$@"
}
# has_colors WANT TEXT [FROM [COUNT]]: polls (10 s at most) until the text has those colours.
has_colors() {
  local want=$1 deadline=$((SECONDS + 10)) got
  shift
  while ((SECONDS < deadline)); do
    got=$(colors "$@")
    [ "$got" = "$want" ] && return 0
    sleep 0.05
  done
  echo "--- \"$1\" has $got, not $want"
  return 1
}

# ---- The terminal ----
export HOME=$work/home
mkdir -p "$HOME/.orvik"
keys() { T send-keys -t main "$@"; }
start_session "TERM=xterm $orvik file://$www/links.html 2>>$work/err; echo ORVIK-EXITED"
check "the page" wait_for "Other link"

# Setup > Terminal options: "Color" is the ninth control.
keys Escape; wait_for "Setup" >/dev/null
keys s; wait_for "Terminal options" >/dev/null
keys t; wait_for "Braille terminal" >/dev/null
keys Tab Tab Tab Tab Tab Tab Tab Tab Space
check "colour is ticked" wait_for "[X] Color"
keys Enter
wait_gone "Braille terminal" >/dev/null
# The default colours: text white, links bright white, on black.
check "plain text in the text colour" has_colors "7/0" "Plain words"
check "a link in the default link colour" has_colors "7/0+bold" "Other link"

# View > Color > Link: choosing a colour redraws the links in it; the current link is the
# page's background on the link colour.
choose_link_color() {
  keys Escape; wait_for "Setup" >/dev/null
  keys v; wait_for "Save html options" >/dev/null
  keys c; wait_for "Ignore document color" >/dev/null
  keys Tab Tab Enter; wait_for "Bright magenta" >/dev/null
  keys Home "$@" Enter; wait_gone "Bright magenta" >/dev/null
  keys Tab Tab Enter; wait_gone "Ignore document color" >/dev/null
}
choose_link_color Down
check "a link in red" has_colors "1/0" "Other link"
check "the current link on red" has_colors "0/1" "First link"
check "plain text stays" has_colors "7/0" "Plain words"
choose_link_color Down Down
check "a link in green" has_colors "2/0" "Other link"
check "the current link on green" has_colors "0/2" "First link"

# Search in a frameset: the hits of the left frame (the current one) are swapped, those of the
# right frame are not; the link made current by the search keeps its highlight on the hit.
keys Down Down; keys Enter
check "the frames" wait_for "right needle"
check "the left frame" wait_for "plain needle here"
keys /; wait_for "Search" >/dev/null
keys -l needle; keys Enter
check "a hit outside links is swapped" has_colors "0/7" "plain needle here" 6 6
check "the hit in the current link keeps the highlight" has_colors "0/2" "link needle"
check "the other frame shows no hits" has_colors "7/0" "right needle"
# Overlapping matches: every cell of "zzzz" is a hit, each swapped once.
keys /; wait_for "Search" >/dev/null
keys -l zz; keys Enter
check "overlapping hits are all swapped" has_colors "0/7" "four zzzz row" 5 4
check "the other frame's zzzz stays" has_colors "7/0" "right zzzz" 6 4

keys q
wait_for "Do you really want to exit" >/dev/null && keys Enter
check "the program ends" wait_for "ORVIK-EXITED"
check "nothing on standard error" test ! -s "$work/err"
finish
