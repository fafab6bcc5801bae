#!/usr/bin/env python3
"""Generates the character-set tables of intl/ and the code-page fixture of the tests.

Writes:
  intl/charset_tables.cpp      the 35 character sets: names and aliases
  intl/charset_bytes_{1,2}.cpp the byte tables of the character sets (intl/charset_tables.h)
  intl/entity_table.cpp        named character references
  intl/replacement_table.cpp   7-bit ASCII transliterations of code points
  intl/upper_case_table.cpp    simple upper-case mappings
  tests/intl/data/codepages.txt  expected bytes of every character set, made independently of
                                 the tables above (see write_fixture)

Data read (Debian packages; the output is committed, so they are needed only to regenerate):
  - Python's own codecs (standard library) for most byte tables, unicodedata for character
    names and case mappings, html.entities for the HTML 4.01 character references;
  - package `locales`: the glibc charmaps /usr/share/i18n/charmaps/{KOI8-RU,TCVN5712-1,VISCII}.gz
    for the three character sets that Python has no codec for;
  - package `cstocs`: /usr/share/perl5/Cz/Cstocs/enc/kam.enc, which names the glyph of each
    byte of the Kamenicky code page; the names become code points by rule (glyph_code_point) and
    bytes it leaves out are those of CP 437;
  - package `sgml-data`: the ISO 8879 public entity sets with their code points,
    /usr/share/sgml/entities/xml-iso-entities-8879.1986/ISO*.ent;
  - iconv (package `libc-bin`) for the fixture rows of the glibc character sets.

The replacement and upper-case tables follow the Unicode version of the Python that runs this
(3.11: Unicode 14.0). Run from the top of the tree: python3 tools/gen_charsets.py
"""

import codecs
import glob
import gzip
import html.entities
import os
import re
import subprocess
import sys
import unicodedata

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHARMAPS = "/usr/share/i18n/charmaps"
KAM_ENC = "/usr/share/perl5/Cz/Cstocs/enc/kam.enc"
ISO_ENTITIES = "/usr/share/sgml/entities/xml-iso-entities-8879.1986"

# index order: display name, aliases (first = MIME name), source of the byte table
CODEPAGES = [
    ("7-bit ASCII", ["us-ascii", "ascii", "7bit", "7-bit", "iso-ir-6", "ANSI_X3.4", "646", "it-ascii"], ("none",)),
    ("ISO 8859-1 (Western European)", ["ISO-8859-1", "8859-1", "iso-ir-100", "latin1", "l1", "819", "iso-latin1"], ("codec", "iso8859_1")),
    ("ISO 8859-2 (Central European)", ["ISO-8859-2", "8859-2", "iso-ir-101", "latin2", "l2", "iso-latin2", "iso8859-2"], ("codec", "iso8859_2")),
    ("ISO 8859-3 (Esperanto, Maltese)", ["ISO-8859-3", "8859-3"], ("codec", "iso8859_3")),
    ("ISO 8859-4 (Scandinavia, Baltic)", ["ISO-8859-4", "8859-4", "iso-ir-110", "latin4", "l4", "iso-latin4"], ("codec", "iso8859_4")),
    ("ISO 8859-5 (Cyrillic)", ["ISO-8859-5", "8859-5"], ("codec", "iso8859_5")),
    ("ISO 8859-6 (Arabic)", ["ISO-8859-6", "8859-6"], ("codec", "iso8859_6")),
    ("ISO 8859-7 (Greek)", ["ISO-8859-7", "8859-7", "iso-ir-126", "elot-928"], ("codec", "iso8859_7")),
    ("ISO 8859-8 (Hebrew)", ["ISO-8859-8", "8859-8"], ("codec", "iso8859_8")),
    ("ISO 8859-9 (Turkish)", ["ISO-8859-9", "8859-9"], ("codec", "iso8859_9")),
    ("ISO 8859-10 (Lappish, Nordic, Eskimo)", ["ISO-8859-10", "8859-10"], ("codec", "iso8859_10")),
    ("ISO 8859-13 (Baltic)", ["ISO-8859-13", "8859-13", "iso-ir-179", "latin7", "l7", "iso-latin7"], ("codec", "iso8859_13")),
    ("ISO 8859-14 (Celtic)", ["ISO-8859-14", "8859-14"], ("codec", "iso8859_14")),
    ("ISO 8859-15 (Western European)", ["ISO-8859-15", "8859-15"], ("codec", "iso8859_15")),
    ("ISO 8859-16 (Romainian)", ["ISO-8859-16", "8859-16"], ("codec", "iso8859_16")),
    ("Window$ 1250 (Central European)", ["windows-1250", "1250"], ("codec", "cp1250")),
    ("Window$ 1251 (Cyrillic)", ["windows-1251", "1251", "cp1251"], ("codec", "cp1251")),
    ("Window$ 1252 (Western European)", ["windows-1252", "1252"], ("codec", "cp1252")),
    ("Window$ 1256 (Arabic)", ["windows-1256", "1256", "cp1256"], ("codec", "cp1256")),
    ("Window$ 1257 (Baltic)", ["windows-1257", "1257", "cp1257"], ("codec", "cp1257")),
    ("CP 437 (US)", ["cp437", "437"], ("codec", "cp437")),
    ("CP 737 (Greek)", ["cp737", "737"], ("codec", "cp737")),
    ("CP 850 (Western European)", ["cp850", "850"], ("codec", "cp850")),
    ("CP 852 (Central European)", ["cp852", "852"], ("codec", "cp852")),
    ("CP 866 (Cyrillic)", ["cp866", "866"], ("codec", "cp866")),
    ("CP 1125 (Ukrainian)", ["x-cp866-u", "ruscii", "1125"], ("codec", "cp1125")),
    ("MacRoman 2000", ["x-mac", "mac", "macroman"], ("codec", "mac_roman")),
    ("Mac latin 2", ["x-mac-ce", "mac-ce", "maclatin2", "10029"], ("codec", "mac_latin2")),
    ("Kamenicky Brothers", ["x-kam-cs", "kam", "867", "869"], ("kam",)),
    ("KOI8-R", ["koi8-r"], ("codec", "koi8_r")),
    ("KOI8-U", ["koi8-u"], ("codec", "koi8_u")),
    ("KOI8-RU", ["koi8-ru"], ("charmap", "KOI8-RU")),
    ("TCVN-5712 (Vietnamese)", ["TCVN-5712", "TCVN", "TCVN-0", "TCVN-1"], ("charmap", "TCVN5712-1")),
    ("VISCII", ["VISCII", "VISCII-1", "VISCII 1.1", "VISCII-1.1", "VISCII1.1-1"], ("charmap", "VISCII")),
    ("Unicode UTF-8", ["utf-8", "utf8"], ("none",)),
]


def is_c1(cp):
    return 0x80 <= cp <= 0x9F


def codec_pairs(name):
    pairs = []
    for b in range(128, 256):
        try:
            text = bytes([b]).decode(name)
        except UnicodeDecodeError:
            continue
        if len(text) == 1 and not is_c1(ord(text)):
            pairs.append((b, ord(text)))
    return pairs


def read_charmap(name):
    """Single bytes of 128 or more that stand for one code point, in byte order."""
    pairs = {}
    with gzip.open(os.path.join(CHARMAPS, name + ".gz"), "rt", encoding="ascii", errors="replace") as f:
        in_map = False
        for line in f:
            if line.startswith("CHARMAP"):
                in_map = True
                continue
            if line.startswith("END CHARMAP"):
                break
            m = re.match(r"^<U([0-9A-Fa-f]+)>\s+/x([0-9a-fA-F]{2})\s", line)
            if in_map and m:
                cp, b = int(m.group(1), 16), int(m.group(2), 16)
                if b >= 128 and not is_c1(cp) and b not in pairs:
                    pairs[b] = cp
    return sorted(pairs.items())


# Glyph names of kam.enc that are not "letter + accent" or Greek letters.
GLYPH_NAMES = {
    "onequarter": 0x00BC, "onehalf": 0x00BD, "section": 0x00A7, "guillemotright": 0x00BB,
    "guillemotleft": 0x00AB, "in": 0x2208, "intersection": 0x2229, "equiv": 0x2261,
    "plusminus": 0x00B1, "greaterequal": 0x2265, "lowerequal": 0x2264, "lessequal": 0x2264,
    "division": 0x00F7, "degree": 0x00B0, "periodcentered": 0x00B7, "twosuperior": 0x00B2,
    "infinity": 0x221E, "integral": 0x222B, "approxequal": 0x2248, "radical": 0x221A,
    "exclamdown": 0x00A1, "questiondown": 0x00BF, "sterling": 0x00A3, "yen": 0x00A5,
    "cent": 0x00A2, "germandbls": 0x00DF, "space": 0x0020, "nbspace": 0x00A0,
}
ACCENTS = {
    "acute": "ACUTE", "grave": "GRAVE", "circumflex": "CIRCUMFLEX", "tilde": "TILDE",
    "diaeresis": "DIAERESIS", "dieresis": "DIAERESIS", "ring": "RING ABOVE", "caron": "CARON",
    "cedilla": "CEDILLA", "ogonek": "OGONEK", "breve": "BREVE", "macron": "MACRON",
    "dotaccent": "DOT ABOVE", "hungarumlaut": "DOUBLE ACUTE", "slash": "STROKE",
}
GREEK_NAMES = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota",
               "kappa", "lambda", "mu", "nu", "xi", "omicron", "pi", "rho", "sigma", "tau",
               "upsilon", "phi", "chi", "psi", "omega"]


def glyph_code_point(name):
    if name in GLYPH_NAMES:
        return GLYPH_NAMES[name]
    if name.lower() in GREEK_NAMES:
        letter = "LAMDA" if name.lower() == "lambda" else name.upper()
        case = "CAPITAL" if name[0].isupper() else "SMALL"
        return ord(unicodedata.lookup("GREEK %s LETTER %s" % (case, letter)))
    if len(name) == 1:
        return ord(name)
    for suffix, accent in ACCENTS.items():
        if name[1:] == suffix:
            case = "CAPITAL" if name[0].isupper() else "SMALL"
            return ord(unicodedata.lookup("LATIN %s LETTER %s WITH %s" % (case, name[0].upper(), accent)))
    raise SystemExit("kam.enc: no rule for glyph name %r" % name)


def kamenicky_pairs():
    named = {}
    with open(KAM_ENC, encoding="ascii") as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2 and parts[0].isdigit() and int(parts[0]) >= 128:
                named[int(parts[0])] = glyph_code_point(parts[1])
    cp437 = dict(codec_pairs("cp437"))
    return [(b, named.get(b, cp437[b])) for b in range(128, 256)]


def byte_pairs(source):
    kind = source[0]
    if kind == "none":
        return []
    if kind == "codec":
        return codec_pairs(source[1])
    if kind == "charmap":
        return read_charmap(source[1])
    if kind == "kam":
        return kamenicky_pairs()
    raise ValueError(kind)


def c_string(text):
    out = []
    for ch in text:
        o = ord(ch)
        if ch in '"\\':
            out.append("\\" + ch)
        elif 32 <= o < 127:
            out.append(ch)
        else:
            raise SystemExit("non-ASCII text %r" % text)
    return '"' + "".join(out) + '"'


HEADER = "// Generated by tools/gen_charsets.py; do not edit.\n"


def rows_text(rows, per_line):
    lines = []
    for i in range(0, len(rows), per_line):
        lines.append("\t" + " ".join(rows[i:i + per_line]))
    return "\n".join(lines)


def write(path, text):
    full = os.path.join(TOP, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="ascii") as f:
        f.write(text)
    print("%s: %d bytes" % (path, len(text)))


def write_charset_tables(tables):
    # The byte tables go into two files of about equal size, the names into a third.
    halves = [(0, 22), (22, len(CODEPAGES))]
    for part, (first, last) in enumerate(halves):
        out = [HEADER, '#include "intl/charset_tables.h"\n']
        for i in range(first, last):
            rows = ["{%d,%d}," % p for p in tables[i]] + ["{0,0},"]
            out.append("\nconst codepage_pair codepage_bytes_%d[] = {\n%s\n};\n" % (i, rows_text(rows, 10)))
        write("intl/charset_bytes_%d.cpp" % (part + 1), "".join(out))
    out = [HEADER, "// The byte tables of the character sets (charset_bytes_*.cpp).\n#pragma once\n\n",
           '#include "intl/charsets.h"\n\n']
    for i in range(len(CODEPAGES)):
        out.append("extern const codepage_pair codepage_bytes_%d[];\n" % i)
    write("intl/charset_tables.h", "".join(out))
    out = [HEADER, '#include "intl/charset_tables.h"\n\n']
    for i, (display, aliases, _source) in enumerate(CODEPAGES):
        out.append("static const char *const aliases_%d[] = {%s, nullptr};\n"
                   % (i, ", ".join(c_string(a) for a in aliases)))
    out.append("\nconst codepage_entry codepage_table[CODEPAGE_COUNT] = {\n")
    for i, (display, _aliases, _source) in enumerate(CODEPAGES):
        out.append("\t{%s, aliases_%d, codepage_bytes_%d},\n" % (c_string(display), i, i))
    out.append("};\n")
    write("intl/charset_tables.cpp", "".join(out))


# --- entities ---------------------------------------------------------------------------------

# Names whose code point is fixed here over the entity sets.
ENTITY_OVERRIDES = {"apos": 700}


def entity_rows():
    found = {}
    for path in sorted(glob.glob(os.path.join(ISO_ENTITIES, "ISO*.ent"))):
        with open(path, encoding="utf-8") as f:
            for m in re.finditer(r'<!ENTITY\s+(\S+)\s+"([^"]*)"', f.read()):
                name, value = m.group(1), m.group(2)
                refs = re.findall(r"&#x([0-9A-Fa-f]+);|&#([0-9]+);", value)
                if len(refs) != 1 or re.sub(r"&#x?[0-9A-Fa-f]+;", "", value):
                    continue  # a sequence of characters, or none
                hx, dec = refs[0]
                cp = int(hx, 16) if hx else int(dec)
                if name == "amp" or name == "lt":
                    cp = ord("&") if name == "amp" else ord("<")
                found.setdefault(name, cp)
    # The HTML 4.01 references take precedence.
    for name, cp in html.entities.name2codepoint.items():
        found[name] = cp
    found.update(ENTITY_OVERRIDES)
    return sorted(found.items(), key=lambda kv: kv[0].encode("ascii"))


def write_entity_table():
    rows = entity_rows()
    text = [HEADER, '#include "intl/charsets.h"\n\n',
            "// Sorted by the bytes of the name.\nconst entity_pair entity_table[] = {\n",
            rows_text(["{%s, %d}," % (c_string(n), cp) for n, cp in rows], 5),
            "\n};\nconst int entity_count = %d;\n" % len(rows)]
    write("intl/entity_table.cpp", "".join(text))
    return rows


# --- replacements -------------------------------------------------------------------------------

# Rows fixed here over the rules.
REPLACEMENT_OVERRIDES = {
    0: "NUL", 127: "DT",
    161: "!", 162: "c", 163: "GBP", 164: "$", 165: "JPY", 166: "|", 167: "S", 168: '"',
    169: "(c)", 170: "a", 171: "<<", 172: "!", 174: "(R)", 175: "-", 176: "o", 177: "+-",
    178: "2", 179: "3", 180: "'", 181: "u", 182: "P", 183: ".", 184: ",", 185: "1", 186: "o",
    187: ">>", 188: "1/4", 189: "1/2", 190: "3/4", 191: "?", 215: "x", 247: "/",
    198: "AE", 230: "ae", 223: "ss", 208: "D", 240: "d", 222: "TH", 254: "th",
    229: "aa", 197: "AA", 216: "O", 248: "o",
    338: "OE", 339: "oe", 305: "i", 312: "q", 329: "'n", 330: "NG", 331: "ng", 383: "s",
    402: "f", 700: "'", 710: "^", 711: "^", 728: "^", 729: "'", 730: "o", 731: ",", 732: "~", 733: '"',
    8208: "-", 8209: "-", 8210: "-", 8211: "-", 8212: "-", 8213: "-", 8214: "||",
    8216: "`", 8217: "'", 8218: ",", 8219: "`", 8220: '"', 8221: '"', 8222: ",,", 8223: '"',
    8224: "+", 8225: "++", 8226: "*", 8227: ">", 8228: ".", 8229: "..", 8230: "...",
    8240: "%o", 8242: "'", 8243: '"', 8244: "'''", 8249: "<", 8250: ">", 8252: "!!",
    8260: "/", 8364: "EUR", 8482: "(TM)", 8470: "No.", 8453: "c/o", 8467: "l", 8486: "Ohm",
    8592: "<-", 8593: "^", 8594: "->", 8595: "v", 8596: "<->", 8656: "<=", 8658: "=>",
    8660: "<=>", 8704: "A", 8706: "d", 8707: "E", 8709: "{}", 8712: "E", 8719: "P",
    8721: "S", 8722: "-", 8727: "*", 8730: "V", 8734: "oo", 8743: "&", 8744: "|", 8745: "^",
    8746: "U", 8747: "S", 8764: "~", 8773: "~=", 8776: "~~", 8800: "!=", 8801: "==",
    8804: "<=", 8805: ">=", 8810: "<<", 8811: ">>", 8834: "(", 8835: ")", 8901: ".",
    8968: "[", 8969: "]", 8970: "[", 8971: "]", 9001: "<", 9002: ">", 9674: "<>",
    9632: "#", 9633: "[]", 9642: "#", 9643: "[]", 9650: "^", 9658: ">", 9660: "v", 9668: "<",
    9675: "o", 9679: "*", 9688: "#", 9689: "o", 9786: ":-)", 9787: ":-)", 9824: "S",
    9827: "C", 9829: "H", 9830: "D", 9834: "d", 9835: "dd",
    12289: ",", 12290: ".", 65279: "",
}
# Two-letter names of the control characters 1 to 31.
CONTROL_NAMES = ["SH", "SX", "EX", "ET", "EQ", "AK", "BL", "BS", "HT", "LF", "VT", "FF", "CR",
                 "SO", "SI", "DL", "D1", "D2", "D3", "D4", "NK", "SY", "EB", "CN", "EM", "SB",
                 "EC", "FS", "GS", "RS", "US"]
GREEK = {
    "ALPHA": "a", "BETA": "b", "GAMMA": "g", "DELTA": "d", "EPSILON": "e", "ZETA": "z",
    "ETA": "i", "THETA": "th", "IOTA": "i", "KAPPA": "k", "LAMDA": "l", "MU": "m", "NU": "n",
    "XI": "x", "OMICRON": "o", "PI": "p", "RHO": "r", "SIGMA": "s", "FINAL SIGMA": "s",
    "TAU": "t", "UPSILON": "y", "PHI": "f", "CHI": "ch", "PSI": "ps", "OMEGA": "o",
    "DIGAMMA": "w", "KOPPA": "q", "STIGMA": "st", "SAMPI": "ss", "HETA": "h",
}
CYRILLIC = {
    "A": "a", "BE": "b", "VE": "v", "GHE": "g", "GHE WITH UPTURN": "g", "DE": "d", "IE": "e",
    "IO": "jo", "ZHE": "zh", "ZE": "z", "I": "i", "SHORT I": "j", "KA": "k", "EL": "l",
    "EM": "m", "EN": "n", "O": "o", "PE": "p", "ER": "r", "ES": "s", "TE": "t", "U": "u",
    "EF": "f", "HA": "ch", "TSE": "c", "CHE": "ch", "SHA": "sh", "SHCHA": "shch",
    "HARD SIGN": '"', "YERU": "y", "SOFT SIGN": "'", "E": "e", "YU": "ju", "YA": "ja",
    "DJE": "dj", "GJE": "gj", "UKRAINIAN IE": "je", "DZE": "dz",
    "BYELORUSSIAN-UKRAINIAN I": "i", "YI": "ji", "JE": "j", "LJE": "lj", "NJE": "nj",
    "TSHE": "c", "KJE": "kj", "SHORT U": "u", "DZHE": "dz", "YAT": "e", "FITA": "f",
    "IZHITSA": "y", "GHE WITH STROKE": "g", "ZHE WITH DESCENDER": "zh", "KA WITH DESCENDER": "k",
    "EN WITH DESCENDER": "n", "STRAIGHT U": "u", "STRAIGHT U WITH STROKE": "u",
    "HA WITH DESCENDER": "h", "CHE WITH DESCENDER": "ch", "SHHA": "h", "SCHWA": "e",
    "BARRED O": "o",
}
HEBREW = {
    "ALEF": "'", "BET": "b", "GIMEL": "g", "DALET": "d", "HE": "h", "VAV": "v", "ZAYIN": "z",
    "HET": "ch", "TET": "t", "YOD": "y", "FINAL KAF": "k", "KAF": "k", "LAMED": "l",
    "FINAL MEM": "m", "MEM": "m", "FINAL NUN": "n", "NUN": "n", "SAMEKH": "s", "AYIN": "'",
    "FINAL PE": "p", "PE": "p", "FINAL TSADI": "ts", "TSADI": "ts", "QOF": "q", "RESH": "r",
    "SHIN": "sh", "TAV": "t",
}
ARABIC = {
    "HAMZA": "'", "ALEF": "a", "ALEF WITH MADDA ABOVE": "a", "ALEF WITH HAMZA ABOVE": "a",
    "ALEF WITH HAMZA BELOW": "i", "WAW WITH HAMZA ABOVE": "w", "YEH WITH HAMZA ABOVE": "y",
    "BEH": "b", "TEH MARBUTA": "t", "TEH": "t", "THEH": "th", "JEEM": "j", "HAH": "h",
    "KHAH": "kh", "DAL": "d", "THAL": "dh", "REH": "r", "ZAIN": "z", "SEEN": "s", "SHEEN": "sh",
    "SAD": "s", "DAD": "d", "TAH": "t", "ZAH": "z", "AIN": "'", "GHAIN": "gh", "FEH": "f",
    "QAF": "q", "KAF": "k", "LAM": "l", "MEEM": "m", "NOON": "n", "HEH": "h", "WAW": "w",
    "ALEF MAKSURA": "a", "YEH": "y", "PEH": "p", "TCHEH": "ch", "JEH": "zh", "KEHEH": "k",
    "GAF": "g", "FARSI YEH": "y", "TATWEEL": "_", "COMMA": ",", "SEMICOLON": ";",
    "QUESTION MARK": "?", "PERCENT SIGN": "%", "DECIMAL SEPARATOR": ",",
    "THOUSANDS SEPARATOR": "'", "FULL STOP": ".",
}
ARABIC_FORMS = {"ISOLATED FORM": "", "FINAL FORM": ".", "INITIAL FORM": "-", "MEDIAL FORM": "-"}


def cased(text, capital):
    return text[:1].upper() + text[1:] if capital else text


def letter_rule(name):
    m = re.match(r"^LATIN CAPITAL LETTER ([A-Z]) WITH SMALL LETTER ([A-Z])(?: WITH .*)?$", name)
    if m:
        return m.group(1) + m.group(2).lower()
    m = re.match(r"^LATIN (SMALL|CAPITAL) LETTER ([A-Z]{1,2})(?: WITH (.*))?$", name)
    if m:
        base = m.group(2) if m.group(1) == "CAPITAL" else m.group(2).lower()
        if m.group(3) and "DIAERESIS" in m.group(3):
            return base + ":"
        return base
    m = re.match(r"^LATIN (SMALL|CAPITAL) LIGATURE ([A-Z]{2})$", name)
    if m:
        return m.group(2) if m.group(1) == "CAPITAL" else m.group(2).lower()
    m = re.match(r"^LATIN LETTER SMALL CAPITAL ([A-Z])$", name)
    if m:
        return m.group(1).lower()
    m = re.match(r"^GREEK (SMALL|CAPITAL) LETTER (.+?)(?: WITH .*)?$", name)
    if m and m.group(2) in GREEK:
        return cased(GREEK[m.group(2)], m.group(1) == "CAPITAL")
    m = re.match(r"^CYRILLIC (SMALL|CAPITAL) LETTER (.+)$", name)
    if m and m.group(2) in CYRILLIC:
        return cased(CYRILLIC[m.group(2)], m.group(1) == "CAPITAL")
    m = re.match(r"^HEBREW LETTER (.+)$", name)
    if m and m.group(1) in HEBREW:
        return HEBREW[m.group(1)]
    m = re.match(r"^ARABIC (?:LETTER )?(.+?)(?: (ISOLATED|FINAL|INITIAL|MEDIAL) FORM)?$", name)
    if m and m.group(1) in ARABIC:
        form = ARABIC_FORMS[m.group(2) + " FORM"] if m.group(2) else ""
        return ARABIC[m.group(1)] + form
    m = re.match(r"^ARABIC LIGATURE LAM WITH (.+?)(?: (ISOLATED|FINAL) FORM)?$", name)
    if m and m.group(1) in ARABIC:
        form = ARABIC_FORMS[m.group(2) + " FORM"] if m.group(2) else ""
        return "l" + ARABIC[m.group(1)] + form
    return None


def symbol_rule(cp, name):
    if "BOX DRAWINGS" in name:
        words = set(name.split())
        if "DIAGONAL" in words:
            return "X" if "CROSS" in words else ("/" if "UPPER RIGHT" in name else "\\")
        horizontal = bool(words & {"HORIZONTAL", "LEFT", "RIGHT"})
        vertical = bool(words & {"VERTICAL", "UP", "DOWN"})
        if horizontal and not vertical:
            return "=" if "DOUBLE HORIZONTAL" in name else "-"
        if vertical and not horizontal:
            return "|"
        return "+"
    if name.endswith(" SHADE") or name in ("FULL BLOCK", "LOWER HALF BLOCK", "UPPER HALF BLOCK",
                                           "LEFT HALF BLOCK", "RIGHT HALF BLOCK"):
        return "#"
    category = unicodedata.category(chr(cp))
    if category == "Zs":
        return " "
    if category == "Pd":
        return "-"
    if "QUOTATION MARK" in name:
        if "ANGLE" in name:
            double = "DOUBLE" in name
            left = "LEFT" in name
            return ("<<" if left else ">>") if double else ("<" if left else ">")
        return '"' if "DOUBLE" in name else "'"
    return None


def compat_rule(cp):
    text = unicodedata.normalize("NFKD", chr(cp))
    text = "".join(ch for ch in text if not unicodedata.combining(ch)).replace("\u2044", "/")
    if text and all(32 <= ord(ch) < 127 for ch in text) and text != chr(cp):
        return text
    return None


def replacement_rows():
    rows = {0: "NUL"}
    for i, mnemonic in enumerate(CONTROL_NAMES):
        rows[i + 1] = mnemonic
    for cp in range(160, 0x10000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        name = unicodedata.name(chr(cp), "")
        if not name:
            continue
        text = letter_rule(name)
        if text is None:
            text = compat_rule(cp)
        if text is None:
            text = symbol_rule(cp, name)
        if text is not None:
            rows[cp] = text
    rows.update(REPLACEMENT_OVERRIDES)
    return sorted(rows.items())


def write_replacement_table():
    rows = replacement_rows()
    text = [HEADER, '#include "intl/charsets.h"\n\n',
            "// Sorted by code point.\nconst replacement_pair replacement_table[] = {\n",
            rows_text(["{%d,%s}," % (cp, c_string(t)) for cp, t in rows], 8),
            "\n};\nconst int replacement_count = %d;\n" % len(rows)]
    write("intl/replacement_table.cpp", "".join(text))
    return rows


# --- upper case -------------------------------------------------------------------------------

def upper_rows():
    rows = []
    for cp in range(0x10000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        up = chr(cp).upper()
        if len(up) == 1 and ord(up) != cp:
            rows.append((cp, ord(up)))
    return rows


def write_upper_table():
    rows = upper_rows()
    text = [HEADER, '#include "intl/charsets.h"\n\n',
            "// Sorted by the lower-case code point.\nconst upper_case_pair upper_case_table[] = {\n",
            rows_text(["{%d,%d}," % r for r in rows], 8),
            "\n};\nconst int upper_case_count = %d;\n" % len(rows)]
    write("intl/upper_case_table.cpp", "".join(text))
    return rows


# --- fixture ----------------------------------------------------------------------------------

def fixture_pairs(index):
    """The bytes of a character set as another converter sees them: Python's codec, or glibc's
    iconv for the charmap-only sets. Kamenicky has no second source and is skipped."""
    source = CODEPAGES[index][2]
    if source[0] == "codec":
        return codec_pairs(source[1])
    if source[0] == "charmap":
        pairs = []
        for b in range(128, 256):
            r = subprocess.run(["iconv", "-f", source[1], "-t", "UTF-32BE"], input=bytes([b]),
                               capture_output=True)
            if r.returncode == 0 and len(r.stdout) == 4:
                cp = int.from_bytes(r.stdout, "big")
                if not is_c1(cp):
                    pairs.append((b, cp))
        return pairs
    return None


def write_fixture():
    out = ["# Expected bytes of the character sets: index, MIME name, then byte:code point pairs\n"
           "# (hexadecimal) for every byte of 128 or more that the set defines. Made by\n"
           "# tools/gen_charsets.py from Python's codecs, and from glibc's iconv for the sets that\n"
           "# Python lacks.\n"]
    for i, (_display, aliases, _source) in enumerate(CODEPAGES):
        pairs = fixture_pairs(i)
        if pairs is None:
            continue
        out.append("%d %s %s\n" % (i, aliases[0].replace(" ", "_"),
                                   " ".join("%02X:%04X" % p for p in pairs)))
    write("tests/intl/data/codepages.txt", "".join(out))


def main():
    tables = [byte_pairs(source) for (_d, _a, source) in CODEPAGES]
    write_charset_tables(tables)
    entities = write_entity_table()
    replacements = write_replacement_table()
    uppers = write_upper_table()
    write_fixture()
    for i, (display, _a, _s) in enumerate(CODEPAGES):
        print("%2d %-40s %3d bytes" % (i, display, len(tables[i])))
    print("entities %d, replacements %d, upper case %d" % (len(entities), len(replacements), len(uppers)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
