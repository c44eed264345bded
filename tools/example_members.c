/* example_members.c - prints the decompressed data of every gzip member on standard input, or of a zip archive's
   first member; exits 0 only when each verified, and names the reason of a failure. */
#include <stdio.h>
#include <vekunzx.h>

int main(void) {
  static unsigned char buf[65536];
  int n, next = VEKUNZX_NEXT_MEMBER;
  int64_t at = 0;
  if (VekUnzXOpenFd(0, VEKUNZX_DETECT, 0) != VEKUNZX_OK)
    return 1;
  while (next == VEKUNZX_NEXT_MEMBER || next == VEKUNZX_NEXT_PADDED) {
    while ((n = VekUnzXRead(buf, sizeof buf)) > 0)
      fwrite(buf, 1, (size_t)n, stdout);
    if (n < 0)
      break;
    next = VekUnzXNext(&at); /* read 0: the member verified; what follows it? */
  }
  fflush(stdout);
  if (n < 0 || next == VEKUNZX_NEXT_OTHER)
    fprintf(stderr, "example_members: %s\n", n < 0 ? VekUnzXMessage() : "other data after the last member");
  return VekUnzXClose() != VEKUNZX_OK || next == VEKUNZX_NEXT_OTHER;
}
