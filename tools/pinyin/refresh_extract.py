#!/usr/bin/env python3
"""Rebuild tools/pinyin/unihan-kmandarin-4e00-9fa5.txt from an installed Unihan.

Reads the kMandarin readings of U+4E00..U+9FA5 from Unihan_Readings.txt (by
default Debian's unicode-data package), prints the Unicode version and every
code point whose letter in the committed table would change (the letter now,
the letter then, the character and both readings), and writes the new
extract. The table itself is left alone: taking the new letters is a
separate step, so that a change of what hosts store and search for is
decided, never picked up with a new machine. From the top of the source tree:

    python3 tools/pinyin/refresh_extract.py      # review what it prints
    python3 tools/pinyin/gen_pinyin_table.py     # regenerate the table
    git commit tools/pinyin/unihan-kmandarin-4e00-9fa5.txt src/pinyin/word2pyjc_table.cpp

When the new readings contradict the generator (an override that the data
now agrees with, a reading that gives no letter) nothing is written; update
OVERRIDES in gen_pinyin_table.py and run this again.

Options: --unihan FILE reads another Unihan_Readings.txt(.bz2);
--extract FILE compares with and writes another extract; --table FILE
compares with another generated table; --dry-run only prints.

Python 3 standard library only.
"""

import argparse
import bz2
import os
import subprocess
import sys

# The tests run this from the source tree, which they leave as they found it.
sys.dont_write_bytecode = True
import gen_pinyin_table as gen  # noqa: E402

DEFAULT_UNIHAN = "/usr/share/unicode/Unihan_Readings.txt.bz2"


def read_unihan(path):
    """Return ({code point: kMandarin value}, Unicode version, the file's date)."""
    opener = bz2.open if path.endswith(".bz2") else open
    readings = {}
    version = None
    date = None
    with opener(path, "rt", encoding="utf-8") as data:
        for line in data:
            if line.startswith(gen.VERSION_PREFIX):
                version = line[len(gen.VERSION_PREFIX):].strip()
                continue
            if line.startswith("# Date:"):
                date = line[len("# Date:"):].strip()
                continue
            if not line.startswith("U+"):
                continue
            code, field, value = line.rstrip("\n").split("\t", 2)
            if field != "kMandarin":
                continue
            code_point = int(code[2:], 16)
            if gen.FIRST <= code_point <= gen.LAST:
                readings[code_point] = value
    if not version:
        raise ValueError("%s names no Unicode version" % path)
    return readings, version, date


def debian_package(path):
    """'unicode-data 15.0.0-1' when dpkg knows the file, else None."""
    try:
        owner = subprocess.run(["dpkg-query", "-S", os.path.realpath(path)],
                               capture_output=True, text=True, check=True).stdout
        package = owner.split(":", 1)[0].strip()
        version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                                 capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    return "%s %s" % (package, version) if package and version else None


def render_extract(readings, version, date, package):
    lines = [
        "%s %s" % (gen.VERSION_PREFIX, version),
        "# Source: Unihan_Readings.txt" + (" (Date: %s)" % date if date else ""),
    ]
    if package:
        lines.append("# Debian package: %s" % package)
    lines += [
        "#",
        "# The kMandarin readings of U+4E00..U+9FA5, the only data",
        "# tools/pinyin/gen_pinyin_table.py reads: one code point a line, a tab, and",
        "# the field's value as Unihan gives it; a code point that is not listed has",
        "# no reading. Made by tools/pinyin/refresh_extract.py, not by hand.",
        "#",
    ]
    lines += ["U+%04X\t%s" % (code_point, readings[code_point]) for code_point in sorted(readings)]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--unihan", default=DEFAULT_UNIHAN, help="Unihan_Readings.txt or .txt.bz2")
    parser.add_argument("--extract", default=gen.DEFAULT_EXTRACT, help="the extract to compare with and write")
    parser.add_argument("--table", default=gen.DEFAULT_OUTPUT, help="the generated table to compare with")
    parser.add_argument("--dry-run", action="store_true", help="print the changes, write nothing")
    args = parser.parse_args()

    if os.path.exists(args.extract):
        old_readings, old_version = gen.read_extract(args.extract)
    else:
        old_readings, old_version = {}, "(no extract)"
    old_table = gen.read_table(args.table)
    readings, version, date = read_unihan(args.unihan)
    table, _, problems = gen.build_table(readings)

    print("Unicode version: %s -> %s" % (old_version, version))
    changed = 0
    for index, (before, after) in enumerate(zip(old_table, table)):
        if before != after:
            code_point = gen.FIRST + index
            changed += 1
            print("U+%04X %s %s -> %s  (%s -> %s)" % (
                code_point, chr(code_point), before, after,
                old_readings.get(code_point, "no reading"), readings.get(code_point, "no reading")))
    reread = sum(1 for code_point in range(gen.FIRST, gen.LAST + 1)
                 if old_readings.get(code_point) != readings.get(code_point))
    print("%d letters would change; %d readings differ from the extract" % (changed, reread))

    if problems:
        for problem in problems:
            print(problem)
        print("nothing written: update OVERRIDES in tools/pinyin/gen_pinyin_table.py, then run this again")
        return 1
    if args.dry_run:
        return 0
    gen.write_output(render_extract(readings, version, date, debian_package(args.unihan)),
                     args.extract, encoding="utf-8")
    if reread == 0 and version == old_version:
        print("wrote %s; it already held these readings" % args.extract)
        return 0
    print("wrote %s; the table is unchanged. To take the new readings, run" % args.extract)
    print("  python3 tools/pinyin/gen_pinyin_table.py")
    print("and commit the extract and the table together.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
