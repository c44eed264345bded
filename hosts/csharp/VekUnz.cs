// VekUnz.cs - the extended interface of vekunz32 (libvekunz32x) for .NET through P/Invoke, and VekUnzStream, a
// read-only Stream of a gzip file's members or a zip archive's first member, with an exception for each failure.
using System;
using System.IO;
using System.Runtime.InteropServices;

namespace Vekunz32
{
    /// <summary>
    /// The declarations of <c>include/vekunzx.h</c> and its numbers. "vekunz32x" is <c>libvekunz32x.so</c> under mono
    /// and <c>vekunz32x.dll</c> on Windows, which export the names as they are. Cdecl on every platform (32-bit
    /// Windows included); <c>uint32_t</c> is <c>uint</c>, <c>int64_t</c> is <c>long</c>; paths go as char strings
    /// (UTF-8 under mono, the ANSI code page on Windows). One stream per process, not thread-safe:
    /// <see cref="VekUnzStream"/> serialises its calls.
    /// </summary>
    public static class VekUnzX
    {
        const string Library = "vekunz32x";

        /// <summary>Container selector: told from the first bytes.</summary>
        public const int VEKUNZX_DETECT = 0;
        /// <summary>Container selector: a zip archive's first member.</summary>
        public const int VEKUNZX_ZIP = 1;
        /// <summary>Container selector: gzip members.</summary>
        public const int VEKUNZX_GZIP = 2;

        /// <summary>No failure.</summary>
        public const int VEKUNZX_OK = 0;
        /// <summary>(VekUnzXClose only) closed before the end of the data: nothing was verified.</summary>
        public const int VEKUNZX_E_UNFINISHED = 1;
        /// <summary>No memory for the window.</summary>
        public const int VEKUNZX_E_NOMEM = 4;
        /// <summary>The path cannot be opened for reading (errno: <see cref="VEKUNZX_INFO_ERRNO"/>).</summary>
        public const int VEKUNZX_E_OPEN = 5;
        /// <summary>Reading the input failed (errno: <see cref="VEKUNZX_INFO_ERRNO"/>).</summary>
        public const int VEKUNZX_E_READ = 6;
        /// <summary>The first of the header refusals: the input holds no byte.</summary>
        public const int VEKUNZX_E_EMPTY = 7;
        /// <summary>Neither a gzip nor a zip header, or not the container selected.</summary>
        public const int VEKUNZX_E_FORMAT = 8;
        /// <summary>The input ends inside the gzip header or the zip local header.</summary>
        public const int VEKUNZX_E_HEADER_CUT = 11;
        /// <summary>The first of the members refused as unsupported: a gzip header CRC.</summary>
        public const int VEKUNZX_E_FHCRC = 12;
        /// <summary>The last of them: a compression method other than deflate.</summary>
        public const int VEKUNZX_E_METHOD = 19;
        /// <summary>The last fault of the compressed data that is no truncation: a code that stands for nothing.</summary>
        public const int VEKUNZX_E_CODE = 23;
        /// <summary>The input ends inside the compressed data, the trailer or the descriptor.</summary>
        public const int VEKUNZX_E_TRUNCATED = 24;
        /// <summary>The CRC-32 of the data differs from the recorded one.</summary>
        public const int VEKUNZX_E_CRC = 25;
        /// <summary>The length of the data differs from the recorded one (modulo 2^32).</summary>
        public const int VEKUNZX_E_SIZE = 26;
        /// <summary>A zip64 member, whose length is recorded where the library does not read it.</summary>
        public const int VEKUNZX_E_ZIP64 = 27;

        /// <summary>What follows a member: the end.</summary>
        public const int VEKUNZX_NEXT_END = 0;
        /// <summary>Another gzip member, on which the stream is now open.</summary>
        public const int VEKUNZX_NEXT_MEMBER = 1;
        /// <summary>Zero bytes, then another gzip member, on which the stream is now open.</summary>
        public const int VEKUNZX_NEXT_PADDED = 2;
        /// <summary>Other data, at the offset given.</summary>
        public const int VEKUNZX_NEXT_OTHER = 3;
        /// <summary>Another zip member, which the library does not read.</summary>
        public const int VEKUNZX_NEXT_ZIP_MEMBER = 4;

        /// <summary>VekUnzXInfo: 1 when the member's data ended and verified, else 0.</summary>
        public const int VEKUNZX_INFO_VERIFIED = 2;
        /// <summary>VekUnzXInfo: errno of VEKUNZX_E_OPEN or VEKUNZX_E_READ.</summary>
        public const int VEKUNZX_INFO_ERRNO = 13;

        /// <summary>A host's read function: up to <paramref name="len"/> bytes at <paramref name="buf"/>, their
        /// count; 0 at the end of the input; -1 on a failure. It must not call the library.</summary>
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int Reader(IntPtr ctx, IntPtr buf, uint len);

        /// <summary>Opens a stream on the file at <paramref name="path"/>; VEKUNZX_OK or the failure's code.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi, BestFitMapping = false)]
        public static extern int VekUnzXOpen(string path, int ziptype, int flags);

        /// <summary>Opens a stream on a descriptor of the C run-time, which the caller keeps.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int VekUnzXOpenFd(int fd, int ziptype, int flags);

        /// <summary>Opens a stream whose input is what <paramref name="reader"/> gives; the caller keeps the delegate
        /// alive while the stream is open.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int VekUnzXOpenRead(Reader reader, IntPtr ctx, int ziptype, int flags);

        /// <summary>Reads the member's header: 0, or -1 with the failure.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int VekUnzXHeader();

        /// <summary>Places up to <paramref name="len"/> bytes; 0 once the member ended and verified; -1 on a
        /// failure (a read that meets a fault first hands over the bytes before it).</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int VekUnzXRead(IntPtr buf, uint len);

        /// <summary>After a member that verified: what follows it (VEKUNZX_NEXT_*), and where.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int VekUnzXNext(out long offset);

        /// <summary>Ends the stream: VEKUNZX_OK, VEKUNZX_E_UNFINISHED (no error) or the failure.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int VekUnzXClose();

        /// <summary>The code of the stream's failure, VEKUNZX_OK while there is none.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int VekUnzXError();

        [DllImport(Library, EntryPoint = "VekUnzXMessage", CallingConvention = CallingConvention.Cdecl)]
        static extern IntPtr Message();

        /// <summary>One fact of the stream (VEKUNZX_INFO_*), -1 where it is not known.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern long VekUnzXInfo(int item);

        /// <summary>The text of <see cref="VekUnzXError"/>'s code, with its particulars; "" for VEKUNZX_OK.</summary>
        public static string VekUnzXMessage() => Marshal.PtrToStringAnsi(Message());
    }

    /// <summary>A failure the library names: <see cref="Code"/> is its VEKUNZX_E_* code, the message "FILE: reason".
    /// Also a failed read of the input (VEKUNZX_E_READ), with the input stream's exception as the inner one.</summary>
    public class VekUnzException : IOException
    {
        /// <summary>The VEKUNZX_E_* code; VEKUNZX_OK for other data after a member, which the library does not count
        /// as a failure.</summary>
        public int Code { get; }

        /// <summary>A failure with its message and code.</summary>
        public VekUnzException(string message, int code, Exception inner = null) : base(message, inner) { Code = code; }
    }

    /// <summary>The input is not data the library reads: a header refused, invalid compressed data, data after a
    /// member.</summary>
    public class VekUnzFormatException : VekUnzException
    {
        /// <summary>A failure with its message and code.</summary>
        public VekUnzFormatException(string message, int code) : base(message, code) {}
    }

    /// <summary>A valid member the library does not read: another method, a stored or encrypted zip member...</summary>
    public class VekUnzUnsupportedException : VekUnzFormatException
    {
        /// <summary>A failure with its message and code.</summary>
        public VekUnzUnsupportedException(string message, int code) : base(message, code) {}
    }

    /// <summary>The data decoded, but its CRC-32 or length differs from what the container records.</summary>
    public class VekUnzVerifyException : VekUnzFormatException
    {
        /// <summary>A failure with its message and code.</summary>
        public VekUnzVerifyException(string message, int code) : base(message, code) {}
    }

    /// <summary>The input ends inside a member: its header, its compressed data or its trailer.</summary>
    public class VekUnzTruncatedException : VekUnzException
    {
        /// <summary>A failure with its message and code.</summary>
        public VekUnzTruncatedException(string message, int code) : base(message, code) {}
    }

    /// <summary>Data that is neither zero padding nor a member follows the last member, at <see cref="Offset"/>.</summary>
    public class VekUnzTrailingDataException : VekUnzFormatException
    {
        /// <summary>Where the other data starts in the input.</summary>
        public long Offset { get; }

        /// <summary>Other data after the last member of the file named, at offset.</summary>
        public VekUnzTrailingDataException(string name, long offset)
            : base(name + ": other data after the last member, at offset " + offset, VekUnzX.VEKUNZX_OK)
        {
            Offset = offset;
        }
    }

    /// <summary>
    /// The decompressed data of a gzip file, every member in turn (zero padding between and after them skipped), or
    /// of a zip archive's first member: read-only, not seekable. The read that meets the end of the data verifies it
    /// and throws there (so <c>CopyTo</c> throws); a read that meets a fault first returns the bytes before it, and
    /// the next one throws. <c>Dispose</c> never throws: stopping early is no error. The library holds one stream
    /// per process: a second VekUnzStream while one is open throws <see cref="InvalidOperationException"/>; one
    /// dropped without <c>Dispose</c> lets go of it when the garbage collector finalizes it.
    /// </summary>
    public class VekUnzStream : Stream
    {
        static readonly object gate = new object();
        // The token of the stream that holds the library's one stream (0: none), and that stream, weakly: a dropped
        // one is collected, and its finalizer or the next open lets go of it. Every call checks under the gate that
        // its token is the one held, so that a stream disposed (on another thread, or collected) never reaches the
        // stream opened after it.
        static long held;
        static WeakReference holder;
        static long tokens;

        readonly string name;
        readonly Stream input;
        readonly bool leaveOpen;
        // Kept alive for the library, which calls it while the stream is open.
        readonly VekUnzX.Reader reader;
        Exception inputError;
        byte[] inputBuffer;
        long token;
        bool ended;
        long trailing = -1;

        /// <summary>Opens the file at <paramref name="path"/>; throws <see cref="FileNotFoundException"/>,
        /// <see cref="DirectoryNotFoundException"/>, <see cref="UnauthorizedAccessException"/> (also for a
        /// directory) or <see cref="VekUnzException"/> when it cannot be opened.</summary>
        /// <param name="path">The file.</param>
        /// <param name="ziptype">VEKUNZX_DETECT, VEKUNZX_ZIP or VEKUNZX_GZIP.</param>
        public VekUnzStream(string path, int ziptype = VekUnzX.VEKUNZX_DETECT)
        {
            name = path;
            Open(() => VekUnzX.VekUnzXOpen(path, ziptype, 0));
        }

        /// <summary>Reads the compressed data from <paramref name="input"/>, as GZipStream does; an exception of its
        /// Read is the inner exception of the <see cref="VekUnzException"/> that the read it failed throws.</summary>
        /// <param name="input">The compressed data, read from its position on.</param>
        /// <param name="ziptype">VEKUNZX_DETECT, VEKUNZX_ZIP or VEKUNZX_GZIP.</param>
        /// <param name="leaveOpen">Whether <c>Dispose</c> leaves <paramref name="input"/> open.</param>
        public VekUnzStream(Stream input, int ziptype = VekUnzX.VEKUNZX_DETECT, bool leaveOpen = false)
        {
            this.input = input ?? throw new ArgumentNullException(nameof(input));
            this.leaveOpen = leaveOpen;
            name = input is FileStream file ? file.Name : input.GetType().Name;
            reader = Fill;
            Open(() => VekUnzX.VekUnzXOpenRead(reader, IntPtr.Zero, ziptype, 0));
        }

        /// <summary>Lets go of the library's stream when the stream was dropped without <c>Dispose</c>.</summary>
        ~VekUnzStream() { Dispose(false); }

        void Open(Func<int> start)
        {
            lock (gate) {
                if (held != 0) {
                    if (holder.Target is VekUnzStream open)
                        throw new InvalidOperationException("cannot open " + name + ": " + open.name +
                                                            " is open, and the library holds one stream per process");
                    VekUnzX.VekUnzXClose(); // its stream was collected, and its finalizer has not run yet
                    held = 0;
                }
                int rc = start();
                if (rc == VekUnzX.VEKUNZX_E_OPEN)
                    throw OpenFailure((int)VekUnzX.VekUnzXInfo(VekUnzX.VEKUNZX_INFO_ERRNO));
                if (rc == VekUnzX.VEKUNZX_E_NOMEM)
                    throw new OutOfMemoryException(name + ": " + VekUnzX.VekUnzXMessage());
                if (rc != VekUnzX.VEKUNZX_OK)
                    throw new VekUnzException(name + ": " + VekUnzX.VekUnzXMessage(), rc);
                token = held = ++tokens;
                holder = new WeakReference(this);
            }
        }

        // The exception .NET's own opens throw for each errno (the same numbers in glibc and in msvcrt).
        Exception OpenFailure(int errno)
        {
            const int EPERM = 1, ENOENT = 2, EACCES = 13, ENOTDIR = 20, EISDIR = 21;
            string message = name + ": " + VekUnzX.VekUnzXMessage();
            switch (errno) {
            case ENOENT:
                string directory = Path.GetDirectoryName(Path.GetFullPath(name));
                if (directory == null || Directory.Exists(directory))
                    return new FileNotFoundException(message, name);
                return new DirectoryNotFoundException(message);
            case ENOTDIR:
                return new DirectoryNotFoundException(message);
            case EPERM:
            case EACCES:
            case EISDIR:
                return new UnauthorizedAccessException(message);
            default:
                return new VekUnzException(message, VekUnzX.VEKUNZX_E_OPEN);
            }
        }

        // The library's read function over the input stream; an exception is kept for the read it fails.
        int Fill(IntPtr ctx, IntPtr buf, uint len)
        {
            try {
                if (inputBuffer == null || inputBuffer.Length < len)
                    inputBuffer = new byte[len];
                int n = input.Read(inputBuffer, 0, (int)len);
                Marshal.Copy(inputBuffer, 0, buf, n);
                return n;
            } catch (Exception e) {
                inputError = e;
                return -1;
            }
        }

        /// <summary>True once the data was read to its end and every member verified.</summary>
        public bool Verified => ended && trailing < 0;

        /// <summary>True while the stream is open.</summary>
        public override bool CanRead => token != 0;
        /// <summary>False: the stream cannot seek.</summary>
        public override bool CanSeek => false;
        /// <summary>False: the stream is read-only.</summary>
        public override bool CanWrite => false;
        /// <summary>Not supported: throws <see cref="NotSupportedException"/>.</summary>
        public override long Length => throw new NotSupportedException();
        /// <summary>Not supported: throws <see cref="NotSupportedException"/>.</summary>
        public override long Position {
            get => throw new NotSupportedException();
            set => throw new NotSupportedException();
        }

        /// <summary>Reads up to <paramref name="count"/> bytes, fewer where a member ends or a fault follows; 0 at
        /// the end of the data, which verified. Throws the failure it meets (<see cref="VekUnzException"/> and its
        /// subclasses), <see cref="ObjectDisposedException"/> after <c>Dispose</c>.</summary>
        public override unsafe int Read(byte[] buffer, int offset, int count)
        {
            if (buffer == null)
                throw new ArgumentNullException(nameof(buffer));
            if (offset < 0 || count < 0 || count > buffer.Length - offset)
                throw new ArgumentOutOfRangeException(nameof(count));
            fixed (byte *p = buffer)
                return ReadTo((IntPtr)(p + offset), count);
        }

#if !NETFRAMEWORK
        /// <summary>Reads up to the span's length, as <see cref="Read(byte[], int, int)"/> does.</summary>
        public override unsafe int Read(Span<byte> buffer)
        {
            fixed (byte *p = &System.Runtime.InteropServices.MemoryMarshal.GetReference(buffer))
                return ReadTo((IntPtr)p, buffer.Length);
        }
#endif

        int ReadTo(IntPtr buf, int count)
        {
            lock (gate) {
                if (token == 0 || token != held)
                    throw new ObjectDisposedException(name);
                if (trailing >= 0)
                    throw new VekUnzTrailingDataException(name, trailing);
                if (count == 0 || ended)
                    return 0;
                int following;
                long at;
                do {
                    int n = VekUnzX.VekUnzXRead(buf, (uint)count);
                    if (n > 0)
                        return n;
                    if (n < 0)
                        throw Failure();
                    following = VekUnzX.VekUnzXNext(out at);
                    if (following < 0)
                        throw Failure();
                } while (following == VekUnzX.VEKUNZX_NEXT_MEMBER || following == VekUnzX.VEKUNZX_NEXT_PADDED);
                ended = true;
                if (following == VekUnzX.VEKUNZX_NEXT_OTHER) {
                    trailing = at;
                    throw new VekUnzTrailingDataException(name, at);
                }
                return 0;
            }
        }

        Exception Failure()
        {
            int code = VekUnzX.VekUnzXError();
            string message = name + ": " + VekUnzX.VekUnzXMessage();
            if (code == VekUnzX.VEKUNZX_E_READ && inputError != null)
                return new VekUnzException(name + ": cannot read: " + inputError.Message, code, inputError);
            if (code == VekUnzX.VEKUNZX_E_HEADER_CUT || code == VekUnzX.VEKUNZX_E_TRUNCATED)
                return new VekUnzTruncatedException(message, code);
            if (code >= VekUnzX.VEKUNZX_E_CRC && code <= VekUnzX.VEKUNZX_E_ZIP64)
                return new VekUnzVerifyException(message, code);
            if (code >= VekUnzX.VEKUNZX_E_FHCRC && code <= VekUnzX.VEKUNZX_E_METHOD)
                return new VekUnzUnsupportedException(message, code);
            if (code >= VekUnzX.VEKUNZX_E_EMPTY && code <= VekUnzX.VEKUNZX_E_CODE)
                return new VekUnzFormatException(message, code);
            if (code == VekUnzX.VEKUNZX_E_NOMEM)
                return new OutOfMemoryException(message);
            return new VekUnzException(message, code);
        }

        /// <summary>Closes the stream without throwing; disposes of the input stream unless told to leave it
        /// open.</summary>
        protected override void Dispose(bool disposing)
        {
            lock (gate) {
                if (token != 0 && token == held) {
                    VekUnzX.VekUnzXClose();
                    held = 0;
                }
                token = 0;
            }
            if (disposing && input != null && !leaveOpen)
                input.Dispose();
            base.Dispose(disposing);
        }

        /// <summary>Does nothing: nothing is written.</summary>
        public override void Flush() {}
        /// <summary>Not supported: throws <see cref="NotSupportedException"/>.</summary>
        public override long Seek(long offset, SeekOrigin origin) => throw new NotSupportedException();
        /// <summary>Not supported: throws <see cref="NotSupportedException"/>.</summary>
        public override void SetLength(long value) => throw new NotSupportedException();
        /// <summary>Not supported: throws <see cref="NotSupportedException"/>.</summary>
        public override void Write(byte[] buffer, int offset, int count) => throw new NotSupportedException();
    }
}
