// Example.cs - writes the decompressed data of a gzip or zip file to standard output, in reads of READ_SIZE bytes
// (default 64 KiB); exits 0 only when the close verified it.
using System;
using System.IO;
using Vekunz32;

static class Example
{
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
        using (Stream stdout = new BufferedStream(Console.OpenStandardOutput(), 65536)) {
            try {
                data.CopyTo(stdout, size);
            } catch (VekUnzException e) {
                Console.Error.WriteLine("vekunzcs: " + e.Message);
                status = 1;
            }
        }
        try {
            data.Dispose(); // the close: throws unless the data was read to its end and verified
        } catch (VekUnzException e) {
            Console.Error.WriteLine("vekunzcs: " + e.Message);
            status = 1;
        }
        return status;
    }
}
