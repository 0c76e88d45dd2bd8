#!/usr/bin/env python3
"""Generate src/pinyin/word2pyjc_table.cpp, the pinyin initials of U+4E00..U+9FA5.

Each entry is the first letter of the character's kMandarin reading in the
Unihan database (the first value where two are given: the customary mainland
reading), without its tone mark and upper-cased. A code point without a
reading gets "U". A short list of overrides fixes the letters that the
library promises for particular characters where Unihan reads otherwise.

The readings come from tools/pinyin/unihan-kmandarin-4e00-9fa5.txt, a
committed extract of Unihan whose first line names its Unicode version; the
Unicode data installed on the machine is never read, so every machine makes
the same table. To regenerate after a change of the overrides or of the
extract, from the top of the source tree:

    python3 tools/pinyin/gen_pinyin_table.py

and commit the changed src/pinyin/word2pyjc_table.cpp. The build itself never
runs this script; the pinyin tests rerun it and fail when the committed table
differs from what it produces. A newer Unihan enters only through
tools/pinyin/refresh_extract.py, which lists the letters it would change.

Options: --extract FILE reads another extract;
--output FILE writes somewhere else ("-" for standard output).

Python 3 standard library only.
"""

import argparse
import os
import re
import sys
import tempfile
import unicodedata

FIRST = 0x4E00
LAST = 0x9FA5
COUNT = LAST - FIRST + 1  # 20,902

TOOLS_DIR = os.path.dirname(os.path.abspath(__file__))
DEFAULT_EXTRACT = os.path.join(TOOLS_DIR, "unihan-kmandarin-4e00-9fa5.txt")
DEFAULT_OUTPUT = os.path.join(
    os.path.dirname(os.path.dirname(TOOLS_DIR)), "src", "pinyin", "word2pyjc_table.cpp")

VERSION_PREFIX = "# Unicode version:"
NO_READING = "U"
# Stands in the table for a reading that gives no usable letter, so that
# every such reading can be reported, not only the first.
UNUSABLE = "?"

# Letters the library guarantees where Unihan's first kMandarin reading
# starts with another letter. Every entry must change something: an
# override that the data already agrees with is reported as an error, so
# the list cannot silently outlive its reason.
OVERRIDES = {
    0x4E02: "Y",  # 丂 kMandarin kǎo; kHanyuPinyin also gives yú
    0x4E06: "M",  # 丆 kMandarin hǎn; no Unihan reading starts with m
    0x884C: "H",  # 行 kMandarin xíng; háng as in 银行
    0x88B0: "U",  # 袰 kMandarin bō; a Japanese-made character (horo), kept
                  # with the rare characters that have no reading
}

# Pinyin spells syllables that start with i, u or ü with y and w, so no
# reading can begin with these letters; the table never holds I or V, and U
# only marks characters without a reading.
FORBIDDEN_INITIALS = set("IUV")


def read_extract(path):
    """Return ({code point: kMandarin value}, Unicode version) from an extract."""
    readings = {}
    version = None
    with open(path, encoding="utf-8") as data:
        for number, line in enumerate(data, 1):
            line = line.rstrip("\n")
            if line.startswith(VERSION_PREFIX):
                version = line[len(VERSION_PREFIX):].strip()
                continue
            if not line or line.startswith("#"):
                continue
            match = re.fullmatch(r"U\+([0-9A-F]{4,5})\t(\S.*)", line)
            if not match:
                raise ValueError("%s:%d: not a code point and a reading: %r" % (path, number, line))
            code_point = int(match.group(1), 16)
            if not FIRST <= code_point <= LAST or code_point in readings:
                raise ValueError("%s:%d: U+%04X outside U+4E00..U+9FA5 or listed twice"
                                 % (path, number, code_point))
            readings[code_point] = match.group(2)
    if not version:
        raise ValueError("%s names no Unicode version (a line %r)" % (path, VERSION_PREFIX))
    return readings, version


def initial_of(reading):
    """First letter of a pinyin syllable, tone mark and umlaut removed, or None."""
    # The canonical decompositions of the pinyin letters are frozen by
    # Unicode's normalisation stability policy, so the version of Python's
    # unicodedata does not change a letter.
    letter = unicodedata.normalize("NFD", reading)[0].upper()
    return letter if "A" <= letter <= "Z" else None


def build_table(readings):
    """Return (the table as a list of letters, the overrides that changed a
    letter, the problems that forbid writing the table)."""
    table = []
    problems = []
    for code_point in range(FIRST, LAST + 1):
        reading = readings.get(code_point)
        if reading is None:
            table.append(NO_READING)
            continue
        first = reading.split()[0]
        letter = initial_of(first)
        if letter is None or letter in FORBIDDEN_INITIALS:
            # An override decides the letter of a reading that gives none.
            if code_point not in OVERRIDES:
                problems.append("U+%04X reads %r, which gives no pinyin initial" % (code_point, first))
            letter = UNUSABLE
        table.append(letter)

    applied = []
    for code_point, letter in sorted(OVERRIDES.items()):
        index = code_point - FIRST
        if table[index] == letter:
            problems.append("override for U+%04X repeats the data (%s)" % (code_point, letter))
        else:
            applied.append((code_point, table[index], letter))
        table[index] = letter

    assert len(table) == COUNT
    assert problems or all("A" <= letter <= "Z" and letter not in "IV" for letter in table)
    return table, applied, problems


TABLE_ROW = re.compile(r'    /\* U\+([0-9A-F]{4}) \*/ "([A-Z]+)";?')


def render(table, version, per_line=64):
    lines = [
        "// generated by tools/pinyin/gen_pinyin_table.py - DO NOT EDIT BY HAND",
        "//",
        "// Pinyin initial of each code point U+4E00..U+9FA5, from the kMandarin",
        "// readings of Unihan %s with the generator's overrides; \"U\" where" % version,
        "// a character has no reading.",
        "",
        '#include "pinyin/word2pyjc.h"',
        "",
        "namespace {",
        "",
        "constexpr char kChineseFirstPY[] =",
    ]
    for start in range(0, len(table), per_line):
        chunk = "".join(table[start:start + per_line])
        end = ";" if start + per_line >= len(table) else ""
        lines.append('    /* U+%04X */ "%s"%s' % (FIRST + start, chunk, end))
    lines += [
        "",
        "static_assert(sizeof(kChineseFirstPY) == CWord2Pyjc::ChineseFirstPYLength + 1,",
        '              "one letter for each code point U+4E00..U+9FA5");',
        "",
        "} // namespace",
        "",
        "const char* const CWord2Pyjc::sm_pszChineseFirstPY = kChineseFirstPY;",
        "",
    ]
    return "\n".join(lines)


def read_table(path):
    """The letters of a table that render() wrote, as a list."""
    table = []
    with open(path, encoding="ascii") as source:
        for line in source:
            match = TABLE_ROW.fullmatch(line.rstrip("\n"))
            if match:
                if int(match.group(1), 16) != FIRST + len(table):
                    raise ValueError("%s: row U+%s out of place" % (path, match.group(1)))
                table.extend(match.group(2))
    if len(table) != COUNT:
        raise ValueError("%s: %d letters, not %d" % (path, len(table), COUNT))
    return table


def write_output(text, path, encoding="ascii"):
    if path == "-":
        sys.stdout.write(text)
        return
    # Written beside the target and renamed, so a failed run leaves the old
    # file in place.
    directory = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(dir=directory, suffix=".tmp")
    try:
        with os.fdopen(handle, "w", encoding=encoding, newline="\n") as out:
            out.write(text)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--extract", default=DEFAULT_EXTRACT, help="extract of Unihan kMandarin readings")
    parser.add_argument("--output", default=DEFAULT_OUTPUT, help='generated C++ source, "-" for stdout')
    args = parser.parse_args()

    readings, version = read_extract(args.extract)
    table, applied, problems = build_table(readings)
    if problems:
        for problem in problems:
            print(problem, file=sys.stderr)
        print("no table written: fix the overrides or the extract", file=sys.stderr)
        return 1
    write_output(render(table, version), args.output)

    for code_point, before, after in applied:
        print("override U+%04X %s: %s -> %s" % (code_point, chr(code_point), before, after), file=sys.stderr)
    print("%d entries, %d without a reading, %d overridden, %d U" % (
        len(table), COUNT - len(readings), len(applied), table.count("U")), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
