/* samplehost.c - a minimal host: decompresses each file named on the command
 * line through the library and reports the byte count, CRC-32 and close result. */
#include <stdio.h>
#include <stdlib.h>
#include <zlib.h>

#include "vekunz.h"

int main(int argc, char **argv) {
  static unsigned char buf[65536];
  int status = 0;
  for (int i = 1; i < argc; i++) {
    int r = VekUnzOpen(argv[i], 0);
    if (r != 0) {
      printf("%s: open failed (%d)\n", argv[i], r);
      VekUnzClose();
      status = 1;
      continue;
    }
    unsigned long total = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    int n;
    while ((n = VekUnzRead(buf, sizeof buf)) > 0) {
      crc = crc32(crc, buf, (uInt)n);
      total += (unsigned long)n;
    }
    int c = VekUnzClose();
    printf("%s: %lu bytes, crc32 %08lx, read %s, close %d\n", argv[i], total, (unsigned long)crc,
           n < 0 ? "failed" : "ok", c);
    if (n < 0 || c != 0)
      status = 1;
  }
  return status;
}
