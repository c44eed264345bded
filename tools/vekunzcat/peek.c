/* peek.c - the header of a member, read before the library reads it: why the library will refuse it, in the texts
   vekunzcat prints, and for a listing the sizes it records. The checks follow the library's own rules, readheader
   and unzclose in src/stream.cpp, with the names of src/containers.h: a change there is a change here. */
#include <string.h>

#include <vekunz.h>

#include "../../src/containers.h"
#include "vekunzcat.h"

/* Each text is a format over (unsigned value, const char *method name); most use neither. */
static const char *const refusal_text[RF_COUNT] = {
    [RF_EMPTY] = "empty file",
    [RF_NOT_GZIP_OR_ZIP] = "not a gzip or zip file",
    [RF_NOT_GZIP] = "not a gzip file",
    [RF_NOT_ZIP] = "not a zip file",
    [RF_EMPTY_ZIP] = "empty zip archive",
    [RF_ZIP_PREFIX] = "data before the first zip record",
    [RF_GZIP_SHORT] = "the file ends inside the gzip header",
    [RF_GZIP_FHCRC] = "gzip header CRC (FHCRC) is not supported",
    [RF_GZIP_FLAGS] = "gzip header has reserved flag bits set (0x%02X)",
    [RF_GZIP_METHOD] = "gzip member uses compression method %u, only deflate (8) is read",
    [RF_ZIP_SHORT] = "the file ends inside the zip local header",
    [RF_ZIP_ENCRYPTED] = "zip member is encrypted (flag bit 0), which is not supported",
    [RF_ZIP_UTF8] = "zip member uses UTF-8 names (flag bit 11), which is not supported",
    [RF_ZIP_FLAGS] = "zip member has general purpose flag bits 0x%04X set, which are not supported",
    [RF_ZIP_LONG] = "zip member's name and extra field are longer than %u bytes, which is not supported",
    [RF_ZIP_DIRECTORY] = "the first zip entry is a directory, not a file",
    [RF_ZIP_STORED] = "zip member is stored (method 0), only deflated members are read",
    [RF_ZIP_METHOD] = "zip member uses compression method %u%s, only deflated members are read",
};

static const struct {
  uint16_t method;
  const char *name;
} zip_methods[] = {{9, " (Deflate64)"}, {12, " (bzip2)"}, {14, " (LZMA)"},          {93, " (Zstandard)"},
                   {95, " (xz)"},       {98, " (PPMd)"},  {99, " (AES encryption)"}};

static const char *zip_method_name(unsigned method) {
  for (size_t i = 0; i < sizeof zip_methods / sizeof zip_methods[0]; i++)
    if (zip_methods[i].method == method)
      return zip_methods[i].name;
  return "";
}

void refusal_message(const struct peek *pk, const struct feed *f, char *msg, size_t len) {
  /* A header cut short by a failed read is not the file's: the read error is what there is to say. */
  int cut = pk->refusal == RF_EMPTY || pk->refusal == RF_GZIP_SHORT || pk->refusal == RF_ZIP_SHORT;
  if (cut && f->err)
    snprintf(msg, len, "cannot read: %s", strerror(f->err));
  else
    snprintf(msg, len, refusal_text[pk->refusal], pk->value, zip_method_name(pk->value));
}

/* The end of central directory record of a zip archive: total entries, directory size and offset. */
struct eocd {
  uint64_t at;
  uint32_t entries;
  uint32_t dirsize;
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
      e->entries = le16(p + 10);
      e->dirsize = le32(p + 12);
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
    if (tag == 1) {
      if (n < 8)
        return 0;
      *size = le64(extra + at + 4);
      return 1;
    }
    at += 4 + n;
  }
  return 0;
}

int zip_directory_usize(const struct source *s, uint64_t *usize) {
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

/* Records the first reason found: the one the library meets first. */
static void refuse(struct peek *pk, int refusal, unsigned value) {
  if (pk->refusal == RF_NONE) {
    pk->refusal = refusal;
    pk->value = value;
  }
}

static void peek_gzip(struct feed *f, uint64_t at, struct peek *pk) {
  unsigned char h[GZ_HEADER_SIZE] = {0};
  size_t got = feed_copy(f, at, h, sizeof h);
  pk->container = CT_GZIP;
  if (got < 4) {
    refuse(pk, RF_GZIP_SHORT, 0);
    return;
  }
  unsigned flg = h[3];
  if (flg & GZ_FHCRC)
    refuse(pk, RF_GZIP_FHCRC, 0);
  if (flg & GZ_FRESERVED)
    refuse(pk, RF_GZIP_FLAGS, flg & GZ_FRESERVED);
  /* 1 the header is all there, -1 the input ends inside it, 0 it is longer than can be read ahead. */
  int whole = got == GZ_HEADER_SIZE ? 1 : -1;
  uint64_t p = at + GZ_HEADER_SIZE;
  if (whole > 0 && (flg & GZ_FEXTRA)) {
    unsigned char x[2];
    whole = feed_copy(f, p, x, 2) == 2 ? 1 : -1;
    p += 2 + le16(x);
    int last = whole > 0 && le16(x) > 0 ? feed_byte(f, p - 1) : 0;
    if (last < 0)
      whole = last == -1 ? -1 : 0;
  }
  /* The stored name and the comment, each up to its zero byte. */
  for (unsigned flag = GZ_FNAME; whole > 0 && flag <= GZ_FCOMMENT; flag <<= 1) {
    if (!(flg & flag))
      continue;
    int c;
    do
      c = feed_byte(f, p++);
    while (c > 0);
    if (c < 0)
      whole = c == -1 ? -1 : 0;
  }
  if (whole < 0)
    refuse(pk, RF_GZIP_SHORT, 0);
  if (h[2] != ZM_DEFLATE)
    refuse(pk, RF_GZIP_METHOD, h[2]);
}

static void peek_zip(struct feed *f, uint64_t at, struct peek *pk) {
  static unsigned char extra[65535];
  unsigned char h[ZIP_LOCAL_SIZE];
  pk->container = CT_ZIP;
  if (feed_copy(f, at, h, sizeof h) < sizeof h) {
    refuse(pk, RF_ZIP_SHORT, 0);
    return;
  }
  uint32_t flags = le16(h + 6), method = le16(h + 8), n = le16(h + 26), m = le16(h + 28);
  if (flags & ZIP_FENCRYPTED)
    refuse(pk, RF_ZIP_ENCRYPTED, 0);
  if ((flags & ZIP_FUNREAD) == ZIP_FUTF8)
    refuse(pk, RF_ZIP_UTF8, 0);
  if (flags & ZIP_FUNREAD)
    refuse(pk, RF_ZIP_FLAGS, flags & ZIP_FUNREAD);
  if (n + m > ZIP_NAMES_MAX)
    refuse(pk, RF_ZIP_LONG, ZIP_NAMES_MAX);
  uint64_t name = at + ZIP_LOCAL_SIZE;
  unsigned char last = 0;
  if ((n > 0 && feed_copy(f, name + n - 1, &last, 1) != 1) || feed_copy(f, name + n, extra, m) != m) {
    refuse(pk, RF_ZIP_SHORT, 0);
    return;
  }
  /* A directory, stored or deflated, holds no data: the member the archive is about comes after it. */
  if (last == '/')
    refuse(pk, RF_ZIP_DIRECTORY, 0);
  if (method == ZM_STORED)
    refuse(pk, RF_ZIP_STORED, 0);
  if (method != ZM_DEFLATE)
    refuse(pk, RF_ZIP_METHOD, method);

  uint64_t size64;
  int has_zip64 = zip64_field(extra, m, &size64);
  if (flags & ZIP_FDESCRIPTOR) {
    /* The sizes follow the data, 8 bytes each when the header has a zip64 field. */
    pk->zip64 = has_zip64;
    pk->sizes_after = 1;
  } else if (le32(h + 22) == 0xFFFFFFFF) {
    pk->zip64 = 1;
    pk->have_usize = has_zip64;
    pk->usize = size64;
  } else {
    pk->have_usize = 1;
    pk->usize = le32(h + 22);
  }
}

void peek_member(struct feed *f, uint64_t at, int ziptype, struct peek *pk) {
  memset(pk, 0, sizeof *pk);
  unsigned char m[4] = {0};
  size_t got = feed_copy(f, at, m, 4);
  int zip = got == 4 && le32(m) == ZIP_LOCAL_SIG, gzip = got >= 2 && le16(m) == GZ_MAGIC;
  struct eocd e;
  if (got == 0)
    refuse(pk, RF_EMPTY, 0);
  else if (zip && ziptype != VEKUNZ_GZIP)
    peek_zip(f, at, pk);
  else if (gzip && ziptype != VEKUNZ_ZIP)
    peek_gzip(f, at, pk);
  else if (got < sizeof m && f->err) /* a failed read cut the signature short: what the file is, is not known */
    refuse(pk, RF_EMPTY, 0);
  else if (ziptype != VEKUNZ_GZIP && f->src->seekable && find_eocd(f->src, &e))
    refuse(pk, e.entries == 0 ? RF_EMPTY_ZIP : RF_ZIP_PREFIX, 0);
  else
    refuse(pk, ziptype == VEKUNZ_ZIP ? RF_NOT_ZIP : ziptype == VEKUNZ_GZIP ? RF_NOT_GZIP : RF_NOT_GZIP_OR_ZIP, 0);
}
