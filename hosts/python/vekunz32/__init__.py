"""vekunz32 - the decompressed data of a gzip or zip file as a Python file object, through libvekunz32x (ctypes).

    with vekunz32.open("notes.txt.gz", "rt", encoding="utf-8") as f:
        for line in f:
            ...

Every gzip member is read in turn, as gzip.open reads them; the read that meets the end of the data verifies it and
raises there. The library holds one stream per process: while a file opened here is open, another open raises
BusyError instead of ending the first stream. The library is the file that the environment variable
VEKUNZ32_LIBRARY names, or else the installed libvekunz32x.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import enum
import errno
import io
import itertools
import os
import stat
import sys
import threading
import weakref
from typing import IO, Any, Callable, Optional, Union

__version__ = "1.0.0"

__all__ = [
    "open", "RawStream", "Reader", "original_size", "Code", "Error", "BadGzipFile", "UnsupportedError",
    "VerifyError", "TruncatedError", "TrailingDataError", "BusyError", "LibraryError", "DEFAULT_BUFFER", "MAX_READ",
]

StrOrBytesPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
FileArg = Union[StrOrBytesPath, int, IO[bytes]]


class Code(enum.IntEnum):
    """The failure codes of vekunzx.h, VEKUNZX_E_ and this name."""

    OK = 0
    UNFINISHED = 1
    NOSTREAM = 2
    ARGUMENT = 3
    NOMEM = 4
    OPEN = 5
    READ = 6
    EMPTY = 7
    FORMAT = 8
    ZIP_EMPTY = 9
    ZIP_PREFIX = 10
    HEADER_CUT = 11
    FHCRC = 12
    FLAGS = 13
    ENCRYPTED = 14
    UTF8 = 15
    ZIP_LONG = 16
    DIRECTORY = 17
    STORED = 18
    METHOD = 19
    BLOCK = 20
    STORED_LEN = 21
    LENGTHS = 22
    CODE = 23
    TRUNCATED = 24
    CRC = 25
    SIZE = 26
    ZIP64 = 27


# The numbers of vekunzx.h: the container selectors, what follows a member, the one item of VekUnzXInfo asked for.
CONTAINERS = {"detect": 0, "zip": 1, "gzip": 2}
NEXT_END, NEXT_MEMBER, NEXT_PADDED, NEXT_OTHER, NEXT_ZIP_MEMBER = 0, 1, 2, 3, 4
INFO_ERRNO = 13

# A read asks for at most this many bytes: the library refuses more.
MAX_READ = 2**31 - 1
DEFAULT_BUFFER = 65536


class Error(OSError):
    """A failure the library names: code (a Code), the library's text (strerror), the file (filename); errno for a
    read error of the input. Data after the last member, which the library does not count as a failure, has code
    None."""

    def __init__(self, code: Optional[int], text: str, filename: Any, error_number: Optional[int] = None) -> None:
        super().__init__(error_number, text, filename)
        self.code = Code(code) if code is not None else None

    def __str__(self) -> str:
        return f"{_shown(self.filename)}: {self.strerror}"


class BadGzipFile(Error):
    """The input is not data the library reads: a header refused, invalid compressed data, data after a member."""


class UnsupportedError(BadGzipFile):
    """A valid member the library does not read: another method, a stored or encrypted zip member, FHCRC..."""


class VerifyError(BadGzipFile):
    """The data decoded, but its CRC-32 or length differs from what the container records."""


class TruncatedError(Error, EOFError):
    """The input ends inside a member: its header, its compressed data or its trailer."""


class TrailingDataError(BadGzipFile):
    """Data that is neither zero padding nor a member follows the last member that verified, at offset."""

    def __init__(self, filename: Any, offset: int) -> None:
        super().__init__(None, f"other data after the last member, at offset {offset}", filename)
        self.offset = offset


class BusyError(RuntimeError):
    """An open while a stream of this process is open, which would end that stream."""


class LibraryError(OSError):
    """libvekunz32x could not be loaded."""


def _error_class(code: int) -> type:
    if code in (Code.HEADER_CUT, Code.TRUNCATED):
        return TruncatedError
    if code in (Code.CRC, Code.SIZE, Code.ZIP64):
        return VerifyError
    if Code.FHCRC <= code <= Code.METHOD:
        return UnsupportedError
    if Code.EMPTY <= code <= Code.CODE:
        return BadGzipFile
    return Error


def _shown(name: Any) -> str:
    return os.fsdecode(name) if isinstance(name, (str, bytes, os.PathLike)) else str(name)


_lib: Any = None
# The library serves one thread at a time; ctypes lets go of the interpreter lock during a call.
_lock = threading.Lock()
# The token of the RawStream that holds the library's one stream (None: no stream), and a weak reference to that
# RawStream: a stream dropped unclosed is then collected and closed, instead of blocking every later open. Every
# call checks under the lock that its stream's token is the one held, so that a stream closed (by another thread,
# or let go of) never reads, or closes, the stream opened after it.
_held: Optional[int] = None
_holder: Callable[[], Optional["RawStream"]] = lambda: None
_tokens = itertools.count()

# The host's read function of VekUnzXOpenRead: int32_t (*)(void *ctx, void *buf, uint32_t len), cdecl.
_READER = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32)


def _load() -> ctypes.CDLL:
    path = os.environ.get("VEKUNZ32_LIBRARY")
    if path:
        try:
            return ctypes.CDLL(path, use_errno=True)
        except OSError as e:
            raise LibraryError(f"VEKUNZ32_LIBRARY={path}: not loaded: {e}") from None
    if sys.platform == "win32":
        names = ["vekunz32x.dll"]
    elif sys.platform == "darwin":
        names = ["libvekunz32x.1.dylib", "libvekunz32x.dylib"]
    else:
        names = ["libvekunz32x.so.1"]
    found = ctypes.util.find_library("vekunz32x")
    for name in names + ([found] if found else []):
        try:
            return ctypes.CDLL(name, use_errno=True)
        except OSError:
            pass
    raise LibraryError("libvekunz32x not found: install it (and run ldconfig), or set VEKUNZ32_LIBRARY to its path")


def _library() -> Any:
    global _lib
    if _lib is None:
        lib = _load()
        for attr, name, result, args in (
            ("open", "VekUnzXOpen", ctypes.c_int, [ctypes.c_char_p, ctypes.c_int, ctypes.c_int]),
            ("openfd", "VekUnzXOpenFd", ctypes.c_int, [ctypes.c_int, ctypes.c_int, ctypes.c_int]),
            ("openread", "VekUnzXOpenRead", ctypes.c_int, [_READER, ctypes.c_void_p, ctypes.c_int, ctypes.c_int]),
            ("read", "VekUnzXRead", ctypes.c_int, [ctypes.c_void_p, ctypes.c_uint32]),
            ("next", "VekUnzXNext", ctypes.c_int, [ctypes.POINTER(ctypes.c_int64)]),
            ("close", "VekUnzXClose", ctypes.c_int, []),
            ("error", "VekUnzXError", ctypes.c_int, []),
            ("message", "VekUnzXMessage", ctypes.c_char_p, []),
            ("info", "VekUnzXInfo", ctypes.c_int64, [ctypes.c_int]),
        ):
            f = getattr(lib, name)
            f.restype, f.argtypes = result, args
            setattr(lib, attr, f)
        _lib = lib
    return _lib


def _message(lib: Any) -> str:
    return lib.message().decode("utf-8", "replace")


def _reader(file: IO[bytes], stream: "RawStream") -> Any:
    """The library's read function over a binary file object; its exception is kept on the stream, to be raised by
    the read it failed (a ctypes callback cannot raise through the library)."""
    readinto = getattr(file, "readinto", None)

    def read(_ctx: Any, buf: int, length: int) -> int:
        try:
            view = memoryview((ctypes.c_char * length).from_address(buf)).cast("B")
            if readinto is not None:
                n = readinto(view)
            else:
                data = file.read(length)
                n = len(data)
                view[:n] = data
            if n is None:
                raise BlockingIOError(errno.EAGAIN, "a non-blocking file object had no data", _shown(stream.name))
            return n
        except BaseException as e:  # pylint: disable=broad-except
            stream._input_error = e  # pylint: disable=protected-access
            return -1

    return _READER(read)


class RawStream(io.RawIOBase):
    """The library's stream of one file, unbuffered: readinto() is one read of the library, or a few where a member
    ends and the next one starts."""

    def __init__(self, file: FileArg, container: str = "detect") -> None:
        global _held, _holder
        super().__init__()
        self._token: Optional[int] = None
        self._ended = False
        self._trailing: Optional[int] = None
        self._input_error: Optional[BaseException] = None
        self._callback: Any = None
        if container not in CONTAINERS:
            raise ValueError(f"container must be one of {', '.join(CONTAINERS)}, not {container!r}")
        ztype = CONTAINERS[container]
        if isinstance(file, (str, bytes, os.PathLike)):
            self.name: Any = file
            path = os.fsencode(file)

            def start(lib: Any) -> int:
                return lib.open(path, ztype, 0)
        elif isinstance(file, int) and sys.platform != "win32":
            # The library reads the descriptor, which the caller keeps. (On Windows the DLL's C run-time is not
            # Python's, and a descriptor is read through os.read.)
            self.name = file

            def start(lib: Any) -> int:
                return lib.openfd(file, ztype, 0)
        elif isinstance(file, int) or (hasattr(file, "read") and not isinstance(file, io.TextIOBase)):
            self.name = getattr(file, "name", file)
            self._callback = _reader(_Descriptor(file) if isinstance(file, int) else file, self)

            def start(lib: Any) -> int:
                return lib.openread(self._callback, None, ztype, 0)
        else:
            raise TypeError(f"file must be a path, a descriptor or a binary file object, not {type(file).__name__}")
        lib = _library()
        with _lock:
            holder = _holder() if _held is not None else None
            if holder is not None:
                raise BusyError(f"cannot open {_shown(self.name)!r}: {_shown(holder.name)!r} is open, and the library "
                                "holds one stream per process; close it first")
            if _held is not None:
                lib.close()  # its RawStream is garbage whose finalizer has not run yet
                _held = None
            rc = start(lib)
            if rc == Code.OPEN:
                err = lib.info(INFO_ERRNO)
                raise OSError(err, _message(lib), self.name)
            if rc == Code.NOMEM:
                raise MemoryError(f"{_shown(self.name)}: {_message(lib)}")
            if rc != Code.OK:
                raise Error(rc, _message(lib), self.name)
            self._token = _held = next(_tokens)
            _holder = weakref.ref(self)

    def readable(self) -> bool:
        return True

    @property
    def verified(self) -> bool:
        """True once the data was read to its end and every member verified."""
        return self._ended and self._trailing is None

    def readinto(self, b: Any) -> int:
        view = memoryview(b).cast("B")
        n = min(len(view), MAX_READ)
        buf = (ctypes.c_char * n).from_buffer(view) if n else None
        with _lock:
            if self._token is None or self._token != _held:
                raise ValueError("read of a closed vekunz32 stream")
            if self._trailing is not None:
                raise TrailingDataError(self.name, self._trailing)
            if n == 0 or self._ended:
                return 0
            while True:
                got = _lib.read(buf, n)
                if got > 0:
                    return got
                if got < 0:
                    raise self._failure()
                offset = ctypes.c_int64()
                following = _lib.next(ctypes.byref(offset))
                if following < 0:
                    raise self._failure()
                if following not in (NEXT_MEMBER, NEXT_PADDED):
                    break
            self._ended = True
            if following == NEXT_OTHER:
                self._trailing = offset.value
                raise TrailingDataError(self.name, offset.value)
            return 0

    def _failure(self) -> BaseException:
        code = _lib.error()
        if code == Code.READ and self._input_error is not None:
            return self._input_error
        if code == Code.NOMEM:
            return MemoryError(f"{_shown(self.name)}: {_message(_lib)}")
        err = _lib.info(INFO_ERRNO) if code == Code.READ else None
        return _error_class(code)(code, _message(_lib), self.name, err)

    def close(self) -> None:
        """Closes the stream, raising nothing: stopping before the end of the data is no error, and a failure was
        raised by the read that met it."""
        global _held
        if self.closed:
            return
        with _lock:
            if self._token is not None and self._token == _held:
                _lib.close()
                _held = None
            self._token = None
        self._callback = None
        super().close()


class _Descriptor:
    """A descriptor read through os.read, for the read function of a Windows descriptor."""

    def __init__(self, fd: int) -> None:
        self.fd = fd

    def read(self, n: int) -> bytes:
        return os.read(self.fd, n)


class Reader(io.BufferedReader):
    """The buffered file object of a RawStream."""

    raw: RawStream

    @property
    def verified(self) -> bool:
        """True once the data was read to its end and every member verified."""
        return self.raw.verified


def open(  # pylint: disable=redefined-builtin
    file: FileArg,
    mode: str = "rb",
    *,
    encoding: Optional[str] = None,
    errors: Optional[str] = None,
    newline: Optional[str] = None,
    container: str = "detect",
    buffering: int = -1,
) -> IO[Any]:
    """Opens a gzip or zip file for reading its decompressed data, as gzip.open does.

    file is a path (str, bytes or path object), a descriptor (int, which the caller keeps and closes) or a binary file
    object. mode is "rb" (or "r"): a Reader, an io.BufferedReader of buffering bytes (default 64 KiB), or with
    buffering=0 the RawStream itself; "rt": an io.TextIOWrapper over the Reader, with encoding, errors and newline.
    container is "detect", "gzip" or "zip". Every gzip member is read; zero padding between and after them is skipped;
    a zip archive gives its first member. A read raises at the failure it meets (Error and its subclasses);
    closing raises nothing.
    """
    if mode in ("r", "rb"):
        if (encoding, errors, newline) != (None, None, None):
            raise ValueError("encoding, errors and newline are for text mode (\"rt\") only")
    elif mode != "rt":
        raise ValueError(f"invalid mode {mode!r}: vekunz32 reads, in \"rb\" or \"rt\"")
    raw = RawStream(file, container)
    if buffering == 0 and mode != "rt":
        return raw
    reader = Reader(raw, buffering if buffering > 1 else DEFAULT_BUFFER)
    if mode != "rt":
        return reader
    text_encoding = getattr(io, "text_encoding", lambda e: e)
    try:
        return io.TextIOWrapper(reader, text_encoding(encoding), errors, newline)
    except BaseException:
        reader.close()  # an unknown encoding, say: the library's one stream is not kept
        raise


def original_size(path: StrOrBytesPath) -> int:
    """The last four bytes of the file at path, little-endian: for a single-member gzip file, the size of its data
    modulo 2**32. 0 for a file shorter than four bytes and for anything but a regular file (a FIFO or a device is
    not opened). Raises the OSError of the path (FileNotFoundError, IsADirectoryError...)."""
    st = os.stat(path)
    if stat.S_ISDIR(st.st_mode):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
    if not stat.S_ISREG(st.st_mode):
        return 0
    with io.open(path, "rb") as f:
        size = f.seek(0, io.SEEK_END)
        if size < 4:
            return 0
        f.seek(size - 4)
        return int.from_bytes(f.read(4), "little")
