// vekunzcat_files.h - what the vekunzcat tests make their files of: data, a zip writer with a central directory and
// zip64 fields, and the line vekunzcat prints about a file.
#ifndef VEKUNZ_VEKUNZCAT_FILES_H
#define VEKUNZ_VEKUNZCAT_FILES_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testutil.h"

inline std::string str(const bytes &b) { return std::string(b.begin(), b.end()); }

inline bytes cat(bytes a, const bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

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

// One zip member as a writer makes it, with its central directory and end record.
struct zip_entry {
  std::string name = "data1";
  uint16_t flags = 0;
  uint16_t method = 8;
  descriptor desc = descriptor::none;
  bool zip64 = false; // sizes 0xFFFFFFFF, the real ones in zip64 fields (all zeros in the header when they follow)
  bool zip64_field_only = false; // a zip64 field beside the real sizes
  bytes extra;                   // more of the local header's extra field
  bool zip64_end = false;        // the directory found through a zip64 end record
  uint32_t listed_at = 0;        // the local header offset the directory gives
};

inline bytes zip_end(uint16_t entries, uint32_t dirsize, uint32_t dirat) {
  bytes e;
  put_le(e, 0x06054B50, 4);
  put_le(e, 0, 4);
  put_le(e, entries, 2);
  put_le(e, entries, 2);
  put_le(e, dirsize, 4);
  put_le(e, dirat, 4);
  put_le(e, 0, 2);
  return e;
}

inline bytes zip_archive(const bytes &d, const zip_entry &e = {}) {
  bytes data = e.method == 8 ? deflate_raw(d) : d;
  uint32_t crc = crc_of(d), csize = static_cast<uint32_t>(data.size()), usize = static_cast<uint32_t>(d.size());
  bool after = e.desc != descriptor::none;
  bool wide = e.zip64 || e.zip64_field_only;
  auto zip64_field = [&](bool zeros) {
    bytes f;
    put_le(f, 1, 2);
    put_le(f, 16, 2);
    for (uint32_t v : {usize, csize}) {
      put_le(f, zeros ? 0 : v, 4);
      put_le(f, 0, 4);
    }
    return f;
  };
  bytes extra = wide ? zip64_field(after) : bytes{};
  extra.insert(extra.end(), e.extra.begin(), e.extra.end());
  uint32_t hsize = e.zip64 ? 0xFFFFFFFF : after ? 0 : usize, hcsize = e.zip64 ? 0xFFFFFFFF : after ? 0 : csize;
  bytes z;
  put_le(z, 0x04034B50, 4);
  put_le(z, wide ? 45 : 20, 2);
  put_le(z, e.flags | (after ? 0x0008 : 0), 2);
  put_le(z, e.method, 2);
  put_le(z, 0, 2);
  put_le(z, 0x21, 2);
  put_le(z, after ? 0 : crc, 4);
  put_le(z, hcsize, 4);
  put_le(z, hsize, 4);
  put_le(z, static_cast<uint32_t>(e.name.size()), 2);
  put_le(z, static_cast<uint32_t>(extra.size()), 2);
  z.insert(z.end(), e.name.begin(), e.name.end());
  z.insert(z.end(), extra.begin(), extra.end());
  z.insert(z.end(), data.begin(), data.end());
  if (e.desc == descriptor::with_signature)
    put_le(z, 0x08074B50, 4);
  if (after) {
    put_le(z, crc, 4);
    for (uint32_t v : {csize, usize}) {
      put_le(z, v, 4);
      if (e.zip64)
        put_le(z, 0, 4);
    }
  }
  uint32_t dirat = static_cast<uint32_t>(z.size());
  bytes field = wide ? zip64_field(false) : bytes{};
  put_le(z, 0x02014B50, 4);
  put_le(z, 20, 2);
  put_le(z, wide ? 45 : 20, 2);
  put_le(z, e.flags | (after ? 0x0008 : 0), 2);
  put_le(z, e.method, 2);
  put_le(z, 0, 2);
  put_le(z, 0x21, 2);
  put_le(z, crc, 4);
  put_le(z, e.zip64 ? 0xFFFFFFFF : csize, 4);
  put_le(z, e.zip64 ? 0xFFFFFFFF : usize, 4);
  put_le(z, static_cast<uint32_t>(e.name.size()), 2);
  put_le(z, static_cast<uint32_t>(field.size()), 2);
  put_le(z, 0, 2);
  put_le(z, 0, 2);
  put_le(z, 0, 2);
  put_le(z, 0, 4);
  put_le(z, e.listed_at, 4);
  z.insert(z.end(), e.name.begin(), e.name.end());
  z.insert(z.end(), field.begin(), field.end());
  uint32_t dirsize = static_cast<uint32_t>(z.size()) - dirat;
  if (!e.zip64_end)
    return cat(z, zip_end(1, dirsize, dirat));
  uint32_t end64 = static_cast<uint32_t>(z.size());
  put_le(z, 0x06064B50, 4);
  put_le(z, 44, 4);
  put_le(z, 0, 4);
  put_le(z, 45 | 45 << 16, 4);
  put_le(z, 0, 4);
  put_le(z, 0, 4);
  for (uint32_t v : {1u, 1u, dirsize, dirat}) {
    put_le(z, v, 4);
    put_le(z, 0, 4);
  }
  put_le(z, 0x07064B50, 4);
  put_le(z, 0, 4);
  put_le(z, end64, 4);
  put_le(z, 0, 4);
  put_le(z, 1, 4);
  return cat(z, zip_end(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF));
}

inline zip_entry entry(uint16_t flags, uint16_t method, std::string name = "data1") {
  zip_entry e;
  e.flags = flags;
  e.method = method;
  e.name = name;
  return e;
}

inline zip_entry zip64_entry(descriptor desc, bool field_only = false) {
  zip_entry e;
  e.desc = desc;
  e.zip64 = !field_only;
  e.zip64_field_only = field_only;
  return e;
}

inline bytes gzip_header(unsigned char method, unsigned char flg) {
  return {0x1F, 0x8B, method, flg, 0, 0, 0, 0, 0, 3};
}

inline bytes two_members() { return cat(gzip_of(text), gzip_of(small)); }

// A gzip file whose deflate data is d in non-final stored blocks followed by a block of the reserved type.
inline bytes gzip_bad_last_block(const bytes &d) {
  bitwriter w;
  for (size_t at = 0; at < d.size(); at += 50000) {
    size_t n = std::min<size_t>(50000, d.size() - at);
    w.put(0, 1);
    w.put(0, 2);
    w.align();
    for (unsigned v : {static_cast<unsigned>(n), static_cast<unsigned>(~n & 0xFFFF)})
      for (int i = 0; i < 2; i++)
        w.byte(static_cast<unsigned char>(v >> (8 * i)));
    for (size_t i = 0; i < n; i++)
      w.byte(d[at + i]);
  }
  w.put(1, 1);
  w.put(3, 2);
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
