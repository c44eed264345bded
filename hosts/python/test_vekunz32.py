"""test_vekunz32.py - the vekunz32 module as a Python program uses it: the io module's ways of reading, the
container selector, the exceptions of the close and of a failed read, one stream at a time, finding the library.
    VEKUNZ32_LIBRARY=build/libvekunz32.so python3 -m unittest test_vekunz32     (from hosts/python)
"""

import errno
import gzip
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

import vekunz32

SAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples")
HELLO_GZ = os.path.join(SAMPLES, "hello.gz")
HELLO_ZIP = os.path.join(SAMPLES, "hello.zip")
with open(HELLO_GZ, "rb") as _f:
    HELLO = zlib.decompress(_f.read(), 31)


def zip_member(data):
    packed = zlib.compress(data)[2:-4]
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x21, zlib.crc32(data), len(packed), len(data), 1,
                       0) + b"m" + packed


class Reading(unittest.TestCase):
    def test_every_way_of_reading_gives_the_data(self):
        ways = {
            "read": lambda f: f.read(),
            "read in pieces": lambda f: b"".join(iter(lambda: f.read(1000), b"")),
            "readinto": lambda f: bytes(memoryview(buf)[:f.readinto(buf)]),
            "readline": lambda f: b"".join(iter(f.readline, b"")),
            "iteration": lambda f: b"".join(f),
            "copyfileobj": lambda f: copied(f),
            "TextIOWrapper": lambda f: io.TextIOWrapper(f, encoding="utf-8", newline="").read().encode(),
        }
        buf = bytearray(len(HELLO) + 1)

        def copied(f):
            out = io.BytesIO()
            shutil.copyfileobj(f, out, 777)
            return out.getvalue()

        for path, container in ((HELLO_GZ, "detect"), (HELLO_GZ, "gzip"), (HELLO_ZIP, "zip")):
            for buffering in (-1, 0, 100):
                for way, read in ways.items():
                    if buffering == 0 and way in ("TextIOWrapper", "readline", "iteration"):
                        continue  # the raw stream has no buffer to find the lines in
                    with self.subTest(path=path, container=container, buffering=buffering, way=way):
                        with vekunz32.open(path, container, buffering) as f:
                            self.assertEqual(read(f), HELLO)

    def test_the_original_size_is_the_gzip_trailers(self):
        self.assertEqual(vekunz32.original_size(HELLO_GZ), len(HELLO))


class Failures(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def file(self, name, data):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_a_close_that_did_not_verify_raises_with_its_code_and_meaning(self):
        bad_crc = bytearray(gzip.compress(HELLO, mtime=0))
        bad_crc[-8] ^= 1
        cases = [
            ("read in part", HELLO_GZ, 10, vekunz32.VEKUNZ_CLOSE_MORE, "VEKUNZ_CLOSE_MORE", "not read to its end"),
            ("nothing after the zip member", self.file("end.zip", zip_member(HELLO)), None,
             vekunz32.VEKUNZ_CLOSE_UNKNOWN_NEXT, "VEKUNZ_CLOSE_UNKNOWN_NEXT", "neither the central directory"),
            ("a wrong CRC-32", self.file("crc.gz", bad_crc), None, vekunz32.VEKUNZ_CLOSE_FAILED, "VEKUNZ_CLOSE_FAILED",
             "CRC-32"),
        ]
        for name, path, size, code, code_name, meaning in cases:
            with self.subTest(name):
                with self.assertRaises(vekunz32.CloseError) as caught:
                    with vekunz32.open(path, buffering=0) as f:
                        f.read(size) if size else f.readall()
                e = caught.exception
                self.assertIsInstance(e, OSError)
                self.assertEqual((e.code, e.name), (code, code_name))
                self.assertIn(f"close returned {code} ({code_name})", str(e))
                self.assertIn(meaning, str(e))
                self.assertTrue(f.closed)
        with vekunz32.open(HELLO_GZ) as f:  # the stream was let go of
            self.assertEqual(f.read(), HELLO)

    def test_a_failed_read_raises_and_so_does_the_close(self):
        for name, path, container in (("a zip file read as gzip", HELLO_ZIP, "gzip"),
                                      ("a block of type 3", self.file("b.gz", gzip.compress(b"")[:10] + b"\x07"), "detect")):
            with self.subTest(name):
                f = vekunz32.open(path, container)
                with self.assertRaises(vekunz32.ReadError) as caught:
                    f.read()
                self.assertIsInstance(caught.exception, OSError)
                self.assertEqual(caught.exception.code, -1)
                with self.assertRaises(vekunz32.CloseError) as closed:
                    f.close()
                self.assertEqual(closed.exception.code, vekunz32.VEKUNZ_CLOSE_FAILED)
                self.assertRaises(ValueError, f.read)

    def test_a_file_that_cannot_be_opened_raises_its_errno(self):
        with self.assertRaises(FileNotFoundError):
            vekunz32.open(os.path.join(self.dir.name, "absent.gz"))
        with self.assertRaises(OSError) as caught:
            vekunz32.open(self.dir.name)
        self.assertEqual(caught.exception.errno, errno.EISDIR)
        with self.assertRaises(ValueError):
            vekunz32.open(HELLO_GZ, "bzip2")
        with vekunz32.open(HELLO_ZIP) as f:  # nothing was left open
            self.assertEqual(f.read(), HELLO)

    def test_a_second_open_raises_and_leaves_the_first_stream_alone(self):
        with vekunz32.open(HELLO_GZ, buffering=0) as first:
            head = first.read(100)
            with self.assertRaises(vekunz32.BusyError) as caught:
                vekunz32.open(HELLO_ZIP)
            self.assertIn("one stream per process", str(caught.exception))
            self.assertEqual(head + first.readall(), HELLO)
        with vekunz32.open(HELLO_ZIP) as second:
            self.assertEqual(second.read(), HELLO)

    def test_an_exception_in_a_with_block_is_not_replaced_by_the_close(self):
        big = self.file("big.gz", gzip.compress(bytes(range(256)) * 4096, mtime=0))
        for buffering in (-1, 0):
            with self.subTest(buffering=buffering):
                with self.assertRaises(KeyError) as caught:
                    with vekunz32.open(big, buffering=buffering) as f:
                        f.read(10)
                        raise KeyError("the block's own")
                self.assertTrue(f.closed)
                if sys.version_info >= (3, 11):
                    self.assertIn("close returned 6 (VEKUNZ_CLOSE_MORE)", "".join(caught.exception.__notes__))
                with vekunz32.open(HELLO_GZ) as f:  # the stream was let go of
                    self.assertEqual(f.read(), HELLO)

    def test_a_stream_dropped_unclosed_is_let_go_of(self):
        for buffering in (-1, 0):
            with self.subTest(buffering=buffering):
                f = vekunz32.open(HELLO_GZ, buffering=buffering)
                f.read(10)
                del f
                with vekunz32.open(HELLO_ZIP) as f:
                    self.assertEqual(f.read(), HELLO)


class Library(unittest.TestCase):
    def test_a_library_named_that_does_not_load_is_reported_with_the_variable(self):
        env = dict(os.environ, VEKUNZ32_LIBRARY="/nonexistent/libvekunz32.so")
        r = subprocess.run([sys.executable, "-m", "vekunz32", HELLO_GZ], env=env, capture_output=True, text=True,
                           cwd=os.path.dirname(os.path.abspath(__file__)))
        self.assertEqual(r.returncode, 1)
        self.assertIn("VEKUNZ32_LIBRARY=/nonexistent/libvekunz32.so: not loaded", r.stderr)


if __name__ == "__main__":
    unittest.main()
