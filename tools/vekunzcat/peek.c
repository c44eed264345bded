/* peek.c - for -l, the uncompressed size that a zip member records, read ahead of decoding from a regular file: in
   its local header, its zip64 field, or the central directory when the sizes follow the data. Whether the library
   reads the member, and why not, is the library's to say (list.c asks it). */
#include <vekunzx.h>

#include "../../src/containers.h"
#include "vekunzcat.h"

int zip_signed(const struct source *s, int ziptype) {
  unsigned char m[4];
  if (ziptype != VEKUNZX_DETECT)
    return ziptype == VEKUNZX_ZIP;
  return read_at(s, 0, m, 4) && le32(m) == ZIP_LOCAL_SIG;
}

/* The end of central directory record of a zip archive: directory offset, and where the record is. */
struct eocd {
  uint64_t at;
  uint32_t dirat;
};

static int find_eocd(const struct source *s, struct eocd *e) {
  static unsigned char tail[65535 + 22];
  if (s->size < 22)
    return 0;
  size_t n = s->size < sizeof tail ? (size_t)s->size : sizeof tail;
  uint64_t base = s->size - n;
  if (!read_at(s, base, tail, n))
    return 0;
  for (size_t i = n - 22 + 1; i-- > 0;) {
    const unsigned char *p = tail + i;
    if (le32(p) == ZIP_END_SIG && i + 22 + le16(p + 20) == n) {
      e->at = base + i;
      e->dirat = le32(p + 16);
      return 1;
    }
  }
  return 0;
}

/* The 8-byte size that leads a zip64 extended information field (tag 1) in an extra field; 0 when none. */
static int zip64_field(const unsigned char *extra, size_t len, uint64_t *size) {
  for (size_t at = 0; at + 4 <= len;) {
    uint32_t tag = le16(extra + at), n = le16(extra + at + 2);
    if (at + 4 + n > len)
      return 0;
    if (tag == ZIP64_EXTRA_TAG) {
      if (n < 8)
        return 0;
      *size = le64(extra + at + 4);
      return 1;
    }
    at += 4 + n;
  }
  return 0;
}

/* The uncompressed size that the central directory's first entry records, when that entry is the member at the
   start of the file (the only one the library reads). */
static int zip_directory_usize(const struct source *s, uint64_t *usize) {
  static unsigned char extra[65535];
  unsigned char b[56];
  struct eocd e;
  if (!find_eocd(s, &e))
    return 0;
  uint64_t dirat = e.dirat;
  if (dirat == 0xFFFFFFFF) {
    /* zip64: the locator before the record points to the zip64 record, which holds the offset. */
    if (e.at < 20 || !read_at(s, e.at - 20, b, 20) || le32(b) != ZIP64_LOCATOR_SIG)
      return 0;
    if (!read_at(s, le64(b + 8), b, 56) || le32(b) != ZIP64_END_SIG)
      return 0;
    dirat = le64(b + 48);
  }
  if (!read_at(s, dirat, b, 46) || le32(b) != ZIP_CENTRAL_SIG)
    return 0;
  uint32_t n = le16(b + 28), m = le16(b + 30), offset = le32(b + 42);
  *usize = le32(b + 24);
  if (offset != 0 && offset != 0xFFFFFFFF)
    return 0;
  return *usize != 0xFFFFFFFF || (read_at(s, dirat + 46 + n, extra, m) && zip64_field(extra, m, usize));
}

int zip_usize(const struct source *s, uint64_t *usize) {
  static unsigned char extra[65535];
  unsigned char h[ZIP_LOCAL_SIZE];
  if (!read_at(s, 0, h, sizeof h))
    return 0;
  if (le16(h + 6) & ZIP_FDESCRIPTOR)
    return zip_directory_usize(s, usize);
  *usize = le32(h + 22);
  uint32_t n = le16(h + 26), m = le16(h + 28);
  return *usize != 0xFFFFFFFF || (read_at(s, ZIP_LOCAL_SIZE + n, extra, m) && zip64_field(extra, m, usize));
}
