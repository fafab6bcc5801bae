#!/usr/bin/env bash
# Runs the "-dump" fixtures of tests/dump through the binary.
#
# A case NAME is NAME.html, NAME.opts and NAME.expected, and optionally:
#   NAME.head    a response head (status line first): the case is fetched over HTTP from a
#                server on 127.0.0.1 that sends this head with the page; else it is a file: URL;
#   NAME.status  the expected exit status (0 without it).
# NAME.opts holds the command-line options, whitespace-separated, on lines; "#" starts a comment
# line (for the rule that the case pins). It must name a "-codepage". Each case runs with an
# empty temporary HOME and no other environment than PATH, so no configuration file applies.
# Standard output must equal NAME.expected byte for byte and standard error must be empty.
set -u
bin=${ORVIK_BINARY:?}
src=${ORVIK_SOURCE_DIR:?}
dir=$src/tests/dump
shopt -s nullglob
cases=("$dir"/*.expected)
if [ ${#cases[@]} -eq 0 ]; then
	echo "no dump fixtures in $dir"
	exit 0
fi
work=$(mktemp -d)
server_pid=
cleanup() {
	[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
	rm -rf "$work"
}
trap cleanup EXIT

heads=("$dir"/*.head)
port=
if [ ${#heads[@]} -gt 0 ]; then
	python3 "$src/tests/document/data/dump_server.py" "$dir" >"$work/port" &
	server_pid=$!
	for _ in $(seq 100); do
		port=$(head -n1 "$work/port" 2>/dev/null)
		[ -n "$port" ] && break
		sleep 0.05
	done
	[ -n "$port" ] || { echo "the fixture server did not start"; exit 1; }
fi

failed=0
for expected in "${cases[@]}"; do
	name=$(basename "$expected" .expected)
	opts_file=$dir/$name.opts
	if [ ! -f "$dir/$name.html" ] || [ ! -f "$opts_file" ]; then
		echo "FAIL $name: NAME.html and NAME.opts are needed"
		failed=1
		continue
	fi
	opts=$(grep -v '^[[:space:]]*#' "$opts_file" | tr '\n' ' ')
	# shellcheck disable=SC2206
	args=($opts)
	case " $opts " in
	*" -codepage "*) ;;
	*) echo "FAIL $name: $name.opts names no -codepage"; failed=1; continue ;;
	esac
	if [ -f "$dir/$name.head" ]; then
		url=http://127.0.0.1:$port/$name
	else
		url=file://$dir/$name.html
	fi
	want_status=0
	[ -f "$dir/$name.status" ] && want_status=$(tr -d '[:space:]' <"$dir/$name.status")
	home=$work/home-$name
	mkdir -p "$home"
	env -i HOME="$home" PATH="$PATH" "$bin" -dump "${args[@]}" "$url" >"$work/out" 2>"$work/err"
	status=$?
	problems=
	cmp -s "$work/out" "$expected" || problems="$problems output"
	[ -s "$work/err" ] && problems="$problems stderr"
	[ "$status" = "$want_status" ] || problems="$problems status($status, want $want_status)"
	if [ -n "$problems" ]; then
		echo "FAIL $name:$problems"
		diff <(od -c "$expected") <(od -c "$work/out") | head -20
		[ -s "$work/err" ] && head -5 "$work/err"
		failed=1
	else
		echo "ok   $name"
	fi
done
exit $failed
