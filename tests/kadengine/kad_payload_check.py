#!/usr/bin/env python3
"""Independent reader of Kad UDP datagrams, used by the C++ tests.

Reads one plain datagram per line on stdin (hex: protocol byte, opcode,
payload) and answers one line per datagram: "ok <kind> <fields>" when the
payload has exactly the layout of its opcode, "bad <reason>" otherwise.
Integers are little-endian; IDs are printed as their 16 wire bytes.
"""

import struct
import sys
import zlib


class Short(Exception):
    pass


class Stream:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise Short("needs %d bytes at %d of %d" % (n, self.pos, len(self.data)))
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def kid(self):
        return self.take(16).hex()

    def left(self):
        return len(self.data) - self.pos


INT_TAGS = {0x09: "u8", 0x08: "u16", 0x03: "u32", 0x0B: "u64"}


def tag(s):
    kind = s.u8()
    name = s.take(s.u16())
    if kind in INT_TAGS:
        value = getattr(s, INT_TAGS[kind])()
    elif kind == 0x02:
        value = s.take(s.u16()).decode("utf-8")
    else:
        raise ValueError("tag type 0x%02x" % kind)
    return name, value


def tags(s):
    found = {}
    count = s.u8()
    for _ in range(count):
        name, value = tag(s)
        found[name] = value
    return count, found


def contacts(s, count):
    for _ in range(count):
        s.kid()
        s.u32()
        s.u16()
        s.u16()
        version = s.u8()
        if version == 0:
            raise ValueError("contact version 0")


def details(s, kind):
    kid, tcp, version = s.kid(), s.u16(), s.u8()
    _, found = tags(s)
    text = "%s id=%s tcp=%d version=%d" % (kind, kid, tcp, version)
    if b"\xfc" in found:
        text += " udpport=%d" % found[b"\xfc"]
    if b"\xf2" in found:
        text += " options=%d" % found[b"\xf2"]
    return text


def decode(s, opcode):
    if opcode == 0x01:
        return "bootstrap"
    if opcode == 0x09:
        kid, _, version, count = s.kid(), s.u16(), s.u8(), s.u16()
        contacts(s, count)
        return "bootstrap-answer id=%s version=%d contacts=%d" % (kid, version, count)
    if opcode == 0x11:
        return details(s, "hello")
    if opcode == 0x19:
        return details(s, "hello-answer")
    if opcode == 0x21:
        kind, target, check = s.u8(), s.kid(), s.kid()
        return "lookup count=%d target=%s check=%s" % (kind & 0x1F, target, check)
    if opcode == 0x22:
        kid = s.kid()
        count, _ = tags(s)
        return "hello-ack id=%s tags=%d" % (kid, count)
    if opcode == 0x29:
        s.kid()
        count = s.u8()
        contacts(s, count)
        return "lookup-answer contacts=%d" % count
    if opcode == 0x50:
        return "firewalled tcp=%d" % s.u16()
    if opcode == 0x53:
        tcp, _, options = s.u16(), s.kid(), s.u8()
        return "firewalled2 tcp=%d options=%d" % (tcp, options)
    if opcode == 0x58:
        ip = s.u32()
        return "firewalled-answer ip=%d.%d.%d.%d" % (ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255)
    if opcode == 0x5A:
        buddy, _, tcp = s.kid(), s.kid(), s.u16()
        text = "buddy-answer buddy=%s tcp=%d" % (buddy, tcp)
        if s.left():
            text += " options=%d" % s.u8()
        return text
    if opcode == 0x60:
        return "ping"
    if opcode == 0x61:
        return "pong port=%d" % s.u16()
    raise ValueError("opcode 0x%02x not known here" % opcode)


def check(line):
    raw = bytes.fromhex(line)
    if len(raw) < 2:
        return "bad shorter than the header"
    protocol, opcode, payload = raw[0], raw[1], raw[2:]
    if protocol == 0xE5:
        payload = zlib.decompress(payload)
    elif protocol != 0xE4:
        return "bad protocol 0x%02x" % protocol
    s = Stream(payload)
    try:
        text = decode(s, opcode)
    except (Short, ValueError, UnicodeDecodeError) as error:
        return "bad 0x%02x: %s" % (opcode, error)
    if s.left():
        return "bad 0x%02x: %d bytes left over" % (opcode, s.left())
    return "ok " + text


def main():
    for line in sys.stdin:
        line = line.strip()
        if line:
            print(check(line), flush=True)


if __name__ == "__main__":
    main()
