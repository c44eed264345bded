#!/usr/bin/env python3
"""make_corpus.py - builds the benchmark corpus from files of this machine's image.

    python3 bench/make_corpus.py OUTDIR [MIB [RECOMPRESS]]

Six inputs of MIB MiB each (default 50), five made from a sorted list of files,
so the same image gives the same bytes, and one from a seeded generator:
  text    plain-text documentation (the man pages ship compressed, so the
          uncompressed docs, licences, pod and help files stand in for them)
  source  the C and C++ headers under /usr/include
  binary  the shared libraries under /usr/lib/x86_64-linux-gnu
  tar     a tar archive of /usr/share/doc
  dbdump  an SQL dump of a table of the files under /usr (path, a hash of it,
          kind, size, mode, owner, time): about 10:1 at zlib's level 9, with
          long matches
  records a sensor log from a seeded generator: records of a few fields,
          each mostly the same as the record before (a timestamp, a station,
          a sensor and its unit, a value, a status, a battery level, a
          sequence number): about 10:1 at zlib's level 9, long matches
          (16 to 63 bytes) dominating
An input shorter than MIB MiB is repeated. Each input is compressed by three
encoders into NAME-E.gz and NAME-E.zip (one deflated member), E naming the
encoder and its level:
  1 6 9             zlib at that level (Python's zlib module)
  ld6 ld12          libdeflate's compressor at levels 6 and 12
  ig0 ig1 ig2 ig3   ISA-L's igzip compressor at levels 0 to 3
The last two run through RECOMPRESS (default build-bench/vekunz_recompress,
built from bench/recompress.cpp). The gzip and zip files of one input and
encoder carry the same deflate stream.
"""
import io
import os
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import zlib

COMPRESSED = ('.gz', '.bz2', '.xz', '.zst', '.lz', '.lzma', '.zip', '.jar', '.png', '.jpg', '.gif', '.woff', '.woff2')


def walk(roots, accept):
    for root in roots:
        for d, dirs, files in os.walk(root):
            dirs.sort()
            for f in sorted(files):
                p = os.path.join(d, f)
                if os.path.isfile(p) and not os.path.islink(p) and accept(p):
                    yield p


def is_text(p):
    if p.endswith(COMPRESSED):
        return False
    try:
        with open(p, 'rb') as fh:
            head = fh.read(4096)
    except OSError:
        return False
    return len(head) > 0 and b'\0' not in head


def is_header(p):
    return p.endswith(('.h', '.hpp', '.hh', '.hxx', '.tcc', '.inc')) or '/c++/' in p


def is_shlib(p):
    name = os.path.basename(p)
    if '.so' not in name:
        return False
    with open(p, 'rb') as fh:
        return fh.read(4) == b'\x7fELF'


def concat(paths, size):
    out = bytearray()
    for p in paths:
        try:
            with open(p, 'rb') as fh:
                out += fh.read(size - len(out))
        except OSError:
            continue
        if len(out) >= size:
            break
    return out


def doc_tar(size):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode='w', format=tarfile.USTAR_FORMAT) as tar:
        for p in walk(['/usr/share/doc'], lambda p: True):
            info = tar.gettarinfo(p, arcname=p.lstrip('/'))
            info.mtime = 0
            info.uid = info.gid = 0
            info.uname = info.gname = 'root'
            with open(p, 'rb') as fh:
                tar.addfile(info, fh)
            if buf.tell() >= size:
                break
    return buf.getvalue()


def dbdump(size):
    out = [b'-- table files\nCREATE TABLE files (id INTEGER PRIMARY KEY, path TEXT, pathhash INTEGER, kind TEXT, '
           b'size INTEGER, mode TEXT, owner TEXT, grp TEXT, modified TEXT);\n']
    total = len(out[0])
    n = 0
    for d, dirs, files in os.walk('/usr'):
        dirs.sort()
        for f in sorted(files):
            p = os.path.join(d, f)
            try:
                st = os.lstat(p)
            except OSError:
                continue
            n += 1
            line = ("INSERT INTO files VALUES (%d, '%s', %d, '%s', %d, '%04o', 'root', 'root', '%s');\n" % (
                n, p, zlib.crc32(p.encode()) % 65536, 'symlink' if stat.S_ISLNK(st.st_mode) else 'regular',
                st.st_size, st.st_mode & 0o7777, time.strftime('%Y-%m-%d %H:%M:%S', time.gmtime(st.st_mtime))))
            out.append(line.encode('utf-8', 'surrogateescape'))
            total += len(out[-1])
            if total >= size:
                return b''.join(out)
    return b''.join(out)


class SplitMix64:
    """A seeded generator of its own, so that the same seed gives the same numbers whatever Python's version."""

    def __init__(self, seed):
        self.state = seed

    def below(self, n):
        self.state = (self.state + 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & 0xFFFFFFFFFFFFFFFF
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & 0xFFFFFFFFFFFFFFFF
        return (z ^ (z >> 31)) % n

    def chance(self, permille):
        return self.below(1000) < permille


def records(size):
    rng = SplitMix64(34)
    stations = ['north-%d' % i for i in range(1, 9)] + ['south-%d' % i for i in range(1, 9)]
    units = {'temp-01': 'C', 'temp-02': 'C', 'humidity-01': '%', 'pressure-01': 'hPa', 'wind-01': 'm/s'}
    sensors = sorted(units)
    statuses = ['ok', 'ok', 'ok', 'warn', 'stale']
    ms = 1684990000000
    station, sensor, value, status, battery, seq = stations[0], 'temp-01', 2140, 'ok', 97, 0
    out = []
    total = 0
    # Each field keeps the previous record's value unless its chance (per mille) comes up; the value always moves.
    while total < size:
        ms += 250 + (rng.below(5000) if rng.chance(300) else 0)
        seq += 1
        if rng.chance(150):
            station = stations[rng.below(len(stations))]
        if rng.chance(400):
            sensor = sensors[rng.below(len(sensors))]
        value = (value + rng.below(101) - 50) % 10000
        if rng.chance(100):
            status = statuses[rng.below(len(statuses))]
        if rng.chance(30):
            battery = battery - 1 if battery else 100
        line = '%s.%03d station=%s sensor=%s unit=%s value=%d.%02d status=%s battery=%d seq=%d\n' % (
            time.strftime('%Y-%m-%d %H:%M:%S', time.gmtime(ms // 1000)), ms % 1000, station, sensor, units[sensor],
            value // 100, value % 100, status, battery, seq)
        out.append(line.encode())
        total += len(out[-1])
    return b''.join(out)


def fit(data, size):
    if not data:
        raise SystemExit('no input files found')
    out = bytearray()
    while len(out) < size:
        out += data[:size - len(out)]
    return bytes(out)


def raw_zlib(data, level):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def raw_other(tool, encoder, level, data):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, 'in')
        dst = os.path.join(tmp, 'out')
        with open(src, 'wb') as fh:
            fh.write(data)
        subprocess.run([tool, encoder, str(level), src, dst], check=True)
        with open(dst, 'rb') as fh:
            return fh.read()


def write_gzip(path, raw, crc, size):
    with open(path, 'wb') as fh:
        fh.write(b'\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03')
        fh.write(raw)
        fh.write(struct.pack('<II', crc, size & 0xFFFFFFFF))


def write_zip(path, name, raw, crc, size):
    fname = name.encode()
    date = (1 << 5) | 1  # 1980-01-01
    local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, date, crc, len(raw), size, len(fname), 0) + fname
    central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 8, 0, date, crc, len(raw), size, len(fname),
                          0, 0, 0, 0, 0, 0) + fname
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local) + len(raw), 0)
    with open(path, 'wb') as fh:
        fh.write(local)
        fh.write(raw)
        fh.write(central)
        fh.write(end)


ENCODERS = [('1', 'zlib', 1), ('6', 'zlib', 6), ('9', 'zlib', 9), ('ld6', 'libdeflate', 6), ('ld12', 'libdeflate', 12),
            ('ig0', 'isal', 0), ('ig1', 'isal', 1), ('ig2', 'isal', 2), ('ig3', 'isal', 3)]


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    outdir = sys.argv[1]
    size = int(float(sys.argv[2]) * 1024 * 1024) if len(sys.argv) > 2 else 50 * 1024 * 1024
    tool = sys.argv[3] if len(sys.argv) > 3 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..',
                                                               'build-bench', 'vekunz_recompress')
    os.makedirs(outdir, exist_ok=True)
    inputs = {
        'text': lambda: concat(walk(['/usr/share/doc', '/usr/share/common-licenses', '/usr/share/perl',
                                     '/usr/share/perl5', '/usr/share/cmake-3.25/Help'], is_text), size),
        'source': lambda: concat(walk(['/usr/include'], is_header), size),
        'binary': lambda: concat(walk(['/usr/lib/x86_64-linux-gnu'], is_shlib), size),
        'tar': lambda: doc_tar(size),
        'dbdump': lambda: dbdump(size),
        'records': lambda: records(size),
    }
    for name, make in inputs.items():
        data = fit(make(), size)
        crc = zlib.crc32(data)
        for tag, encoder, level in ENCODERS:
            raw = raw_zlib(data, level) if encoder == 'zlib' else raw_other(tool, encoder, level, data)
            stem = os.path.join(outdir, '%s-%s' % (name, tag))
            write_gzip(stem + '.gz', raw, crc, len(data))
            write_zip(stem + '.zip', name, raw, crc, len(data))
        print('%-7s %d bytes' % (name, len(data)))


if __name__ == '__main__':
    main()
