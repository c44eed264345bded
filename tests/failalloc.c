/* failalloc.c - malloc and calloc that fail on purpose, preloaded into vekunzcat by its tests. VEKUNZ_FAIL_ALLOC says
   what fails: "tables" the library's allocations but its window, "window" the library's window, "large" any
   allocation of 64 MiB or more. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

enum { WINDOW_SIZE = 32768, LARGE = 64 << 20 };

/* The C library's own allocator, which these hand every allocation that does not fail. */
void *__libc_malloc(size_t n);
void *__libc_calloc(size_t count, size_t size);

/* vekunzcat links the library's objects: the library's code in it is its C++, whose names are mangled, beside
   vekunzcat's own C. The main program's symbol table, read once, tells which function a caller is in. */
static const ElfW(Sym) * symbols;
static size_t nsymbols;
static const char *names;
static uintptr_t bias;

static int first_object(struct dl_phdr_info *info, size_t size, void *data) {
  (void)size;
  *(uintptr_t *)data = info->dlpi_addr;
  return 1;
}

static void load_symbols(void) {
  int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0)
      close(fd);
    return;
  }
  const char *image = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (image == MAP_FAILED)
    return;
  const ElfW(Ehdr) *eh = (const void *)image;
  const ElfW(Shdr) *sh = (const void *)(image + eh->e_shoff);
  for (unsigned i = 0; i < eh->e_shnum; i++)
    if (sh[i].sh_type == SHT_SYMTAB) {
      symbols = (const void *)(image + sh[i].sh_offset);
      nsymbols = sh[i].sh_size / sizeof *symbols;
      names = image + sh[sh[i].sh_link].sh_offset;
    }
  dl_iterate_phdr(first_object, &bias);
}

static int in_library_code(const void *caller) {
  static int loaded;
  if (!loaded) {
    loaded = 1;
    load_symbols();
  }
  uintptr_t at = (uintptr_t)caller - bias;
  for (size_t i = 0; i < nsymbols; i++) {
    const ElfW(Sym) *s = &symbols[i];
    if ((s->st_info & 0xF) == STT_FUNC && at >= s->st_value && at < s->st_value + s->st_size)
      return strncmp(names + s->st_name, "_Z", 2) == 0;
  }
  return 0;
}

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
  library = library || in_library_code(caller);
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
