// containerwriter.h - the one gzip and zip writer of the tests, the fuzz targets and the comparison of builds: every
// header field can be chosen, and every field goes out little-endian whatever the host's byte order.
//
// Plain C++ without GoogleTest or zlib: a caller hands in the DEFLATE data and the CRC-32 and sizes to record, which
// are what the tests get wrong on purpose. The values are written out here apart from the library's own names, so
// that a wrong signature or flag in the library shows.
#ifndef VEKUNZ_CONTAINERWRITER_H
#define VEKUNZ_CONTAINERWRITER_H

#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<unsigned char> bytes;

// Signatures, read as little-endian numbers, and flag bits.
constexpr uint32_t CW_ZIP_LOCAL = 0x04034B50;      // local file header
constexpr uint32_t CW_ZIP_DESCRIPTOR = 0x08074B50; // data descriptor (its signature is optional)
constexpr uint32_t CW_ZIP_CENTRAL = 0x02014B50;    // central directory file header
constexpr uint32_t CW_ZIP_END = 0x06054B50;        // end of central directory record
constexpr uint32_t CW_ZIP64_END = 0x06064B50;      // zip64 end of central directory record
constexpr uint32_t CW_ZIP64_LOCATOR = 0x07064B50;  // zip64 end of central directory locator
constexpr uint16_t CW_ZIP_FDESCRIPTOR = 0x0008;    // general purpose flag: CRC-32 and sizes follow the data
constexpr unsigned char CW_GZ_FTEXT = 0x01;
constexpr unsigned char CW_GZ_FEXTRA = 0x04;
constexpr unsigned char CW_GZ_FNAME = 0x08;
constexpr unsigned char CW_GZ_FCOMMENT = 0x10;

// The n low bytes of v, least significant first.
inline void put_le(bytes &b, uint64_t v, int n) {
  for (int i = 0; i < n; i++)
    b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// a followed by b.
inline bytes with(bytes a, const bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- gzip

// A gzip member's header. The optional fields go out when flg announces them: extra after its length (FEXTRA), name
// and comment each ended by a zero byte (FNAME, FCOMMENT). FHCRC's field is never written: the library refuses the
// flag before it would read one.
struct gzip_fields {
  unsigned char method = 8; // CM
  unsigned char flg = 0;
  uint32_t mtime = 0;
  unsigned char xfl = 0;
  unsigned char os = 3;
  bytes extra;
  std::string name, comment;
};

// The ten bytes that open a member: ID1 ID2 CM FLG MTIME XFL OS, whatever flg announces after them.
inline bytes gzip_fixed_head(const gzip_fields &h) {
  bytes g = {0x1F, 0x8B, h.method, h.flg};
  put_le(g, h.mtime, 4);
  g.push_back(h.xfl);
  g.push_back(h.os);
  return g;
}

// The whole header: the ten bytes, then the optional fields that flg announces.
inline bytes gzip_head(const gzip_fields &h) {
  bytes g = gzip_fixed_head(h);
  if (h.flg & CW_GZ_FEXTRA) {
    put_le(g, h.extra.size(), 2);
    g.insert(g.end(), h.extra.begin(), h.extra.end());
  }
  auto zero_ended = [&g](const std::string &s) {
    g.insert(g.end(), s.begin(), s.end());
    g.push_back(0);
  };
  if (h.flg & CW_GZ_FNAME)
    zero_ended(h.name);
  if (h.flg & CW_GZ_FCOMMENT)
    zero_ended(h.comment);
  return g;
}

// A gzip member: the header of h, the raw DEFLATE data, then the CRC-32 and ISIZE it records.
inline bytes gzip_file(const gzip_fields &h, const bytes &raw, uint32_t crc, uint32_t isize) {
  bytes g = with(gzip_head(h), raw);
  put_le(g, crc, 4);
  put_le(g, isize, 4);
  return g;
}

// ---- zip

// Where a member's CRC-32 and sizes follow its data, and whether the data descriptor begins with its signature.
enum class descriptor { none, with_signature, without_signature };

// How a member's sizes are recorded: in the 32-bit fields; as 0xFFFFFFFF there, the sizes in a zip64 extra field
// (zeros when a descriptor follows) and 64-bit sizes in the descriptor; or in the 32-bit fields with a zip64 extra
// field beside them.
enum class zip64_sizes { none, in_field, field_beside };

// What follows the member: nothing; a central directory header's signature and 42 zero bytes where its fields would
// be (the library reads the signature alone); or the central directory and its end record, found directly or through
// a zip64 end record and its locator.
enum class zip_tail { none, central_stub, directory, zip64_directory };

// A zip archive whose first record is the one member, as a writer makes it.
struct zip_fields {
  std::string name = "data1";
  bytes extra;        // the local header's extra field, after the zip64 field when there is one
  uint16_t flags = 0; // general purpose flags; a descriptor sets CW_ZIP_FDESCRIPTOR as well
  uint16_t method = 8;
  uint16_t time = 0, date = 0x21;
  descriptor desc = descriptor::none;
  bool values_in_header = false; // with a descriptor, the local header records CRC-32 and sizes too rather than zeros
  zip64_sizes zip64 = zip64_sizes::none;
  zip_tail tail = zip_tail::directory;
  uint32_t listed_at = 0; // the local header's offset as the central directory gives it
};

// The end of central directory record.
inline bytes zip_end_record(uint16_t entries, uint32_t dirsize, uint32_t dirat) {
  bytes e;
  put_le(e, CW_ZIP_END, 4);
  put_le(e, 0, 4); // this disk, the directory's disk
  put_le(e, entries, 2);
  put_le(e, entries, 2);
  put_le(e, dirsize, 4);
  put_le(e, dirat, 4);
  put_le(e, 0, 2); // comment length
  return e;
}

// What follows a member when only the next record's signature counts: see zip_tail::central_stub.
inline bytes zip_central_stub() {
  bytes c;
  put_le(c, CW_ZIP_CENTRAL, 4);
  c.insert(c.end(), 42, 0);
  return c;
}

namespace cwdetail {

// The zip64 extended information extra field: original size, then compressed size.
inline bytes zip64_field(uint64_t usize, uint64_t csize) {
  bytes f;
  put_le(f, 1, 2);
  put_le(f, 16, 2);
  put_le(f, usize, 8);
  put_le(f, csize, 8);
  return f;
}

// The zip64 end of central directory record, at offset at, and its locator.
inline bytes zip64_end(uint64_t entries, uint64_t dirsize, uint64_t dirat, uint64_t at) {
  bytes e;
  put_le(e, CW_ZIP64_END, 4);
  put_le(e, 44, 8);            // the record's size after this field
  put_le(e, 45 | 45 << 16, 4); // version made by, version needed
  put_le(e, 0, 8);             // this disk, the directory's disk
  for (uint64_t v : {entries, entries, dirsize, dirat})
    put_le(e, v, 8);
  put_le(e, CW_ZIP64_LOCATOR, 4);
  put_le(e, 0, 4); // the disk of the zip64 end record
  put_le(e, at, 8);
  put_le(e, 1, 4); // disks
  return e;
}

} // namespace cwdetail

// A zip archive as z describes it: the local header, the raw data, the descriptor and the tail. crc and usize are
// the values the archive records for the data; the compressed size is raw's.
inline bytes zip_file(const zip_fields &z, const bytes &raw, uint32_t crc, uint32_t usize) {
  const uint32_t csize = static_cast<uint32_t>(raw.size());
  const bool after = z.desc != descriptor::none, inheader = !after || z.values_in_header;
  const bool wide = z.zip64 != zip64_sizes::none, widesizes = z.zip64 == zip64_sizes::in_field;
  const uint16_t version = wide ? 45 : 20;
  const uint16_t flags = static_cast<uint16_t>(z.flags | (after ? CW_ZIP_FDESCRIPTOR : 0));
  // The fields the local header and the central directory header share, from the version needed on.
  auto common = [&](bytes &b, bool local, size_t extralen) {
    put_le(b, version, 2);
    put_le(b, flags, 2);
    put_le(b, z.method, 2);
    put_le(b, z.time, 2);
    put_le(b, z.date, 2);
    bool values = !local || inheader;
    put_le(b, values ? crc : 0, 4);
    put_le(b, widesizes ? 0xFFFFFFFF : values ? csize : 0, 4);
    put_le(b, widesizes ? 0xFFFFFFFF : values ? usize : 0, 4);
    put_le(b, z.name.size(), 2);
    put_le(b, extralen, 2);
  };

  bytes f;
  bytes extra = wide ? cwdetail::zip64_field(inheader ? usize : 0, inheader ? csize : 0) : bytes{};
  extra.insert(extra.end(), z.extra.begin(), z.extra.end());
  put_le(f, CW_ZIP_LOCAL, 4);
  common(f, true, extra.size());
  f.insert(f.end(), z.name.begin(), z.name.end());
  f.insert(f.end(), extra.begin(), extra.end());
  f.insert(f.end(), raw.begin(), raw.end());
  if (z.desc == descriptor::with_signature)
    put_le(f, CW_ZIP_DESCRIPTOR, 4);
  if (after) {
    put_le(f, crc, 4);
    put_le(f, csize, widesizes ? 8 : 4);
    put_le(f, usize, widesizes ? 8 : 4);
  }

  if (z.tail == zip_tail::none)
    return f;
  if (z.tail == zip_tail::central_stub)
    return with(f, zip_central_stub());
  const uint32_t dirat = static_cast<uint32_t>(f.size());
  const bytes field = wide ? cwdetail::zip64_field(usize, csize) : bytes{};
  put_le(f, CW_ZIP_CENTRAL, 4);
  put_le(f, 20, 2); // version made by
  common(f, false, field.size());
  put_le(f, 0, 2); // comment length
  put_le(f, 0, 2); // disk number start
  put_le(f, 0, 2); // internal file attributes
  put_le(f, 0, 4); // external file attributes
  put_le(f, z.listed_at, 4);
  f.insert(f.end(), z.name.begin(), z.name.end());
  f.insert(f.end(), field.begin(), field.end());
  const uint32_t dirsize = static_cast<uint32_t>(f.size()) - dirat;
  if (z.tail == zip_tail::directory)
    return with(f, zip_end_record(1, dirsize, dirat));
  f = with(f, cwdetail::zip64_end(1, dirsize, dirat, f.size()));
  return with(f, zip_end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF));
}

#endif
