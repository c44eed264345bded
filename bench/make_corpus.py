#!/usr/bin/env python3
"""make_corpus.py - builds the benchmark corpus from files of this machine's image.

    python3 bench/make_corpus.py OUTDIR [MIB]

Four inputs of MIB MiB each (default 50), every one made from a sorted list of
files, so the same image gives the same bytes:
  text    plain-text documentation (the man pages ship compressed, so the
          uncompressed docs, licences, pod and help files stand in for them)
  source  the C and C++ headers under /usr/include
  binary  the shared libraries under /usr/lib/x86_64-linux-gnu
  tar     a tar archive of /usr/share/doc
An input shorter than MIB MiB is repeated. Each input is compressed with zlib
at levels 1, 6 and 9 into NAME-L.gz and NAME-L.zip (one deflated member). The
gzip and zip files of one input and level carry the same deflate stream.
"""
import gzip
import io
import os
import sys
import tarfile
import zipfile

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


def fit(data, size):
    if not data:
        raise SystemExit('no input files found')
    out = bytearray()
    while len(out) < size:
        out += data[:size - len(out)]
    return bytes(out)


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    outdir = sys.argv[1]
    size = int(float(sys.argv[2]) * 1024 * 1024) if len(sys.argv) > 2 else 50 * 1024 * 1024
    os.makedirs(outdir, exist_ok=True)
    inputs = {
        'text': lambda: concat(walk(['/usr/share/doc', '/usr/share/common-licenses', '/usr/share/perl',
                                     '/usr/share/perl5', '/usr/share/cmake-3.25/Help'], is_text), size),
        'source': lambda: concat(walk(['/usr/include'], is_header), size),
        'binary': lambda: concat(walk(['/usr/lib/x86_64-linux-gnu'], is_shlib), size),
        'tar': lambda: doc_tar(size),
    }
    for name, make in inputs.items():
        data = fit(make(), size)
        for level in (1, 6, 9):
            stem = os.path.join(outdir, '%s-%d' % (name, level))
            with open(stem + '.gz', 'wb') as fh:
                fh.write(gzip.compress(data, compresslevel=level, mtime=0))
            with zipfile.ZipFile(stem + '.zip', 'w', compression=zipfile.ZIP_DEFLATED, compresslevel=level) as z:
                z.writestr(zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0)), data,
                           compress_type=zipfile.ZIP_DEFLATED, compresslevel=level)
        print('%-7s %d bytes' % (name, len(data)))


if __name__ == '__main__':
    main()
