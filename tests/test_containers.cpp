// test_containers.cpp - container headers, stored blocks, chunk sizes and cut files through the loaded library.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.h"
#include "host.h"

namespace {

bytes payload() { return text_data(1000); }

// A gzip member of payload() in stored blocks with the given FLG and the optional fields it announces.
bytes gzip_with_fields(unsigned char flg) {
  const bytes d = payload();
  gzip_fields h;
  h.flg = flg;
  h.mtime = 0x78563412;
  h.xfl = 2;
  h.extra = {0, 0x1F, 0x8B, 0, 'x', 0}; // zeros and magic bytes, skipped by length
  h.name = "file.txt";
  h.comment = "\x1F\x8B c";
  return gzip_file(h, stored_raw(d, 300), crc_of(d), static_cast<uint32_t>(d.size()));
}

// A zip member of payload() in stored blocks with the given flags, a name of namelen and an extra field of extralen
// bytes; a descriptor with its signature when the flags announce one.
bytes zip_with(uint16_t flags, size_t namelen = 5, size_t extralen = 0) {
  const bytes d = payload();
  zip_fields z;
  z.name.assign(namelen, 'n');
  z.extra.assign(extralen, 0xEE);
  z.flags = flags;
  z.desc = flags & CW_ZIP_FDESCRIPTOR ? descriptor::with_signature : descriptor::none;
  z.tail = zip_tail::central_stub;
  return zip_file(z, stored_raw(d, 300), crc_of(d), static_cast<uint32_t>(d.size()));
}

struct header_case {
  std::string name;
  bytes file;
  int ztype;
  bool accepted;
};

// Printed by name: the bytes of the record include padding that was never set.
void PrintTo(const header_case &c, std::ostream *os) { *os << c.name; }

std::vector<header_case> header_cases() {
  std::vector<header_case> v = {
      {"gzip_detected", gzip_with_fields(0), 0, true},
      {"gzip_selected", gzip_with_fields(0), 2, true},
      {"gzip_selected_0x102", gzip_with_fields(0), 0x102, true},
      {"gzip_detected_selector_7", gzip_with_fields(0), 7, true},
      {"gzip_selected_as_zip", gzip_with_fields(0), 1, false},
      {"gzip_selected_as_0x101", gzip_with_fields(0), 0x101, false},
      {"zip_detected", zip_with(0), 0, true},
      {"zip_selected", zip_with(0), 1, true},
      {"zip_selected_as_gzip", zip_with(0), 2, false},
      {"end_of_central_directory", zip_end_record(0, 0, 0), 0, false},
      {"empty_detect", {}, 0, false},
      {"empty_zip", {}, 1, false},
      {"empty_gzip", {}, 2, false},
      {"zip_flags_E006", zip_with(0xE006), 0, true},
      {"zip_flags_0808", zip_with(0x0808), 0, false},
      {"zip_name_extra_0", zip_with(0, 0, 0), 0, true},
      {"zip_name_65505", zip_with(0, 65505, 0), 0, true},
      {"zip_extra_65505", zip_with(0, 0, 65505), 0, true},
      {"zip_name_extra_65505", zip_with(0, 30000, 35505), 0, true},
      {"zip_name_65506", zip_with(0, 65506, 0), 0, false},
      {"zip_extra_65506", zip_with(0, 0, 65506), 0, false},
      {"zip_name_extra_65506", zip_with(0, 30001, 35505), 0, false},
      {"zip_name_extra_max", zip_with(0, 65535, 65535), 0, false},
  };
  for (unsigned bit = 0; bit < 8; bit++) { // FLG: FTEXT and the fields accepted, FHCRC and reserved refused
    unsigned char flg = static_cast<unsigned char>(1u << bit);
    v.push_back({"gzip_flg_" + std::to_string(flg), gzip_with_fields(flg), 0, (flg & 0xE2) == 0});
  }
  v.push_back({"gzip_flg_29", gzip_with_fields(0x1D), 0, true});
  for (unsigned bit = 0; bit < 16; bit++) { // zip: encryption and bits 4 to 12 refused
    uint16_t flags = static_cast<uint16_t>(1u << bit);
    v.push_back({"zip_flag_" + std::to_string(flags), zip_with(flags), 0, (flags & 0x1FF1) == 0});
  }
  return v;
}

class headers : public ::testing::TestWithParam<header_case> {};

TEST_P(headers, accepted_or_refused) {
  const header_case &c = GetParam();
  vekunz_api a = vekunz_load();
  tempfile t(c.file);
  readout r = read_all(a, t.path(), {4096}, c.ztype);
  EXPECT_EQ(r.open, VEKUNZ_OPEN_OK);
  if (c.accepted) {
    EXPECT_EQ(r.data, payload());
    EXPECT_EQ(r.close, VEKUNZ_CLOSE_OK);
  } else {
    EXPECT_EQ(r.lastread, -1);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(r.close, VEKUNZ_CLOSE_FAILED);
  }
}

INSTANTIATE_TEST_SUITE_P(cases, headers, ::testing::ValuesIn(header_cases()),
                         [](const auto &test) { return test.param.name; });

TEST(methods, a_stored_zip_member_fails_every_read) {
  vekunz_api a = vekunz_load();
  const bytes d = payload();
  tempfile t(with(zip_local(d, crc_of(d), 1000, 0, 0), zip_central_stub()));
  ASSERT_EQ(a.open(t.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
  char buf[100];
  EXPECT_EQ(a.read(buf, 100), -1);
  EXPECT_EQ(a.read(buf, 100), -1);
  EXPECT_EQ(a.close(), VEKUNZ_CLOSE_MORE) << "the final block was never reached";
}

// DEFLATE data of stored blocks, with the bytes it holds; ok false when the data goes bad after `data`.
struct stored_case {
  std::string name;
  bytes raw;
  bytes data;
  bool ok = true;
};

stored_case short_eob_then_stored(unsigned prefix) {
  bytes text(prefix, 'a');
  for (char c : std::string("bcdefghiia"))
    text.push_back(static_cast<unsigned char>(c));
  bytes tail = {'s', 't', 'o', 'r', 'e', 'd'};
  bitwriter w;
  put_short_eob_dynamic(w, false, text);
  put_stored(w, true, 6, static_cast<uint16_t>(~6u), tail);
  return {"after_short_end_of_block_" + std::to_string(prefix), w.finish(), with(text, tail)};
}

std::vector<stored_case> stored_cases() {
  std::vector<stored_case> v;
  v.push_back({"one_empty_final_block", stored_raw({}), {}});
  v.push_back({"len_1", stored_raw({'q'}), {'q'}});
  v.push_back({"len_65535", stored_raw(random_bytes(65535, 3)), random_bytes(65535, 3)});
  {
    bytes d1 = random_bytes(100, 4), d2 = random_bytes(65535, 5), d3 = random_bytes(7, 6);
    bitwriter w;
    put_stored(w, false, 0, 0xFFFF, {}); // empty blocks between others are passed over
    put_stored(w, false, 100, static_cast<uint16_t>(~100u), d1);
    put_stored(w, false, 0, 0xFFFF, {});
    put_stored(w, false, 0, 0xFFFF, {});
    put_stored(w, false, 65535, 0, d2);
    put_stored(w, true, 7, static_cast<uint16_t>(~7u), d3);
    v.push_back({"several_with_empty_ones", w.finish(), with(with(d1, d2), d3)});
  }
  {
    bytes d = text_data(200000);
    v.push_back({"zlib_level_0", deflate_raw(d, 0), d});
  }
  {
    bytes d1 = text_data(500);
    bitwriter w;
    put_stored(w, false, 500, static_cast<uint16_t>(~500u), d1);
    put_stored(w, true, 5, 5, {'1', '2', '3', '4', '5'}); // NLEN is LEN, not its complement
    v.push_back({"second_block_nlen_bad", w.finish(), d1, false});
  }
  {
    bitwriter w;
    put_stored(w, true, 0x1234, 0x1234 ^ 0x8000, random_bytes(0x1234)); // one bit of NLEN wrong
    v.push_back({"nlen_one_bit_wrong", w.finish(), {}, false});
  }
  {
    bytes d = random_bytes(3000);
    bitwriter w;
    put_stored(w, false, 3000, static_cast<uint16_t>(~3000u), d);
    w.put(1, 1);
    w.put(3, 2); // BTYPE 11
    v.push_back({"then_btype_3", w.finish(), d, false});
  }
  for (unsigned p = 0; p < 8; p++)
    v.push_back(short_eob_then_stored(p));
  return v;
}

class stored : public ::testing::TestWithParam<stored_case> {};

const std::vector<std::vector<uint32_t>> chunkings = {{1}, {5}, {4096}, {1u << 20}, {0, 1, 5, 4096, 1u << 20}, {7, 0}};

TEST_P(stored, reads_of_any_size_give_the_same_bytes) {
  const stored_case &c = GetParam();
  vekunz_api a = vekunz_load();
  for (bool zip : {false, true}) {
    uint32_t crc = crc_of(c.data), size = static_cast<uint32_t>(c.data.size());
    tempfile t(zip ? zip_wrap(c.raw, crc, size) : gzip_wrap(c.raw, crc, size));
    for (const auto &chunks : chunkings) {
      readout r = read_all(a, t.path(), chunks);
      SCOPED_TRACE(std::string(zip ? "zip" : "gzip") + " chunks from " + std::to_string(chunks[0]));
      if (c.ok) {
        EXPECT_TRUE(r.data == c.data) << r.data.size() << " bytes of " << c.data.size();
      } else { // what a failed read had decoded is not delivered
        EXPECT_LE(r.data.size(), c.data.size());
        EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), c.data.begin()));
      }
      EXPECT_EQ(r.lastread == -1, !c.ok);
      EXPECT_EQ(r.close, c.ok ? VEKUNZ_CLOSE_OK : VEKUNZ_CLOSE_FAILED);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(cases, stored, ::testing::ValuesIn(stored_cases()),
                         [](const auto &test) { return test.param.name; });

TEST(stored_large, tens_of_mib_read_back_exactly) {
  vekunz_api a = vekunz_load();
  const bytes d = random_bytes(24u << 20, 11);
  tempfile t(gzip_wrap(deflate_raw(d, 0), crc_of(d), static_cast<uint32_t>(d.size())));
  EXPECT_EQ(a.origsize(t.path()), d.size());
  for (const std::vector<uint32_t> &chunks : {std::vector<uint32_t>{1u << 20}, {4093}, {0, 1, 5, 4096, 1u << 20}}) {
    readout r = read_all(a, t.path(), chunks);
    EXPECT_TRUE(r.data == d) << "chunks from " << chunks[0];
    EXPECT_EQ(r.close, VEKUNZ_CLOSE_OK);
  }
}

// A file cut anywhere: the bytes delivered are a prefix of the data that the file still holds, a cut
// inside the data fails a read, and no cut closes with 0.
class cut_files : public ::testing::TestWithParam<bool> {};

TEST_P(cut_files, deliver_no_byte_the_file_lacks) {
  vekunz_api a = vekunz_load();
  const bytes d = text_data(40);
  const bytes raw = stored_raw(d, 16);
  const bytes full =
      GetParam() ? with(zip_local(raw, crc_of(d), 40, 0), zip_central_stub()) : gzip_wrap(raw, crc_of(d), 40);
  const size_t start = GetParam() ? 35 : 10; // where the DEFLATE data begins
  // Up to the end of the gzip trailer, or of the signature after the zip member.
  const size_t end = GetParam() ? start + raw.size() + 4 : full.size();
  for (size_t cut = 0; cut < end; cut++) {
    tempfile t(bytes(full.begin(), full.begin() + static_cast<long>(cut)));
    for (uint32_t chunk : {1u, 3u, 4096u}) {
      readout r = read_all(a, t.path(), {chunk});
      SCOPED_TRACE("cut " + std::to_string(cut) + " chunk " + std::to_string(chunk));
      size_t datain = 0; // data bytes that the cut file holds
      for (size_t b = 0, at = start + 5; b < 3; b++, at += 21)
        if (cut > at)
          datain += std::min<size_t>(cut - at, b < 2 ? 16 : 8);
      EXPECT_LE(r.data.size(), datain);
      EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), d.begin()));
      if (cut < start + raw.size()) {
        EXPECT_EQ(r.lastread, -1);
      }
      EXPECT_NE(r.close, VEKUNZ_CLOSE_OK);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(containers, cut_files, ::testing::Bool(),
                         [](const auto &test) { return test.param ? "zip" : "gzip"; });

TEST(cut_files, a_read_after_a_failed_read_fails_again) {
  vekunz_api a = vekunz_load();
  const bytes d = text_data(100);
  bytes g = gzip_stored(d);
  g.resize(10 + 5 + 50); // header, LEN and NLEN, half the data
  tempfile t(g);
  ASSERT_EQ(a.open(t.path(), VEKUNZ_DETECT), VEKUNZ_OPEN_OK);
  char buf[200];
  EXPECT_EQ(a.read(buf, 40), 40);
  EXPECT_EQ(a.read(buf, 40), -1);
  EXPECT_EQ(a.read(buf, 40), -1);
  EXPECT_EQ(a.read(buf, 0), -1);
  EXPECT_EQ(a.close(), VEKUNZ_CLOSE_FAILED);
}

} // namespace
