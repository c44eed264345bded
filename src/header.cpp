// header.cpp - the containers' headers: a gzip member's and a zip local file header, their fields kept, and the
// byte-level input that the headers and trailers are read with.
#include "header.h"

#include "containers.h"
#include "lzerror.h"
#include "sysfile.h"

#include <cstdint>

char zipname[VEKUNZX_NAME_MAX];
char zipcomment[VEKUNZX_NAME_MAX];
unsigned znamelen;
std::int64_t zmtime = -1;
int zos = -1;
ulg zcsize;
bool zip64;
std::int64_t zusize64 = -1;
bool zipdirectory;
unsigned lgmissing;

namespace {

int headerfail(int code, int reason) {
  lzerror = code;
  lzreason = reason;
  return -1;
}

// Takes a zero-terminated field of a gzip header, kept in to (VEKUNZX_NAME_MAX bytes, zero-terminated, cut
// where it is longer); its whole length to *len. 0, or -1 where the input ended first.
int takestring(char *to, unsigned *len) {
  unsigned n = 0;
  int c;
  while ((c = fetchbyte()) > 0) {
    if (n < VEKUNZX_NAME_MAX - 1)
      to[n] = static_cast<char>(c);
    n++;
  }
  to[n < VEKUNZX_NAME_MAX - 1 ? n : VEKUNZX_NAME_MAX - 1] = 0;
  *len = n;
  return c < 0 ? -1 : 0;
}

// Takes n bytes of the input, the first of them kept in to (cut as takestring cuts); the last byte, 0 for none,
// or -1 where the input ended first.
int takebytes(char *to, unsigned n) {
  int c = 0;
  for (unsigned i = 0; i < n; i++) {
    c = fetchbyte();
    if (c < 0)
      return -1;
    if (i < VEKUNZX_NAME_MAX - 1)
      to[i] = static_cast<char>(c);
  }
  to[n < VEKUNZX_NAME_MAX - 1 ? n : VEKUNZX_NAME_MAX - 1] = 0;
  return c;
}

// A little-endian field of n bytes (at most 8); -1 where the input ended inside it.
std::int64_t takefield(unsigned n) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; i++) {
    int c = fetchbyte();
    if (c < 0)
      return -1;
    v |= static_cast<std::uint64_t>(c) << (8 * i);
  }
  return static_cast<std::int64_t>(v);
}

// Seconds since 1970 of an MS-DOS date and time, taken as UTC; -1 for no date.
std::int64_t dostime(unsigned date, unsigned time) {
  if (date == 0)
    return -1;
  // Days from the civil date, with March the first month so that a leap day ends the year.
  int y = 1980 + static_cast<int>(date >> 9);
  unsigned m = (date >> 5) & 0xF;
  unsigned d = date & 0x1F;
  y -= m <= 2;
  int era = y / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  return days * 86400 + (time >> 11) * 3600 + ((time >> 5) & 0x3F) * 60 + (time & 0x1F) * 2;
}

// The gzip header after its magic: its fields, the refused flags, the optional fields. 0, or -1 with lzerror.
int readgzipheader() {
  int method = fetchbyte();
  int flags = fetchbyte();
  zmethod = static_cast<ush>(method);
  zipflags = static_cast<ush>(flags);
  if (zipflags & GZ_FREFUSED)
    return headerfail(LZ_E_METHOD, flags < 0          ? VEKUNZX_E_HEADER_CUT
                                   : flags & GZ_FHCRC ? VEKUNZX_E_FHCRC
                                                      : VEKUNZX_E_FLAGS);
  std::int64_t mtime = takefield(4);
  int xfl = fetchbyte();
  int os = fetchbyte();
  if (mtime < 0 || xfl < 0 || os < 0)
    return headerfail(LZ_E_HDREOF, VEKUNZX_E_HEADER_CUT);
  zmtime = mtime ? mtime : -1;
  zos = os;
  if ((zipflags & GZ_FEXTRA) && skip(getsh()))
    return headerfail(LZ_E_HDREOF, VEKUNZX_E_HEADER_CUT);
  if ((zipflags & GZ_FNAME) && takestring(zipname, &znamelen))
    return headerfail(LZ_E_HDREOF, VEKUNZX_E_HEADER_CUT);
  unsigned commentlen;
  if ((zipflags & GZ_FCOMMENT) && takestring(zipcomment, &commentlen))
    return headerfail(LZ_E_HDREOF, VEKUNZX_E_HEADER_CUT);
  return 0;
}

// A zip local header's extra field of n bytes: a zip64 field (tag 1) marks the member and gives its sizes.
// 0, or -1 where the input ended inside it.
int readzipextra(unsigned n) {
  while (n >= 4) {
    std::int64_t tag = takefield(2);
    std::int64_t size = takefield(2);
    if (tag < 0 || size < 0)
      return -1;
    unsigned len = static_cast<unsigned>(size);
    n -= 4;
    if (len > n)
      len = n;
    n -= len;
    if (tag == ZIP64_EXTRA_TAG) {
      zip64 = true;
      if (len >= 8) {
        zusize64 = takefield(8);
        if (zusize64 < 0)
          return -1;
        len -= 8;
      }
    }
    if (skip(static_cast<int>(len)))
      return -1;
  }
  return skip(static_cast<int>(n));
}

// The zip local header after its signature. 0, or -1 with lzerror.
int readzipheader() {
  if (skip(2)) // version needed to extract
    return headerfail(LZ_E_HDREOF, VEKUNZX_E_HEADER_CUT);
  zipflags = getsh();
  if (zipflags & ZIP_FREFUSED)
    return headerfail(LZ_E_METHOD, (zipflags & ZIP_FENCRYPTED)             ? VEKUNZX_E_ENCRYPTED
                                   : (zipflags & ZIP_FUNREAD) == ZIP_FUTF8 ? VEKUNZX_E_UTF8
                                                                           : VEKUNZX_E_FLAGS);
  zmethod = getsh();
  std::int64_t time = takefield(2);
  std::int64_t date = takefield(2);
  if (time < 0 || date < 0)
    return headerfail(LZ_E_HDREOF, VEKUNZX_E_HEADER_CUT);
  zmtime = dostime(static_cast<unsigned>(date), static_cast<unsigned>(time));
  crc32val = getlg();
  zcsize = getlg();
  srcsize = getlg();
  zip64 = zcsize == 0xFFFFFFFF || srcsize == 0xFFFFFFFF;
  unsigned n = getsh(); // name length
  unsigned m = getsh(); // extra field length
  if (n + m > ZIP_NAMES_MAX)
    return headerfail(LZ_E_HDREOF, VEKUNZX_E_ZIP_LONG);
  znamelen = n;
  int last = takebytes(zipname, n);
  if (last < 0 || readzipextra(m))
    return headerfail(LZ_E_HDREOF, VEKUNZX_E_HEADER_CUT);
  // A directory, stored or deflated, holds no data: the member the archive is about comes after it.
  zipdirectory = last == '/';
  return 0;
}

// The little-endian 32-bit number at p.
ulg le32(const uch *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<ulg>(p[3]) << 24; }

// Of the members a zip archive's end record counts: 0, or -1 when the regular file of size bytes open as fd ends in
// no end record. A zip tool's archive always has the record in its last 64 KiB.
int zipendentries(int fd, std::int64_t size) {
  static uch tail[0xFFFF + 22];
  if (size < 22)
    return -1;
  unsigned n = size < static_cast<std::int64_t>(sizeof tail) ? static_cast<unsigned>(size) : sizeof tail;
  if (!readat(fd, tail, n, size - n))
    return -1;
  for (unsigned i = n - 22 + 1; i-- > 0;) {
    const uch *p = tail + i;
    if (le32(p) == ZIP_END_SIG && i + 22u + (p[20] | p[21] << 8) == n)
      return p[10] | p[11] << 8;
  }
  return -1;
}

} // namespace

int detectcontainer(int selector, bool copy, int fd, std::int64_t size) {
  unsigned have = ensureinput(4);
  bool zip = have >= 4 && le32(inptr) == ZIP_LOCAL_SIG;
  bool gzip = have >= 2 && (inptr[0] | inptr[1] << 8) == GZ_MAGIC;
  if (have == 0 && inerror)
    return -VEKUNZX_E_READ;
  if (have == 0 && !copy)
    return -VEKUNZX_E_EMPTY;
  if (zip && selector != VEKUNZX_GZIP)
    return VEKUNZX_ZIP;
  if (gzip && selector != VEKUNZX_ZIP)
    return VEKUNZX_GZIP;
  // A failed read cut the signature short: what the input is, is not known.
  if (have < 4 && inerror)
    return -VEKUNZX_E_READ;
  if (have > 0 && selector != VEKUNZX_GZIP && size >= 0) {
    int entries = zipendentries(fd, size);
    if (entries >= 0)
      return entries == 0 ? -VEKUNZX_E_ZIP_EMPTY : -VEKUNZX_E_ZIP_PREFIX;
  }
  return copy ? VEKUNZX_PLAIN : -VEKUNZX_E_FORMAT;
}

__attribute__((noinline)) int readheader() {
  zipname[0] = 0;
  zipcomment[0] = 0;
  znamelen = 0;
  zmtime = -1;
  zos = -1;
  zcsize = 0;
  zip64 = false;
  zusize64 = -1;
  zipdirectory = false;
  ush id = getsh();
  if (ziptype == ZT_GZIP) {
    if (id != GZ_MAGIC)
      return headerfail(LZ_E_MAGIC, VEKUNZX_E_FORMAT);
  } else if (ziptype == ZT_ZIP) {
    if (id != ZIP_LOCAL_SIG_LO || getsh() != ZIP_LOCAL_SIG_HI)
      return headerfail(LZ_E_MAGIC, VEKUNZX_E_FORMAT);
  } else if (id == ZIP_LOCAL_SIG_LO && getsh() == ZIP_LOCAL_SIG_HI) {
    ziptype = ZT_ZIP;
  } else if (id == GZ_MAGIC) {
    ziptype = ZT_GZIP;
  } else {
    return headerfail(LZ_E_MAGIC, VEKUNZX_E_FORMAT);
  }
  if (ziptype == ZT_GZIP ? readgzipheader() : readzipheader())
    return -1;
  zipstate |= ZS_HDRDONE;
  return 0;
}

int skip(int n) {
  while (n-- > 0)
    if (fetchbyte() < 0)
      return -1;
  return 0;
}

ush getsh() {
  unsigned lo = static_cast<unsigned>(fetchbyte()) & 0xFF;
  unsigned hi = static_cast<unsigned>(fetchbyte()) & 0xFF;
  return static_cast<ush>(lo | hi << 8);
}

ulg getlg() {
  ulg l = 0;
  unsigned i = 0;
  if (bk) {
    // Whole bytes still buffered come first; the rest of a partly read byte is dropped.
    i = bk & ~7u;
    l = bb >> (bk & 7);
    bb = 0;
    bk = 0;
    bover = 0;
  }
  for (; i < 32; i += 8) {
    int c = fetchbyte();
    lgmissing += c < 0;
    l |= static_cast<ulg>(static_cast<unsigned>(c) & 0xFF) << i;
  }
  return l;
}
