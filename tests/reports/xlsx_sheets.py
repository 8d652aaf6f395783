#!/usr/bin/env python3
"""Prints what a spreadsheet program sees in an XLSX workbook, read with openpyxl, as JSON:
per sheet (in workbook order) its name, the autofilter range, the frozen cell, the number of
rows, and its rows as lists of [value, kind, number format] (kind: "n" number, "d" date,
"s" text, null for an empty cell)."""

import datetime
import json
import sys

import openpyxl


def cell(c):
    v = c.value
    if v is None:
        return None
    if isinstance(v, (datetime.datetime, datetime.date)):
        return [v.strftime("%Y-%m-%d"), "d", c.number_format]
    if isinstance(v, (int, float)):
        return [v, "n", c.number_format]
    return [str(v), "s", c.number_format]


def main(path):
    book = openpyxl.load_workbook(path)
    out = []
    for ws in book.worksheets:
        rows = [[cell(c) for c in row] for row in ws.iter_rows()]
        out.append({
            "name": ws.title,
            "autofilter": ws.auto_filter.ref,
            "frozen": ws.freeze_panes,
            "rows": rows,
        })
    json.dump(out, sys.stdout, ensure_ascii=False)


main(sys.argv[1])
