#!/usr/bin/env bash
# The association, extension and block-list windows in a real terminal: tmux on its own socket
# at 80x25 runs the editors probe over a configuration file. An association is edited through
# its dialog (the flags that the dialog does not show keep their values), an extension and a
# block pattern are added, and "Save options" writes them all back.
set -u
probe=$(realpath "$(dirname "${ORVIK_TERMINAL_PROBE:?}")/orvik_editors_probe")
socket_name=orvik-ed
. "${ORVIK_SOURCE_DIR:?}/tests/support/tmux_session.sh"
# The configuration file holds the line.
has_line() { tr -d '\r' <"$work/home/.orvik/orvik.cfg" | grep -Fxq -- "$1"; }

mkdir -p "$work/home/.orvik"
# viewer: X-Window 2, ask 4, not blocking 8, FTP URLs 64; old: terminal 1, ask 4, blocking 16,
# written for another system (3).
cat >"$work/home/.orvik/orvik.cfg" <<'CFG'
association "viewer" "image/png" "display %" 78 10
association "old" "video/x" "play %" 21 3
extension "png" "image/png"
imageblock "http://ads.*"
CFG

start_session "cd '$work'; HOME='$work/home' TERM=xterm '$probe' 2>'$work/err'"
check "start" wait_screen "editors saved=none"

T send-keys A
check "associations window" wait_screen "Associations manager"
check "an association line" wait_screen "viewer: image/png -> display %"
check "another system's association is marked" wait_screen "XX old: video/x -> play %"
T send-keys Down Down e
check "edit dialog" wait_screen "Edit association"
check "its checkbox" wait_screen "[X] Ask before opening"
check "its checkbox" wait_screen "[ ] Accepts HTTP URLs"
check "its checkbox" wait_screen "[X] Accepts FTP URLs"
# The label grows; "Ask before opening" goes off, "Accepts HTTP URLs" on.
T send-keys 2 Tab Tab Tab Space Tab Space
check "the checkbox toggles" wait_screen "[X] Accepts HTTP URLs"
T send-keys Enter
check "the edited line" wait_screen "viewer2: image/png -> display %"
T send-keys Escape
check "Esc closes" wait_screen '!' "Associations manager"

T send-keys E
check "extensions window" wait_screen "Extensions manager"
check "an extension line" wait_screen "png: image/png"
T send-keys a
check "extension dialog" wait_screen "Extension(s) (comma-separated)"
T send-keys "gif,giff" Tab "image/gif" Enter
check "the new extension" wait_screen "gif,giff: image/gif"
T send-keys Escape
check "Esc closes" wait_screen '!' "Extensions manager"

T send-keys B
check "block-list window" wait_screen "Image blocking manager"
T send-keys Down a
check "block dialog" wait_screen "Add Image URL to block"
T send-keys '*/banner?.gif' Enter
check "the new pattern" wait_screen "*/banner?.gif"
T send-keys Escape
check "Esc closes" wait_screen '!' "Image blocking manager"

T send-keys S
check "saved" wait_screen "editors saved=ok"
check "the edited association with its hidden flags" \
	has_line 'association "viewer2" "image/png" "display %" 106 10'
check "the other association unchanged" has_line 'association "old" "video/x" "play %" 21 3'
check "the new extension" has_line 'extension "gif,giff" "image/gif"'
check "the old extension" has_line 'extension "png" "image/png"'
check "the patterns in their order" sh -c "tr -d '\r' <'$work/home/.orvik/orvik.cfg' |
	grep '^imageblock' | tr '\n' '|' | grep -Fxq 'imageblock \"http://ads.*\"|imageblock \"*/banner?.gif\"|'"
# The order of the lists survives the save.
check "association order kept" sh -c "tr -d '\r' <'$work/home/.orvik/orvik.cfg' |
	grep '^association' | head -1 | grep -q viewer2"

T send-keys q
finish
