#!/usr/bin/python3
"""An independent implementation of the backup container and canonical text,
from the standard library, python3-cryptography and python3-argon2, for the
C++ tests to check against.

usage: oracle.py seal <in> <out> <password> <m> <t> <p> <salt length>
       oracle.py open <in> <out> <password>
       oracle.py canon <in> <out>
       oracle.py steps <in> <out> <password> <container of in>   (seconds per step, as JSON)
"""
import gzip
import hashlib
import json
import os
import struct
import sys
import unicodedata
import base64
import time

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def key_of(password, salt, m, t, p):
    secret = unicodedata.normalize("NFC", password).encode("utf-8")
    return hash_secret_raw(secret, salt, time_cost=t, memory_cost=m, parallelism=p,
                           hash_len=32, type=Type.ID, version=0x13)


def prefix_of(m, t, p, salt, nonce):
    header = json.dumps({"formatVersion": 1,
                         "kdf": {"alg": "argon2id", "m": m, "t": t, "p": p,
                                 "salt": base64.b64encode(salt).decode()},
                         "cipher": "aes-256-gcm",
                         "nonce": base64.b64encode(nonce).decode()},
                        separators=(",", ":")).encode()
    return b"ORBK" + struct.pack("<I", len(header)) + header


def seal_with_key(plain, key, prefix, nonce):
    packed = gzip.compress(plain, compresslevel=6, mtime=0)
    return prefix + AESGCM(key).encrypt(nonce, packed, prefix)


def seal(plain, password, m, t, p, salt_len):
    salt = os.urandom(salt_len)
    nonce = os.urandom(12)
    return seal_with_key(plain, key_of(password, salt, m, t, p), prefix_of(m, t, p, salt, nonce), nonce)


def read_header(data):
    if data[:4] != b"ORBK":
        raise SystemExit("no magic")
    (h,) = struct.unpack("<I", data[4:8])
    return 8 + h, json.loads(data[8:8 + h])


def open_with_key(data, key):
    end, header = read_header(data)
    nonce = base64.b64decode(header["nonce"], validate=True)
    return gzip.decompress(AESGCM(key).decrypt(nonce, data[end:], data[:end]))


def open_(data, password):
    _, header = read_header(data)
    kdf = header["kdf"]
    salt = base64.b64decode(kdf["salt"], validate=True)
    return open_with_key(data, key_of(password, salt, kdf["m"], kdf["t"], kdf["p"]))


def render(doc):
    """The indented file with the hash of the canonical data, as the program writes it."""
    canonical = json.dumps(doc["data"], sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()
    envelope = dict(doc)
    envelope["sha256"] = hashlib.sha256(canonical).hexdigest()
    return (json.dumps(envelope, indent=2, ensure_ascii=False) + "\n").encode()


def steps(plain, password, theirs):
    """An export and an import at the export's costs, whole and by steps.
    Every result is checked against `plain`, the program's own file, and
    `theirs`, the program's container of it, is opened too."""
    took = {}

    def timed(name, fn):
        start = time.perf_counter()
        value = fn()
        took[name] = time.perf_counter() - start
        return value

    m, t, p = 65536, 3, 1
    doc = timed("parse", lambda: json.loads(plain))
    if timed("render+hash", lambda: render(doc)) != plain:
        raise SystemExit("render differs")
    container = timed("export", lambda: seal(render(doc), password, m, t, p, 16))
    if timed("import", lambda: json.loads(open_(container, password))) != doc:
        raise SystemExit("import differs")
    salt, nonce = os.urandom(16), os.urandom(12)
    key = timed("derive", lambda: key_of(password, salt, m, t, p))
    prefix = prefix_of(m, t, p, salt, nonce)
    sealed = timed("gzip+seal", lambda: seal_with_key(plain, key, prefix, nonce))
    if timed("open+gunzip", lambda: open_with_key(sealed, key)) != plain:
        raise SystemExit("round trip differs")
    if open_(theirs, password) != plain:
        raise SystemExit("the program's container differs")
    return took


def main(argv):
    command, src, dst = argv[1], argv[2], argv[3]
    with open(src, "rb") as f:
        data = f.read()
    if command == "seal":
        m, t, p, salt_len = (int(x) for x in argv[5:9])
        out = seal(data, argv[4], m, t, p, salt_len)
    elif command == "open":
        out = open_(data, argv[4])
    elif command == "steps":
        with open(argv[5], "rb") as f:
            out = json.dumps(steps(data, argv[4], f.read())).encode()
    elif command == "canon":
        out = json.dumps(json.loads(data), sort_keys=True, separators=(",", ":"),
                         ensure_ascii=False).encode("utf-8")
    else:
        raise SystemExit(__doc__)
    with open(dst, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv)
