"""The NAT protocol's frame, written from its description alone:

  0xFF | trans_id (16) | msg_type (4) | body_len (4) | flag1 flag2 flag3 |
  body (body_len) | CRC (4) | 0x00

Integers are big-endian. The CRC covers the bytes between the begin flag
and the end of the body: the reflected polynomial 0xEDB88320, register
starting at 0 and not inverted, computed bit by bit here.
"""

import struct

HEAD_SIZE = 28
OVERHEAD = 33


def crc(data):
    value = 0
    for byte in data:
        value ^= byte
        for _ in range(8):
            value = (value >> 1) ^ (0xEDB88320 if value & 1 else 0)
    return value


def pack(trans_id, msg_type, body, flags=(1, 1, 1)):
    head = bytes([0xFF]) + trans_id + struct.pack(">II", msg_type, len(body)) + bytes(flags)
    return head + body + struct.pack(">I", crc(head[1:] + body)) + b"\x00"


class FrameError(Exception):
    pass


def unpack(frame):
    """(trans_id, msg_type, flags, body) of a frame that is exactly one
    datagram; FrameError naming the first rule it breaks."""
    if len(frame) < OVERHEAD:
        raise FrameError("short")
    if frame[0] != 0xFF:
        raise FrameError("begin")
    trans_id = frame[1:17]
    msg_type, body_len = struct.unpack(">II", frame[17:25])
    if len(frame) != body_len + OVERHEAD:
        raise FrameError("length")
    body = frame[HEAD_SIZE:HEAD_SIZE + body_len]
    (read_crc,) = struct.unpack(">I", frame[HEAD_SIZE + body_len:HEAD_SIZE + body_len + 4])
    if read_crc != crc(frame[1:HEAD_SIZE + body_len]):
        raise FrameError("crc")
    if frame[-1] != 0:
        raise FrameError("end")
    return trans_id, msg_type, tuple(frame[25:28]), body
