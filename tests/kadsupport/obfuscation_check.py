#!/usr/bin/env python3
"""Independent reference for the Kad UDP obfuscation, used by the C++ tests.

Reads one request per line on stdin and answers one line per request:

  decode kadid <id hex, big-endian> <datagram hex>
  decode verifykey <key> <datagram hex>
  decode userhash <hash hex> <sender ip> <datagram hex>
      -> "ok <plain hex> <receiver key> <sender key>" or "fail"
  encode kadid <id hex> <padding> <receiver key> <sender key> <plain hex>
  encode verifykey <key> <padding> <receiver key> <sender key> <plain hex>
  encode userhash <hash hex> <sender ip> <padding> <plain hex>
      -> "<datagram hex>"

Exit status 3 when the cipher library is missing.
"""

import hashlib
import os
import socket
import struct
import sys

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import ARC4
except ImportError:
    try:
        from cryptography.hazmat.primitives.ciphers.algorithms import ARC4
    except ImportError:
        sys.exit(3)
from cryptography.hazmat.primitives.ciphers import Cipher

MAGIC = 0x395F2EC1
PLAIN_PROTOCOLS = {0xA3, 0xB2, 0xC5, 0xD4, 0xE4, 0xE5}


def kad_id_stream(id_hex):
    raw = bytes.fromhex(id_hex)
    # Four 32-bit words, most significant first, each little-endian.
    return b"".join(raw[i:i + 4][::-1] for i in range(0, 16, 4))


def material(kind, args):
    """Key material without the key part, and the arguments left over."""
    if kind == "kadid":
        return kad_id_stream(args[0]), args[1:]
    if kind == "verifykey":
        return struct.pack("<I", int(args[0])), args[1:]
    if kind == "userhash":
        return bytes.fromhex(args[0]) + socket.inet_aton(args[1]) + b"\x5b", args[2:]
    raise ValueError(kind)


def keystream(base, key_part):
    key = hashlib.md5(base + key_part).digest()
    return Cipher(ARC4(key), mode=None).decryptor()


def decode(kind, base, datagram):
    if len(datagram) <= 8 or datagram[0] in PLAIN_PROTOCOLS:
        return "fail"
    rc4 = keystream(base, datagram[1:3])
    clear = rc4.update(datagram[3:])
    if struct.unpack_from("<I", clear, 0)[0] != MAGIC:
        return "fail"
    padding = clear[4]
    rest = clear[5 + padding:]
    receiver_key = sender_key = 0
    if kind != "userhash":
        if len(rest) <= 8:
            return "fail"
        receiver_key, sender_key = struct.unpack_from("<II", rest, 0)
        rest = rest[8:]
    return "ok %s %d %d" % (rest.hex(), receiver_key, sender_key)


def marker_for(kind):
    while True:
        r = os.urandom(1)[0]
        if kind == "verifykey":
            m = (r & 0xFE) | 0x02
        elif kind == "kadid":
            m = r & 0xFC
        else:
            m = r | 0x01
        if m not in PLAIN_PROTOCOLS:
            return m


def encode(kind, base, args):
    padding = int(args[0])
    if kind == "userhash":
        keys = b""
        plain = bytes.fromhex(args[1])
    else:
        keys = struct.pack("<II", int(args[1]), int(args[2]))
        plain = bytes.fromhex(args[3])
    key_part = os.urandom(2)
    rc4 = keystream(base, key_part)
    body = struct.pack("<IB", MAGIC, padding) + os.urandom(padding) + keys + plain
    return (bytes([marker_for(kind)]) + key_part + rc4.update(body)).hex()


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        mode, kind = words[0], words[1]
        base, rest = material(kind, words[2:])
        if mode == "decode":
            print(decode(kind, base, bytes.fromhex(rest[0])))
        else:
            print(encode(kind, base, rest))
    return 0


if __name__ == "__main__":
    sys.exit(main())
