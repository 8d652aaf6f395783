#!/usr/bin/env python3
"""Prints every cell of an XLSX workbook as stored, one line a cell, sheet by sheet in
workbook order: "REF TYPE STYLE VALUE" with the raw text of the cell's value (a figure as
written, "56806.04000000002" stays so; an inline string's text as it stands in the XML, its
_xHHHH_ escapes not undone, as a JSON string). Every XML part of the package is parsed first by a
conforming XML parser (expat), which refuses what is not well-formed XML (a control
character, an undeclared entity, a broken tag): the script then exits 1 naming the part."""

import json
import sys
import zipfile
from xml.etree import ElementTree as ET

M = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
R = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
P = "{http://schemas.openxmlformats.org/package/2006/relationships}"


def main(path):
    z = zipfile.ZipFile(path)
    bad = z.testzip()
    if bad:
        sys.exit("damaged zip member: %s" % bad)
    parts = {}
    for name in z.namelist():
        if name.endswith(".xml") or name.endswith(".rels"):
            try:
                parts[name] = ET.fromstring(z.read(name))
            except ET.ParseError as e:
                sys.exit("%s: %s" % (name, e))
    rels = {r.get("Id"): r.get("Target")
            for r in parts["xl/_rels/workbook.xml.rels"].iter(P + "Relationship")}
    out = []
    for s in parts["xl/workbook.xml"].iter(M + "sheet"):
        target = rels[s.get(R + "id")].lstrip("/")
        if not target.startswith("xl/"):
            target = "xl/" + target
        out.append("sheet %s" % s.get("name"))
        for c in parts[target].iter(M + "c"):
            kind = c.get("t") or "n"
            if kind == "inlineStr":
                value = json.dumps("".join(t.text or "" for t in c.iter(M + "t")),
                                   ensure_ascii=False)
            else:
                v = c.find(M + "v")
                value = v.text if v is not None else ""
            out.append("%s %s %s %s" % (c.get("r"), kind, c.get("s") or "0", value))
    sys.stdout.write("\n".join(out) + "\n")


main(sys.argv[1])
