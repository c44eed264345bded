#!/usr/bin/env python3
# make_corpus.py - writes the seed corpora of the fuzz targets. corpus/ for vekunz_fuzz: small valid and broken gzip
# and zip files, each after eight control bytes (container selector, host events, event position, five read-size
# picks). corpus-deflate/ for deflate_fuzz: the choices of its stream generator (fuzz/deflategen.h), one seed for
# each kind of stream it makes.
import os
import struct
import sys
import zlib

here = os.path.dirname(os.path.abspath(__file__))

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
    # Reads of 256 KiB and 1 MiB, decoded straight into the buffer: the first member ends in a match, with the
    # next member's bytes buffered behind it, so that the fast loop copies it (and its scratch).
    "gzip_direct_match_end": ctl(0, 0, 0, (28, 28, 29, 28, 28)) + gz(TEXT + TEXT[:24]) + gz(TEXT[:30]),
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


# deflate_fuzz: 4 bytes of container and read choices, then 8 bytes per block (see fuzz/deflategen.h).
STORED, FIXED, DYNAMIC, TINY = 0, 2, 3, 7
# Variants: stored blocks of their count's length, of 0, of 65535 bytes; the literal/length code (bits 0-2) and
# the distance code (bits 3-4) of a dynamic block.
STORED_0, STORED_65535 = 1, 2
LIT_EOB_ONLY, LIT_ONE, LIT_ALL, LIT_DEEP, LIT_ANY = 0, 1, 2, 3, 4
DIST_NONE, DIST_ONE, DIST_ALL, DIST_ANY = 0, 8, 16, 24
# Styles: how often a match comes, its length and its distance.
MATCH_NEVER, MATCH_SOME, MATCH_MOST, MATCH_ALWAYS = 0, 1, 2, 3
LEN_ANY, LEN_258, LEN_SHORT, LEN_EVERY = 0, 4, 8, 12
DIST_ANYWHERE, DIST_NEAR, DIST_FARTHEST, DIST_EDGES = 0, 16, 32, 48
# Containers: bit 0 zip. gzip: FTEXT, FEXTRA, FNAME, FCOMMENT. zip: descriptor, its signature, option flags, names.
GZIP, GZIP_FIELDS, ZIP, ZIP_DESCRIPTOR, ZIP_SIGNED, ZIP_NAMED = 0, 0x1E, 1, 3, 7, 0x21
# Reads: one size throughout, sizes from a list, any size, one byte and large in turn.
READ_ONE, READ_LISTED, READ_ANY, READ_ALTERNATE = 0, 1, 2, 3


def blk(kind, count=0, seed=1, style=0, variant=0):
    return bytes([kind | variant << 3]) + struct.pack("<HIB", count, seed, style)


def gen(container, reads, seed, *blocks):
    return bytes([container, reads]) + struct.pack("<H", seed) + b"".join(blocks)


ALWAYS = MATCH_ALWAYS
deflate_files = {
    "fixed_every_length": gen(GZIP, READ_LISTED, 1, blk(STORED, 300, 2), blk(FIXED, 4000, 3, ALWAYS | LEN_EVERY)),
    "fixed_far_matches": gen(ZIP, READ_ANY, 2, blk(STORED, 0, 4, variant=STORED_65535),
                             blk(FIXED, 3000, 5, MATCH_MOST | LEN_258 | DIST_EDGES)),
    "dynamic_all_codes": gen(GZIP, READ_ALTERNATE, 3,
                             blk(DYNAMIC, 3000, 6, MATCH_SOME | DIST_FARTHEST, LIT_ALL | DIST_ALL)),
    "dynamic_deep_codes": gen(ZIP_SIGNED, READ_LISTED, 4,
                              blk(DYNAMIC, 2000, 7, MATCH_MOST, LIT_DEEP | DIST_ALL),
                              blk(DYNAMIC, 2000, 8, MATCH_MOST | LEN_SHORT | DIST_NEAR, LIT_DEEP | DIST_ANY)),
    "one_distance_code": gen(GZIP_FIELDS, READ_ONE, 5, blk(FIXED, 500, 9),
                             blk(DYNAMIC, 1000, 10, MATCH_MOST, LIT_ANY | DIST_ONE)),
    "no_distance_codes": gen(ZIP_DESCRIPTOR, READ_ANY, 6, blk(DYNAMIC, 1000, 11, MATCH_MOST, LIT_ANY | DIST_NONE)),
    "end_code_only": gen(GZIP, READ_ONE, 7, blk(DYNAMIC, 0, 12, 0, LIT_EOB_ONLY),
                         blk(DYNAMIC, 10, 13, 0, LIT_ONE | DIST_NONE), blk(DYNAMIC, 0, 14, 0, LIT_EOB_ONLY)),
    "stored_between_huffman": gen(ZIP_NAMED, READ_ALTERNATE, 8, blk(FIXED, 7, 15), blk(STORED, 0, 16, 0, STORED_0),
                                  blk(DYNAMIC, 9, 17, MATCH_SOME, LIT_ANY | DIST_ANY),
                                  blk(STORED, 0, 18, 0, STORED_65535), blk(DYNAMIC, 5, 19, 0, LIT_ALL | DIST_ALL),
                                  blk(STORED, 0, 20, 0, STORED_0),
                                  blk(FIXED, 2000, 21, ALWAYS | LEN_258 | DIST_FARTHEST)),
    "window_wraps": gen(GZIP, READ_LISTED, 9, blk(STORED, 40000, 22),
                        blk(DYNAMIC, 4000, 23, MATCH_MOST | DIST_EDGES, LIT_ANY | DIST_ALL),
                        blk(STORED, 30000, 24), blk(FIXED, 4000, 25, ALWAYS | DIST_FARTHEST)),
    "tiny_blocks": gen(ZIP, READ_ALTERNATE, 10, blk(TINY, 63, 26), blk(FIXED, 100, 27, MATCH_SOME),
                       blk(TINY, 63, 28)),
    "nothing": b"",
}


def write(sub, corpus):
    d = os.path.join(here, sub)
    os.makedirs(d, exist_ok=True)
    for name, data in corpus.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
    print(f"{len(corpus)} seed files in {d}", file=sys.stderr)


def main():
    if len(sys.argv) > 1:
        sys.exit(f"usage: {sys.argv[0]}  (takes no arguments: it rewrites fuzz/corpus and fuzz/corpus-deflate)")
    write("corpus", files)
    write("corpus-deflate", deflate_files)


main()
