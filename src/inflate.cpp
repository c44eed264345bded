// inflate.cpp - DEFLATE's block decoders (RFC 1951) through the 32 KiB window, resumable after any byte.
#include "inflate.h"

#include "blocksetup.h"
#include "fastcodes.h"
#include "lzerror.h"
#include "window.h"

#include <cassert>
#include <cstring>

namespace {

// The smallest request decoded straight into the caller's buffer: the window takes only the last 32 KiB of
// its bytes, once at the read's end, but the CRC then reads them apart from a copy. Measured side by side,
// reads of 128 KiB lost 2 % so, reads of 256 KiB gained 4 %.
constexpr unsigned DIRECTMIN = 8 * WSIZE;

// Pieces of a copy shorter than this are copied a byte at a time: no call for a few bytes.
constexpr unsigned COPY_SHORT = 16;

// The entry of the next code in the packed table t of a root of rb bits, for the exact decoder: with ahead
// bits (the lookahead bl or bd) fetched first, then whole bytes while the entry needs more bits than are held;
// a link's root bits are dropped and the entry is its sub-table's. Not yet taken.
std::uint32_t codeentry(const std::uint32_t *t, unsigned rb, unsigned ahead, ulg &b, unsigned &k) {
  fillbits(b, k, ahead);
  std::uint32_t ent;
  while (codebits(ent = t[b & mask_bits[rb]]) > k)
    fillbits(b, k, k + 1);
  if (ent & FSUB) {
    dropbits(b, k, rb);
    const std::uint32_t *sub = t + (ent >> 16);
    unsigned w = (ent >> 8) & 0xF;
    while (codebits(ent = sub[b & mask_bits[w]]) > k)
      fillbits(b, k, k + 1);
  }
  return ent;
}

// Takes a length or distance entry's code and extra bits: its value.
unsigned codevalue(std::uint32_t ent, ulg &b, unsigned &k) {
  unsigned c = (ent >> 8) & 0xF;
  unsigned x = (ent & 0xFF) - c;
  dropbits(b, k, c);
  fillbits(b, k, x);
  unsigned v = (ent >> 16) + (b & mask_bits[x]);
  dropbits(b, k, x);
  return v;
}

} // namespace

int inflate_stored(unsigned length) {
  if (directstart) // a stored block goes through the window
    flushdirect();
  if (!(zipstate & ZS_BLKINIT)) {
    ulg b = bb;
    unsigned k = bk;
    dropbits(b, k, k & 7);
    unsigned f[4];
    bool ended = false;
    for (unsigned &c : f) {
      int byte;
      if (k >= 8) {
        byte = static_cast<int>(b & 0xFF);
        dropbits(b, k, 8);
        ended |= pastend(k);
      } else {
        byte = fetchbyte();
        ended |= byte < 0;
      }
      c = static_cast<unsigned>(byte) & 0xFF;
    }
    bb = 0;
    bk = 0;
    bover = 0;
    unsigned len = f[0] | f[1] << 8;
    unsigned nlen = f[2] | f[3] << 8;
    if (ended || (nlen ^ 0xFFFF) != len) {
      lzerror = LZ_E_DATA;
      return -1;
    }
    storedlen = len;
    zipstate |= ZS_BLKINIT;
  }

  // The data go from the input buffer to the window in runs, each cut where
  // the block, the request, the window or the buffered input ends.
  unsigned i = 0;
  while (i < length) {
    if (storedlen == 0) {
      zipstate &= ZS_ENDBLOCK;
      break;
    }
    if (inptr == inend) {
      if (fillinbuf() < 0) { // the input ended inside the block's data
        lzerror = LZ_E_DATA;
        return -1;
      }
      --inptr; // the refill's first byte starts the run
    }
    unsigned e = storedlen;
    if (e > length - i)
      e = length - i;
    if (e > WSIZE - wp)
      e = WSIZE - wp;
    if (e > static_cast<unsigned>(inend - inptr))
      e = static_cast<unsigned>(inend - inptr);
    if (e < COPY_SHORT) {
      for (unsigned j = 0; j < e; j++)
        slide[wp + j] = inptr[j];
    } else {
      std::memcpy(slide + wp, inptr, e);
    }
    inptr += e;
    wp += e;
    storedlen -= e;
    i += e;
    wrapwindow();
  }
  copyout();
  assert(wp < WSIZE && i <= length);
  return static_cast<int>(i);
}

int inflate_huffman(unsigned length) {
  if (!(zipstate & ZS_BLKINIT)) {
    if ((zipstate & ZS_BTYPE) == ZS_FIXED)
      setupfixed();
    else if (setupdynamic())
      return -1;
    zipstate |= ZS_BLKINIT;
  }
  return inflate_codes(length);
}
unsigned matchlen;
unsigned matchsrc;
unsigned storedlen;

int decodesymbol(unsigned &n, unsigned &d) {
  ulg b = bb;
  unsigned k = bk;
  std::uint32_t ent = codeentry(littab, LBITS, static_cast<unsigned>(bl), b, k);
  int r;
  if (ent & (FLIT | FEXC)) {
    if (!(ent & (FLIT | FEND)))
      return -1;
    n = (ent >> 16) & 0xFF; // a literal's value
    dropbits(b, k, ent & 0xFF);
    r = ent & FLIT ? SYMBOL_LITERAL : SYMBOL_END;
  } else {
    n = codevalue(ent, b, k);
    ent = codeentry(disttab, DBITS, static_cast<unsigned>(bd), b, k);
    if (ent & FEXC)
      return -1;
    d = codevalue(ent, b, k);
    r = SYMBOL_MATCH;
  }
  if (pastend(k))
    return -1;
  bb = b;
  bk = k;
  return r;
}

namespace {

// Decodes into the caller's buffer, through the direct stretch or one exact step, adding the bytes to i, for
// a request of length bytes. FAST_DONE to go on; FAST_END at the end of the block; FAST_MATCH for a match
// longer than the request's rest, with the direct bytes delivered, n its length and d its source in the
// window; -1 with lzerror set.
int directstep(unsigned &i, unsigned length, unsigned &n, unsigned &d) {
  if (!directstart) {
    copyout(); // nothing is pending but the short reads' CRC lag
    directstart = reinterpret_cast<uch *>(outbuf);
  }
  uch *const from = reinterpret_cast<uch *>(outbuf);
  uch *const end = from + (length - i);
  uch *q = from;
  unsigned dist = 0;
  int r = FAST_SLOW;
  if (static_cast<std::size_t>(inend - inptr) >= FASTIN && !bover)
    r = fastdirect(q, directstart, end, n, dist);
  if (r == FAST_SLOW) {
    int sym = decodesymbol(n, dist);
    if (sym < 0) {
      lzerror = LZ_E_DATA;
      return -1;
    }
    if (sym == SYMBOL_LITERAL) {
      *q++ = static_cast<uch>(n);
    } else if (sym == SYMBOL_END) {
      r = FAST_END;
    } else if (n > static_cast<std::size_t>(end - q)) {
      r = FAST_MATCH;
    } else {
      copydirect(q, directstart, dist, n);
      q += n;
    }
  }
  i += static_cast<unsigned>(q - from);
  outbuf = reinterpret_cast<char *>(q);
  if (r == FAST_MATCH) {
    flushdirect();
    d = wp - dist;
  }
  return r == FAST_SLOW ? FAST_DONE : r;
}

// Copies the pending match, matchlen bytes from window position matchsrc, adding the bytes to i, for a
// request of length bytes: in pieces that end at the window's end (for source and destination alike) or
// where the request is met, which leaves ZS_INMATCH set.
void copypending(unsigned &i, unsigned length) {
  zipstate &= static_cast<uch>(~ZS_INMATCH);
  do {
    matchsrc &= WSIZE - 1;
    unsigned e = WSIZE - (matchsrc > wp ? matchsrc : wp);
    if (e > matchlen)
      e = matchlen;
    if (i + e > length) {
      zipstate |= ZS_INMATCH;
      e = length - i;
    }
    i += e;
    matchlen -= e;
    if (e > wp - matchsrc || e < COPY_SHORT) {
      // The piece reads bytes it writes itself (a repeated run), or is short.
      for (; e; e--)
        slide[wp++] = slide[matchsrc++];
    } else {
      // Source after destination may overlap; a forward move copies as
      // an ascending byte copy would.
      std::memmove(slide + wp, slide + matchsrc, e);
      wp += e;
      matchsrc += e;
    }
    wrapwindow();
  } while (matchlen && !(zipstate & ZS_INMATCH));
}

} // namespace

int inflate_codes(unsigned length) {
  unsigned i = 0;
  while (i < length) {
    int fast = FAST_SLOW;
    unsigned n = 0; // a match handed over: its length
    unsigned d = 0; // and its source, wp minus the distance (modulo 2^32)
    if (!(zipstate & ZS_INMATCH) && (directstart || length - i >= DIRECTMIN)) {
      // A large request, decoded straight into the caller's buffer until its end.
      fast = directstep(i, length, n, d);
      if (fast < 0)
        return -1;
      if (fast == FAST_DONE)
        continue;
      if (fast == FAST_END) {
        zipstate &= ZS_ENDBLOCK;
        break;
      }
    } else if (!(zipstate & ZS_INMATCH) && length - i >= FASTOUT && static_cast<std::size_t>(inend - inptr) >= FASTIN) {
      // The fast stretch pays for its set-up over several symbols; a request
      // for a few bytes decodes them step by step.
      fast = fastcodes(i, length, n, d);
      if (fast == FAST_DONE) { // the request is met, or the window is full
        wrapwindow();
        continue;
      }
      if (fast == FAST_END) {
        zipstate &= ZS_ENDBLOCK;
        break;
      }
    }
    if (!(zipstate & ZS_INMATCH)) {
      if (fast == FAST_SLOW) {
        unsigned value; // a literal's byte, or a match's length
        unsigned dist;
        int sym = decodesymbol(value, dist);
        if (sym < 0) {
          lzerror = LZ_E_DATA;
          return -1;
        }
        if (sym == SYMBOL_LITERAL) {
          slide[wp++] = static_cast<uch>(value);
          wrapwindow();
          i++;
          continue;
        }
        if (sym == SYMBOL_END) {
          zipstate &= ZS_ENDBLOCK;
          break;
        }
        n = value;
        d = wp - dist;
      }
      matchlen = n;
      matchsrc = d;
    }

    copypending(i, length);
  }
  // Bytes decoded straight into the buffer wait for the read's end: the next block may go on so.
  if (directstart && (i == length || (zipstate & (ZS_BTYPE | ZS_LASTBLK)) == ZS_LASTBLK))
    flushdirect();
  copyout();
  assert(wp < WSIZE && i <= length && (matchlen != 0 || !(zipstate & ZS_INMATCH)));
  return static_cast<int>(i);
}
