/* private.h - the library's private interface for its own tools, which link the library's objects: neither the
   shared library nor the DLLs export it (src/vekunz32.map, src/vekunz32.def). C, as the tools are. */
#ifndef VEKUNZ_PRIVATE_H
#define VEKUNZ_PRIVATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* After a VekUnzClose that returned 0 for a gzip member: the offset, counted from the first byte the stream read of
   its file, of the byte just after the member's trailer. -1 after any other close (also when the file ended inside
   the trailer), and from the next VekUnzOpen until its close. */
int64_t vekunz_memberend(void);

/* Has the library call 'hook' (null: nothing) before each read of its input file, on the thread that reads from the
   library, inside VekUnzRead or VekUnzClose: a read of a pipe may wait for its writer, and the tool can write out
   what it holds first. It stays set for every later stream. */
void vekunz_beforefill(void (*hook)(void));

#ifdef __cplusplus
}
#endif

#endif
