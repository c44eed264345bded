/* example.c - prints the decompressed data of a gzip or zip file; exits 0 only when it verified. */
#include <stdio.h>
#include <vekunz.h>

int main(int argc, char **argv) {
  static unsigned char buf[65536];
  int n;
  if (argc != 2 || VekUnzOpen(argv[1], VEKUNZ_DETECT) != VEKUNZ_OPEN_OK)
    return 1;
  while ((n = VekUnzRead(buf, sizeof buf)) > 0)
    fwrite(buf, 1, (size_t)n, stdout);
  return VekUnzClose() != VEKUNZ_CLOSE_OK; /* read to the end, CRC-32 and length verified */
}
