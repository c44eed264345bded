// Example.cs - writes the decompressed data of a gzip file (every member) or of a zip archive's first member to
// standard output, in reads of READ_SIZE bytes (default 64 KiB), at most LIMIT bytes; exits 0 only when the data
// was read to its end and verified, or stopped at LIMIT.
using System;
using System.IO;
using Vekunz32;

static class Example
{
    // A write into a pipe whose reader has gone: ERROR_BROKEN_PIPE and ERROR_NO_DATA on Windows; mono on Unix gives
    // EPIPE as ERROR_WRITE_FAULT.
    static bool ReaderGone(IOException e)
    {
        return e.HResult == unchecked((int)0x8007006D) || e.HResult == unchecked((int)0x800700E8) ||
               e.HResult == unchecked((int)0x8007001D);
    }

    // Writes out what the buffer holds; false, having said so, when standard output failed.
    static bool Flushed(Stream stdout)
    {
        try {
            stdout.Flush();
            return true;
        } catch (IOException e) {
            if (!ReaderGone(e))
                Console.Error.WriteLine("vekunzcs: standard output: " + e.Message);
            return false;
        }
    }

    static int Main(string[] args)
    {
        int size = 65536;
        long limit = long.MaxValue;
        if (args.Length < 1 || args.Length > 3 || (args.Length >= 2 && (!int.TryParse(args[1], out size) || size < 1)) ||
            (args.Length == 3 && (!long.TryParse(args[2], out limit) || limit < 0))) {
            Console.Error.WriteLine("usage: mono vekunzcs.exe FILE [READ_SIZE [LIMIT]]");
            return 2;
        }
        Stream stdout = new BufferedStream(Console.OpenStandardOutput(), 65536);
        try {
            // Dispose throws nothing: leaving the block at LIMIT is no error.
            using (var data = new VekUnzStream(args[0])) {
                byte[] buf = new byte[size];
                int n;
                while (limit > 0 && (n = data.Read(buf, 0, (int)Math.Min(size, limit))) > 0) {
                    try {
                        stdout.Write(buf, 0, n);
                    } catch (IOException e) {
                        // Standard output failed, which is the one thing to say; a reader that went away (| head)
                        // needs no word. The buffer holds bytes that would fail again, so it is left unflushed.
                        if (!ReaderGone(e))
                            Console.Error.WriteLine("vekunzcs: standard output: " + e.Message);
                        return 1;
                    }
                    limit -= n;
                }
            }
        } catch (Exception e) when (e is IOException || e is UnauthorizedAccessException) {
            // The file's failure, named by the library, after the bytes before it.
            if (!Flushed(stdout))
                return 1;
            Console.Error.WriteLine("vekunzcs: " + e.Message);
            return 1;
        }
        if (!Flushed(stdout))
            return 1;
        return 0;
    }
}
