// vekunzcat_files.h - what the vekunzcat tests make their files of (data, zip archives as writers make them through
// the tests' writer, damaged streams) and the lines vekunzcat prints about a file.
#ifndef VEKUNZ_VEKUNZCAT_FILES_H
#define VEKUNZ_VEKUNZCAT_FILES_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixtures.h"

inline std::string str(const bytes &b) { return std::string(b.begin(), b.end()); }

inline bytes cut(bytes b, size_t size) {
  b.resize(size);
  return b;
}

inline std::string line(const std::string &name, const std::string &what) {
  return "vekunzcat: " + name + ": " + what + "\n";
}

inline const bytes text = text_data(100000);
inline const bytes small = text_data(6000);
inline const bytes nothing;

// A zip archive of d, one member as a writer makes it, with its central directory and end record.
inline bytes zip_archive(const bytes &d, const zip_fields &z = {}) { return zip_of(d, z); }

inline zip_fields entry(uint16_t flags, uint16_t method, std::string name = "data1") {
  zip_fields z;
  z.flags = flags;
  z.method = method;
  z.name = name;
  return z;
}

// A member whose sizes are 0xFFFFFFFF in its headers, the real ones in zip64 fields; or, field_only, the real sizes
// with a zip64 field beside them.
inline zip_fields zip64_entry(descriptor desc, bool field_only = false) {
  zip_fields z;
  z.desc = desc;
  z.zip64 = field_only ? zip64_sizes::field_beside : zip64_sizes::in_field;
  return z;
}

// The ten bytes that open a gzip member.
inline bytes gzip_header(unsigned char method, unsigned char flg) {
  gzip_fields h;
  h.method = method;
  h.flg = flg;
  return gzip_fixed_head(h);
}

inline bytes two_members() { return with(gzip_of(text), gzip_of(small)); }

// A gzip file whose deflate data is d in non-final stored blocks followed by a block of the reserved type.
inline bytes gzip_bad_last_block(const bytes &d) {
  bitwriter w;
  for (size_t at = 0; at < d.size(); at += 50000) {
    size_t n = std::min<size_t>(50000, d.size() - at);
    put_stored(w, false, static_cast<uint16_t>(n), static_cast<uint16_t>(~n),
               bytes(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + n)));
  }
  w.put(1, 1); // BFINAL
  w.put(3, 2); // BTYPE 11, reserved
  return gzip_wrap(w.finish(), crc_of(d), static_cast<uint32_t>(d.size()));
}

// b with one bit of the byte from_end bytes before its end changed.
inline bytes changed(bytes b, size_t from_end) {
  b[b.size() - from_end] ^= 1;
  return b;
}

// What zlib's inflate makes of the first gzip member of g before it ends or fails: the bytes that decode.
inline bytes zlib_prefix(const bytes &g) {
  z_stream s{};
  if (inflateInit2(&s, 16 + MAX_WBITS) != Z_OK)
    std::abort();
  bytes out, in = g;
  s.next_in = in.data();
  s.avail_in = static_cast<uInt>(in.size());
  unsigned char buf[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    s.next_out = buf;
    s.avail_out = sizeof buf;
    rc = inflate(&s, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
  }
  inflateEnd(&s);
  return out;
}

// The space saved, as vekunzcat's -l and -v give it.
inline std::string saved(size_t size, size_t usize) {
  char r[32];
  snprintf(r, sizeof r, "%.1f", 100.0 * (static_cast<double>(usize) - static_cast<double>(size)) / usize);
  return r;
}

// A row of vekunzcat -l, and the line above the rows.
inline std::string row(uint64_t size, const std::string &usize, char mark, const std::string &ratio,
                       const std::string &name) {
  char r[512];
  snprintf(r, sizeof r, "%13llu  %13s%c %7s  %s\n", static_cast<unsigned long long>(size), usize.c_str(), mark,
           ratio.c_str(), name.c_str());
  return r;
}

inline const std::string list_header = "   compressed   uncompressed    ratio  name\n";

#endif
