// crc32.cpp - CRC-32 of RFC 1952: table built at compile time, one lookup per byte.
#include "crc32.h"

namespace {

constexpr std::array<ulg, 256> makecrctable() {
  std::array<ulg, 256> t{};
  for (ulg n = 0; n < 256; n++) {
    ulg c = n;
    for (int k = 0; k < 8; k++)
      c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[n] = c;
  }
  return t;
}

} // namespace

constexpr std::array<ulg, 256> crc_32_tab = makecrctable();
static_assert(crc_32_tab[0] == 0x00000000u && crc_32_tab[1] == 0x77073096u && crc_32_tab[255] == 0x2D02EF8Du,
              "CRC-32 table does not match RFC 1952");

ulg curr_crc;

void crcbegin() { curr_crc = 0xFFFFFFFFu; }

void updcrc(const uch *s, unsigned n) {
  ulg c = curr_crc;
  while (n--)
    c = crc_32_tab[(c ^ *s++) & 0xFF] ^ (c >> 8);
  curr_crc = c;
}

void addcrc(uch c) { curr_crc = crc_32_tab[(curr_crc ^ c) & 0xFF] ^ (curr_crc >> 8); }

ulg getcrc() { return curr_crc ^ 0xFFFFFFFFu; }
