"""Reads a batch export back with independent readers and prints what it
found as JSON, for the export tests to compare."""
import csv
import io
import json
import sys
import zipfile


def read_csv(path):
    raw = open(path, "rb").read()
    text = raw.decode("utf-8-sig")
    rows = list(csv.reader(io.StringIO(text, newline="")))
    ends = raw.count(b"\r\n") == len(rows)
    return {"bom": raw.startswith(b"\xef\xbb\xbf"), "crlf": ends, "rows": rows}


def read_zip(path):
    z = zipfile.ZipFile(path)
    assert z.testzip() is None
    return [{"name": i.filename, "method": i.compress_type, "date": list(i.date_time), "size": i.file_size,
             "text": z.read(i).decode("utf-8")} for i in z.infolist()]


def read_xlsx(path):
    import openpyxl
    wb = openpyxl.load_workbook(path)
    out = {"sheets": wb.sheetnames, "cells": {}}
    for ws in wb.worksheets:
        cells = []
        for row in ws.iter_rows():
            cells.append([[c.coordinate, c.value, type(c.value).__name__] for c in row])
        out["cells"][ws.title] = cells
    return out


def read_xlsx_values(path):
    """The cell values of every sheet, as the normal and the read-only
    (streaming) reader each give them."""
    import openpyxl
    out = {}
    for mode, read_only in (("normal", False), ("readOnly", True)):
        wb = openpyxl.load_workbook(path, read_only=read_only)
        out[mode] = {ws.title: [[c.value for c in row] for row in ws.iter_rows()] for ws in wb.worksheets}
        wb.close()
    return out


mode, path = sys.argv[1], sys.argv[2]
result = {"csv": read_csv, "zip": read_zip, "xlsx": read_xlsx, "xlsx-values": read_xlsx_values}[mode](path)
sys.stdout.write(json.dumps(result))
