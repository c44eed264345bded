// reasons.cpp - the texts of the extended interface's codes, with a failure's particulars where it has them.
#include "reasons.h"

#include "containers.h"
#include "vekunzx.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

// The texts that have no particulars, by code; null for the codes whose text depends on the failure.
constexpr std::array<const char *, VEKUNZX_E_ZIP64 + 1> fixedtexts = [] {
  // The empty braces set every entry to null, so a code that gets no text below stays null, which
  // failuretext checks before it returns an entry.
  std::array<const char *, VEKUNZX_E_ZIP64 + 1> t{};
  t[VEKUNZX_OK] = "";
  t[VEKUNZX_E_UNFINISHED] = "the data was not read to its end: nothing was verified";
  t[VEKUNZX_E_NOSTREAM] = "no stream is open";
  t[VEKUNZX_E_ARGUMENT] = "an argument out of range";
  t[VEKUNZX_E_NOMEM] = "out of memory";
  t[VEKUNZX_E_EMPTY] = "empty file";
  t[VEKUNZX_E_ZIP_EMPTY] = "empty zip archive";
  t[VEKUNZX_E_ZIP_PREFIX] = "data before the first zip record";
  t[VEKUNZX_E_FHCRC] = "gzip header CRC (FHCRC) is not supported";
  t[VEKUNZX_E_ENCRYPTED] = "zip member is encrypted (flag bit 0), which is not supported";
  t[VEKUNZX_E_UTF8] = "zip member uses UTF-8 names (flag bit 11), which is not supported";
  t[VEKUNZX_E_DIRECTORY] = "the first zip entry is a directory, not a file";
  t[VEKUNZX_E_STORED] = "zip member is stored (method 0), only deflated members are read";
  t[VEKUNZX_E_BLOCK] = "invalid compressed data: a block of the reserved type 3";
  t[VEKUNZX_E_STORED_LEN] = "invalid compressed data: a stored block's length does not match its complement";
  t[VEKUNZX_E_LENGTHS] = "invalid compressed data: a block's code lengths give no valid code";
  t[VEKUNZX_E_CODE] = "invalid compressed data: a code that stands for nothing";
  t[VEKUNZX_E_TRUNCATED] = "the compressed data ends early: the file is truncated";
  t[VEKUNZX_E_ZIP64] = "zip64 member: the data decoded, but its length is recorded where it is not read";
  return t;
}();

// A zip archive's method, named where it is a known one.
const char *zipmethodname(unsigned method) {
  // Each name starts with a space because the caller prints it straight after the number: method
  // 12 gives "method 12 (bzip2)".
  static const struct {
    unsigned method;
    const char *name;
  } names[] = {{9, " (Deflate64)"}, {12, " (bzip2)"}, {14, " (LZMA)"},          {93, " (Zstandard)"},
               {95, " (xz)"},       {98, " (PPMd)"},  {99, " (AES encryption)"}};
  for (const auto &n : names)
    if (n.method == method)
      return n.name;
  // An empty string, not null, since the result goes to a %s: an unlisted method shows as its
  // number alone.
  return "";
}

} // namespace

// Codes with particulars are handled in the switch, the rest come from fixedtexts. Only some cases
// write buf, so the caller must use the returned pointer, which is good only as long as buf where
// it points there. snprintf cuts a text that is too long for len.
const char *failuretext(int code, const failurefacts &f, char *buf, unsigned len) {
  // Any other container, also none yet, gets the gzip wording below.
  bool zip = f.container == VEKUNZX_ZIP;
  switch (code) {
  case VEKUNZX_E_OPEN:
  case VEKUNZX_E_READ:
    std::snprintf(buf, len, "cannot %s: %s", code == VEKUNZX_E_OPEN ? "open" : "read", std::strerror(f.err));
    return buf;
  case VEKUNZX_E_FORMAT:
    // This goes by the container selected, not the one found; any other selector gets the text
    // that names both.
    return f.selector == VEKUNZX_ZIP    ? "not a zip file"
           : f.selector == VEKUNZX_GZIP ? "not a gzip file"
                                        : "not a gzip or zip file";
  case VEKUNZX_E_HEADER_CUT:
    return zip ? "the file ends inside the zip local header" : "the file ends inside the gzip header";
  case VEKUNZX_E_FLAGS:
    // The masks leave only the refused bits in the message, so other flags the header has set
    // don't show.
    if (zip)
      std::snprintf(buf, len, "zip member has general purpose flag bits 0x%04X set, which are not supported",
                    f.flags & ZIP_FUNREAD);
    else
      std::snprintf(buf, len, "gzip header has reserved flag bits set (0x%02X)", f.flags & GZ_FRESERVED);
    return buf;
  case VEKUNZX_E_ZIP_LONG:
    std::snprintf(buf, len, "zip member's name and extra field are longer than %u bytes, which is not supported",
                  static_cast<unsigned>(ZIP_NAMES_MAX));
    return buf;
  case VEKUNZX_E_METHOD:
    if (zip)
      std::snprintf(buf, len, "zip member uses compression method %u%s, only deflated members are read", f.method,
                    zipmethodname(f.method));
    else
      std::snprintf(buf, len, "gzip member uses compression method %u, only deflate (8) is read", f.method);
    return buf;
  case VEKUNZX_E_CRC:
    // The casts match %lX whatever type uint32_t is, and the width of 8 keeps leading zeros:
    // 0x1A2B prints as 00001A2B.
    std::snprintf(buf, len, "CRC-32 mismatch: the data's is %08lX, the container records %08lX",
                  static_cast<unsigned long>(f.datacrc), static_cast<unsigned long>(f.recordedcrc));
    return buf;
  case VEKUNZX_E_SIZE:
    // The data's length is printed in full, the recorded one has 32 bits: for 4294967301 bytes a
    // matching record would be 5.
    std::snprintf(buf, len, "length mismatch: the data is %llu bytes, the container records %lu (modulo 2^32)",
                  static_cast<unsigned long long>(f.length), static_cast<unsigned long>(f.recordedlength));
    return buf;
  }
  // The range tests come before the lookup, so a negative code or one past VEKUNZX_E_ZIP64 never
  // indexes the table.
  return code >= 0 && code < static_cast<int>(fixedtexts.size()) && fixedtexts[code] ? fixedtexts[code] : "";
}
