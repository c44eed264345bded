// closecases.h - files and read patterns giving each close result, with the error code recorded.
#ifndef VEKUNZ_CLOSECASES_H
#define VEKUNZ_CLOSECASES_H

#include "fixtures.h"
#include "vekunz.h"

// Tabulates small gzip and zip inputs, each with the amount to read before closing and the outcome
// then expected. A row's builder makes the file from the fixtures, often with one byte flipped or
// the tail cut off. Its read length then decides how much of the data is consumed before the
// close. The expected result and error code together tell apart outcomes that share one of the
// two.
constexpr long READ_ALL = -1; // read in chunks until a short read
// Both sentinels are negative because zero is a real request: gzip_zero_read_only expects
// VEKUNZ_CLOSE_MORE, while gzip_never_read expects VEKUNZ_CLOSE_FAILED.
constexpr long NO_READ = -2;  // close right after the open

struct close_case {
  const char *name;
  // A plain function pointer, so the lambdas in the table must capture nothing; each call builds
  // the bytes afresh.
  bytes (*make)();
  long readlen; // one read of this many bytes, READ_ALL or NO_READ
  int result;   // of the close
  // Zero does not imply success: gzip_never_read and bad_magic fail with no code. In the rows
  // below, 8 goes with a wrong or missing CRC-32, 7 with a wrong or cut size, 6 with
  // VEKUNZ_CLOSE_MORE and 5 with VEKUNZ_CLOSE_UNKNOWN_NEXT.
  int code;     // lzerror after the close
};

// The read lengths in the table depend on this size: 295 leaves 5 bytes unread, 280 leaves 20 and
// 300 leaves none. Change them together.
inline bytes close_data() { return text_data(300); }

// Data whose CRC-32 is the data descriptor's signature, so a descriptor without signature begins with it.
inline bytes crc_is_signature_data() { return with(close_data(), crc_forcing_suffix(close_data(), 0x08074B50)); }

// The descriptor starts with the CRC-32, stored as 50 4B 07 08, just like the optional signature.
// A reader that took it for one would be four bytes off, comparing the compressed size with the
// CRC-32. The central header after it gives the reader a known signature to find in the right
// place.
inline bytes zip_crc_is_signature() {
  bytes d = crc_is_signature_data();
  return with(zip_member(descriptor::without_signature, d), zip_central_stub());
}

// Negative flip positions count from the end. In a gzip trailer -8 to -5 are the CRC-32 and -4 to
// -1 the size; in a signed zip descriptor -12 is the CRC-32's first byte. With 100-byte blocks, a
// read of 150 stops in the second, so even a bad CRC-32 is expected to give VEKUNZ_CLOSE_MORE.
const close_case close_cases[] = {
    {"gzip_read_to_end", [] { return gzip_stored(close_data(), 128); }, READ_ALL, VEKUNZ_CLOSE_OK, 0},
    {"gzip_zlib_level0", [] { return gzip_of(text_data(200000), 0); }, READ_ALL, VEKUNZ_CLOSE_OK, 0},
    {"gzip_crc_first_byte", [] { return flipped(gzip_stored(close_data()), -8, 0x01); }, READ_ALL, VEKUNZ_CLOSE_FAILED,
     8},
    {"gzip_crc_last_byte", [] { return flipped(gzip_stored(close_data()), -5, 0x80); }, READ_ALL, VEKUNZ_CLOSE_FAILED,
     8},
    {"gzip_isize_low_byte", [] { return flipped(gzip_stored(close_data()), -4, 0x01); }, READ_ALL, VEKUNZ_CLOSE_FAILED,
     7},
    {"gzip_isize_high_byte", [] { return flipped(gzip_stored(close_data()), -1, 0x01); }, READ_ALL, VEKUNZ_CLOSE_FAILED,
     7},
    {"gzip_trailing_bytes_ignored", [] { return with(gzip_stored(close_data()), gzip_stored(close_data())); }, READ_ALL,
     VEKUNZ_CLOSE_OK, 0},
    {"gzip_isize_cut",
     [] {
       bytes g = gzip_stored(close_data());
       // Drops half of the four-byte size and leaves the CRC-32 whole, hence code 7 and not 8.
       g.resize(g.size() - 2);
       return g;
     },
     READ_ALL, VEKUNZ_CLOSE_FAILED, 7},
    {"gzip_trailer_cut",
     [] {
       bytes g = gzip_stored(close_data());
       // Drops the whole trailer, CRC-32 included, hence code 8.
       g.resize(g.size() - 8);
       return g;
     },
     READ_ALL, VEKUNZ_CLOSE_FAILED, 8},
    {"gzip_5_unread", [] { return gzip_stored(close_data()); }, 295, VEKUNZ_CLOSE_MORE, 6},
    {"gzip_20_unread", [] { return gzip_stored(close_data()); }, 280, VEKUNZ_CLOSE_MORE, 6},
    {"gzip_5_unread_bad_crc", [] { return flipped(gzip_stored(close_data()), -6, 0x10); }, 295, VEKUNZ_CLOSE_FAILED, 8},
    {"gzip_5_unread_bad_isize", [] { return flipped(gzip_stored(close_data()), -3, 0x10); }, 295, VEKUNZ_CLOSE_FAILED,
     7},
    {"gzip_all_read_end_of_block_unread", [] { return gzip_stored(close_data()); }, 300, VEKUNZ_CLOSE_OK, 0},
    {"gzip_earlier_blocks_unread", [] { return gzip_stored(close_data(), 100); }, 150, VEKUNZ_CLOSE_MORE, 6},
    {"gzip_earlier_blocks_unread_bad_crc", [] { return flipped(gzip_stored(close_data(), 100), -8, 0xFF); }, 150,
     VEKUNZ_CLOSE_MORE, 6},
    {"gzip_never_read", [] { return gzip_stored(close_data()); }, NO_READ, VEKUNZ_CLOSE_FAILED, 0},
    {"gzip_zero_read_only", [] { return gzip_stored(close_data()); }, 0, VEKUNZ_CLOSE_MORE, 6},
    {"bad_magic", [] { return flipped(gzip_stored(close_data()), 1, 0xFF); }, READ_ALL, VEKUNZ_CLOSE_FAILED, 0},
    {"zip_central_directory_follows",
     [] { return with(zip_member(descriptor::none, close_data()), zip_central_stub()); }, READ_ALL, VEKUNZ_CLOSE_OK, 0},
    {"zip_unknown_record_follows",
     [] {
       bytes z = zip_member(descriptor::none, close_data());
       put_le(z, CW_ZIP_END, 4); // end of central directory instead of a central header
       // With the 4-byte signature this makes 22 bytes, the length of an end record without a
       // comment.
       z.insert(z.end(), 18, 0);
       return z;
     },
     READ_ALL, VEKUNZ_CLOSE_UNKNOWN_NEXT, 5},
    {"zip_cut_after_member", [] { return zip_member(descriptor::none, close_data()); }, READ_ALL,
     VEKUNZ_CLOSE_UNKNOWN_NEXT, 5},
    {"zip_cut_in_the_next_signature",
     [] {
       // The first three bytes of a central header's signature; the missing fourth would be 02.
       return with(zip_member(descriptor::none, close_data()), {0x50, 0x4B, 0x01});
     },
     READ_ALL, VEKUNZ_CLOSE_UNKNOWN_NEXT, 5},
    {"zip_descriptor_cut_after_member", [] { return zip_member(descriptor::with_signature, close_data()); }, READ_ALL,
     VEKUNZ_CLOSE_UNKNOWN_NEXT, 5},
    {"zip_second_member_follows",
     [] { return with(zip_member(descriptor::none, close_data()), zip_member(descriptor::none, close_data())); },
     READ_ALL, VEKUNZ_CLOSE_MORE, 6},
    {"zip_header_crc_wrong",
     [] { return with(flipped(zip_member(descriptor::none, close_data()), 14, 1), zip_central_stub()); }, READ_ALL,
     VEKUNZ_CLOSE_FAILED, 8},
    {"zip_header_size_wrong",
     [] { return with(flipped(zip_member(descriptor::none, close_data()), 22, 1), zip_central_stub()); }, READ_ALL,
     VEKUNZ_CLOSE_FAILED, 7},
    {"zip_descriptor_with_signature",
     [] { return with(zip_member(descriptor::with_signature, close_data()), zip_central_stub()); }, READ_ALL,
     VEKUNZ_CLOSE_OK, 0},
    {"zip_descriptor_without_signature",
     [] { return with(zip_member(descriptor::without_signature, close_data()), zip_central_stub()); }, READ_ALL,
     VEKUNZ_CLOSE_OK, 0},
    {"zip_descriptor_without_signature_crc_is_signature", zip_crc_is_signature, READ_ALL, VEKUNZ_CLOSE_OK, 0},
    {"zip_descriptor_crc_is_signature_5_unread", zip_crc_is_signature, 299, VEKUNZ_CLOSE_MORE, 6},
    {"zip_descriptor_with_signature_bad_crc",
     [] { return with(flipped(zip_member(descriptor::with_signature, close_data()), -12, 1), zip_central_stub()); },
     READ_ALL, VEKUNZ_CLOSE_FAILED, 8},
    {"zip_descriptor_without_signature_bad_size",
     [] { return with(flipped(zip_member(descriptor::without_signature, close_data()), -4, 1), zip_central_stub()); },
     READ_ALL, VEKUNZ_CLOSE_FAILED, 7},
    {"zip_descriptor_then_second_member",
     [] {
       // The 16 descriptor bytes must be passed before the second member's signature can be
       // recognised.
       return with(zip_member(descriptor::with_signature, close_data()), zip_member(descriptor::none, close_data()));
     },
     READ_ALL, VEKUNZ_CLOSE_MORE, 6},
    {"zip_5_unread_then_unknown_record", [] { return zip_member(descriptor::none, close_data()); }, 295,
     VEKUNZ_CLOSE_UNKNOWN_NEXT, 5},
};

#endif
