// VekUnz.cs - the six functions of vekunz32 for .NET (P/Invoke), and VekUnzStream, a read-only Stream of a file's
// decompressed data.
using System;
using System.IO;
using System.Runtime.InteropServices;

namespace Vekunz32
{
    // The declarations of include/vekunz.h. The entry points are the underscore names, which the shared library and
    // both Windows DLLs export alike; "vekunz32" is libvekunz32.so under mono and vekunz32.dll on Windows. Cdecl on
    // every platform (32-bit Windows included); uint32_t is uint; paths go as char strings (UTF-8 under mono, the
    // ANSI code page on Windows).
    public static class VekUnz
    {
        const string Library = "vekunz32";

        public const int VEKUNZ_DETECT = 0;
        public const int VEKUNZ_ZIP = 1;
        public const int VEKUNZ_GZIP = 2;
        public const int VEKUNZ_OPEN_OK = 0;
        public const int VEKUNZ_OPEN_NOMEM = 1;
        public const int VEKUNZ_OPEN_FAILED = 10;
        public const int VEKUNZ_CLOSE_OK = 0;
        public const int VEKUNZ_CLOSE_FAILED = -1;
        public const int VEKUNZ_CLOSE_UNKNOWN_NEXT = 5;
        public const int VEKUNZ_CLOSE_MORE = 6;

        [DllImport(Library, EntryPoint = "_VekUnzAlloc", CallingConvention = CallingConvention.Cdecl)]
        public static extern int VekUnzAlloc();

        [DllImport(Library, EntryPoint = "_VekUnzOpen", CallingConvention = CallingConvention.Cdecl,
                   CharSet = CharSet.Ansi, BestFitMapping = false)]
        public static extern int VekUnzOpen(string path, int ziptype);

        [DllImport(Library, EntryPoint = "_VekUnzRead", CallingConvention = CallingConvention.Cdecl)]
        public static extern int VekUnzRead(IntPtr buf, uint len);

        [DllImport(Library, EntryPoint = "_VekUnzFree", CallingConvention = CallingConvention.Cdecl)]
        public static extern void VekUnzFree();

        [DllImport(Library, EntryPoint = "_VekUnzClose", CallingConvention = CallingConvention.Cdecl)]
        public static extern int VekUnzClose();

        [DllImport(Library, EntryPoint = "_VekGetOrigSize", CallingConvention = CallingConvention.Cdecl,
                   CharSet = CharSet.Ansi, BestFitMapping = false)]
        public static extern uint VekGetOrigSize(string path);

        // A result of VekUnzClose with its name in vekunz.h and its meaning: "6 (VEKUNZ_CLOSE_MORE): ...".
        public static string CloseText(int code)
        {
            switch (code) {
            case VEKUNZ_CLOSE_OK:
                return "0 (VEKUNZ_CLOSE_OK): read to its end and verified";
            case VEKUNZ_CLOSE_FAILED:
                return "-1 (VEKUNZ_CLOSE_FAILED): not verified: no header was read, a read failed, the data is " +
                       "corrupt, or its CRC-32 or length does not match";
            case VEKUNZ_CLOSE_UNKNOWN_NEXT:
                return "5 (VEKUNZ_CLOSE_UNKNOWN_NEXT): the zip member verified, but what follows it is neither the " +
                       "central directory nor another member";
            case VEKUNZ_CLOSE_MORE:
                return "6 (VEKUNZ_CLOSE_MORE): the data was not read to its end, or another zip member follows " +
                       "the verified one";
            default:
                return code + ": a result vekunz.h does not name";
            }
        }
    }

    // A result of the library other than success: Code is what the read (-1) or the close returned.
    public class VekUnzException : IOException
    {
        public int Code { get; }

        public VekUnzException(string message, int code) : base(message) { Code = code; }
    }

    // The library's one stream, read-only and not seekable. Dispose closes it and throws VekUnzException unless the
    // data was read to its end and verified; a read the library fails throws one too. The library holds one stream
    // per process: a second VekUnzStream while one is open throws InvalidOperationException instead of ending it.
    public class VekUnzStream : Stream
    {
        static readonly object gate = new object();
        static VekUnzStream current;
        readonly string path;
        bool held;

        public VekUnzStream(string path, int ziptype = VekUnz.VEKUNZ_DETECT)
        {
            this.path = path;
            lock (gate) {
                if (current != null)
                    throw new InvalidOperationException("cannot open " + path + ": " + current.path +
                                                        " is open, and the library holds one stream per process");
                int rc = VekUnz.VekUnzOpen(path, ziptype);
                if (rc == VekUnz.VEKUNZ_OPEN_FAILED)
                    throw new IOException(path + ": cannot be opened (open returned 10, VEKUNZ_OPEN_FAILED)");
                if (rc != VekUnz.VEKUNZ_OPEN_OK) {
                    VekUnz.VekUnzClose(); // after VEKUNZ_OPEN_NOMEM the file is held until the close
                    throw new OutOfMemoryException(path + ": no memory for the library's window (open returned " + rc +
                                                   ")");
                }
                held = true;
                current = this;
            }
        }

        public override bool CanRead => held;
        public override bool CanSeek => false;
        public override bool CanWrite => false;
        public override long Length => throw new NotSupportedException();
        public override long Position {
            get => throw new NotSupportedException();
            set => throw new NotSupportedException();
        }

        public override int Read(byte[] buffer, int offset, int count)
        {
            if (buffer == null)
                throw new ArgumentNullException(nameof(buffer));
            if (offset < 0 || count < 0 || count > buffer.Length - offset)
                throw new ArgumentOutOfRangeException(nameof(count));
            if (!held)
                throw new ObjectDisposedException(path);
            if (count == 0)
                return 0;
            GCHandle pin = GCHandle.Alloc(buffer, GCHandleType.Pinned);
            int n;
            try {
                lock (gate)
                    n = VekUnz.VekUnzRead(Marshal.UnsafeAddrOfPinnedArrayElement(buffer, offset), (uint)count);
            } finally {
                pin.Free();
            }
            if (n < 0)
                throw new VekUnzException(path + ": read returned -1: not a gzip or zip header this library reads, " +
                                              "a method other than deflate, corrupt or truncated data, or a read " +
                                              "error of the file",
                                          -1);
            return n;
        }

        protected override void Dispose(bool disposing)
        {
            if (!held) {
                base.Dispose(disposing);
                return;
            }
            int rc;
            lock (gate) {
                rc = VekUnz.VekUnzClose();
                held = false;
                current = null;
            }
            base.Dispose(disposing);
            if (rc != VekUnz.VEKUNZ_CLOSE_OK)
                throw new VekUnzException(path + ": close returned " + VekUnz.CloseText(rc), rc);
        }

        public override void Flush() {}
        public override long Seek(long offset, SeekOrigin origin) => throw new NotSupportedException();
        public override void SetLength(long value) => throw new NotSupportedException();
        public override void Write(byte[] buffer, int offset, int count) => throw new NotSupportedException();
    }
}
