// headercases.h - the one table of container headers, each with what the library makes of it and what vekunzcat says
// of it: read through the loaded library by test_containers.cpp, inside the stream reader by test_stream.cpp, and by
// vekunzcat's refusal tests, test_vekunzcat_refused.cpp. vekunzcat prints the extended library's reasons, which
// test_extended.cpp checks against the same texts: the six functions, the extended interface and vekunzcat meet the
// same files, so that they cannot drift apart unseen.
#ifndef VEKUNZ_HEADERCASES_H
#define VEKUNZ_HEADERCASES_H

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "vekunz.h"

// The data of every member of the table that holds data.
constexpr int HC_SIZE = 1000;
inline bytes hc_data() { return text_data(HC_SIZE); }

// The codes that the library records (LZ_E_* of src/lzerror.h, to which test_stream.cpp ties them); only the
// white-box view sees them.
constexpr int HC_NONE = 0, HC_MAGIC = 2, HC_METHOD = 3, HC_HDREOF = 4;

// The library's view: the first read, with room for more than the data (HC_SIZE the data, 0 an empty member, -1 it
// fails); the code recorded then; how many bytes of the file the read took, where the row pins it (else -1); the
// close's result after that read, VEKUNZ_CLOSE_FAILED exactly where the header was refused.
struct hc_library {
  int read;
  int code;
  long consumed;
  int close;
};

constexpr hc_library HC_READ = {HC_SIZE, HC_NONE, -1, VEKUNZ_CLOSE_OK};
constexpr hc_library hc_refused(int code, long consumed = -1) { return {-1, code, consumed, VEKUNZ_CLOSE_FAILED}; }
// A header read, the member's method refused by the read: the final block is never reached.
constexpr hc_library HC_METHOD_REFUSED = {-1, HC_METHOD, -1, VEKUNZ_CLOSE_MORE};

// vekunzcat's view: the message it refuses the file with, as it prints it after the file's name; or an empty
// message: it writes the data, exit 0. No option of vekunzcat selects a container as selectors other than
// VEKUNZ_DETECT, VEKUNZ_ZIP and VEKUNZ_GZIP do (--zip, --gzip): those rows have no meaning for it.
struct hc_vekunzcat {
  bool applies;
  std::string refusal;
};

const hc_vekunzcat HC_WRITES = {true, ""};
const hc_vekunzcat HC_NO_OPTION = {false, ""};
inline hc_vekunzcat says(const std::string &refusal) { return {true, refusal}; }

struct header_case {
  std::string name;
  bytes file;
  int ztype;
  hc_library lib;
  hc_vekunzcat cat;
};

// Printed by name: the bytes of the record include padding that was never set.
inline void PrintTo(const header_case &c, std::ostream *os) { *os << c.name; }

// ---- The files.

inline bytes hc_prefix(const bytes &b, size_t n) { return bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// A gzip member of hc_data() in stored blocks with the given FLG and the optional fields it announces.
inline bytes hc_gzip(unsigned char flg = 0, unsigned char method = 8) {
  const bytes d = hc_data();
  gzip_fields h;
  h.flg = flg;
  h.method = method;
  h.mtime = 0x78563412;
  h.xfl = 2;
  h.extra = {0, 0x1F, 0x8B, 0, 'x', 0}; // zeros and magic bytes, skipped by length
  h.name = "file.txt";
  h.comment = "\x1F\x8B c";
  return gzip_file(h, stored_raw(d, 300), crc_of(d), static_cast<uint32_t>(d.size()));
}

// The ten bytes that open a gzip member, with the given FLG, then rest as it is.
inline bytes gzip_start(unsigned char flg, std::initializer_list<unsigned char> rest = {}) {
  gzip_fields h;
  h.flg = flg;
  bytes g = gzip_fixed_head(h);
  g.insert(g.end(), rest);
  return g;
}

// A zip member of hc_data() in stored blocks with the given flags, a name of namelen and an extra field of extralen
// bytes, then a central directory header's signature; a descriptor with its signature when the flags announce one.
inline bytes hc_zip(uint16_t flags = 0, size_t namelen = 5, size_t extralen = 0) {
  const bytes d = hc_data();
  zip_fields z;
  z.name.assign(namelen, 'n');
  z.extra.assign(extralen, 0xEE);
  z.flags = flags;
  z.desc = flags & CW_ZIP_FDESCRIPTOR ? descriptor::with_signature : descriptor::none;
  z.tail = zip_tail::central_stub;
  return zip_file(z, stored_raw(d, 300), crc_of(d), static_cast<uint32_t>(d.size()));
}

// A zip archive as a writer makes it: one member of d, compressed with the given method (d as it is unless 8), with
// its central directory and end record.
inline bytes hc_archive(uint16_t flags, uint16_t method, const std::string &name = "data1",
                        const bytes &d = hc_data()) {
  zip_fields z;
  z.flags = flags;
  z.method = method;
  z.name = name;
  return zip_of(d, z);
}

// ---- The table.

inline std::vector<header_case> header_cases() {
  const std::string script = "#!/bin/sh\nexec unpack \"$0\"\n";
  const bytes eocd_cut = {0x50, 0x4B, 0x05, 0x06, 0, 0}; // an end of central directory record's first bytes
  const hc_vekunzcat gzip_cut = says("the file ends inside the gzip header");
  const hc_vekunzcat zip_cut = says("the file ends inside the zip local header");
  const hc_vekunzcat not_either = says("not a gzip or zip file");
  const hc_vekunzcat utf8 = says("zip member uses UTF-8 names (flag bit 11), which is not supported");
  const hc_vekunzcat too_long = says("zip member's name and extra field are longer than 65505 bytes, which is not "
                                     "supported");
  const hc_vekunzcat directory = says("the first zip entry is a directory, not a file");
  const hc_vekunzcat prefix = says("data before the first zip record");
  auto zip_bits = [](const char *bits) {
    return says("zip member has general purpose flag bits " + std::string(bits) + " set, which are not supported");
  };
  const hc_library empty_member = {0, HC_NONE, -1, VEKUNZ_CLOSE_OK};
  return {
      // The selector: only its low 8 bits count, and a value other than zip's or gzip's detects.
      {"gzip_detected", hc_gzip(), VEKUNZ_DETECT, HC_READ, HC_WRITES},
      {"gzip_selected", hc_gzip(), VEKUNZ_GZIP, HC_READ, HC_WRITES},
      {"gzip_selected_0x102", hc_gzip(), 0x100 | VEKUNZ_GZIP, HC_READ, HC_NO_OPTION},
      {"gzip_detected_selector_7", hc_gzip(), 7, HC_READ, HC_NO_OPTION},
      {"gzip_selected_as_zip", hc_gzip(), VEKUNZ_ZIP, hc_refused(HC_MAGIC), says("not a zip file")},
      {"gzip_selected_as_0x101", hc_gzip(), 0x100 | VEKUNZ_ZIP, hc_refused(HC_MAGIC), HC_NO_OPTION},
      {"zip_detected", hc_zip(), VEKUNZ_DETECT, HC_READ, HC_WRITES},
      {"zip_selected", hc_zip(), VEKUNZ_ZIP, HC_READ, HC_WRITES},
      {"zip_selected_as_gzip", hc_zip(), VEKUNZ_GZIP, hc_refused(HC_MAGIC), says("not a gzip file")},
      // No container.
      {"empty_detect", {}, VEKUNZ_DETECT, hc_refused(HC_MAGIC, 0), says("empty file")},
      {"empty_zip", {}, VEKUNZ_ZIP, hc_refused(HC_MAGIC, 0), says("empty file")},
      {"empty_gzip", {}, VEKUNZ_GZIP, hc_refused(HC_MAGIC, 0), says("empty file")},
      {"no_magic", {'h', 'e', 'l', 'l', 'o'}, VEKUNZ_DETECT, hc_refused(HC_MAGIC, 2), not_either},
      {"pk_then_gzip_magic", {0x50, 0x4B, 0x1F, 0x8B}, VEKUNZ_DETECT, hc_refused(HC_MAGIC, 4), not_either},
      {"end_of_central_directory", zip_end_record(0, 0, 0), VEKUNZ_DETECT, hc_refused(HC_MAGIC, 4),
       says("empty zip archive")},
      {"end_of_central_directory_cut", eocd_cut, VEKUNZ_DETECT, hc_refused(HC_MAGIC, 4), not_either},
      {"end_of_central_directory_cut_zip", eocd_cut, VEKUNZ_ZIP, hc_refused(HC_MAGIC, 4), says("not a zip file")},
      {"zip_script_prefix", with(bytes(script.begin(), script.end()), hc_archive(0, 8)), VEKUNZ_DETECT,
       hc_refused(HC_MAGIC, 2), prefix},
      {"zip_script_prefix_forced", with(bytes(100, '#'), hc_archive(0, 8)), VEKUNZ_ZIP, hc_refused(HC_MAGIC, 2),
       prefix},
      // gzip headers.
      {"gzip_flg_29", hc_gzip(0x1D), VEKUNZ_DETECT, HC_READ, HC_WRITES}, // FTEXT and all three fields
      // FLG, one bit at a time: FTEXT and the fields are read, FHCRC and the reserved bits refused after the four
      // bytes up to FLG.
      {"gzip_flg_1", hc_gzip(0x01), VEKUNZ_DETECT, HC_READ, HC_WRITES},
      {"gzip_flg_2", hc_gzip(0x02), VEKUNZ_DETECT, hc_refused(HC_METHOD, 4),
       says("gzip header CRC (FHCRC) is not supported")},
      {"gzip_flg_4", hc_gzip(0x04), VEKUNZ_DETECT, HC_READ, HC_WRITES},
      {"gzip_flg_8", hc_gzip(0x08), VEKUNZ_DETECT, HC_READ, HC_WRITES},
      {"gzip_flg_16", hc_gzip(0x10), VEKUNZ_DETECT, HC_READ, HC_WRITES},
      {"gzip_flg_32", hc_gzip(0x20), VEKUNZ_DETECT, hc_refused(HC_METHOD, 4),
       says("gzip header has reserved flag bits set (0x20)")},
      {"gzip_flg_64", hc_gzip(0x40), VEKUNZ_DETECT, hc_refused(HC_METHOD, 4),
       says("gzip header has reserved flag bits set (0x40)")},
      {"gzip_flg_128", hc_gzip(0x80), VEKUNZ_DETECT, hc_refused(HC_METHOD, 4),
       says("gzip header has reserved flag bits set (0x80)")},
      {"gzip_ends_after_magic", {0x1F, 0x8B}, VEKUNZ_DETECT, hc_refused(HC_METHOD), gzip_cut},
      {"gzip_ends_in_mtime", {0x1F, 0x8B, 8, 0, 0, 0}, VEKUNZ_DETECT, hc_refused(HC_HDREOF), gzip_cut},
      {"gzip_extra_cut", gzip_start(0x04, {10, 0, 1, 2, 3}), VEKUNZ_DETECT, hc_refused(HC_HDREOF), gzip_cut},
      {"gzip_extra_then_name_cut", hc_prefix(hc_gzip(0x0C), 10 + 2 + 6 + 3), VEKUNZ_DETECT, hc_refused(HC_HDREOF),
       gzip_cut},
      {"gzip_name_unterminated", gzip_start(0x08, {'a', 'b'}), VEKUNZ_DETECT, hc_refused(HC_HDREOF), gzip_cut},
      {"gzip_comment_unterminated", gzip_start(0x18, {'a', 0, 'b'}), VEKUNZ_DETECT, hc_refused(HC_HDREOF), gzip_cut},
      {"gzip_method_7", hc_gzip(0, 7), VEKUNZ_DETECT, HC_METHOD_REFUSED,
       says("gzip member uses compression method 7, only deflate (8) is read")},
      // zip headers. The flags one bit at a time: encryption and bits 4 to 12 refused after the eight bytes up to
      // the flags.
      {"zip_flag_1", hc_zip(0x0001), VEKUNZ_DETECT, hc_refused(HC_METHOD, 8),
       says("zip member is encrypted (flag bit 0), which is not supported")},
      {"zip_flag_2", hc_zip(0x0002), VEKUNZ_DETECT, HC_READ, HC_WRITES},
      {"zip_flag_4", hc_zip(0x0004), VEKUNZ_DETECT, HC_READ, HC_WRITES},
      {"zip_flag_8", hc_zip(0x0008), VEKUNZ_DETECT, HC_READ, HC_WRITES},
      {"zip_flag_16", hc_zip(0x0010), VEKUNZ_DETECT, hc_refused(HC_METHOD, 8), zip_bits("0x0010")},
      {"zip_flag_32", hc_zip(0x0020), VEKUNZ_DETECT, hc_refused(HC_METHOD, 8), zip_bits("0x0020")},
      {"zip_flag_64", hc_zip(0x0040), VEKUNZ_DETECT, hc_refused(HC_METHOD, 8), zip_bits("0x0040")},
      {"zip_flag_128", hc_zip(0x0080), VEKUNZ_DETECT, hc_refused(HC_METHOD, 8), zip_bits("0x0080")},
      {"zip_flag_256", hc_zip(0x0100), VEKUNZ_DETECT, hc_refused(HC_METHOD, 8), zip_bits("0x0100")},
      {"zip_flag_512", hc_zip(0x0200), VEKUNZ_DETECT, hc_refused(HC_METHOD, 8), zip_bits("0x0200")},
      {"zip_flag_1024", hc_zip(0x0400), VEKUNZ_DETECT, hc_refused(HC_METHOD, 8), zip_bits("0x0400")},
      {"zip_flag_2048", hc_zip(0x0800), VEKUNZ_DETECT, hc_refused(HC_METHOD, 8), utf8},
      {"zip_flag_4096", hc_zip(0x1000), VEKUNZ_DETECT, hc_refused(HC_METHOD, 8), zip_bits("0x1000")},
      {"zip_flag_8192", hc_zip(0x2000), VEKUNZ_DETECT, HC_READ, HC_WRITES},
      {"zip_flag_16384", hc_zip(0x4000), VEKUNZ_DETECT, HC_READ, HC_WRITES},
      {"zip_flag_32768", hc_zip(0x8000), VEKUNZ_DETECT, HC_READ, HC_WRITES},
      {"zip_ends_after_signature", hc_prefix(hc_zip(), 4), VEKUNZ_DETECT, hc_refused(HC_HDREOF), zip_cut},
      {"zip_ends_in_local_header", hc_prefix(hc_zip(), 20), VEKUNZ_DETECT, hc_refused(HC_HDREOF), zip_cut},
      {"zip_name_cut", hc_prefix(hc_zip(), 33), VEKUNZ_DETECT, hc_refused(HC_HDREOF), zip_cut},
      {"zip_flags_E006", hc_zip(0xE006), VEKUNZ_DETECT, HC_READ, HC_WRITES},
      {"zip_flags_0808", hc_zip(0x0808), VEKUNZ_DETECT, hc_refused(HC_METHOD, 8), utf8},
      {"zip_flags_0810", hc_zip(0x0810), VEKUNZ_DETECT, hc_refused(HC_METHOD, 8), zip_bits("0x0810")},
      {"zip_utf8_name", hc_archive(0x0800, 8, "\xc3\xa4.txt"), VEKUNZ_DETECT, hc_refused(HC_METHOD, 8), utf8},
      {"zip_utf8_before_stored", hc_archive(0x0800, 0), VEKUNZ_DETECT, hc_refused(HC_METHOD, 8), utf8},
      {"zip_name_extra_0", hc_zip(0, 0, 0), VEKUNZ_DETECT, HC_READ, HC_WRITES},
      {"zip_name_65505", hc_zip(0, 65505, 0), VEKUNZ_DETECT, HC_READ, HC_WRITES},
      {"zip_extra_65505", hc_zip(0, 0, 65505), VEKUNZ_DETECT, HC_READ, HC_WRITES},
      {"zip_name_extra_65505", hc_zip(0, 30000, 35505), VEKUNZ_DETECT, HC_READ, HC_WRITES},
      {"zip_name_65506", hc_zip(0, 65506, 0), VEKUNZ_DETECT, hc_refused(HC_HDREOF, 30), too_long},
      {"zip_extra_65506", hc_zip(0, 0, 65506), VEKUNZ_DETECT, hc_refused(HC_HDREOF, 30), too_long},
      {"zip_name_extra_65506", hc_zip(0, 30001, 35505), VEKUNZ_DETECT, hc_refused(HC_HDREOF, 30), too_long},
      {"zip_name_1_extra_65505", hc_zip(0, 1, 65505), VEKUNZ_DETECT, hc_refused(HC_HDREOF, 30), too_long},
      {"zip_name_extra_max", hc_zip(0, 65535, 65535), VEKUNZ_DETECT, hc_refused(HC_HDREOF, 30), too_long},
      // zip members whose header the library reads but whose method or contents it does not.
      {"zip_stored", hc_archive(0, 0), VEKUNZ_DETECT, HC_METHOD_REFUSED,
       says("zip member is stored (method 0), only deflated members are read")},
      {"zip_bzip2", hc_archive(0, 12), VEKUNZ_DETECT, HC_METHOD_REFUSED,
       says("zip member uses compression method 12 (bzip2), only deflated members are read")},
      {"zip_method_77", hc_archive(0, 77), VEKUNZ_DETECT, HC_METHOD_REFUSED,
       says("zip member uses compression method 77, only deflated members are read")},
      {"zip_directory_first", with(hc_archive(0, 0, "dir/", {}), hc_archive(0, 8)), VEKUNZ_DETECT, HC_METHOD_REFUSED,
       directory},
      // As a zip writer's writestr("dir/", b"") writes it in a deflating archive: empty deflate data.
      {"zip_deflated_directory_first", with(hc_archive(0, 8, "dir/", {}), hc_archive(0, 8)), VEKUNZ_DETECT,
       empty_member, directory},
      {"zip_deflated_directory_alone", hc_archive(0, 8, "dir/", {}), VEKUNZ_DETECT, empty_member, directory},
  };
}

#endif
