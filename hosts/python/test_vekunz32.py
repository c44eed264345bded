"""test_vekunz32.py - the vekunz32 module as a Python program uses it: each kind of file, the io module's ways of
reading, text mode, every member, the exception of each failure, an early stop, one stream at a time (also across
threads), finding the library.
    VEKUNZ32_LIBRARY=build/libvekunz32x.so python3 -m unittest test_vekunz32     (from hosts/python)
"""

import errno
import io
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import zlib

import vekunz32

SAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples")
HELLO_GZ = os.path.join(SAMPLES, "hello.gz")
HELLO_ZIP = os.path.join(SAMPLES, "hello.zip")
HELLO = (b"vekunz32 hands a host program the decompressed bytes of one gzip member or one deflated zip member,\n"
         b"as a pull stream read in chunks of any size through a 32 KiB window.\n") * 40
with open(HELLO_GZ, "rb") as _f:
    assert struct.unpack("<II", _f.read()[-8:]) == (zlib.crc32(HELLO), len(HELLO)), "samples/hello.gz changed"


def gz(data, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, 31)
    return c.compress(data) + c.flush()


def zip_member(data, method=8, flags=0):
    packed = zlib.compress(data)[2:-4] if method == 8 else data
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0x21, zlib.crc32(data), len(packed),
                       len(data), 1, 0) + b"m" + packed


def flushed_then_cut(head, tail):
    """A member whose data decodes up to head (a full flush there) and is cut right after it."""
    c = zlib.compressobj(6, zlib.DEFLATED, 31)
    whole = c.compress(head) + c.flush(zlib.Z_FULL_FLUSH)
    return whole, whole + c.compress(tail) + c.flush()


class Files(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def file(self, name, data):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path


class Reading(Files):
    def test_every_way_of_reading_gives_the_data(self):
        buf = bytearray(len(HELLO) + 1)

        def copied(f):
            out = io.BytesIO()
            shutil.copyfileobj(f, out, 777)
            return out.getvalue()

        def as_text(f):
            text = io.TextIOWrapper(f, encoding="utf-8", newline="")
            data = text.read().encode()
            text.detach()  # f stays open
            return data

        ways = {
            "read": lambda f: f.read(),
            "read in pieces": lambda f: b"".join(iter(lambda: f.read(1000), b"")),
            "readinto": lambda f: bytes(memoryview(buf)[:f.readinto(buf)]),
            "readline": lambda f: b"".join(iter(f.readline, b"")),
            "iteration": lambda f: b"".join(f),
            "copyfileobj": copied,
            "TextIOWrapper": as_text,
        }
        for path, container in ((HELLO_GZ, "detect"), (HELLO_GZ, "gzip"), (HELLO_ZIP, "zip")):
            for buffering in (-1, 0, 100):
                for way, read in ways.items():
                    if buffering == 0 and way in ("TextIOWrapper", "readline", "iteration"):
                        continue  # the raw stream has no buffer to find the lines in
                    with self.subTest(path=path, container=container, buffering=buffering, way=way):
                        with vekunz32.open(path, container=container, buffering=buffering) as f:
                            self.assertEqual(read(f), HELLO)
                            self.assertEqual(f.read(), b"")
                            self.assertTrue(f.verified)

    def test_every_kind_of_file_gives_the_data(self):
        class ReadOnly:  # a file object without readinto
            def __init__(self, raw):
                self.raw = io.BytesIO(raw)

            def read(self, n):
                return self.raw.read(n)

        with open(HELLO_GZ, "rb") as f:
            raw = f.read()
        reader, writer = os.pipe()
        feeder = threading.Thread(target=lambda: (os.write(writer, raw * 2), os.close(writer)))
        feeder.start()
        cases = {
            "str": (HELLO_GZ, HELLO),
            "bytes": (os.fsencode(HELLO_GZ), HELLO),
            "path object": (pathlib.Path(HELLO_ZIP), HELLO),
            "descriptor of a pipe": (reader, HELLO * 2),
            "file object": (io.open(HELLO_GZ, "rb"), HELLO),
            "BytesIO": (io.BytesIO(raw * 3), HELLO * 3),
            "object with read alone": (ReadOnly(raw), HELLO),
        }
        for name, (file, want) in cases.items():
            with self.subTest(name):
                with vekunz32.open(file) as f:
                    self.assertEqual(f.read(), want)
        feeder.join()
        os.close(reader)
        cases["file object"][0].close()

    def test_a_descriptor_is_read_from_its_offset_and_left_open_after_the_member(self):
        path = self.file("after.gz", b"head" + gz(b"member") + b"tail")
        fd = os.open(path, os.O_RDONLY)
        self.addCleanup(os.close, fd)
        os.lseek(fd, 4, os.SEEK_SET)
        with self.assertRaises(vekunz32.TrailingDataError) as caught:
            with vekunz32.open(fd, buffering=0) as f:
                self.assertEqual(f.read(6), b"member")
                f.read()
        self.assertEqual(caught.exception.offset, len(gz(b"member")))
        self.assertEqual(os.read(fd, 10), b"tail")

    def test_text_mode_takes_encoding_errors_and_newline(self):
        path = self.file("text.gz", gz("zwölf\r\nElf\n".encode("utf-8") + b"\xff\n"))
        with vekunz32.open(path, "rt", encoding="utf-8", errors="replace") as f:
            self.assertEqual(f.readlines(), ["zwölf\n", "Elf\n", "\ufffd\n"])
        with vekunz32.open(path, "rt", encoding="latin-1", newline="") as f:
            self.assertEqual(f.readline(), "zwÃ¶lf\r\n")
        with self.assertRaises(UnicodeDecodeError):
            with vekunz32.open(path, "rt", encoding="utf-8") as f:
                f.read()
        for mode, kwargs in (("rb", {"encoding": "utf-8"}), ("r", {"newline": ""}), ("w", {}), ("rb+", {})):
            with self.subTest(mode=mode, **kwargs):
                self.assertRaises(ValueError, vekunz32.open, path, mode, **kwargs)
        self.assertRaises(TypeError, vekunz32.open, io.StringIO("text"))
        try:
            vekunz32.open(path, "rt", encoding="no such encoding")
        except LookupError as e:
            kept = e  # with its traceback, which holds open's frame
        with vekunz32.open(path, "rt", encoding="utf-8", errors="replace") as f:  # nothing was left open
            self.assertEqual(f.readline(), "zwölf\n")
        self.assertIsNotNone(kept.__traceback__)

    def test_every_member_is_read_and_zero_padding_skipped(self):
        a, b, c = b"first member\n", b"", b"third, after an empty one\n"
        zip_after = zip_member(HELLO) + zip_member(b"second")
        cases = {
            "members": (gz(a) + gz(b) + gz(c), a + b + c),
            "padding between and after": (gz(a) + bytes(700) + gz(c) + bytes(3), a + c),
            "a zip archive's second member": (zip_after + struct.pack("<I", 0x02014B50), HELLO),
        }
        for name, (data, want) in cases.items():
            for size in (1, 5, 65536):
                with self.subTest(name, size=size):
                    with vekunz32.open(self.file("m", data), buffering=0) as f:
                        got = b"".join(iter(lambda: f.read(size), b""))
                        self.assertEqual(got, want)
                        self.assertTrue(f.verified)
                        self.assertEqual(f.read(), b"")

    def test_the_original_size_is_the_trailers_and_a_missing_file_raises(self):
        self.assertEqual(vekunz32.original_size(HELLO_GZ), len(HELLO))
        self.assertEqual(vekunz32.original_size(pathlib.Path(self.file("short", b"abc"))), 0)
        self.assertRaises(FileNotFoundError, vekunz32.original_size, os.path.join(self.dir.name, "absent.gz"))
        self.assertRaises(IsADirectoryError, vekunz32.original_size, self.dir.name)

    def test_the_package_says_its_version_and_types(self):
        self.assertRegex(vekunz32.__version__, r"^\d+\.\d+\.\d+$")
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(vekunz32.__file__), "py.typed")))
        r = subprocess.run([sys.executable, "-m", "vekunz32", "--help"], capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertIn("usage: python3 -m vekunz32", r.stdout)


class Failures(Files):
    def test_each_failure_raises_its_exception_at_the_read_that_meets_it(self):
        bad_crc = bytearray(gz(HELLO))
        bad_crc[-8] ^= 1
        bad_size = bytearray(gz(HELLO))
        bad_size[-4] ^= 1
        head, cut = flushed_then_cut(HELLO, b"never seen")
        member = gz(b"member")
        B, U, V, T = vekunz32.BadGzipFile, vekunz32.UnsupportedError, vekunz32.VerifyError, vekunz32.TruncatedError
        # name: the file, the container, the exception, its code, a part of its text, the bytes read before it.
        cases = {
            "not gzip": (b"plain text", "detect", B, vekunz32.Code.FORMAT, "not a gzip or zip file", b""),
            "empty": (b"", "detect", B, vekunz32.Code.EMPTY, "empty file", b""),
            "a zip file read as gzip": (zip_member(HELLO), "gzip", B, vekunz32.Code.FORMAT, "not a gzip file", b""),
            "gzip method 7": (b"\x1f\x8b\x07" + bytes(7), "detect", U, vekunz32.Code.METHOD, "method 7", b""),
            "a stored zip member": (zip_member(b"x", method=0), "detect", U, vekunz32.Code.STORED, "stored", b""),
            "an encrypted zip member": (zip_member(b"x", flags=1), "detect", U, vekunz32.Code.ENCRYPTED, "encrypted",
                                        b""),
            "a block of type 3": (member[:10] + b"\x07" + bytes(20), "detect", B, vekunz32.Code.BLOCK, "type 3", b""),
            "a wrong CRC-32": (bytes(bad_crc), "detect", V, vekunz32.Code.CRC, "CRC-32 mismatch: the data's is "
                               f"{zlib.crc32(HELLO):08X}, the container records {zlib.crc32(HELLO) ^ 1:08X}", HELLO),
            "a wrong length": (bytes(bad_size), "detect", V, vekunz32.Code.SIZE, "length mismatch", HELLO),
            "a cut file": (cut[:len(head)], "detect", T, vekunz32.Code.TRUNCATED, "ends early", HELLO),
            "a cut header": (member[:6], "detect", T, vekunz32.Code.HEADER_CUT, "inside the gzip header", b""),
            "a bad second member": (member + member[:10] + b"\x07", "detect", B, vekunz32.Code.BLOCK, "type 3",
                                    b"member"),
        }
        for name, (data, container, kind, code, text, before) in cases.items():
            for buffering, size in ((0, 1), (0, 1 << 20), (-1, 7)):
                with self.subTest(name, buffering=buffering, size=size):
                    path = self.file("f", data)
                    got = bytearray()
                    with vekunz32.open(path, container=container, buffering=buffering) as f:
                        with self.assertRaises(kind) as caught:
                            for piece in iter(lambda: f.read(size), b""):
                                got += piece
                        # A buffered read that raises hands over nothing, as any io.BufferedReader's does.
                        if buffering == 0:
                            self.assertEqual(bytes(got), before)
                        self.assertTrue(before.startswith(got))
                        self.assertFalse(f.verified)
                        self.assertRaises(kind, f.read, 1)  # it stays failed
                    e = caught.exception
                    self.assertIsInstance(e, vekunz32.Error)
                    self.assertEqual(e.code, code)
                    self.assertEqual(e.filename, path)
                    self.assertIn(text, str(e))
                    self.assertTrue(str(e).startswith(f"{path}: "))
        self.assertTrue(issubclass(vekunz32.TruncatedError, EOFError))

    def test_other_data_after_a_member_raises_with_its_offset(self):
        member = gz(HELLO)
        for name, data, offset in (("after a gzip member", member + bytes(5) + b"junk", len(member) + 5),
                                   ("after a zip member", zip_member(HELLO) + b"junk", len(zip_member(HELLO)))):
            with self.subTest(name):
                with vekunz32.open(self.file("t", data)) as f:
                    with self.assertRaises(vekunz32.TrailingDataError) as caught:
                        f.read()
                    self.assertFalse(f.verified)
                self.assertIsInstance(caught.exception, vekunz32.BadGzipFile)
                self.assertEqual(caught.exception.offset, offset)
                self.assertIsNone(caught.exception.code)
                self.assertIn(f"other data after the last member, at offset {offset}", str(caught.exception))

    def test_a_file_objects_exception_is_raised_by_the_read_it_failed(self):
        class Failing(io.RawIOBase):
            def readinto(self, b):
                raise KeyError("the file object's own")

        with vekunz32.open(Failing()) as f:
            self.assertRaises(KeyError, f.read)
        with vekunz32.open(io.BufferedReader(io.BytesIO(gz(HELLO)[:-1]), 16)) as f:
            self.assertRaises(vekunz32.TruncatedError, f.read)

    def test_a_file_that_cannot_be_opened_raises_the_oserror_of_its_errno(self):
        for path, kind, number in ((os.path.join(self.dir.name, "absent.gz"), FileNotFoundError, errno.ENOENT),
                                   (self.dir.name, IsADirectoryError, errno.EISDIR)):
            with self.subTest(path):
                with self.assertRaises(kind) as caught:
                    vekunz32.open(path)
                self.assertEqual((caught.exception.errno, caught.exception.filename), (number, path))
                self.assertIn(os.strerror(number), caught.exception.strerror)
        self.assertRaises(ValueError, vekunz32.open, HELLO_GZ, container="bzip2")
        self.assertRaises(TypeError, vekunz32.open, 3.0)
        with vekunz32.open(HELLO_ZIP) as f:  # nothing was left open
            self.assertEqual(f.read(), HELLO)


class EarlyStop(Files):
    def test_stopping_before_the_end_raises_nothing(self):
        big = self.file("big.gz", gz(bytes(range(256)) * 4096 + b"line\n" * 1000))
        for buffering in (-1, 0):
            with self.subTest(buffering=buffering):
                with vekunz32.open(big, buffering=buffering) as f:
                    f.read(10)
                self.assertFalse(f.verified)
                self.assertRaises(ValueError, f.read, 1)
        with vekunz32.open(big, "rt", encoding="latin-1") as f:
            for line in f:
                break
        self.assertTrue(f.closed)

    def test_an_exception_in_a_with_block_goes_on_unchanged(self):
        with self.assertRaises(KeyError) as caught:
            with vekunz32.open(HELLO_GZ) as f:
                f.read(10)
                raise KeyError("the block's own")
        self.assertTrue(f.closed)
        self.assertFalse(getattr(caught.exception, "__notes__", None))
        self.assertIsNone(caught.exception.__context__)


class OneStream(Files):
    def test_a_second_open_raises_and_leaves_the_first_stream_alone(self):
        with vekunz32.open(HELLO_GZ, buffering=0) as first:
            head = first.read(100)
            with self.assertRaises(vekunz32.BusyError) as caught:
                vekunz32.open(HELLO_ZIP)
            self.assertIn("one stream per process", str(caught.exception))
            self.assertEqual(head + first.readall(), HELLO)
        with vekunz32.open(HELLO_ZIP) as second:
            self.assertEqual(second.read(), HELLO)

    def test_a_stream_dropped_unclosed_is_let_go_of(self):
        for buffering in (-1, 0):
            with self.subTest(buffering=buffering):
                f = vekunz32.open(HELLO_GZ, buffering=buffering)
                f.read(10)
                del f
                with vekunz32.open(HELLO_ZIP) as f:
                    self.assertEqual(f.read(), HELLO)

    def test_a_read_on_a_closed_stream_never_reaches_the_next_one(self):
        # One thread reads the first stream while another closes it and opens the second: the reader must get only
        # the first stream's bytes, and the second stream's owner all of its own. 200 short runs.
        first = bytes(range(256)) * 2048
        first_path = self.file("first.gz", gz(first, 1))
        second_path = self.file("second.gz", gz(HELLO))
        wrong = 0
        for _ in range(200):
            s1 = vekunz32.open(first_path, buffering=0)
            got, failed = [], []
            reading = threading.Event()

            def read_first():
                try:
                    while True:
                        piece = s1.read(256)
                        reading.set()
                        if not piece:
                            break
                        got.append(piece)
                except ValueError:
                    pass  # the read of a closed stream
                except Exception as e:  # pylint: disable=broad-except
                    failed.append(e)
                reading.set()

            t = threading.Thread(target=read_first)
            t.start()
            reading.wait()
            s1.close()
            try:
                with vekunz32.open(second_path) as s2:
                    second = s2.read()
            except vekunz32.Error as e:
                failed.append(e)
            t.join()
            if failed or second != HELLO or not first.startswith(b"".join(got)):
                wrong += 1
        self.assertEqual(wrong, 0)


class Library(unittest.TestCase):
    def test_a_library_named_that_does_not_load_is_reported_with_the_variable(self):
        env = dict(os.environ, VEKUNZ32_LIBRARY="/nonexistent/libvekunz32x.so")
        r = subprocess.run([sys.executable, "-m", "vekunz32", HELLO_GZ], env=env, capture_output=True, text=True,
                           cwd=os.path.dirname(os.path.abspath(__file__)))
        self.assertEqual(r.returncode, 1)
        self.assertIn("VEKUNZ32_LIBRARY=/nonexistent/libvekunz32x.so: not loaded", r.stderr)


if __name__ == "__main__":
    unittest.main()
