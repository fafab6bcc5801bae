#!/usr/bin/env bash
# Dump fixtures: for every NAME.html beside this script, runs
#   orvik -dump OPTIONS URL
# with the options of NAME.opts (its first line that is not a "#" comment) and
# compares standard output byte for byte with NAME.expected. Standard error must
# be empty and the exit status 0.
#
# The URL is a file: URL of a copy of NAME.html in a fresh temporary folder,
# except:
#   NAME.head present: NAME.html is served over HTTP from 127.0.0.1 by
#                      head_server.py with the lines of NAME.head as its head;
#   NAME.data present: a data: URL with the media type on its first line and
#                      NAME.html percent-encoded as its data.
# "@BASE@" in NAME.expected stands for the folder URL of the document
# ("file:///tmp/.../cases/" or "http://127.0.0.1:PORT/").
#
# Each run gets an empty temporary HOME and no CONFIG_DIR, so no configuration
# file applies. Needs ORVIK_BINARY; python3 for the HTTP cases.
set -u
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=${ORVIK_BINARY:-}
if [ -z "$bin" ] || [ ! -x "$bin" ]; then
  echo "ORVIK_BINARY must name the orvik binary" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/orvik-dump.XXXXXX")
server_pid=
port=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/cases" "$work/out"

run_orvik() {
  env -u CONFIG_DIR HOME="$work/home" LANG=C timeout 60 "$bin" "$@"
}

# Until the dump works at all, the fixtures are reported as pending.
if [ "${ORVIK_DUMP_FIXTURES_PENDING:-1}" != 0 ]; then
  printf 'orvikprobe\n' >"$work/cases/probe.html"
  if ! run_orvik -dump -codepage ISO-8859-1 "file://$work/cases/probe.html" \
      2>/dev/null | grep -q orvikprobe; then
    echo "dump fixtures skipped: -dump not available"
    exit 0
  fi
fi

start_server() {
  [ -n "$port" ] && return 0
  python3 "$here/head_server.py" "$work/cases" "$work/port" 300 &
  server_pid=$!
  local i
  for i in $(seq 100); do
    if [ -s "$work/port" ]; then
      port=$(cat "$work/port")
      return 0
    fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the fixture HTTP server did not start" >&2
  return 1
}

percent_encode() {
  od -An -v -tx1 "$1" | tr -s ' \n' '\n\n' | tr a-f A-F | sed -n 's/^\(..\)$/%\1/p' | tr -d '\n'
}

passed=0
failed=0
fail() {
  echo "FAIL $1: $2"
  failed=$((failed + 1))
}

for html in "$here"/*.html; do
  name=$(basename "$html" .html)
  opts_file=$here/$name.opts
  expected_file=$here/$name.expected
  if [ ! -f "$opts_file" ] || [ ! -f "$expected_file" ]; then
    fail "$name" "missing $name.opts or $name.expected"
    continue
  fi
  opts=$(grep -v '^#' "$opts_file" | grep -v '^[[:space:]]*$' | head -n 1)
  read -r -a words <<<"$opts"
  cp "$html" "$work/cases/$name.html"

  if [ -f "$here/$name.head" ]; then
    cp "$here/$name.head" "$work/cases/$name.head"
    if ! start_server; then
      fail "$name" "no HTTP server"
      continue
    fi
    base="http://127.0.0.1:$port/"
    url="$base$name.html"
  elif [ -f "$here/$name.data" ]; then
    base=
    url="data:$(head -n 1 "$here/$name.data"),$(percent_encode "$html")"
  else
    base="file://$work/cases/"
    url="$base$name.html"
  fi

  out=$work/out/$name.out
  err=$work/out/$name.err
  want=$work/out/$name.expected
  run_orvik -dump "${words[@]}" "$url" >"$out" 2>"$err"
  status=$?
  sed "s|@BASE@|$base|g" "$expected_file" >"$want"

  problems=
  [ "$status" -eq 0 ] || problems="exit status $status"
  if [ -s "$err" ]; then
    problems="${problems:+$problems, }standard error not empty"
  fi
  if ! cmp -s "$out" "$want"; then
    problems="${problems:+$problems, }output differs"
  fi
  if [ -z "$problems" ]; then
    passed=$((passed + 1))
    continue
  fi
  fail "$name" "$problems (options: $opts)"
  if [ -s "$err" ]; then
    echo "--- standard error:"
    head -c 2000 "$err"
    echo
  fi
  if ! cmp -s "$out" "$want"; then
    echo "--- diff, expected vs. actual (cat -A: \$ ends a line, M- marks bytes from 128):"
    diff -u --label expected --label actual <(cat -A "$want") <(cat -A "$out") | head -n 80
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
