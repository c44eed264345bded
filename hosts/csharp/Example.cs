// Example.cs - writes the decompressed data of a gzip or zip file to standard output, in reads of READ_SIZE bytes
// (default 64 KiB); exits 0 only when the close verified it.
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

    static int Main(string[] args)
    {
        int size = 65536;
        if (args.Length < 1 || args.Length > 2 || (args.Length == 2 && (!int.TryParse(args[1], out size) || size < 1))) {
            Console.Error.WriteLine("usage: mono vekunzcs.exe FILE [READ_SIZE]");
            return 2;
        }
        VekUnzStream data;
        try {
            data = new VekUnzStream(args[0]);
        } catch (IOException e) {
            Console.Error.WriteLine("vekunzcs: " + e.Message);
            return 1;
        }
        int status = 0;
        bool outputFailed = false;
        Stream stdout = new BufferedStream(Console.OpenStandardOutput(), 65536);
        try {
            data.CopyTo(stdout, size);
            stdout.Flush();
        } catch (VekUnzException e) {
            Console.Error.WriteLine("vekunzcs: " + e.Message);
            status = 1;
        } catch (IOException e) {
            // Standard output failed, which is the one thing to say (the close can only add that the data was not
            // read to its end); a reader that went away (| head) needs no word.
            if (!ReaderGone(e))
                Console.Error.WriteLine("vekunzcs: standard output: " + e.Message);
            outputFailed = true;
            status = 1;
        }
        try {
            data.Dispose(); // the close: throws unless the data was read to its end and verified
        } catch (VekUnzException e) {
            if (!outputFailed)
                Console.Error.WriteLine("vekunzcs: " + e.Message);
            status = 1;
        }
        if (!outputFailed)
            stdout.Dispose(); // else it holds bytes that would fail again
        return status;
    }
}
