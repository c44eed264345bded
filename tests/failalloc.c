/* failalloc.c - malloc and calloc that fail on purpose, preloaded into vekunzcat by its tests. VEKUNZ_FAIL_ALLOC says
   what fails: "tables" the library's allocations but its window, "window" the library's window, "large" any
   allocation of 64 MiB or more. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

enum { WINDOW_SIZE = 32768 + 61440, LARGE = 64 << 20 }; /* the window: WBUF of src/state.h */

/* The C library's own allocator, which these hand every allocation that does not fail. */
void *__libc_malloc(size_t n);
void *__libc_calloc(size_t count, size_t size);

/* Whether an allocation of n bytes, called from 'caller', is to fail. */
static int fails(size_t n, const void *caller) {
  /* dladdr may allocate; what it allocates does not fail. */
  static _Thread_local int inside;
  const char *mode = getenv("VEKUNZ_FAIL_ALLOC");
  if (!mode || inside)
    return 0;
  if (strcmp(mode, "large") == 0)
    return n >= LARGE;
  inside = 1;
  Dl_info info;
  int library = dladdr(caller, &info) != 0 && info.dli_fname && strstr(info.dli_fname, "libvekunz32") != NULL;
  inside = 0;
  if (!library)
    return 0;
  return strcmp(mode, "window") == 0 ? n == WINDOW_SIZE : strcmp(mode, "tables") == 0 && n != WINDOW_SIZE;
}

void *malloc(size_t n) {
  if (fails(n, __builtin_return_address(0))) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(n);
}

/* The compiler may make a malloc and a memset of zeros one calloc, as it does with the window. */
void *calloc(size_t count, size_t size) {
  if (size != 0 && count <= (size_t)-1 / size && fails(count * size, __builtin_return_address(0))) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_calloc(count, size);
}
