// state.h - the state of the one open stream, shared by the stream reader, the inflate engine and its fast
// decoder, with the byte input that they read through.
//
// This layer sits below all three: it calls nothing of them. The stream reader (stream.h) drives the inflate
// engine (inflate.h), which hands stretches of Huffman blocks to the fast decoder (fastcodes.h); all read and
// write the variables here. The stream reader and the inflate engine take bytes of the input file through
// fetchbyte; the fast decoder reads the input buffer inbuf directly, between inptr and inend.
#ifndef VEKUNZ_STATE_H
#define VEKUNZ_STATE_H

#include "types.h"
#include "vekunz.h"

#include <cassert>
#include <cstdio>

// None of these names leaves the library: declared hidden, they are reached directly, not through the GOT.
#pragma GCC visibility push(hidden)

constexpr unsigned WSIZE = 0x8000; // the history: the largest distance DEFLATE can name
// The window: WSIZE bytes of history, then room for the output. The bytes go in one after the other, so that a
// match's source is always in one piece in the WSIZE bytes before the write position; when the room is used
// up, the last WSIZE bytes move to the start.
constexpr unsigned WROOM = 0xF000;
constexpr unsigned WBUF = WSIZE + WROOM;
// The input buffer, each refill what one read of the input file gives. The fuzz
// and sanitize builds make it small, so that refills fall inside every input.
#ifdef VEKUNZ_INBUFSIZ
constexpr unsigned INBUFSIZ = VEKUNZ_INBUFSIZ;
#else
constexpr unsigned INBUFSIZ = 0x8000;
#endif
static_assert(INBUFSIZ >= 1, "the input buffer holds a byte at least");

// zipstate bits. Between blocks ZS_BTYPE is 0; in a block it is the block's BTYPE + 1, one of the three below.
constexpr uch ZS_BTYPE = 0x03;
constexpr uch ZS_STORED = 1;  // BTYPE 00: a stored block
constexpr uch ZS_FIXED = 2;   // BTYPE 01: the fixed Huffman codes
constexpr uch ZS_DYNAMIC = 3; // BTYPE 10: Huffman codes sent in the block; BTYPE 11 is reserved
constexpr uch ZS_INMATCH = 0x10;
constexpr uch ZS_BLKINIT = 0x20;
constexpr uch ZS_HDRDONE = 0x40;
constexpr uch ZS_LASTBLK = 0x80;
constexpr uch ZS_ENDBLOCK = ZS_HDRDONE | ZS_LASTBLK; // what the end of a block keeps

// ziptype values: the selector's low 8 bits; any other value (VEKUNZ_DETECT by convention) detects the container.
constexpr signed char ZT_ZIP = 1;
constexpr signed char ZT_GZIP = 2;
static_assert(ZT_ZIP == VEKUNZ_ZIP && ZT_GZIP == VEKUNZ_GZIP, "the stream stores the selector as the host gives it");
static_assert(VEKUNZ_DETECT != ZT_ZIP && VEKUNZ_DETECT != ZT_GZIP, "detection is neither container");

// Who writes each variable below, and when; every other use reads it.
// - zipstate: the open and the stream's end clear it; the stream reader sets ZS_HDRDONE after the header and
//   ZS_LASTBLK and the block type at a block's header; the block decoders set ZS_BLKINIT at a block's set-up
//   and ZS_INMATCH for a match a request cuts, and end the block (ZS_ENDBLOCK); readpending and readsymbol
//   (inflate.h) clear and set ZS_INMATCH.
// - zip_inp_port, inbuf, inend, inerror: the byte input alone (attachinput, fillinbuf). inptr: the byte
//   input, each byte taken (fetchbyte), the stored block's copy (inflate_stored, readstored), and the fast
//   decoder, which reads inbuf itself and stores its position when it leaves (putback).
// - ziptype, zipflags, zmethod, crc32val, srcsize: the stream reader, at the open, the header and the trailer.
// - slide: unzalloc and unzfree. Its bytes: the block decoders, the fast decoder, the short reads
//   (delivershort) and the copy of a direct read's last bytes (flushdirect).
// - wp: the open (WSIZE); as they write, the block decoders, the short reads (delivershort) and the fast
//   decoder (when it leaves); the output step when the window moves (wrapwindow) and after a direct read
//   (flushdirect).
// - outpos, outsiz: the open; the output step (copyout, wrapwindow, flushdirect); the short reads.
//   outbuf: the read driver (the read's buffer, readblocks), the output step, the short reads, and directstep
//   past the bytes decoded straight into the buffer.
// - bb, bk: the open (empty); every reader of bits at the end of a stretch that succeeds: the block's header
//   (readblockheader), the dynamic header (setupdynamic), the exact decoder (decodesymbol), the fast decoder
//   (putback) and a one-byte read's literal (fastsymbol); a return to whole bytes empties them (a stored
//   block's set-up, getlg). bover: fillbits, for each byte past the end of the input; cleared with bb.
// - bl, bd: the block's set-up (setcodes, setupfixed). beforefill: unzbeforefill, for a tool.
extern uch zipstate;
extern std::FILE *zip_inp_port; // borrowed from the library interface
extern uch inbuf[INBUFSIZ];     // bytes read ahead from zip_inp_port
extern const uch *inptr;        // next unread byte of inbuf
extern const uch *inend;        // end of the bytes in inbuf
extern signed char ziptype;
extern ush zipflags;
extern ush zmethod;
extern ulg crc32val;    // as the container records it
extern ulg srcsize;     // as the container records it
extern uch *slide;      // the window, WBUF bytes
extern unsigned wp;     // window write position, WSIZE to WBUF
extern unsigned outpos; // window bytes below this have been delivered
extern char *outbuf;    // cursor into the caller's buffer
extern ulg outsiz;      // bytes delivered since the open, modulo 2^32
extern ulg bb;          // bit buffer
extern unsigned bk;     // bits in bb
extern unsigned bover;  // how many of the top bits of bb stand for bytes past the end of the input
extern int bl;          // the exact decoder's lookahead in the literal/length code of the current block
extern int bd;          // and in its distance code, 0 where it has none
extern bool inerror;    // reading the input file failed: nothing after that point is known
extern int inerrno;     // and errno of that failure
extern char *readstart; // the buffer of the read in progress, from which outbuf moves on (null before one)
// The stream follows the extended interface's rules: a read that has bytes to hand over stops rather than
// wait for input, and a failed read of the input fails only the read whose bytes need what it did not give.
extern bool extended;

// Makes inp_port (or nothing, when null) the input, with nothing read ahead from it. The file is read
// through its descriptor; nothing may have been read into its standard I/O buffer.
void attachinput(std::FILE *inp_port);

// A host's input, for the extended interface: read places up to n bytes at buf and returns their count, 0 at
// the end, -1 with errno on a failure; ready (null: always) says whether a read would return at once.
using inputreader = long (*)(void *ctx, uch *buf, unsigned n);
void attachreader(inputreader read, bool (*ready)(), void *ctx);
// Called with waitctx before a read of the host's input that would wait, its ready saying that nothing has come;
// null for none. The extended interface's (VekUnzXOnWait).
extern void (*waithook)(void *ctx);
extern void *waitctx;
// Whether an input is attached, by either attach.
bool inputattached();
// Whether a refill would return at once: the input has ended, or its reader says so.
bool inputready();
// Whether the input has ended: its end, or a read error, has been met.
bool inputended();
// For a read that must not wait: reads what the input has ready into inbuf after the bytes buffered (moved to its
// start), in one read, which returns at once. False, with nothing read, when the input has nothing ready or inbuf
// no room; else true, also when that read met the input's end.
bool readready();
// Makes at least n bytes (n <= INBUFSIZ) buffered from inptr on, reading the input and waiting for it as long
// as it has not ended, the bytes buffered moved to the start of inbuf: the count buffered, below n only at the
// input's end (or a read error, which sets inerror).
unsigned ensureinput(unsigned n);
// Refills inbuf with what the input file has ready, waiting only while it has
// nothing yet, and returns the first byte; -1 at the end of the input or on a
// read error (which sets inerror), and from then on until the next
// attachinput. A read that a signal interrupts is resumed. The bytes of earlier
// refills are used before a refill, so a read error comes after all of them.
int fillinbuf();

// The bytes of the input file taken since attachinput: what the refills read, less what is still buffered.
std::uint64_t inconsumed();

// The next input byte, 0..255, or -1 at the end of the input (and ever after).
inline int fetchbyte() { return inptr < inend ? *inptr++ : fillinbuf(); }

// Gives back the byte that the last fetchbyte returned, which stays in inbuf (a refill returns its first byte).
inline void unfetchbyte() {
  assert(inptr > inbuf);
  --inptr;
}

// Whether the read in progress has decoded bytes: delivered ones, or ones in the window still to deliver.
inline bool readproduced() { return readstart && (outbuf != readstart || wp != outpos); }

// Whether a read of the extended interface that has bytes to hand over must stop before it would wait for input:
// false when the bit buffer and the bytes buffered hold the bits that the next step takes, once what the input has
// ready is read, or when the input has ended; true when they do not and the input has nothing more ready.
bool stopforinput(unsigned bits);

#pragma GCC visibility pop

#endif
