#!/usr/bin/env python3
"""Zip archives for the source file set tests: zips.py CASE OUT."""
import struct
import sys
import zipfile


def write(out, entries, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(out, "w", method) as z:
        for name, data in entries:
            z.writestr(name, data)


def patch(out, old, new):
    with open(out, "rb") as f:
        data = f.read()
    assert data.count(old) >= 1, old
    with open(out, "wb") as f:
        f.write(data.replace(old, new))


def central_records(data):
    """Offsets of the central directory records."""
    at = data.find(b"PK\x01\x02")
    while at != -1:
        yield at
        at = data.find(b"PK\x01\x02", at + 4)


def main():
    case, out = sys.argv[1], sys.argv[2]
    if case == "names":
        write(out, [("../evil", b"x"), ("/abs", b"x"), ("C:x", b"x"), ("dir\\sub\\file.ini", b"ok"),
                    ("a//./b/./c.ini", b"ok"), ("folder/", b""), ("Z.ini", b"z"), ("a.ini", b"a"),
                    ("a/x.ini", b"ax"), ("ok/../x", b"x")])
    elif case == "euckr":
        # The Korean name stored in the legacy code page, not flagged as UTF-8.
        write(out, [("XXXX.ini", b"k")])
        patch(out, b"XXXX.ini", "\ud55c\uae00.ini".encode("euc-kr"))
    elif case == "entries8001":
        write(out, [(f"d{i}/", b"") for i in range(8001)])
    elif case == "files2001":
        entries = [(f"f{i}", b"") for i in range(2000)] + [("big", b"x" * (9 * 1024 * 1024))]
        write(out, entries)
    elif case == "badcrc":
        write(out, [("good", b"fine"), ("bad", b"0123456789" * 10)], zipfile.ZIP_STORED)
        patch(out, b"0123456789" * 10, b"0123456789" * 9 + b"012345678X")
    elif case == "shortentry":
        # The central directory declares more bytes than the entry holds.
        write(out, [("short", b"0123456789" * 100)])
        with open(out, "rb") as f:
            data = bytearray(f.read())
        for at in central_records(bytes(data)):
            size = struct.unpack_from("<I", data, at + 24)[0]
            struct.pack_into("<I", data, at + 24, size + 50)
        with open(out, "wb") as f:
            f.write(data)
    elif case == "bigdeclared":
        write(out, [("small", b"s"), ("huge", b"\0" * (8 * 1024 * 1024 + 1))])
    elif case == "empty":
        write(out, [])
    else:
        sys.exit("unknown case " + case)


main()
