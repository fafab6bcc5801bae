#!/usr/bin/env bash
# The translation sources: tools/gen_languages.py accepts every tools/lang/*.txt (names, printf
# conversions, layout blanks, hot keys, the storage character sets), and the committed
# intl/language_texts.cpp is what it makes of them now (its lists are keyed by name, so texts
# added to intl/texts.def leave it alone; the coverage summary counts them and is not compared).
set -u
top=${ORVIK_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
mkdir -p "$work/intl" "$work/tools/lang"
cp "$top/intl/texts.def" "$top/intl/language.cpp" "$work/intl/"
cp "$top/tools/gen_languages.py" "$top/tools/gen_charsets.py" "$work/tools/"
cp "$top"/tools/lang/*.txt "$work/tools/lang/"
if ! python3 "$work/tools/gen_languages.py" >"$work/out.txt" 2>&1; then
  echo "FAIL the translations break the rules:"; cat "$work/out.txt"; failed=1
else
  for f in intl/language_texts.cpp; do
    if ! cmp -s "$work/$f" "$top/$f"; then
      echo "FAIL $f is out of date: run python3 tools/gen_languages.py"; failed=1
    fi
  done
fi
[ $failed = 0 ] && echo "translation sources: 1 passed, 0 failed"
exit $failed
