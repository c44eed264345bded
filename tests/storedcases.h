// storedcases.h - the one table of stored blocks, each a DEFLATE stream with the bytes it holds: read through the
// loaded library in reads of every size by test_containers.cpp, and inside the stream reader by test_stream.cpp,
// which checks the block's state read by read.
#ifndef VEKUNZ_STOREDCASES_H
#define VEKUNZ_STOREDCASES_H

#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"

// The stream's states (the library's zipstate bits, to which test_stream.cpp ties these; only the white-box view
// sees them): in a final stored block, its LEN and NLEN not yet read (IN_BLOCK) or read (SET_UP); the block ended
// (ENDED).
constexpr int SB_HDRDONE = 0x40, SB_LASTBLK = 0x80, SB_STORED = 1, SB_BLKINIT = 0x20;
constexpr int IN_BLOCK = SB_HDRDONE | SB_LASTBLK | SB_STORED, SET_UP = IN_BLOCK | SB_BLKINIT,
              ENDED = SB_HDRDONE | SB_LASTBLK;

// A read of the white-box view: through the stream reader's read (READ), or through the stored block's decoder
// alone (STORED), its request and result; then the stream's state (zipstate) after it, and where the row pins them
// (else -1) the bytes of the file taken and the bits left in the bit buffer.
enum stored_via { READ, STORED };
struct stored_read {
  stored_via via;
  unsigned request;
  int result;
  int state;
  long consumed = -1;
  int bits = -1;
};

// How the stream ends: decoded whole (WHOLE); a read fails on its data (BAD); a read fails where the input ends
// inside it (CUT: the file holds nothing after it).
enum stored_end { WHOLE, BAD, CUT };

// Where the white-box view starts: at the first block's header (FIRST_HEADER); else that header read, a stored
// block's, with so many bits of the stream after its 3 bits in the bit buffer: none (NO_BITS: the file from the next
// byte on), the rest of its byte (REST_OF_BYTE), and 8 for each whole byte after that.
constexpr int FIRST_HEADER = -1, NO_BITS = 0, REST_OF_BYTE = 5;

struct stored_case {
  std::string name;
  bytes raw;  // the DEFLATE data, from the first block's header
  bytes data; // the bytes it holds; where it goes bad, those before the fault
  stored_end end = WHOLE;
  int buffered = FIRST_HEADER;
  // The reads of the white-box view; where the row gives none, reads of 4096 bytes until one returns less.
  std::vector<stored_read> reads = {};
};

// Printed by name: the streams are long.
inline void PrintTo(const stored_case &c, std::ostream *os) { *os << c.name; }

namespace storedcases_detail {

inline stored_case short_eob_then_stored(unsigned prefix) {
  bytes text(prefix, 'a');
  for (char c : std::string("bcdefghiia"))
    text.push_back(static_cast<unsigned char>(c));
  bytes tail = {'s', 't', 'o', 'r', 'e', 'd'};
  bitwriter w;
  put_short_eob_dynamic(w, false, text);
  put_stored(w, true, 6, static_cast<uint16_t>(~6u), tail);
  return {"after_short_end_of_block_" + std::to_string(prefix), w.finish(), with(text, tail)};
}

// A final stored block's header byte, its 5 bits after BFINAL and BTYPE set to rest, then the given bytes.
inline bytes final_block(unsigned char rest, const bytes &after) {
  return with({static_cast<unsigned char>(1 | rest << 3)}, after);
}

} // namespace storedcases_detail

inline std::vector<stored_case> stored_cases() {
  using namespace storedcases_detail;
  std::vector<stored_case> v;
  // A final empty block ends where the first byte beyond it is wanted: a request of 0 only sets it up.
  v.push_back(
      {"one_empty_final_block", stored_raw({}), {}, WHOLE, NO_BITS, {{STORED, 0, 0, SET_UP}, {STORED, 1, 0, ENDED}}});
  v.push_back({"len_1", stored_raw({'q'}), {'q'}});
  v.push_back({"len_65535", stored_raw(random_bytes(65535, 3)), random_bytes(65535, 3)});
  {
    const bytes d = random_bytes(0x1234);
    // A read of 0 bytes sets the block up; the block ends only when a byte beyond it is wanted.
    v.push_back({"len_0x1234",
                 final_block(0, with({0x34, 0x12, 0xCB, 0xED}, d)),
                 d,
                 WHOLE,
                 NO_BITS,
                 {{READ, 0, 0, SET_UP, 4}, {READ, 0x1234, 0x1234, SET_UP}, {READ, 1, 0, ENDED}}});
  }
  // The decoder in requests smaller than the block; a request of 0 does not end it.
  v.push_back({"in_small_requests",
               final_block(0, {5, 0, 0xFA, 0xFF, '1', '2', '3', '4', '5'}),
               {'1', '2', '3', '4', '5'},
               WHOLE,
               NO_BITS,
               {{STORED, 2, 2, SET_UP}, {STORED, 3, 3, SET_UP}, {STORED, 0, 0, SET_UP}, {STORED, 10, 0, ENDED}}});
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

  // NLEN not the complement of LEN: in the first block, with bits of the header's byte left to drop, which the
  // failure drops, leaving the set-up still due; in a later block; wrong in one bit only.
  v.push_back({"nlen_equal_to_len",
               final_block(3, {5, 0, 5, 0, '1', '2', '3', '4', '5'}),
               {},
               BAD,
               REST_OF_BYTE,
               {{READ, 10, -1, IN_BLOCK, 4, 0}}});
  {
    bytes d1 = text_data(500);
    bitwriter w;
    put_stored(w, false, 500, static_cast<uint16_t>(~500u), d1);
    put_stored(w, true, 5, 5, {'1', '2', '3', '4', '5'});
    v.push_back({"second_block_nlen_bad", w.finish(), d1, BAD});
  }
  {
    bitwriter w;
    put_stored(w, true, 0x1234, 0x1234 ^ 0x8000, random_bytes(0x1234));
    v.push_back({"nlen_one_bit_wrong", w.finish(), {}, BAD});
  }

  // Input that ends within LEN and NLEN fails, even where the missing bytes would pass the complement test (LEN 0
  // and NLEN read as FF FF), and so does input that ends with LEN in the bit buffer.
  for (unsigned n = 0; n < 4; n++) {
    const bytes full = {0, 0, 0xFF, 0xFF};
    v.push_back({"cut_after_" + std::to_string(n) + "_bytes_of_len_and_nlen",
                 final_block(0, bytes(full.begin(), full.begin() + n)),
                 {},
                 CUT,
                 NO_BITS,
                 {{STORED, 10, -1, IN_BLOCK}}});
  }
  v.push_back(
      {"cut_with_len_buffered", final_block(0x1F, {0, 0}), {}, CUT, REST_OF_BYTE + 16, {{STORED, 10, -1, IN_BLOCK}}});
  // Input that ends inside the data: only the bytes there are delivered.
  v.push_back({"cut_in_data",
               final_block(0, {10, 0, 0xF5, 0xFF, 'a', 'b', 'c', 'd'}),
               {'a', 'b', 'c', 'd'},
               CUT,
               NO_BITS,
               {{READ, 1, 1, SET_UP},
                {READ, 1, 1, SET_UP},
                {READ, 1, 1, SET_UP},
                {READ, 1, 1, SET_UP},
                {READ, 1, -1, SET_UP}}});

  {
    bytes d = random_bytes(3000);
    bitwriter w;
    put_stored(w, false, 3000, static_cast<uint16_t>(~3000u), d);
    w.put(1, 1);
    w.put(3, 2); // BTYPE 11
    v.push_back({"then_btype_3", w.finish(), d, BAD});
  }
  for (unsigned p = 0; p < 8; p++)
    v.push_back(short_eob_then_stored(p));
  return v;
}

#endif
