#!/usr/bin/env bash
# "-source" of an object that begins with the console's init string writes it unchanged: only
# the terminal code's own write takes the screen into full-screen mode.
set -u
bin=${ORVIK_BINARY:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
printf '\033)0\0337 looks like the init string\n\0338 and the exit string\n' >"$work/object"
env -i HOME="$work/home" PATH="$PATH" "$bin" -source "$work/object" >"$work/out" 2>"$work/err"
status=$?
if [ "$status" != 0 ] || ! cmp -s "$work/object" "$work/out"; then
	echo "FAIL source: status $status"
	od -c "$work/out" | head -5
	cat "$work/err"
	exit 1
fi
echo "ok   source with the init string"
