#!/usr/bin/env bash
# Browsing in a real terminal: orvik in tmux (its own socket, 80x25, escape-time 0) against
# nginx on loopback (its own config, a free port). Every step waits for the expected screen.
set -u
top=${ORVIK_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
orvik=${ORVIK_BINARY:-$top/build-test/orvik}
socket_name=orvik-browse
. "$top/tests/support/tmux_session.sh"
require_tools nginx tmux python3
. "$top/tests/support/nginx_server.sh"

# ---- Pages ----
www=$work/www
mkdir -p "$www"
cat >"$www/index.html" <<'EOF'
<html><head><title>Start page</title></head><body>
<p>Welcome to the start page.</p>
<p><a href="second.html">Second page</a></p>
<p><a href="anchors.html#target">Anchor page</a></p>
<p><a href="frames.html">Frames</a></p>
<p><a href="refresh.html">Refresh</a></p>
<p><a href="/loop">Loop</a></p>
<p><a href="data.bin">Binary</a></p>
</body></html>
EOF
cat >"$www/second.html" <<'EOF'
<html><head><title>Second</title></head><body><p>This is page two.</p>
<p><a href="index.html">Back to start</a></p></body></html>
EOF
{
  echo '<html><head><title>Anchors</title></head><body><pre>'
  for i in $(seq 1 100); do echo "filler line $i"; done
  echo '<a name="target">TARGET LINE</a>'
  for i in $(seq 101 200); do echo "filler line $i"; done
  echo '</pre></body></html>'
} >"$www/anchors.html"
cat >"$www/frames.html" <<'EOF'
<html><head><title>Frameset</title></head>
<frameset rows="50%,50%" cols="50%,50%">
<frame name="fa" src="fa.html"><frame name="fb" src="fb.html">
<frame name="fc" src="fc.html"><frame name="fd" src="fd.html">
</frameset></html>
EOF
for f in fa fb fc fd; do
  echo "<html><body><p>Frame $f here</p></body></html>" >"$www/$f.html"
done
echo '<html><body><p>Frame fa here</p><p><a href="fe.html" target="fd">Into D</a></p></body></html>' >"$www/fa.html"
echo '<html><body><p>Loaded into D</p></body></html>' >"$www/fe.html"
echo '<html><body><form><p>Pick: <select name=s><option>alpha<option>beta</select></p></form></body></html>' >"$www/form.html"
cat >"$www/map.html" <<'EOF'
<html><body><p>The map: <img src="pic.png" usemap="#m" alt="PICTURE"></p>
<map name="m"><area href="second.html" alt="To the second page" shape="rect" coords="0,0,9,9"></map>
</body></html>
EOF
# A remote frameset with a local file in a frame: refused, also after a reload.
echo 'SECRET CONTENT' >"$www/secret.txt"
cat >"$www/localframe.html" <<EOF
<html><frameset cols="50%,50%"><frame src="fa.html"><frame src="file://$www/secret.txt"></frameset></html>
EOF
cat >"$www/refresh.html" <<'EOF'
<html><head><title>Refreshing</title><meta http-equiv="refresh" content="2; url=refreshed.html"></head>
<body><p>Wait for the refresh.</p></body></html>
EOF
echo '<html><body><p>This is the refreshed page.</p></body></html>' >"$www/refreshed.html"
printf '\x00\x01binary' >"$www/data.bin"
{
  echo '<html><head><title>Slow</title></head><body><pre>'
  for i in $(seq 1 6000); do echo "slow line $i of the large page"; done
  echo 'END OF SLOW PAGE</pre></body></html>'
} >"$www/slow.html"

start_nginx '    location = /loop { return 302 /loop; }
    location = /slow.html { limit_rate 40k; }' <<EOF
  log_format timed '\$msec \$request_uri \$status "\$http_user_agent"';
  access_log $work/access.log timed;
  types { text/html html; application/x-orvik-unknown bin; }
EOF

# ---- The terminal ----
export HOME=$work/home
mkdir -p "$HOME/.orvik"
keys() { T send-keys -t main "$@"; }
# A run of the browser in the session "main"; the session "keep" keeps the server up between
# runs. The run's end leaves the terminal settings in stty.txt.
T -f /dev/null new-session -d -s keep "sleep 600"
start() {
  T kill-session -t main 2>/dev/null
  start_session "TERM=xterm $orvik $* 2>>$work/err; stty -a >$work/stty.txt; echo ORVIK-EXITED"
}

# Start and draw: the title row, the page rows and the status line.
start -html-auto-refresh 1 "$base/index.html"
check "start draws the page" wait_for "Welcome to the start page."
check "title row shows the title" sh -c "tmux -L $socket capture-pane -p -t main | head -1 | grep -q 'Start page'"
check "the User-Agent names the text mode" grep -q '/index.html 200 "Orvik (2.13; .*; text)"$' "$work/access.log"

# Follow a link (the first link is current) and come back with the position kept.
keys Enter
check "follow a link" wait_for "This is page two."
keys Left
check "back" wait_for "Welcome to the start page."
keys Down Enter
check "the second link after coming back (anchor page)" wait_for "TARGET LINE"
check "the fragment's line is on top" sh -c "tmux -L $socket capture-pane -p -t main | sed -n 2p | grep -q 'TARGET LINE'"

# Viewer keys on the long page: key, expected text on the screen.
keys Home
check "Home goes to the top" wait_screen_re "filler line 1$"
keys End
check "End goes to the bottom" wait_for "filler line 200"
keys Home Space
check "Space pages down" wait_screen_re "^ filler line 24$"
keys b
check "b pages up" wait_screen_re "^ filler line 1$"
keys Delete
check "Delete scrolls two lines" wait_screen_re "^ filler line 3$"
keys Insert
check "Insert scrolls back" wait_screen_re "^ filler line 1$"

# Search across pages with wrap-around.
keys / ; wait_for "Search" >/dev/null
keys -l "filler line 150"; keys Enter
check "search finds a later page" wait_for "filler line 150"
keys n
check "n wraps around to the same hit" wait_for "filler line 150"
keys '?' ; wait_for "Search backward" >/dev/null
keys -l "filler line 20"; keys Enter
check "a backward search" wait_screen_re "^ filler line 20[0-9]?$"
keys N
check "N searches the other way" wait_screen_re "^ filler line 200$"
keys Left
check "back to the start page" wait_for "Welcome to the start page."

# The frameset: borders and a targeted link.
keys Home Down Down Enter
check "frames load" wait_for "Frame fd here"
check "frame borders" sh -c "tmux -L $socket capture-pane -p -t main | grep -q 'Frame fa here.*|.*Frame fb here'"
keys Enter
check "a targeted link loads in its frame" wait_for "Loaded into D"
check "the other frames stay" wait_for "Frame fa here"
keys Left
check "back restores the frame's own document" wait_for "Frame fd here"
keys Left
check "back to the start page again" wait_for "Welcome to the start page."

# META refresh with its timing.
keys Home Down Down Down Enter
check "refresh page shown" wait_for "Wait for the refresh."
check "refresh reaches the target" wait_for "This is the refreshed page."
refresh_gap=$(awk '$2 == "/refresh.html" {a=$1} $2 == "/refreshed.html" && a {print $1 - a; exit}' "$work/access.log")
check "refresh waits two seconds ($refresh_gap)" awk -v g="${refresh_gap:-0}" 'BEGIN{exit !(g >= 1.9 && g < 4)}'

# A new run for the boxes and the exit.
start "$base/index.html"
check "restart" wait_for "Welcome to the start page."

# The redirect loop's box.
keys Home Down Down Down Down Enter
check "cyclic redirect box" wait_for "Cyclic redirect"
keys Enter
wait_gone "Cyclic redirect" >/dev/null || true
# An unknown type asks what to do.
keys Home Down Down Down Down Down Enter
check "the type question" wait_for "Unknown type"
keys Tab Enter
check "Display shows the object as text" wait_for "binary"
keys Left
wait_for "Welcome to the start page." >/dev/null

# A local file in a remote frameset stays refused after a reload.
keys g; wait_for "Enter URL" >/dev/null
keys -l "$base/localframe.html"; keys Enter
check "local frame refused" wait_for "Error loading"
check "local frame: the other frame loads" wait_for "Frame fa here"
keys Enter; wait_gone "Error loading" >/dev/null || true
keys C-r
check "local frame refused after a reload" wait_for "Error loading"
check "the local file is never shown" sh -c "! tmux -L $socket capture-pane -p -t main | grep -q 'SECRET CONTENT'"
keys Enter; wait_gone "Error loading" >/dev/null || true

# A SELECT opens its menu; the chosen option is drawn in the field.
keys g; wait_for "Enter URL" >/dev/null
keys -l "$base/form.html"; keys Enter
check "form page" wait_for "Pick: [alpha"
keys Enter
check "the select's menu" wait_screen_re "^ *[|+].*beta"
keys Down Enter
check "the chosen option" wait_for "Pick: [beta"

# An image map opens the menu of its areas.
keys g; wait_for "Enter URL" >/dev/null
keys -l "$base/map.html"; keys Enter
check "image map page" wait_for "PICTURE"
keys Enter
check "the map's menu" wait_for "To the second page"
keys Enter
check "an area followed" wait_for "This is page two."

# Quit with the question; the tty is restored.
keys q
check "exit question" wait_for "Do you really want to exit"
keys Enter
check "the program ends" wait_for "ORVIK-EXITED"
check "the tty is restored" grep -q ' icanon' "$work/stty.txt"

# The slow page is drawn in stages.
start "$base/slow.html"
check "slow page: first lines before the end" wait_for "slow line 1 of"
check "slow page: not all at once" sh -c "! tmux -L $socket capture-pane -p -t main | grep -q 'END OF SLOW PAGE'"
check "slow page: the status shows the transfer" wait_for "Received"
check "slow page: loading ends" wait_gone "Received"
keys End
check "slow page: its end after loading" wait_for "END OF SLOW PAGE"
keys Q
wait_for "ORVIK-EXITED" >/dev/null || true

# A sanitizer build reports memory faults and leaks on the standard error stream.
check "no sanitizer report" sh -c "! grep -q Sanitizer $work/err 2>/dev/null"
finish
