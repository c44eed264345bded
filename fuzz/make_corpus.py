#!/usr/bin/env python3
# make_corpus.py - writes the fuzz target's seed corpus: small valid and broken gzip and zip files, each after
# eight control bytes (container selector, host events, event position, five read-size picks).
import os
import struct
import sys
import zlib

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")

TEXT = b"the window of the stream, the block of the code; " * 6 + b"end\n"


def raw(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
    return c.compress(data) + c.flush()


def gz(data, body=None, flg=0, crc=None, size=None, fields=b""):
    body = raw(data) if body is None else body
    crc = zlib.crc32(data) if crc is None else crc
    size = len(data) if size is None else size
    return bytes([0x1F, 0x8B, 8, flg, 0, 0, 0, 0, 0, 3]) + fields + body + struct.pack("<II", crc, size)


def zp(data, body=None, desc=None, method=8, flags=0, tail=b"PK\x01\x02" + bytes(42)):
    body = raw(data) if body is None else body
    crc = zlib.crc32(data)
    if desc is not None:
        flags |= 8
    hcrc, hc, hs = (0, 0, 0) if desc is not None else (crc, len(body), len(data))
    z = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0x21, hcrc, hc, hs, 4, 0) + b"name" + body
    if desc == "sig":
        z += struct.pack("<IIII", 0x08074B50, crc, len(body), len(data))
    elif desc == "nosig":
        z += struct.pack("<III", crc, len(body), len(data))
    return z + tail


def ctl(sel=0, events=0, k=0, sizes=(17, 1, 0, 14, 4)):
    return bytes([sel, events, k]) + bytes(sizes)


# A fixed block that copies from before the stream's first byte (distance 2 after one literal).
far = b"\x4b\x04\x42\x00"

files = {
    "gzip_dynamic": ctl() + gz(TEXT),
    "gzip_stored": ctl(2, 0, 0, (1, 0, 2, 3, 17)) + gz(TEXT[:80], raw(TEXT[:80], 0)),
    "gzip_fixed": ctl(0, 0x02, 3) + gz(TEXT, raw(TEXT, 9, zlib.Z_FIXED)),
    "gzip_empty": ctl(0, 0x01) + gz(b""),
    "gzip_fields": ctl(0x82, 0x80) + gz(TEXT[:40], flg=0x1D, fields=b"\x02\x00xyname\x00comment\x00"),
    "gzip_badcrc": ctl(0, 0x08, 2) + gz(TEXT, crc=0x12345678),
    "gzip_badsize": ctl() + gz(TEXT, size=7),
    "gzip_hcrc_flag": ctl() + gz(TEXT, flg=0x02),
    "gzip_truncated": ctl(0, 0x10, 1) + gz(TEXT)[:60],
    "gzip_two_members": ctl(0, 0x20, 2) + gz(TEXT[:30]) + gz(TEXT[30:90]),
    "gzip_btype3": ctl() + gz(b"", b"\x07\x00"),
    "gzip_far_distance": ctl(0, 0x40, 0) + gz(b"", far),
    "gzip_badstored": ctl() + gz(b"", b"\x01\x05\x00\xfa\xfe" + b"abcde"),
    "zip_plain": ctl(1) + zp(TEXT),
    "zip_desc_sig": ctl(0, 0x04) + zp(TEXT, desc="sig"),
    "zip_desc_nosig": ctl(0, 0x08, 5, (5, 6, 7, 8, 9)) + zp(TEXT, raw(TEXT, 9, zlib.Z_FIXED), desc="nosig"),
    "zip_stored_block": ctl(1, 0x80) + zp(TEXT[:50], raw(TEXT[:50], 0)),
    "zip_method0": ctl() + zp(TEXT, TEXT, method=0),
    "zip_encrypted": ctl() + zp(TEXT, flags=1),
    "zip_second_member": ctl() + zp(TEXT[:20], tail=zp(TEXT[20:40])),
    "zip_unknown_next": ctl() + zp(TEXT[:20], tail=b"PK\x05\x06" + bytes(18)),
    "zip_cut_after_member": ctl() + zp(TEXT, tail=b""),
    "zip_truncated": ctl(0, 0x10, 3) + zp(TEXT)[:70],
    "wrong_selector": ctl(1) + gz(TEXT),
    "pk_not_zip": ctl() + b"PK\x05\x06" + bytes(18),
    "short": ctl(),
}


def main():
    os.makedirs(here, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(here, name), "wb") as f:
            f.write(data)
    print(f"{len(files)} seed files in {here}", file=sys.stderr)


main()
