// blocksetup.h - a Huffman block's set-up: its codes judged and filled into the packed tables, bl/bd set.
#ifndef VEKUNZ_BLOCKSETUP_H
#define VEKUNZ_BLOCKSETUP_H

// None of these names leaves the library: declared hidden, they are reached directly, not through the GOT.
#pragma GCC visibility push(hidden)

// A fixed block: the packed tables hold the fixed code afterwards (filled only where a dynamic block's
// codes replaced it), bl and bd the fixed code's lookahead. Reads no input.
void setupfixed();

// A dynamic block: reads its header from the bit buffer (the counts, the code-length code, the code lengths
// of both codes), fills the packed tables with its codes and sets bl and bd. 0, or -1 with lzerror
// LZ_E_DATA for a header that breaks DEFLATE's rules, a code that the verdicts refuse, or one that takes
// bits past the end of the input; the bit buffer is stored back on success only.
int setupdynamic();

// The same for a read of the extended interface that has bytes to hand over, which must not wait for input: the
// header from the bytes buffered only. SETUP_WAIT where they end inside it: nothing is taken from the bit buffer,
// and the bytes fetched are the caller's to give back.
constexpr int SETUP_WAIT = 1;
int setupdynamicbuffered();

#pragma GCC visibility pop

#endif
