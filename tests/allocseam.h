// allocseam.h - the heap as the library's own code sees it in the white-box
// tests: every malloc and free it makes is counted, and any one can be made to fail.
#ifndef VEKUNZ_ALLOCSEAM_H
#define VEKUNZ_ALLOCSEAM_H

#include <cstddef>

namespace allocseam {

// Makes the n-th allocation from now fail (1 = the next one); 0 fails none.
void fail_at(unsigned long n);
// Allocations the library made since the last reset, failed ones included.
unsigned long calls();
// Blocks and bytes the library holds now, and the most bytes it held at once.
unsigned long live_blocks();
std::size_t live_bytes();
std::size_t peak_bytes();
// Clears the counters of calls and the peak (not what is live) and disarms fail_at.
void reset();

} // namespace allocseam

#endif
