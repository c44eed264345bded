"""vekunz32 - the decompressed bytes of a gzip or zip file as a binary file object, through libvekunz32 (ctypes).

    with vekunz32.open("notes.txt.gz") as f:      # closing verifies: CloseError unless it did
        for line in f:
            ...

The library holds one stream per process: while a file opened here is open, another open raises BusyError instead
of ending the first stream. The library is the file that the environment variable VEKUNZ32_LIBRARY names, or else
the installed libvekunz32.
"""

import ctypes
import ctypes.util
import io
import itertools
import os
import sys
import threading
import weakref

__all__ = [
    "open", "RawStream", "original_size", "Error", "ReadError", "CloseError", "BusyError", "LibraryError",
    "VEKUNZ_DETECT", "VEKUNZ_ZIP", "VEKUNZ_GZIP", "VEKUNZ_OPEN_OK", "VEKUNZ_OPEN_NOMEM", "VEKUNZ_OPEN_FAILED",
    "VEKUNZ_CLOSE_OK", "VEKUNZ_CLOSE_FAILED", "VEKUNZ_CLOSE_UNKNOWN_NEXT", "VEKUNZ_CLOSE_MORE",
]

# The numbers of vekunz.h: the container selector, the results of the open and of the close.
VEKUNZ_DETECT = 0
VEKUNZ_ZIP = 1
VEKUNZ_GZIP = 2
VEKUNZ_OPEN_OK = 0
VEKUNZ_OPEN_NOMEM = 1
VEKUNZ_OPEN_FAILED = 10
VEKUNZ_CLOSE_OK = 0
VEKUNZ_CLOSE_FAILED = -1
VEKUNZ_CLOSE_UNKNOWN_NEXT = 5
VEKUNZ_CLOSE_MORE = 6

CONTAINERS = {"detect": VEKUNZ_DETECT, "zip": VEKUNZ_ZIP, "gzip": VEKUNZ_GZIP}

# What each result of the close but VEKUNZ_CLOSE_OK means: its name in vekunz.h and its meaning.
CLOSE_RESULTS = {
    VEKUNZ_CLOSE_FAILED: ("VEKUNZ_CLOSE_FAILED", "not verified: no header was read, a read failed, the data is corrupt, "
                          "or its CRC-32 or length does not match"),
    VEKUNZ_CLOSE_UNKNOWN_NEXT: ("VEKUNZ_CLOSE_UNKNOWN_NEXT", "the zip member verified, but what follows it is neither "
                                "the central directory nor another member"),
    VEKUNZ_CLOSE_MORE: ("VEKUNZ_CLOSE_MORE", "the data was not read to its end, or another zip member follows the "
                        "verified one"),
}
READ_FAILED = ("not a gzip or zip header this library reads, a method other than deflate, corrupt or truncated data, "
               "or a read error of the file")

# A read asks for at most this many bytes: the library refuses more.
MAX_READ = 2**31 - 1
DEFAULT_BUFFER = 65536


class Error(OSError):
    """A result of the library other than success: code, name (as in vekunz.h) and meaning, for the file at path."""

    def __init__(self, what, code, name, meaning, path):
        label = f"{code} ({name})" if name else str(code)
        super().__init__(f"{os.fsdecode(path)}: {what} returned {label}: {meaning}")
        self.code, self.name, self.meaning, self.path = code, name, meaning, path


class ReadError(Error):
    """A read returned -1; the stream cannot go on and its close will raise CloseError."""

    def __init__(self, path):
        super().__init__("read", -1, None, READ_FAILED, path)


class CloseError(Error):
    """The close returned another result than VEKUNZ_CLOSE_OK: the data did not verify, or not all of it."""

    def __init__(self, code, path):
        name, meaning = CLOSE_RESULTS.get(code, (None, "a result vekunz.h does not name"))
        super().__init__("close", code, name, meaning, path)


class BusyError(RuntimeError):
    """An open while a stream of this process is open, which would end that stream."""


class LibraryError(OSError):
    """libvekunz32 could not be loaded."""


_lib = None
# The library serves one thread at a time; ctypes lets go of the interpreter lock during a call.
_lock = threading.Lock()
# The token of the RawStream that holds the library's one stream (None: no stream), and a weak reference to that
# RawStream: a stream dropped unclosed is then collected and closed, instead of blocking every later open. A token
# keeps the close of a stream already let go of from closing the next one.
_held = None
_holder = None
_tokens = itertools.count()


def _load():
    path = os.environ.get("VEKUNZ32_LIBRARY")
    if path:
        try:
            return ctypes.CDLL(path, use_errno=True)
        except OSError as e:
            raise LibraryError(f"VEKUNZ32_LIBRARY={path}: not loaded: {e}") from None
    if sys.platform == "win32":
        names = ["vekunz32.dll"]
    elif sys.platform == "darwin":
        names = ["libvekunz32.1.dylib", "libvekunz32.dylib"]
    else:
        names = ["libvekunz32.so.1"]
    found = ctypes.util.find_library("vekunz32")
    for name in names + ([found] if found else []):
        try:
            return ctypes.CDLL(name, use_errno=True)
        except OSError:
            pass
    raise LibraryError("libvekunz32 not found: install it (and run ldconfig), or set VEKUNZ32_LIBRARY to its path")


def _function(lib, name, result, *args):
    # The Windows DLL exports the underscore names only; the shared library both.
    try:
        f = getattr(lib, name)
    except AttributeError:
        f = getattr(lib, "_" + name)
    f.restype, f.argtypes = result, list(args)
    return f


def _library():
    global _lib
    if _lib is None:
        lib = _load()
        lib.open = _function(lib, "VekUnzOpen", ctypes.c_int, ctypes.c_char_p, ctypes.c_int)
        lib.read = _function(lib, "VekUnzRead", ctypes.c_int, ctypes.c_void_p, ctypes.c_uint32)
        lib.close = _function(lib, "VekUnzClose", ctypes.c_int)
        lib.origsize = _function(lib, "VekGetOrigSize", ctypes.c_uint32, ctypes.c_char_p)
        _lib = lib
    return _lib


def _exit(stream, kind, value):
    """Leaves a with block: after an exception in the block, the close still lets go of the stream, but its
    CloseError, a result of that exception, is only noted on it instead of replacing it."""
    if kind is None:
        stream.close()
        return
    try:
        stream.close()
    except CloseError as e:
        if hasattr(value, "add_note"):
            value.add_note(f"and then: {e}")


class RawStream(io.RawIOBase):
    """The library's stream of one file, unbuffered: readinto() is one read of the library."""

    def __init__(self, path, container="detect"):
        global _held, _holder
        super().__init__()
        self._token = None
        self.name = path
        if container not in CONTAINERS:
            raise ValueError(f"container must be one of {', '.join(CONTAINERS)}, not {container!r}")
        lib = _library()
        encoded = os.fsencode(path)
        with _lock:
            holder = _holder() if _held is not None else None
            if holder is not None:
                raise BusyError(f"cannot open {os.fsdecode(path)!r}: {os.fsdecode(holder.name)!r} is open, and the "
                                "library holds one stream per process; close it first")
            if _held is not None:
                lib.close()  # its RawStream is garbage whose finalizer has not run yet
                _held = None
            ctypes.set_errno(0)
            rc = lib.open(encoded, CONTAINERS[container])
            if rc == VEKUNZ_OPEN_FAILED:
                err = ctypes.get_errno()
                raise OSError(err, os.strerror(err) if err else "cannot be opened", path)
            if rc != VEKUNZ_OPEN_OK:
                lib.close()  # after VEKUNZ_OPEN_NOMEM the file is held until the close
                raise MemoryError(f"{os.fsdecode(path)}: no memory for the library's window (open returned {rc})")
            self._token = _held = next(_tokens)
            _holder = weakref.ref(self)

    def readable(self):
        return True

    def __exit__(self, kind, value, traceback):
        _exit(self, kind, value)

    def readinto(self, b):
        if self.closed:
            raise ValueError("read of a closed vekunz32 stream")
        view = memoryview(b).cast("B")
        n = min(len(view), MAX_READ)
        if n == 0:
            return 0
        buf = (ctypes.c_char * n).from_buffer(view)
        with _lock:
            got = _lib.read(buf, n)
        if got < 0:
            raise ReadError(self.name)
        return got

    def close(self):
        """Closes the stream; raises CloseError unless the data was read to its end and verified."""
        global _held
        if self.closed:
            return
        rc = VEKUNZ_CLOSE_OK
        with _lock:
            if self._token is not None and self._token == _held:
                rc = _lib.close()
                _held = None
        self._token = None
        super().close()
        if rc != VEKUNZ_CLOSE_OK:
            raise CloseError(rc, self.name)


class Reader(io.BufferedReader):
    """The buffered file object of a RawStream; a with block's exception is not replaced by the close's."""

    def __exit__(self, kind, value, traceback):
        _exit(self, kind, value)


def open(path, container="detect", buffering=-1):  # pylint: disable=redefined-builtin
    """Opens the file at path and returns a binary file object of its decompressed data.

    container is "detect", "gzip" or "zip". buffering 0 returns the RawStream itself; another value above 1 is the
    buffer's size (default 64 KiB). Closing it raises CloseError unless the data was read to its end and verified;
    a read the library fails raises ReadError.
    """
    raw = RawStream(path, container)
    if buffering == 0:
        return raw
    return Reader(raw, buffering if buffering > 1 else DEFAULT_BUFFER)


def original_size(path):
    """The last four bytes of the file, little-endian: a single-member gzip file's size modulo 2**32; 0 on failure."""
    return _library().origsize(os.fsencode(path))
