#!/usr/bin/env bash
# Interface languages in a real terminal: orvik in tmux (its own socket, 80x25, escape-time 0, a
# UTF-8 pane) shows the welcome box, the menu bar, a pull-down opened by its translated hot key
# and the exit question in German, Russian and Greek, each on a console whose DOS code page holds
# the language's letters (437, 866, 737); the language menu switches from German to French.
# The expected wording comes from tools/lang/<language>.txt (English where it has none).
set -u
top=${ORVIK_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
orvik=${ORVIK_BINARY:-$top/build-test/orvik}
socket_name=orvik-lang
source "$top/tests/support/tmux_session.sh"
require_tools tmux python3

echo '<html><body><p>Plain test page</p></body></html>' >"$work/page.html"

# text FILE NAME: the language's text for NAME (its English wording where the file lacks it).
text() {
  python3 - "$top" "$1" "$2" <<'EOF'
import os, sys
top, lang, name = sys.argv[1:]
sys.path.insert(0, os.path.join(top, "tools"))
import gen_languages as g
english = dict(g.read_texts_def())
path = os.path.join(top, "tools", "lang", lang + ".txt")
texts = g.read_language_file(path) if os.path.exists(path) else {}
sys.stdout.write(texts[name][0] if name in texts else english[name])
EOF
}
# hotkey FILE NAME: the key that opens menu entry NAME: the first of its hot-key letters, lower case.
hotkey() { text "$1" "T_HK_$2" | python3 -c 'import sys; print(sys.stdin.read()[0].lower())'; }

# Waits until the screen shows the text; shows the screen when it does not.
wait_for() { wait_screen "$1" || { echo "--- waiting for \"$1\""; return 1; }; }
# Waits until the first screen row shows every text given.
wait_for_bar() {
  local deadline=$((SECONDS + 10)) row t all
  while [ $SECONDS -lt $deadline ]; do
    row=$(screen | head -1)
    all=1
    for t in "$@"; do
      case "$row" in *"$t"*) ;; *) all=0 ;; esac
    done
    [ $all = 1 ] && return 0
    sleep 0.02
  done
  echo "--- menu bar (waiting for: $*)"
  return 1
}
keys() { T send-keys -t main "$@"; }
# start TITLE CODEPAGE: orvik with a fresh home in the given language, on a console whose DOS
# code page is CODEPAGE (the console shows its characters; the tmux pane gets them as UTF-8).
start() {
  T kill-server >/dev/null 2>&1 || true
  rm -rf "$work/home"
  mkdir -p "$work/home"
  start_session "HOME=$work/home TERM=xterm LANG=C.UTF-8 ORVIK_DOS_CODEPAGE=$2 $orvik -language '$1' file://$work/page.html 2>$work/err; echo ORVIK-EXITED"
}

# The menu bar, the Setup pull-down by its hot key, and the exit question with its buttons.
menus_and_exit() {
  local lang=$1 label=$2
  keys Escape
  check "$label: menu bar" wait_for_bar "$(text "$lang" T_FILE)" "$(text "$lang" T_VIEW)" \
    "$(text "$lang" T_LINK)" "$(text "$lang" T_DOWNLOADS)" "$(text "$lang" T_SETUP)" \
    "$(text "$lang" T_HELP)"
  keys "$(hotkey "$lang" SETUP)"
  check "$label: the Setup pull-down by its hot key" wait_for "$(text "$lang" T_LANGUAGE)"
  check "$label: the Setup pull-down's entries" wait_for "$(text "$lang" T_SAVE_OPTIONS)"
  keys Escape Escape
  check "$label: the menu closes" wait_screen ! "$(text "$lang" T_SAVE_OPTIONS)"
  keys q
  check "$label: exit question title" wait_for "$(text "$lang" T_EXIT_ORVIK)"
  check "$label: exit question buttons" wait_for "[ $(text "$lang" T_YES) ]  [ $(text "$lang" T_NO) ]"
  keys Enter
  check "$label: the program ends" wait_for "ORVIK-EXITED"
}

# language FILE TITLE CODEPAGE: the welcome box, the menus and the exit question.
language() {
  local lang=$1 title=$2
  if [ ! -e "$top/tools/lang/$lang.txt" ]; then
    echo "SKIP: $title has no translations (tools/lang/$lang.txt)"
    return
  fi
  start "$title" "$3"
  check "$title: welcome box title" wait_for "$(text "$lang" T_WELCOME)"
  check "$title: welcome box text" wait_for "$(text "$lang" T_WELCOME_TO_ORVIK)"
  keys Enter
  check "$title: the page after the welcome box" wait_for "Plain test page"
  menus_and_exit "$lang" "$title (code page $3)"
}

language german German 437
language russian Russian 866
language greek Greek 737

# The language menu: from German to French (two entries above German in the list).
start German 850
keys Enter
check "language menu: the page" wait_for "Plain test page"
keys Escape "$(hotkey german SETUP)" "$(hotkey german LANGUAGE)"
check "language menu: the list" wait_for "Brazilian Portuguese"
keys Up Up Enter Escape
check "language menu: French menu bar" wait_for_bar "$(text french T_FILE)" "$(text french T_HELP)"
keys "$(hotkey french SETUP)"
check "language menu: French Setup pull-down" wait_for "$(text french T_SCREEN_MARGINS)"

finish
