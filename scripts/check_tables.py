#!/usr/bin/env python3
"""Compares the program's tables with the product description they were taken from.

usage: scripts/check_tables.py DESCRIPTION.md

- the message table: every `- N: "text"` line of the description against
  src/config/data/messages.txt (texts compared byte for byte);
- the file-type table: the category and group tables of the description
  against src/config/data/filetypes.xml, read as XML.

Prints every difference and exits 1 when there is one.
"""
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

root = Path(__file__).resolve().parent.parent
data = root / "src/config/data"


def table_rows(lines, header):
    """Rows of the markdown table whose header line starts with `header`."""
    rows, inside = [], False
    for line in lines:
        if line.startswith(header):
            inside = True
            continue
        if inside:
            if line.startswith("|---"):
                continue
            if not line.startswith("|"):
                break
            rows.append([c.strip() for c in line.strip().strip("|").split("|")])
    return rows


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    lines = Path(sys.argv[1]).read_text(encoding="utf-8").split("\n")
    faults = []

    # Messages.
    want = {}
    for line in lines:
        m = re.match(r'^- (\d+): "(.*)"$', line)
        if m:
            want[int(m.group(1))] = m.group(2)
    have = {}
    for line in (data / "messages.txt").read_text(encoding="utf-8").split("\n"):
        m = re.match(r'^(\d+): "(.*)"$', line)
        if m:
            if int(m.group(1)) in have:
                faults.append(f"message {m.group(1)}: twice in messages.txt")
            have[int(m.group(1))] = m.group(2)
    for n in sorted(set(want) | set(have)):
        if want.get(n) != have.get(n):
            faults.append(f"message {n}: described {want.get(n)!r}, stored {have.get(n)!r}")
    print(f"messages: {len(want)} described, {len(have)} stored")

    # File types.
    cats = [(r[0], [g.strip() for g in r[1].split(";")])
            for r in table_rows(lines, "| category | groups |")]
    groups = [(r[0], r[1], r[2].split()) for r in table_rows(lines, "| group | image | extensions |")]
    doc = ET.parse(data / "filetypes.xml").getroot()
    if doc.tag != "filetypes":
        faults.append(f"filetypes.xml: root is {doc.tag}")
    xcats = [(c.get("name"), [g.get("name") for g in c]) for c in doc.iter("category")]
    xgroups = [(g.get("name"), g.get("imageindex"), [f.get("extension") for f in g])
               for g in doc.findall("group")]
    if cats != xcats:
        faults.append(f"categories differ:\n  described {cats}\n  stored    {xcats}")
    for i in range(max(len(groups), len(xgroups))):
        a = groups[i] if i < len(groups) else None
        b = xgroups[i] if i < len(xgroups) else None
        if a != b:
            faults.append(f"group {i}: described {a}, stored {b}")
    print(f"file types: {len(cats)} categories and {len(groups)} groups described, "
          f"{len(xcats)} and {len(xgroups)} stored")

    for f in faults:
        print(f)
    print("no differences" if not faults else f"{len(faults)} differences")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
