// handcases.h - the table of hand-made DEFLATE streams: window edges, cut matches, dynamic headers good and bad.
#ifndef VEKUNZ_HANDCASES_H
#define VEKUNZ_HANDCASES_H

#include <string>
#include <vector>

#include "handmade.h"
#include "vekunz.h"

struct handcase {
  std::string name;
  bytes raw;                                    // the DEFLATE data
  bytes out;                                    // what it decodes to; for a bad stream, what comes before the fault
  bool bad;                                     // holds invalid data: a read fails with -1 (LZ_E_DATA)
  int close;                                    // the close after reading to the end or to the failure
  std::vector<std::pair<size_t, size_t>> marks; // see blockwriter
  size_t end_bits;
  size_t final_at;

  // The bytes that the first nbytes bytes of raw hold whole codes for.
  size_t whole_before(size_t nbytes) const {
    size_t n = 0;
    for (const auto &m : marks)
      if (m.first <= 8 * nbytes)
        n = m.second;
    return n;
  }
};

namespace handcases_detail {

inline handcase good(const std::string &name, blockwriter &w) {
  return {name, w.finish(), w.out, false, VEKUNZ_CLOSE_OK, w.marks, w.end_bits, w.final_at};
}
inline handcase bad(const std::string &name, blockwriter &w, int close = VEKUNZ_CLOSE_FAILED) {
  for (int i = 0; i < 4; i++) // something after the fault, so it is not the end of input that fails
    w.field(0, 8);
  return {name, w.finish(), w.out, true, close, w.marks, w.end_bits, w.final_at};
}

// The output after which this library's window moves its last 32 KiB to its start, and every time after: the
// room after its history, 60 KiB.
constexpr size_t window_moves = 61440;

// Random history of prefix bytes, then a match, three literals and the same match again.
inline void window_match(blockwriter &w, size_t prefix, unsigned len, unsigned dist) {
  put_fixed(w, true);
  w.literals(random_bytes(prefix, 7));
  w.match(len, dist);
  w.literals({'e', 'n', 'd'});
  w.match(len, dist);
  w.end();
}

// A small complete literal/length code: 'a' in 2 bits; 'b'..'e', end of block,
// length 3 (257) in 3 bits.
inline std::vector<unsigned> small_lit(size_t n = 286) {
  std::vector<unsigned> l(n);
  l['a'] = 2;
  for (unsigned c = 'b'; c <= 'e'; c++)
    l[c] = 3;
  l[256] = l[257] = 3;
  return l;
}
inline std::vector<unsigned> two_dist(size_t n = 30) { // distances 3 and 4 in one bit each
  std::vector<unsigned> d(n);
  d[2] = d[3] = 1;
  return d;
}
inline void small_data(blockwriter &w) {
  w.literals({'a', 'b', 'c', 'd', 'e'});
  w.match(3, 3);
  w.match(3, 4);
  w.literal('a');
  w.end();
}
// A dynamic block over small_lit() / two_dist() whose header is given as code length symbols of the cl_runs()
// code: these set the lengths 0..257, and tail the rest (258..315).
inline void runs_header(blockwriter &w, const std::vector<clsym> &tail) {
  w.header(true, 2);
  std::vector<clsym> s = {{18, 97 - 11}, {2, 0}, {3, 0}, {16, 0}, {18, 127}, {18, 16 - 11}, {3, 0}, {3, 0}};
  s.insert(s.end(), tail.begin(), tail.end());
  put_dynamic_header(w, 29, 29, hclen_for(cl_runs()), cl_runs(), s);
}
inline void runs_block(blockwriter &w, const std::vector<clsym> &tail) {
  runs_header(w, tail);
  w.use(make_code(small_lit()), make_code(two_dist()));
  small_data(w);
}

// Counts beyond the alphabets (HLIT or HDIST for 287 or 288 lengths, 31 or 32), with lengths that would otherwise
// make complete codes and data that would decode with them.
inline void counts_beyond(blockwriter &w, unsigned f, bool hlit) {
  std::vector<unsigned> lit = small_lit(hlit ? 257 + f : 286), dist = two_dist(hlit ? 30 : 1 + f);
  if (hlit) {
    lit[257] = 0;
    lit[256 + f] = 3; // symbol 286 or 287 in place of 257
  }
  put_dynamic(w, true, lit, dist);
  w.literals({'a', 'b'});
  w.end();
}

// A bad code length code, in a block that would end well, were its header taken.
inline void code_length_code(blockwriter &w, const std::array<unsigned, 19> &cl) {
  w.header(true, 2);
  put_dynamic_header(w, 1, 3, hclen_for(cl), cl, plain_lengths(small_lit(258), two_dist(4)));
  w.use(make_code(small_lit(258)), make_code(two_dist(4)));
  w.end();
}

// A fixed block's code that no stream may use: a literal/length symbol, or a distance symbol after a length.
inline void fixed_symbol(blockwriter &w, unsigned s) {
  put_fixed(w, true);
  w.literals({'o', 'k'});
  w.sym(fixed_litlen(), s);
}
inline void fixed_distance(blockwriter &w, unsigned s) {
  put_fixed(w, true);
  w.literals({'o', 'k', '!'});
  w.sym(fixed_litlen(), 257);
  w.sym(fixed_dist(), s);
}
// The same after a stretch of valid codes: the fast decoder leaves the bad code to the exact one.
inline void fixed_symbol_after_a_stretch(blockwriter &w, unsigned s) {
  put_fixed(w, true);
  w.literals(random_bytes(3000, 12));
  w.match(100, 2000);
  w.sym(fixed_litlen(), s);
}

// What a case's reads and close give: the data decodes (GOOD); a read fails on it, and so does the close (BAD);
// a read fails before the final block, and the close reports the unread rest (BAD_BEFORE_FINAL).
enum verdict { GOOD, BAD, BAD_BEFORE_FINAL };

// A row of the table: the case's name, its verdict, and its stream written.
struct handrow {
  const char *name;
  verdict is;
  void (*write)(blockwriter &w);
};

// The table of hand-made streams.
inline const handrow hand_rows[] = {
    // Matches at the history's edges: 32768 bytes in, the history is just full, and a decoder with a window of
    // 32 KiB wraps it there.
    {"distance_32768_history_just_full", GOOD, [](blockwriter &w) { window_match(w, 32768, 258, 32768); }},
    {"distance_32767_len258_history_just_full", GOOD, [](blockwriter &w) { window_match(w, 32768, 258, 32767); }},
    {"distance_32768_later", GOOD, [](blockwriter &w) { window_match(w, 32768 + 5000, 258, 32768); }},
    {"near_source_past_32k", GOOD, [](blockwriter &w) { window_match(w, 32768 + 100, 258, 200); }},
    {"destination_across_32k", GOOD, [](blockwriter &w) { window_match(w, 32700, 258, 1000); }},
    {"distance_32768_across_32k", GOOD, [](blockwriter &w) { window_match(w, 32700, 258, 32768); }},
    {"distance_32767_across_32k", GOOD, [](blockwriter &w) { window_match(w, 32700, 258, 32767); }},
    // And where this library's window moves its history to its start: after every window_moves bytes.
    {"destination_across_the_move", GOOD, [](blockwriter &w) { window_match(w, window_moves - 100, 258, 1000); }},
    {"distance_1_across_the_move", GOOD, [](blockwriter &w) { window_match(w, window_moves - 1, 258, 1); }},
    {"distance_32768_across_the_move", GOOD, [](blockwriter &w) { window_match(w, window_moves - 100, 258, 32768); }},
    {"distance_32768_just_after_the_move", GOOD, [](blockwriter &w) { window_match(w, window_moves, 258, 32768); }},
    {"distance_32768_across_the_second_move", GOOD,
     [](blockwriter &w) { window_match(w, 2 * window_moves - 100, 258, 32768); }},
    {"overlap_from_above_32511", GOOD, [](blockwriter &w) { window_match(w, 40000, 258, 32511); }},
    {"overlap_from_above_32767", GOOD, [](blockwriter &w) { window_match(w, 40000, 258, 32767); }},
    {"short_match_then_far_match", GOOD,
     [](blockwriter &w) {
       // A short match copies 32 bytes and puts back those after its end, which are still history: the next match
       // reaches back to them.
       put_fixed(w, true);
       w.literals(random_bytes(40000, 5));
       w.match(3, 100);
       w.match(10, 32768);
       w.end();
     }},
    {"history_from_stored_block", GOOD,
     [](blockwriter &w) {
       // History from a stored block, matched from a fixed block.
       w.stored(false, random_bytes(33000, 3));
       put_fixed(w, true);
       w.match(258, 32768);
       w.match(258, 32767);
       w.match(258, 1);
       w.end();
     }},
    {"length_258_distance_1", GOOD,
     [](blockwriter &w) {
       put_fixed(w, true);
       w.literal('x');
       w.match(258, 1);
       w.match(258, 1);
       w.literal('y');
       w.match(258, 2);
       w.end();
     }},
    {"matches_cut_and_resumed", GOOD,
     [](blockwriter &w) {
       // Reads of 4 then 10 cut the first match after 0 bytes, then resume it.
       put_fixed(w, true);
       w.literals({'a', 'b', 'c', 'd'});
       w.match(10, 4);
       w.literals({'x', 'y', 'z'});
       w.match(258, 1);
       w.match(3, 7);
       w.match(4, 1);
       w.match(100, 50);
       w.end();
     }},
    {"two_fixed_blocks", GOOD,
     [](blockwriter &w) {
       put_fixed(w, false);
       w.literals({'o', 'n', 'e'});
       w.match(5, 3);
       w.end();
       put_fixed(w, true);
       w.literals({'t', 'w', 'o'});
       w.match(10, 11);
       w.end();
     }},
    {"fixed_dynamic_stored", GOOD,
     [](blockwriter &w) {
       // Fixed, dynamic and stored blocks share one history.
       put_fixed(w, false);
       w.literals({'f', 'i', 'x'});
       w.end();
       put_dynamic(w, false, small_lit(258), two_dist(4));
       small_data(w);
       w.stored(false, {'s', 't', 'o'});
       put_fixed(w, true);
       w.match(20, 14);
       w.end();
     }},

    // Dynamic headers: the largest counts the header may declare, and beyond.
    {"hlit29_hdist29", GOOD,
     [](blockwriter &w) {
       std::vector<unsigned> lit(286, 8), dist(30, 5);
       for (unsigned s = 226; s < 286; s++)
         lit[s] = 9; // 226 codes of 8 bits and 60 of 9 fill the code space
       dist[0] = dist[1] = 4;
       put_dynamic(w, true, lit, dist);
       w.literals({'a', 'b', 0xFF, 0xE2});
       for (int i = 0; i < 100; i++)
         w.match(258, 1 + i % 4);
       w.match(258, 24577 + 300); // distance symbol 29
       w.match(227, 2);           // length symbol 284
       w.end();
     }},
    {"hlit30", BAD, [](blockwriter &w) { counts_beyond(w, 30, true); }},
    {"hdist30", BAD, [](blockwriter &w) { counts_beyond(w, 30, false); }},
    {"hlit31", BAD, [](blockwriter &w) { counts_beyond(w, 31, true); }},
    {"hdist31", BAD, [](blockwriter &w) { counts_beyond(w, 31, false); }},
    {"hclen0_leaves_no_end_code", BAD,
     [](blockwriter &w) {
       // HCLEN 0: only 16, 17, 18 and 0 get lengths, so every length is 0 and the end-of-block code has none. The
       // code length code is complete; the literal/length code is empty.
       w.header(true, 2);
       std::array<unsigned, 19> cl{};
       cl[16] = cl[17] = cl[18] = cl[0] = 2;
       put_dynamic_header(w, 0, 0, 0, cl, {{18, 127}, {18, 120 - 11}});
     }},
    {"code_length_code_all_zero", BAD,
     [](blockwriter &w) {
       w.header(true, 2);
       put_dynamic_header(w, 0, 0, 15, {}, {});
     }},
    {"code_length_code_single_one_bit", BAD,
     [](blockwriter &w) {
       // One code length code of one bit (length 9): both bit patterns give 9, so the header decodes through the
       // invalid entry, and the 257 literal/length codes of 9 bits come out incomplete.
       w.header(true, 2);
       std::array<unsigned, 19> cl{};
       cl[9] = 1;
       put_dynamic_header(w, 0, 0, hclen_for(cl), cl, {});
       for (unsigned i = 0; i < 258; i++)
         w.field(i & 1, 1);
     }},
    {"code_length_code_single_one_bit_for_length_1", BAD,
     [](blockwriter &w) {
       // One code length code of one bit, for length 1: the bits 0, 0, 1 give three lengths of 1, over-subscribed.
       // Were the 1 bit no code, the lengths 1, 1 and zeros after them would make a complete code.
       w.header(true, 2);
       std::array<unsigned, 19> cl{};
       cl[1] = 1;
       put_dynamic_header(w, 0, 0, hclen_for(cl), cl, {});
       w.field(0, 1);
       w.field(0, 1);
       w.field(1, 1);
     }},
    {"code_length_code_oversubscribed", BAD,
     [](blockwriter &w) {
       std::array<unsigned, 19> cl = cl_plain();
       cl[16] = 4; // 17 codes of 4 bits
       code_length_code(w, cl);
     }},
    {"code_length_code_incomplete", BAD,
     [](blockwriter &w) {
       std::array<unsigned, 19> cl = cl_plain();
       cl[15] = 0;
       code_length_code(w, cl);
     }},
    {"litlen_oversubscribed", BAD,
     [](blockwriter &w) {
       auto lit = small_lit();
       lit['f'] = 3;
       put_dynamic(w, true, lit, two_dist());
     }},
    {"litlen_incomplete", BAD,
     [](blockwriter &w) {
       auto lit = small_lit();
       lit['e'] = 0;
       put_dynamic(w, true, lit, two_dist());
     }},
    {"litlen_all_zero", BAD, [](blockwriter &w) { put_dynamic(w, true, std::vector<unsigned>(286), two_dist()); }},
    {"distance_incomplete", BAD,
     [](blockwriter &w) {
       put_dynamic(w, true, small_lit(), {2, 2, 2});
     }},
    {"distance_oversubscribed", BAD,
     [](blockwriter &w) {
       put_dynamic(w, true, small_lit(), {1, 1, 1});
     }},
    {"distance_incomplete_long", BAD,
     [](blockwriter &w) {
       put_dynamic(w, true, small_lit(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
     }},
    {"one_distance_code", GOOD,
     [](blockwriter &w) {
       // A single distance code of one bit (distance 4, code 0); its partner (code 1) is invalid.
       put_dynamic(w, true, small_lit(), {0, 0, 0, 1});
       w.literals({'a', 'b', 'c', 'd'});
       w.match(3, 4);
       w.match(3, 4);
       w.end();
     }},
    {"one_distance_code_missing_partner", BAD,
     [](blockwriter &w) {
       put_dynamic(w, true, small_lit(), {0, 0, 0, 1});
       w.literals({'a', 'b', 'c', 'd'});
       w.sym(make_code(small_lit()), 257);
       w.field(1, 1); // the missing 1-bit distance code
     }},
    {"no_distance_codes_literals", GOOD,
     [](blockwriter &w) {
       // HDIST 0 with its one length 0: a block of literals only.
       put_dynamic(w, true, small_lit(), {0});
       w.literals({'e', 'd', 'c', 'b', 'a', 'a'});
       w.end();
     }},
    {"no_distance_codes_length", BAD,
     [](blockwriter &w) {
       put_dynamic(w, true, small_lit(), {0});
       w.literals({'e', 'd'});
       w.sym(make_code(small_lit()), 257);
     }},

    // Repeat runs over small_lit() and two_dist(), 286 + 30 lengths.
    {"run_crosses_into_distances_ends_at_end", GOOD,
     [](blockwriter &w) {
       runs_block(w, {{18, 30 - 11}, {1, 0}, {1, 0}, {18, 26 - 11}});
     }},
    {"run_17_crosses_then_16_repeats_zero", GOOD,
     [](blockwriter &w) {
       runs_block(w, {{18, 25 - 11}, {17, 5 - 3}, {1, 0}, {1, 0}, {17, 10 - 3}, {16, 3}, {16, 3}, {16, 1}});
     }},
    {"run_18_one_past_end", BAD,
     [](blockwriter &w) {
       runs_header(w, {{18, 30 - 11}, {1, 0}, {1, 0}, {18, 27 - 11}});
     }},
    {"run_17_one_past_end", BAD,
     [](blockwriter &w) {
       runs_header(w, {{18, 30 - 11}, {1, 0}, {1, 0}, {17, 10 - 3}, {17, 10 - 3}, {17, 7 - 3}});
     }},
    {"run_16_one_past_end", BAD,
     [](blockwriter &w) {
       runs_header(w, {{18, 30 - 11}, {1, 0}, {1, 0}, {18, 21 - 11}, {16, 3}});
     }},
    {"leading_16_repeats_zero", GOOD,
     [](blockwriter &w) {
       // A leading 16 repeats the length 0.
       w.header(true, 2);
       std::vector<clsym> s = {{16, 3}, {18, 91 - 11}, {2, 0},        {3, 0}, {16, 0}, {18, 127},    {18, 16 - 11},
                               {3, 0},  {3, 0},        {18, 30 - 11}, {1, 0}, {1, 0},  {18, 26 - 11}};
       put_dynamic_header(w, 29, 29, hclen_for(cl_runs()), cl_runs(), s);
       w.use(make_code(small_lit()), make_code(two_dist()));
       small_data(w);
     }},

    {"codes_longer_than_the_fast_lookups", GOOD,
     [](blockwriter &w) {
       // Codes longer than the fast decoder's lookups (11 bits for literals and lengths, 8 for distances):
       // literals, lengths, the end of the block and distances with extra bits, often enough that whole stretches
       // of them are decoded fast. Lengths 1, 2, ..., 15, 15 in the order 'a'..'g', length 3, 'h', 'i', length 4,
       // 'j', length 5, end of block, 'k', length 10; the distances 1..256 (symbols 0..15) likewise.
       const unsigned order[16] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 257, 'h', 'i', 258, 'j', 259, 256, 'k', 264};
       std::vector<unsigned> lit(286), dist(30);
       for (unsigned i = 0; i < 16; i++) {
         lit[order[i]] = i < 15 ? i + 1 : 15;
         dist[i] = i < 15 ? i + 1 : 15;
       }
       put_dynamic(w, true, lit, dist);
       uint32_t x = 12345;
       for (unsigned i = 0; i < 4000; i++) {
         x = x * 1103515245u + 12345u;
         unsigned pick = (x >> 16) % 16;
         if (order[pick] < 256) {
           w.literal(static_cast<unsigned char>(order[pick]));
         } else if (order[pick] != 256) {
           const unsigned lens[4] = {3, 4, 5, 10};
           w.match(lens[(x >> 8) % 4], 1 + (x >> 20) % 256);
         }
       }
       w.end();
     }},
    {"window_reach_after_a_stretch", GOOD,
     [](blockwriter &w) {
       // Matches that reach back nearly the whole window, to the bytes just after the write position, right after
       // a stretch of short matches left at a block's end: those bytes are history the stretch may have used as
       // scratch.
       w.stored(false, random_bytes(40000, 9));
       bytes words = {'t', 'h', 'e', ' ', 'a', 'n', 'd', ' ', 'o', 'f', ' '};
       for (unsigned back : {0u, 1u, 5u, 16u, 30u, 31u, 32u, 33u, 300u}) {
         put_fixed(w, false);
         for (unsigned i = 0; i < 100; i++) {
           w.literals({words[i % words.size()], words[(i * 7) % words.size()]});
           w.match(3 + i % 20, 2 + i % 9);
         }
         w.match(5, 40); // a short copy from 16 or more bytes back, which writes scratch after itself
         w.match(40, 32768 - back);
         w.match(5, 40);
         w.end();
         put_fixed(w, back == 300);
         w.match(40, 32768 - back);
         w.match(258, 32768 - back);
         w.end();
       }
     }},
    {"self_overlapping_matches_at_the_window_s_end", GOOD,
     [](blockwriter &w) {
       // Matches that overlap themselves, each reading the byte it wrote just before, ending within 32 bytes of the
       // window's end, where no scratch may be written and each match is copied exactly.
       put_fixed(w, true);
       w.literals(random_bytes(32768 - 20, 13));
       w.match(10, 9);
       w.match(3, 2);
       w.match(4, 3);
       w.match(5, 4); // across the window's end
       w.literals(random_bytes(40, 14));
       w.end();
     }},
    {"match_from_the_window_s_last_byte", GOOD,
     [](blockwriter &w) {
       // The first byte of a match from the window's last byte (a read of one byte decodes it and leaves the rest
       // pending).
       w.stored(false, random_bytes(32768, 10));
       w.stored(false, random_bytes(100, 11));
       put_fixed(w, true);
       w.match(10, 101);
       w.match(258, 32768);
       w.literal('z');
       w.match(5, 1);
       w.end();
     }},

    // Codes the fixed code has but no stream may use.
    {"fixed_symbol_286", BAD, [](blockwriter &w) { fixed_symbol(w, 286); }},
    {"fixed_symbol_287", BAD, [](blockwriter &w) { fixed_symbol(w, 287); }},
    {"fixed_distance_30", BAD, [](blockwriter &w) { fixed_distance(w, 30); }},
    {"fixed_distance_31", BAD, [](blockwriter &w) { fixed_distance(w, 31); }},
    {"fixed_symbol_286_after_a_stretch", BAD, [](blockwriter &w) { fixed_symbol_after_a_stretch(w, 286); }},
    {"fixed_symbol_287_after_a_stretch", BAD, [](blockwriter &w) { fixed_symbol_after_a_stretch(w, 287); }},
    {"fixed_distance_31_after_a_stretch", BAD,
     [](blockwriter &w) {
       put_fixed(w, true);
       w.literals(random_bytes(3000, 13));
       w.match(100, 2000);
       w.sym(fixed_litlen(), 260);
       w.sym(fixed_dist(), 31);
     }},
    {"block_type_3", BAD, [](blockwriter &w) { w.header(true, 3); }},
    {"block_type_3_after_a_block", BAD,
     [](blockwriter &w) {
       put_fixed(w, false);
       w.literals({'h', 'i'});
       w.end();
       w.header(true, 3);
     }},
    {"bad_code_before_final_block", BAD_BEFORE_FINAL,
     [](blockwriter &w) {
       put_fixed(w, false);
       w.literals({'h', 'i'});
       w.sym(fixed_litlen(), 286);
     }},
};

} // namespace handcases_detail

inline std::vector<handcase> hand_cases() {
  using namespace handcases_detail;
  std::vector<handcase> v;
  for (const handrow &r : hand_rows) {
    blockwriter w;
    r.write(w);
    v.push_back(r.is == GOOD ? good(r.name, w) : bad(r.name, w, r.is == BAD ? VEKUNZ_CLOSE_FAILED : VEKUNZ_CLOSE_MORE));
  }
  return v;
}

// Streams whose last code ends in their last byte or two, so that the
// decoder's look-ahead reaches into what follows the data: literals of 2 (or
// 9) bits shift where a 1-bit (or 7-bit) end-of-block code falls.
inline std::vector<handcase> lookahead_cases() {
  std::vector<handcase> v;
  for (unsigned shift = 0; shift < 8; shift++) {
    // Lengths 1, 2, ..., 15, 15: end of block in 1 bit, 'a' in 2, ...
    std::vector<unsigned> lit(257);
    lit[256] = 1;
    for (unsigned c = 0; c < 15; c++)
      lit['a' + c] = c + 2;
    lit['a' + 13] = lit['a' + 14] = 15;
    blockwriter w;
    put_dynamic(w, true, lit, {0});
    w.literal('n');
    for (unsigned i = 0; i < shift; i++)
      w.literal('a');
    w.end();
    v.push_back(handcases_detail::good("dynamic_shift" + std::to_string(shift), w));
  }
  for (unsigned shift = 0; shift < 8; shift++) {
    blockwriter w;
    put_fixed(w, true);
    w.literal('k');
    for (unsigned i = 0; i < shift; i++)
      w.literal(0xF0); // 9 bits
    w.end();
    v.push_back(handcases_detail::good("fixed_shift" + std::to_string(shift), w));
  }
  return v;
}

#endif
