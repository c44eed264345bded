// inflate.cpp - DEFLATE's block decoders (RFC 1951) through the window, resumable after any byte.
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
// a link's root bits are dropped and the entry is its sub-table's. Not yet taken. With buffered, only the bytes
// buffered are fetched: the lookahead takes those there are, and an entry that needs more bits than they give
// makes it 0 (the bytes taken are the caller's to give back).
template <bool buffered>
std::uint32_t codeentry(const std::uint32_t *t, unsigned rb, unsigned ahead, ulg &b, unsigned &k) {
  if (buffered)
    fillbuffered(b, k, ahead);
  else
    fillbits(b, k, ahead);
  std::uint32_t ent;
  while (codebits(ent = t[b & mask_bits[rb]]) > k)
    if (!fill<buffered>(b, k, k + 1))
      return 0;
  if (ent & FSUB) {
    dropbits(b, k, rb);
    const std::uint32_t *sub = t + (ent >> 16);
    unsigned w = (ent >> 8) & 0xF;
    while (codebits(ent = sub[b & mask_bits[w]]) > k)
      if (!fill<buffered>(b, k, k + 1))
        return 0;
  }
  return ent;
}

// Takes a length or distance entry's code and extra bits: its value. With buffered, false where the extra bits are
// not buffered.
template <bool buffered> bool codevalue(std::uint32_t ent, ulg &b, unsigned &k, unsigned &v) {
  unsigned c = (ent >> 8) & 0xF;
  unsigned x = (ent & 0xFF) - c;
  dropbits(b, k, c);
  if (!fill<buffered>(b, k, x))
    return false;
  v = (ent >> 16) + (b & mask_bits[x]);
  dropbits(b, k, x);
  return true;
}

// An invalid entry looked up with k bits held in a root of rb bits: a code that stands for nothing, or the input's
// end where its bits are past it. An entry that no code reaches, which only roots have, holds no length: the bits
// looked up are its. -1.
__attribute__((cold)) int badcode(std::uint32_t ent, unsigned k, unsigned rb) {
  unsigned bits = codebits(ent) ? codebits(ent) : k < rb ? k : rb;
  lzreason = pastend(k - bits) ? VEKUNZX_E_TRUNCATED : VEKUNZX_E_CODE;
  return -1;
}

// A failed decoding's bytes before the fault in the window are delivered, so that the read that fails can hand
// them over (those decoded straight into the buffer are there already, up to outbuf): -1.
__attribute__((cold)) int faildeliver() {
  copyout();
  return -1;
}

// A stored block's header after its three bits: the rest of the byte dropped, then LEN and NLEN, from the bit
// buffer's whole bytes first. storedlen is set, or -1 with lzerror.
int storedheader() {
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
    lzreason = ended ? VEKUNZX_E_TRUNCATED : VEKUNZX_E_STORED_LEN;
    return -1;
  }
  storedlen = len;
  return 0;
}

} // namespace

int inflate_stored(unsigned length) {
  if (directstart) // a stored block goes through the window
    flushdirect();
  if (!(zipstate & ZS_BLKINIT)) {
    if (stopforinput((bk & 7) + 32)) { // the rest of the byte, LEN and NLEN
      inputstop = true;
      return 0;
    }
    if (storedheader())
      return -1;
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
    if (inptr == inend && stopforinput(8)) { // which may read what the input has ready
      inputstop = true;
      break;
    }
    if (inptr == inend) {
      if (fillinbuf() < 0) { // the input ended inside the block's data
        lzerror = LZ_E_DATA;
        lzreason = VEKUNZX_E_TRUNCATED;
        copyout(); // what came before the end is delivered
        return -1;
      }
      --inptr; // the refill's first byte starts the run
    }
    unsigned e = storedlen;
    if (e > length - i)
      e = length - i;
    if (e > WBUF - wp)
      e = WBUF - wp;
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
  assert(wp < WBUF && i <= length);
  return static_cast<int>(i);
}

namespace {

// A dynamic block's set-up for a read that must not wait: its header from the bytes buffered and what the input
// has ready. 0, -1, or SETUP_WAIT with nothing taken.
int readyheader() {
  for (;;) {
    const uch *from = inptr;
    int r = inputended() ? setupdynamic() : setupdynamicbuffered();
    if (r != SETUP_WAIT)
      return r;
    inptr = from; // the bytes fetched go back: no refill came between
    if (!readready())
      return SETUP_WAIT;
  }
}

} // namespace

int inflate_huffman(unsigned length) {
  if (!(zipstate & ZS_BLKINIT)) {
    if ((zipstate & ZS_BTYPE) == ZS_FIXED) {
      setupfixed();
    } else {
      int r = extended && readproduced() ? readyheader() : setupdynamic();
      if (r == SETUP_WAIT) {
        inputstop = true;
        return 0;
      }
      if (r)
        return -1;
    }
    zipstate |= ZS_BLKINIT;
  }
  return inflate_codes(length);
}
bool inputstop;
unsigned matchlen;
unsigned matchsrc;
unsigned storedlen;

namespace {

// The symbol step of decodesymbol and of readysymbol: with buffered, SYMBOL_WAIT (nothing taken from the bit
// buffer, the bytes fetched still to give back) where the bytes buffered do not hold the symbol.
template <bool buffered> int symbolstep(unsigned &n, unsigned &d) {
  ulg b = bb;
  unsigned k = bk;
  std::uint32_t ent = codeentry<buffered>(littab, LBITS, static_cast<unsigned>(bl), b, k);
  if (buffered && !ent)
    return SYMBOL_WAIT;
  int r;
  if (ent & (FLIT | FEXC)) {
    if (!(ent & (FLIT | FEND)))
      return badcode(ent, k, LBITS);
    n = (ent >> 16) & 0xFF; // a literal's value
    dropbits(b, k, ent & 0xFF);
    r = ent & FLIT ? SYMBOL_LITERAL : SYMBOL_END;
  } else {
    if (!codevalue<buffered>(ent, b, k, n))
      return SYMBOL_WAIT;
    ent = codeentry<buffered>(disttab, DBITS, static_cast<unsigned>(bd), b, k);
    if (buffered && !ent)
      return SYMBOL_WAIT;
    if (ent & FEXC)
      return badcode(ent, k, DBITS);
    if (!codevalue<buffered>(ent, b, k, d))
      return SYMBOL_WAIT;
    r = SYMBOL_MATCH;
  }
  if (pastend(k)) {
    lzreason = VEKUNZX_E_TRUNCATED;
    return -1;
  }
  bb = b;
  bk = k;
  return r;
}

} // namespace

int decodesymbol(unsigned &n, unsigned &d) { return symbolstep<false>(n, d); }

int readysymbol(unsigned &n, unsigned &d) {
  for (;;) {
    if (inputended()) // no read waits: the bits past the end tell the exact decoder so
      return decodesymbol(n, d);
    const uch *from = inptr;
    int r = symbolstep<true>(n, d);
    if (r != SYMBOL_WAIT)
      return r;
    inptr = from; // the bytes fetched go back: no refill came between
    if (!readready())
      return SYMBOL_WAIT;
  }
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
    int sym = nextsymbol(n, dist);
    if (sym < 0) {
      outbuf = reinterpret_cast<char *>(q); // the bytes before the fault, already in the buffer
      lzerror = LZ_E_DATA;
      return -1;
    }
    if (sym == SYMBOL_LITERAL) {
      *q++ = static_cast<uch>(n);
    } else if (sym == SYMBOL_WAIT) {
      inputstop = true;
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
// request of length bytes: in pieces that end at the window's end or where the request is met, which leaves
// ZS_INMATCH set. The source lies before wp, in one piece, and moves with the window.
void copypending(unsigned &i, unsigned length) {
  zipstate &= static_cast<uch>(~ZS_INMATCH);
  do {
    unsigned e = WBUF - wp;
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
      std::memcpy(slide + wp, slide + matchsrc, e);
      wp += e;
      matchsrc += e;
    }
    if (wrapwindow())
      matchsrc -= WROOM;
  } while (matchlen && !(zipstate & ZS_INMATCH));
}

// A request that ends well before the window does: the fast loop goes on to the window's end, and what it decodes
// past the request waits there for the next reads, over bytes of it, the request then met (i at length). It takes
// only input already buffered and stops before anything else (an invalid code, the input nearly used up, the end
// of the block), so an error or a wait for input still comes at the read that needs those bytes. fastcodes'
// result: FAST_DONE, or FAST_SLOW where a symbol is left to the exact decoder.
int decodeahead(unsigned &i, unsigned length, unsigned &n, unsigned &d, unsigned &over) {
  unsigned got = 0;
  int fast = fastcodes(got, WBUF - wp, n, d, true);
  assert(fast == FAST_DONE || fast == FAST_SLOW);
  if (got >= length - i) {
    over = got - (length - i);
    i = length;
  } else {
    i += got;
  }
  return fast;
}

} // namespace

int inflate_codes(unsigned length) {
  unsigned i = 0;
  unsigned over = 0; // bytes the window holds decoded ahead of the request, after its own
  while (i < length) {
    int fast = FAST_SLOW;
    unsigned n = 0; // a match handed over: its length
    unsigned d = 0; // and its source, wp minus the distance
    if (!(zipstate & ZS_INMATCH) && (directstart || length - i >= DIRECTMIN)) {
      // A large request, decoded straight into the caller's buffer until its end.
      fast = directstep(i, length, n, d);
      if (fast < 0)
        return faildeliver();
      if (inputstop)
        break;
      if (fast == FAST_DONE)
        continue;
      if (fast == FAST_END) {
        zipstate &= ZS_ENDBLOCK;
        break;
      }
    } else if (!(zipstate & ZS_INMATCH) && static_cast<std::size_t>(inend - inptr) >= FASTIN &&
               (length - i >= FASTOUT || length - i + MARGINAHEAD < WBUF - wp)) {
      // The fast stretch pays for its set-up over several symbols; a request for a few bytes decodes them
      // step by step, unless it decodes ahead.
      if (length - i + MARGINAHEAD < WBUF - wp) {
        fast = decodeahead(i, length, n, d, over);
        if (i == length)
          break;
        if (fast == FAST_DONE)
          continue;
      } else {
        fast = fastcodes(i, length, n, d, false);
      }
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
        int sym = nextsymbol(value, dist);
        if (sym < 0) {
          lzerror = LZ_E_DATA;
          return faildeliver();
        }
        if (sym == SYMBOL_WAIT) {
          inputstop = true;
          break;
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
  deliver(wp - outpos - over);
  assert(wp < WBUF && i <= length && (matchlen != 0 || !(zipstate & ZS_INMATCH)));
  return static_cast<int>(i);
}
