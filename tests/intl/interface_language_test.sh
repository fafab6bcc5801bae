#!/usr/bin/env bash
# Interface languages in a real terminal: orvik in tmux (its own socket, 80x25, escape-time 0)
# shows the welcome box, the menu bar, a pull-down opened by its translated hot key and the exit
# question in German and Russian on a UTF-8 terminal, and in Greek on a terminal switched to
# ISO-8859-7 through the character-set menu (luit turns that terminal's bytes into UTF-8 for
# tmux). The expected wording comes from tools/lang/<language>.txt (English where it has none).
set -euo pipefail
top=${ORVIK_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
orvik=${ORVIK_BINARY:-$top/build-test/orvik}
for tool in tmux luit python3; do
  command -v "$tool" >/dev/null || { echo "interface_language_test: $tool is missing"; exit 1; }
done

work=$(mktemp -d)
sock="orvik-lang-$$"
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
passed=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() {
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else fail "$name"; fi
}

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

screen() { tmux -L "$sock" capture-pane -p -t orvik 2>/dev/null || true; }
# Waits (up to 15 s) until the screen shows the text.
wait_for() {
  local wanted=$1 deadline=$((SECONDS + 15))
  while [ $SECONDS -lt $deadline ]; do
    if screen | grep -qF -- "$wanted"; then return 0; fi
    sleep 0.05
  done
  echo "--- screen (waiting for \"$wanted\"):"; screen
  return 1
}
# Waits until the first screen row shows every text given.
wait_for_bar() {
  local deadline=$((SECONDS + 15)) row t all
  while [ $SECONDS -lt $deadline ]; do
    row=$(screen | head -1)
    all=1
    for t in "$@"; do
      case "$row" in *"$t"*) ;; *) all=0 ;; esac
    done
    [ $all = 1 ] && return 0
    sleep 0.05
  done
  echo "--- menu bar (waiting for: $*):"; screen | head -3
  return 1
}
keys() { tmux -L "$sock" send-keys -t orvik "$@"; }
# start TITLE [luit ENCODING]: orvik with a fresh home in the given language.
start() {
  local title=$1 wrapper=""
  [ $# -ge 3 ] && wrapper="luit -encoding $3 --"
  rm -rf "$work/home"
  mkdir -p "$work/home"
  tmux -L "$sock" kill-server 2>/dev/null || true
  tmux -L "$sock" -f /dev/null new-session -d -s orvik -x 80 -y 25 \
    "HOME=$work/home TERM=xterm LANG=C.UTF-8 $wrapper $orvik -language '$title' file://$work/page.html; echo ORVIK-EXITED; sleep 30"
  tmux -L "$sock" set -g escape-time 0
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
  check "$label: the menu closes" sh -c "! tmux -L $sock capture-pane -p -t orvik | grep -qF -- '$(text "$lang" T_SAVE_OPTIONS)'"
  keys q
  check "$label: exit question title" wait_for "$(text "$lang" T_EXIT_ORVIK)"
  check "$label: exit question buttons" wait_for "[ $(text "$lang" T_YES) ]  [ $(text "$lang" T_NO) ]"
  keys Enter
  check "$label: the program ends" wait_for "ORVIK-EXITED"
}

utf8_language() {
  local lang=$1 title=$2
  if [ ! -e "$top/tools/lang/$lang.txt" ]; then
    echo "SKIP: $title has no translations (tools/lang/$lang.txt)"
    return
  fi
  start "$title"
  check "$title: welcome box title" wait_for "$(text "$lang" T_WELCOME)"
  check "$title: welcome box text" wait_for "$(text "$lang" T_WELCOME_TO_ORVIK)"
  keys Enter
  check "$title: the page after the welcome box" wait_for "Plain test page"
  menus_and_exit "$lang" "$title (UTF-8)"
}

utf8_language german German
utf8_language russian Russian

# Greek on an ISO-8859-7 terminal: Setup, Character set, the eighth set after "Default".
if [ -e "$top/tools/lang/greek.txt" ]; then
  start Greek luit ISO-8859-7
  keys Enter
  check "Greek: the page" wait_for "Plain test page"
  keys Escape "$(hotkey greek SETUP)" "$(hotkey greek CHARACTER_SET)"
  check "Greek: the character-set menu" wait_for "ISO 8859-7 (Greek)"
  for _ in 1 2 3 4 5 6 7 8; do keys Down; done
  keys Enter
  menus_and_exit greek "Greek (ISO-8859-7)"
else
  echo "SKIP: Greek has no translations (tools/lang/greek.txt)"
fi

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
