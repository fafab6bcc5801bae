#!/usr/bin/env python3
"""Generates the translated interface texts from tools/lang/*.txt.

Reads:
  intl/texts.def       the names of the interface texts and their English wording, in order
  intl/language.cpp    the heads of the language tables (language_heads): each language's
                       title and the character set its texts are stored in
  tools/lang/*.txt     one file per language (UTF-8), named by the language's English title in
                       lower case with "_" for blanks; lines "T_NAME<TAB>text", "#" comments

Writes:
  intl/language_texts.cpp  per language an array of TEXT_ID_COUNT texts in the language's
                           storage character set (nullptr where the language has no text)
  tools/lang/coverage.txt  per language: texts translated out of the total, and which groups
                           of texts (menus, dialog buttons and titles, state texts, message
                           boxes) are complete

Checks, for every translation: the name is an interface text (not one of the heads 0-4), the
printf conversions are those of the English text in the same order, leading and trailing
blanks, a trailing colon and the number of line breaks are kept, no "&" (the conversion would
read it as a character reference), every character exists in the storage character set, and a
hot-key text (T_HK_NAME) gives only letters that occur in the language's text for T_NAME.

Python standard library only. KOI8-RU, which Python has no codec for, comes from glibc's
charmap /usr/share/i18n/charmaps/KOI8-RU.gz (package `locales`), read by tools/gen_charsets.py.

Run from anywhere: python3 tools/gen_languages.py [--check]
  --check  only check the translations and print the coverage; write nothing
"""

import os
import re
import sys

from gen_charsets import read_charmap

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LANG_DIR = os.path.join(TOP, "tools", "lang")
TEXTS_DEF = os.path.join(TOP, "intl", "texts.def")
LANGUAGE_CPP = os.path.join(TOP, "intl", "language.cpp")
OUTPUT = os.path.join(TOP, "intl", "language_texts.cpp")
COVERAGE = os.path.join(LANG_DIR, "coverage.txt")
FIRST_TEXT = 5


class Failure(Exception):
    pass


# --- intl/texts.def ---------------------------------------------------------------------------

C_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'", "?": "?",
             "a": "\a", "b": "\b", "f": "\f", "v": "\v", "0": "\0"}


def c_literal_value(body, where):
    """The text of a C string literal's body (between the quotes)."""
    out = []
    i = 0
    while i < len(body):
        ch = body[i]
        if ch != "\\":
            out.append(ch)
            i += 1
            continue
        nxt = body[i + 1]
        m = re.match(r"[0-7]{1,3}", body[i + 1:])
        if m:
            out.append(chr(int(m.group(0), 8)))
            i += 1 + len(m.group(0))
        elif nxt == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            out.append(chr(int(m.group(0), 16)))
            i += 2 + len(m.group(0))
        elif nxt in C_ESCAPES:
            out.append(C_ESCAPES[nxt])
            i += 2
        else:
            raise Failure("%s: unknown escape \\%s" % (where, nxt))
    return "".join(out)


TOKEN = re.compile(r'\s+|/\*.*?\*/|//[^\n]*|"(?:[^"\\\n]|\\.)*"|[A-Za-z_][A-Za-z_0-9]*|.', re.S)


def read_texts_def():
    """[(name, english)] in file order."""
    with open(TEXTS_DEF, encoding="utf-8") as f:
        source = f.read()
    tokens = []
    for m in TOKEN.finditer(source):
        t = m.group(0)
        if t.isspace() or t.startswith("/*") or t.startswith("//"):
            continue
        tokens.append(t)
    texts = []
    i = 0
    while i < len(tokens):
        if tokens[i] != "TEXT":
            raise Failure("intl/texts.def: unexpected %r" % tokens[i])
        if tokens[i + 1] != "(" or tokens[i + 3] != ",":
            raise Failure("intl/texts.def: bad entry near %r" % tokens[i + 2])
        name = tokens[i + 2]
        i += 4
        parts = []
        while tokens[i].startswith('"'):
            parts.append(c_literal_value(tokens[i][1:-1], name))
            i += 1
        if not parts or tokens[i] != ")":
            raise Failure("intl/texts.def: bad wording of %s" % name)
        texts.append((name, "".join(parts)))
        i += 1
    return texts


# --- intl/language.cpp: the heads -------------------------------------------------------------

def read_heads():
    """[(title, storage charset)] in table order."""
    with open(LANGUAGE_CPP, encoding="utf-8") as f:
        source = f.read()
    m = re.search(r"language_heads\[LANGUAGE_COUNT\]\s*=\s*\{(.*?)\n\};", source, re.S)
    if not m:
        raise Failure("intl/language.cpp: no language_heads table")
    heads = re.findall(r'\{"([^"]*)",\s*"([^"]*)",\s*"([^"]*)",\s*"([^"]*)"\}', m.group(1))
    return [(title, charset) for charset, title, _accept, _usual in heads]


def file_name_of(title):
    return title.lower().replace(" ", "_")


# --- storage character sets -------------------------------------------------------------------

def charmap_encoder(name):
    """Encoding by a glibc charmap: ASCII as it is, the charmap's single bytes above it."""
    table = {chr(cp): b for b, cp in read_charmap(name)}

    def encode(ch):
        if ord(ch) < 128:
            return ch.encode("ascii")
        if ch not in table:
            raise UnicodeError(ch)
        return bytes([table[ch]])
    return encode


def codec_encoder(codec):
    def encode(ch):
        return ch.encode(codec)
    return encode


def storage_encoder(charset):
    """A function encoding one character into the storage charset (UnicodeError if it has none)."""
    key = re.sub(r"[^a-z0-9]", "", charset.lower())
    if key in ("usascii", "itascii", "ascii"):
        return codec_encoder("ascii")
    if key == "koi8ru":
        return charmap_encoder("KOI8-RU")
    m = re.fullmatch(r"(?:iso)?8859(\d+)", key)
    if m:
        return codec_encoder("iso8859_" + m.group(1))
    m = re.fullmatch(r"(?:windows|cp)(\d+)", key)
    if m:
        return codec_encoder("cp" + m.group(1))
    if key in ("koi8r", "koi8u"):
        return codec_encoder("koi8_" + key[-1])
    raise Failure("unknown storage character set %r" % charset)


# --- translation files ------------------------------------------------------------------------

FILE_ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"'}


def unescape(text, where):
    out = []
    i = 0
    while i < len(text):
        ch = text[i]
        if ch == "\\":
            nxt = text[i + 1] if i + 1 < len(text) else ""
            if nxt not in FILE_ESCAPES:
                raise Failure("%s: unknown escape \\%s" % (where, nxt))
            out.append(FILE_ESCAPES[nxt])
            i += 2
        else:
            out.append(ch)
            i += 1
    return "".join(out)


def read_language_file(path):
    """{name: (text, where)} of one language file."""
    texts = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line.endswith("\r"):
                line = line[:-1]
            where = "%s:%d" % (os.path.relpath(path, TOP), number)
            if not line.strip() or line.startswith("#"):
                continue
            if "\t" not in line:
                raise Failure("%s: no TAB after the name" % where)
            name, text = line.split("\t", 1)
            if name in texts:
                raise Failure("%s: %s given twice" % (where, name))
            texts[name] = (unescape(text, where), where)
    return texts


CONVERSION = re.compile(r"%(?:%|[-+#0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|z|j|t|L)?[diouxXcspfeEgGaA])")


def conversions(text):
    return CONVERSION.findall(text)


def layout(text):
    lead = re.match(r"[ \t\n]*", text).group(0)
    trail = re.search(r"[ \t\n]*$", text).group(0)
    core = text.strip(" \t\n")
    return (lead, trail, core.endswith(":"), text.count("\n"))


def check_translation(name, english, text, encode, where):
    """The problems of one translation (a list of texts)."""
    problems = []
    if conversions(text) != conversions(english):
        problems.append("conversions %s differ from the English %s"
                        % (conversions(text), conversions(english)))
    le, lt = layout(english), layout(text)
    if le[0] != lt[0] or le[1] != lt[1]:
        problems.append("leading or trailing blanks differ from the English")
    if le[2] != lt[2]:
        problems.append("the trailing colon differs from the English")
    if le[3] != lt[3]:
        problems.append("%d line breaks, the English has %d" % (lt[3], le[3]))
    if "&" in text:
        problems.append('"&" is not allowed (write the word)')
    for ch in sorted(set(text)):
        try:
            encode(ch)
        except UnicodeError:
            problems.append("%r (U+%04X) is not in the storage character set" % (ch, ord(ch)))
    return ["%s: %s: %s" % (where, name, p) for p in problems]


def check_hotkeys(texts, translated, names):
    """Hot-key letters that the language's menu text lacks."""
    problems = []
    for name, (text, where) in translated.items():
        if not name.startswith("T_HK_"):
            continue
        menu = "T_" + name[5:]
        if menu not in names:
            continue
        menu_text = translated[menu][0] if menu in translated else texts[menu]
        for ch in text:
            if ch.upper() not in menu_text.upper():
                problems.append("%s: %s: hot key %r does not occur in %r"
                                % (where, name, ch, menu_text))
    return problems


# --- groups for the coverage summary ----------------------------------------------------------

BUTTONS = {
    "T_OK", "T_CANCEL", "T_YES", "T_NO", "T_ADD", "T_DELETE", "T_EDIT", "T_MOVE",
    "T_UNSELECT_ALL", "T_CLOSE", "T_INFO", "T_REMOVE", "T_GOTO", "T_OPEN", "T_SAVE",
    "T_DISPLAY", "T_BACKGROUND", "T_ABORT", "T_ABORT_AND_DELETE_FILE", "T_CONTINUE",
    "T_OVERWRITE", "T_RENAME", "T_ADD_FOLDER", "T_SEARCH", "T_DOWNLOAD",
}
TITLE_PATTERN = re.compile(
    r"_(MANAGER|OPTIONS|PROGRAMS|ERROR|TITLE)$|^T_(ADD|EDIT|DELETE)_|^T_(GO_TO_URL|SAVE_URL|"
    r"SEARCH_FOR_TEXT|SEARCH_BACKWARD|GO_TO_LINK|WHAT_TO_DO|UNKNOWN_TYPE|SAVE_TO_FILE|"
    r"FILE_ALREADY_EXISTS|RESOURCES|VERSION_INFORMATION|EXIT_ORVIK|WELCOME|KEYS|"
    r"AUTHORIZATION_REQUIRED|PROXY_AUTHORIZATION_REQUIRED|MARGINS_TOO_LARGE|BAD_FILE|"
    r"NO_PROGRAM|HEADER_INFO_BOX)$")
MESSAGE_PATTERN = re.compile(
    r"^T_(REALLY_|ARE_YOU_SURE|NOT_EMPTY|NO_ITEMS|NO_PREVIOUS|UNABLE_TO|COULD_NOT|"
    r"DO_YOU_WANT|WISH_TO|CONTINUE_OR|ALREADY_EXISTS|THE_FILE_|VALUES_TOO_LARGE|"
    r"NUMBER_EXPECTED|NUMBER_OUT_OF|EMPTY_STRING|INVALID_IP|SEARCH_STRING_NOT|"
    r"NO_PROGRAM_SPECIFIED|BLOCKED_IMAGES_ALREADY|[A-Z]+S_ALREADY_IN_USE|DOESNT_|USES_|"
    r"THE_SERVER|ERROR_CALLING|TOO_LARGE_FILE_SEQUENCE|NO_PAGE_IS|SAVE_IT_OR|"
    r"MMS_URL_CONTAINS|BAD_[A-Z0-9_]+_URL$|ERROR_WHILE_|READING_FILES_|NO_LINK_SELECTED|"
    r"THE_DOCUMENT_|ERROR_WRITING_TO_FILE)")


def group_names(names):
    """[(group title, [names])] of the groups that the coverage summary reports."""
    present = set(names)
    body = names[FIRST_TEXT:]
    # Connection states: the net section from "Waiting in queue" to "Unknown error".
    states = []
    if "T_WAITING_IN_QUEUE" in present and "T_UNKNOWN_ERROR" in present:
        states = names[names.index("T_WAITING_IN_QUEUE"):names.index("T_UNKNOWN_ERROR") + 1]
    menus = [n for n in body if n.startswith("T_HK_")]
    menus += [n for n in body if "T_HK_" + n[2:] in present]
    buttons = [n for n in body
               if n in BUTTONS or (not n.startswith("T_HK_") and TITLE_PATTERN.search(n))]
    messages = [n for n in body if MESSAGE_PATTERN.search(n)]
    return [("menus", sorted(set(menus), key=names.index)),
            ("dialog buttons and titles", buttons),
            ("state texts", states),
            ("message boxes", messages)]


# --- output -----------------------------------------------------------------------------------

def c_bytes(data):
    out = []
    prev = 0
    for b in data:
        if b in (0x22, 0x5C):
            out.append("\\" + chr(b))
        elif b == 0x3F and prev == 0x3F:
            out.append("\\?")
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
        prev = b
    return '"' + "".join(out) + '"'


HEADER = """\
// Generated by tools/gen_languages.py from tools/lang/*.txt; do not edit.
// Per language, the interface texts stored in the character set that entry 1 of its table
// names; nullptr for a text the language lacks (English stands in).
#include "intl/language_texts.h"

namespace {
"""


def c_identifier(file_name):
    return file_name + "_texts"


def write_output(languages, heads):
    lines = [HEADER]
    for file_name, encoded in languages:
        ident = c_identifier(file_name)
        lines.append("constexpr numbered_text %s_list[] = {" % ident)
        for name, data in encoded:
            lines.append("\t{%s, %s}," % (name, c_bytes(data)))
        lines.append("};")
        lines.append("constexpr auto %s = texts_by_number(%s_list);" % (ident, ident))
        lines.append("")
    lines.append("} // namespace")
    lines.append("")
    lines.append("const char *const *const language_texts[LANGUAGE_COUNT] = {")
    done = {file_name for file_name, _ in languages}
    for title, _charset in heads:
        fn = file_name_of(title)
        value = c_identifier(fn) + ".data()" if fn in done else "nullptr"
        lines.append("\t%s, // %s" % (value, title))
    lines.append("};")
    text = "\n".join(lines) + "\n"
    with open(OUTPUT, "w", encoding="ascii") as f:
        f.write(text)
    print("intl/language_texts.cpp: %d bytes" % len(text))


def coverage_report(texts, names, heads, translated_by_file):
    total = len(names) - FIRST_TEXT
    groups = group_names(names)
    lines = ["# Generated by tools/gen_languages.py: interface texts translated per language.",
             "# %d interface texts (5 to %d); English has them all. Groups: %s." %
             (total, len(names) - 1,
              "; ".join("%s %d" % (title, len(members)) for title, members in groups)),
             "# A group is complete when every text in it is translated; missing texts of",
             "# incomplete groups are listed.", ""]
    for title, _charset in heads:
        fn = file_name_of(title)
        if title == "English":
            continue
        done = translated_by_file.get(fn, {})
        count = sum(1 for n in names[FIRST_TEXT:] if n in done)
        lines.append("%-22s %4d / %d" % (title, count, total))
        for group, members in groups:
            missing = [n for n in members if n not in done]
            if not missing:
                lines.append("    %-28s complete" % group)
            elif len(missing) == len(members):
                lines.append("    %-28s none" % group)
            else:
                lines.append("    %-28s %d missing: %s" % (group, len(missing), " ".join(missing)))
    return "\n".join(lines) + "\n"


def main():
    check_only = "--check" in sys.argv[1:]
    texts_list = read_texts_def()
    names = [n for n, _ in texts_list]
    texts = dict(texts_list)
    heads = read_heads()
    files = {file_name_of(t): (t, c) for t, c in heads}
    problems = []
    languages = []
    translated_by_file = {}
    paths = sorted(p for p in os.listdir(LANG_DIR) if p.endswith(".txt") and p != "coverage.txt")
    for p in paths:
        fn = p[:-4]
        if fn not in files or fn == "english":
            problems.append("tools/lang/%s: no such language" % p)
            continue
        _title, charset = files[fn]
        encode = storage_encoder(charset)
        translated = read_language_file(os.path.join(LANG_DIR, p))
        for name, (text, where) in list(translated.items()):
            if name not in texts or names.index(name) < FIRST_TEXT:
                problems.append("%s: %s is not an interface text" % (where, name))
                del translated[name]
                continue
            problems += check_translation(name, texts[name], text, encode, where)
        problems += check_hotkeys(texts, translated, set(names))
        translated_by_file[fn] = translated
        encoded = []
        for name in names:
            if name in translated:
                try:
                    data = b"".join(encode(ch) for ch in translated[name][0])
                except UnicodeError:
                    continue
                encoded.append((name, data))
        languages.append((fn, encoded))
    report = coverage_report(texts, names, heads, translated_by_file)
    if problems:
        for p in problems:
            print(p, file=sys.stderr)
        print("%d problems; nothing written" % len(problems), file=sys.stderr)
        return 1
    if check_only:
        sys.stdout.write(report)
        return 0
    write_output(languages, heads)
    with open(COVERAGE, "w", encoding="utf-8") as f:
        f.write(report)
    print("tools/lang/coverage.txt: %d languages translated" % len(languages))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as e:
        print(e, file=sys.stderr)
        sys.exit(1)
