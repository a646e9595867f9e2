#!/usr/bin/python3
"""An independent implementation of the backup container and canonical text,
from the standard library, python3-cryptography and python3-argon2, for the
C++ tests to check against.

usage: oracle.py seal <in> <out> <password> <m> <t> <p> <salt length>
       oracle.py open <in> <out> <password>
       oracle.py canon <in> <out>
       oracle.py steps <in> <out> <password>   (seconds per step, as JSON)
"""
import gzip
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


def seal(plain, password, m, t, p, salt_len):
    salt = os.urandom(salt_len)
    nonce = os.urandom(12)
    header = json.dumps({"formatVersion": 1,
                         "kdf": {"alg": "argon2id", "m": m, "t": t, "p": p,
                                 "salt": base64.b64encode(salt).decode()},
                         "cipher": "aes-256-gcm",
                         "nonce": base64.b64encode(nonce).decode()},
                        separators=(",", ":")).encode()
    prefix = b"ORBK" + struct.pack("<I", len(header)) + header
    packed = gzip.compress(plain, compresslevel=6, mtime=0)
    return prefix + AESGCM(key_of(password, salt, m, t, p)).encrypt(nonce, packed, prefix)


def open_(data, password):
    if data[:4] != b"ORBK":
        raise SystemExit("no magic")
    (h,) = struct.unpack("<I", data[4:8])
    header = json.loads(data[8:8 + h])
    kdf = header["kdf"]
    salt = base64.b64decode(kdf["salt"], validate=True)
    nonce = base64.b64decode(header["nonce"], validate=True)
    key = key_of(password, salt, kdf["m"], kdf["t"], kdf["p"])
    packed = AESGCM(key).decrypt(nonce, data[8 + h:], data[:8 + h])
    return gzip.decompress(packed)


def steps(plain, password):
    """The export's and the import's steps one by one, at the export's costs."""
    took = {}

    def timed(name, fn):
        start = time.perf_counter()
        value = fn()
        took[name] = time.perf_counter() - start
        return value

    salt, nonce = os.urandom(16), os.urandom(12)
    doc = timed("parse", lambda: json.loads(plain))
    timed("render", lambda: json.dumps(doc, indent=2, ensure_ascii=False).encode())
    packed = timed("gzip", lambda: gzip.compress(plain, compresslevel=6, mtime=0))
    key = timed("derive", lambda: key_of(password, salt, 65536, 3, 1))
    sealed = timed("seal", lambda: AESGCM(key).encrypt(nonce, packed, b"ORBK"))
    opened = timed("open", lambda: AESGCM(key).decrypt(nonce, sealed, b"ORBK"))
    unpacked = timed("gunzip", lambda: gzip.decompress(opened))
    if unpacked != plain:
        raise SystemExit("round trip differs")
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
        out = json.dumps(steps(data, argv[4])).encode()
    elif command == "canon":
        out = json.dumps(json.loads(data), sort_keys=True, separators=(",", ":"),
                         ensure_ascii=False).encode("utf-8")
    else:
        raise SystemExit(__doc__)
    with open(dst, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv)
