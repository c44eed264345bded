// Tests.cs - VekUnzStream as a .NET program uses it: a path or a Stream, Read(byte[]) and Read(Span), every member,
// the exception of each failure (CopyTo throws it), Dispose silent, one stream at a time, a dropped stream let go of.
//   mono vekunzcs_tests.exe SAMPLES_DIR WORK_DIR      prints "N passed, N failed"; exits 0 when none failed
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Threading;
using Vekunz32;

static class Tests
{
    static int passed, failed;
    static string work;
    static byte[] helloGz, hello;

    static void Check(string name, bool ok, string detail = "")
    {
        if (ok) {
            passed++;
        } else {
            failed++;
            Console.Error.WriteLine("FAIL: " + name + (detail == "" ? "" : ": " + detail));
        }
    }

    static string File(string name, byte[] data)
    {
        string path = Path.Combine(work, name);
        System.IO.File.WriteAllBytes(path, data);
        return path;
    }

    static byte[] Cat(params byte[][] parts) => parts.SelectMany(p => p).ToArray();

    // Every byte of a stream, in reads of size, and the exception that ended them (null: the end).
    static byte[] ReadAll(Stream s, int size, out Exception failure)
    {
        var got = new MemoryStream();
        var buf = new byte[size];
        failure = null;
        try {
            int n;
            while ((n = s.Read(buf, 0, size)) > 0)
                got.Write(buf, 0, n);
        } catch (Exception e) {
            failure = e;
        }
        return got.ToArray();
    }

    static void Reading()
    {
        byte[] padded = Cat(helloGz, new byte[700], helloGz, helloGz, new byte[3]);
        var cases = new Dictionary<string, Func<Stream>> {
            ["a path"] = () => new VekUnzStream(File("three.gz", padded)),
            ["a FileStream"] = () => new VekUnzStream(System.IO.File.OpenRead(File("three.gz", padded))),
            ["a MemoryStream"] = () => new VekUnzStream(new MemoryStream(padded), VekUnzX.VEKUNZX_GZIP),
        };
        byte[] three = Cat(hello, hello, hello);
        foreach (var c in cases) {
            foreach (int size in new[] { 1, 7, 65536 }) {
                using (var s = (VekUnzStream)c.Value()) {
                    byte[] got = ReadAll(s, size, out Exception failure);
                    Check("every member, zero padding skipped: " + c.Key + ", reads of " + size,
                          failure == null && got.SequenceEqual(three) && s.Verified, failure?.Message ?? "");
                }
            }
        }
        using (var s = new VekUnzStream(File("one.gz", helloGz))) {
            var got = new MemoryStream();
            var span = new Span<byte>(new byte[100]);
            int n;
            while ((n = s.Read(span)) > 0)
                got.Write(span.Slice(0, n).ToArray(), 0, n);
            Check("Read(Span<byte>)", got.ToArray().SequenceEqual(hello) && s.Verified);
        }
        var input = new MemoryStream(helloGz);
        using (var s = new VekUnzStream(input, leaveOpen: true))
            s.CopyTo(Stream.Null);
        Check("leaveOpen leaves the input open", input.CanRead);
        using (var s = new VekUnzStream(input = new MemoryStream(helloGz)))
            s.CopyTo(Stream.Null);
        Check("Dispose disposes of the input", !input.CanRead);
    }

    class FailingStream : MemoryStream
    {
        public override int Read(byte[] buffer, int offset, int count) => throw new TimeoutException("the input's own");
    }

    static void Failures()
    {
        byte[] badCrc = (byte[])helloGz.Clone();
        badCrc[badCrc.Length - 8] ^= 1;
        byte[] badSize = (byte[])helloGz.Clone();
        badSize[badSize.Length - 4] ^= 1;
        byte[] cut = helloGz.Take(helloGz.Length - 30).ToArray();
        // name: the input, the exception's type, its code, a part of its message.
        var cases = new (string name, byte[] data, Type type, int code, string text)[] {
            ("not gzip", new byte[] { 1, 2, 3, 4, 5 }, typeof(VekUnzFormatException), VekUnzX.VEKUNZX_E_FORMAT,
             "not a gzip or zip file"),
            ("a wrong CRC-32", badCrc, typeof(VekUnzVerifyException), VekUnzX.VEKUNZX_E_CRC, "CRC-32 mismatch"),
            ("a wrong length", badSize, typeof(VekUnzVerifyException), VekUnzX.VEKUNZX_E_SIZE, "length mismatch"),
            ("a cut file", cut, typeof(VekUnzTruncatedException), VekUnzX.VEKUNZX_E_TRUNCATED, "ends early"),
            ("a cut header", helloGz.Take(5).ToArray(), typeof(VekUnzTruncatedException), VekUnzX.VEKUNZX_E_HEADER_CUT,
             "inside the gzip header"),
            ("method 7", new byte[] { 0x1f, 0x8b, 7, 0, 0, 0, 0, 0, 0, 3 }, typeof(VekUnzUnsupportedException),
             VekUnzX.VEKUNZX_E_METHOD, "method 7"),
            ("other data", Cat(helloGz, new byte[] { 0, (byte)'x' }), typeof(VekUnzTrailingDataException),
             VekUnzX.VEKUNZX_OK, "other data after the last member, at offset " + (helloGz.Length + 1)),
        };
        foreach (var c in cases) {
            string name = c.name, text = c.text;
            Type type = c.type;
            string path = File("bad.gz", c.data);
            Exception e = null;
            var s = new VekUnzStream(path);
            try {
                s.CopyTo(Stream.Null);
            } catch (Exception caught) {
                e = caught;
            }
            Check(name + ": CopyTo throws " + type.Name, e != null && e.GetType() == type && ((VekUnzException)e).Code == c.code &&
                  e.Message.StartsWith(path + ": ") && e.Message.Contains(text), e?.ToString() ?? "nothing thrown");
            Check(name + ": not verified", !s.Verified);
            Exception again = null;
            try {
                s.ReadByte();
            } catch (Exception caught) {
                again = caught;
            }
            Check(name + ": the next read throws again", again != null && again.GetType() == type);
            s.Dispose(); // throws nothing
        }
        var trailing = new VekUnzStream(File("t.gz", Cat(helloGz, new byte[] { 7 })));
        try {
            trailing.CopyTo(Stream.Null);
        } catch (VekUnzTrailingDataException e) {
            Check("the offset of other data", e.Offset == helloGz.Length, e.Offset.ToString());
        }
        trailing.Dispose();

        using (var s = new VekUnzStream(new FailingStream())) {
            ReadAll(s, 100, out Exception e);
            Check("an exception of the input stream is the inner one", e is VekUnzException v &&
                  v.Code == VekUnzX.VEKUNZX_E_READ && v.InnerException is TimeoutException, e?.ToString() ?? "");
        }

        var opens = new (string path, Type type)[] {
            (Path.Combine(work, "absent.gz"), typeof(FileNotFoundException)),
            (Path.Combine(work, "absent", "file.gz"), typeof(DirectoryNotFoundException)),
            (work, typeof(UnauthorizedAccessException)),
        };
        foreach (var open in opens) {
            string path = open.path;
            Type type = open.type;
            Exception e = null;
            try {
                new VekUnzStream(path).Dispose();
            } catch (Exception caught) {
                e = caught;
            }
            Check("an open of " + path + " throws " + type.Name, e != null && e.GetType() == type &&
                  e.Message.StartsWith(path + ": cannot open: "), e?.ToString() ?? "nothing thrown");
        }
    }

    static void EarlyStop()
    {
        byte[] big = Cat(Enumerable.Repeat(helloGz, 50).ToArray());
        var s = new VekUnzStream(File("big.gz", big));
        s.Read(new byte[10], 0, 10);
        Exception e = null;
        try {
            s.Dispose();
        } catch (Exception caught) {
            e = caught;
        }
        Check("Dispose before the end throws nothing", e == null && !s.Verified);
        try {
            s.ReadByte();
        } catch (ObjectDisposedException caught) {
            e = caught;
        }
        Check("a read after Dispose throws ObjectDisposedException", e is ObjectDisposedException);
        try {
            using (var t = new VekUnzStream(File("big.gz", big))) {
                t.ReadByte();
                throw new KeyNotFoundException("the block's own");
            }
        } catch (Exception caught) {
            e = caught;
        }
        Check("an exception inside using goes on unchanged", e is KeyNotFoundException, e.ToString());
    }

    // Opens a stream, reads a byte and drops it, on a thread of its own: mono scans stacks conservatively, and the
    // thread's stack is gone once it has ended.
    static void Drop(string path)
    {
        var t = new Thread(() => {
            try {
                new VekUnzStream(path).ReadByte();
            } catch (InvalidOperationException) {
                // the stream dropped before is still held: the check after this says so
            }
        });
        t.Start();
        t.Join();
    }

    static void OneStream()
    {
        string path = File("one.gz", helloGz);
        using (var first = new VekUnzStream(path)) {
            first.ReadByte();
            Exception e = null;
            try {
                new VekUnzStream(path);
            } catch (InvalidOperationException caught) {
                e = caught;
            }
            Check("a second open throws", e != null && e.Message.Contains("one stream per process"));
            Check("and leaves the first alone", ReadAll(first, 1000, out Exception f).Length == hello.Length - 1 &&
                  f == null && first.Verified);
        }
        var disposed = new VekUnzStream(path);
        disposed.Dispose();
        using (var next = new VekUnzStream(path)) {
            disposed.Dispose();
            Check("a second Dispose leaves the next stream alone", ReadAll(next, 4096, out Exception e).SequenceEqual(hello) &&
                  e == null, e?.ToString() ?? "");
        }
        // Dropped unread, then collected: the next open lets go of the library's stream (the finalizer, run while
        // the next stream is open, must leave that one alone), or the finalizer has already.
        for (int i = 0; i < 2; i++) {
            Drop(path);
            GC.Collect();
            if (i == 1)
                GC.WaitForPendingFinalizers();
            Exception e = null;
            byte[] got = null;
            try {
                using (var next = new VekUnzStream(path)) {
                    GC.WaitForPendingFinalizers();
                    got = ReadAll(next, 4096, out e);
                }
            } catch (Exception caught) {
                e = caught;
            }
            Check("a dropped stream is let go of (" + (i == 0 ? "by the next open" : "by its finalizer") + ")",
                  e == null && got.SequenceEqual(hello), e?.ToString() ?? "");
        }
    }

    static int Main(string[] args)
    {
        work = Directory.CreateDirectory(args[1]).FullName;
        helloGz = System.IO.File.ReadAllBytes(Path.Combine(args[0], "hello.gz"));
        using (var s = new VekUnzStream(Path.Combine(args[0], "hello.gz")))
            hello = ReadAll(s, 65536, out Exception _);
        Reading();
        Failures();
        EarlyStop();
        OneStream();
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }
}
