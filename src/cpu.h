// cpu.h - the processor features that choose which build of each accelerated routine runs.
#ifndef VEKUNZ_CPU_H
#define VEKUNZ_CPU_H

// None of these names leaves the library: declared hidden, they are reached directly, not through the GOT.
#pragma GCC visibility push(hidden)

// Feature bits. Each names what one accelerated build needs, read from the
// processor's own feature flags, never from its model.
constexpr unsigned CPU_CLMUL = 1;  // PCLMULQDQ (with SSE2): the folding CRC-32
constexpr unsigned CPU_BMI2 = 2;   // BMI1 and BMI2: the fast decoding stretch
constexpr unsigned CPU_VCLMUL = 4; // VPCLMULQDQ on AVX2 registers, whose state the system saves: the wide CRC-32

// The features of the processor running the process, as CPU_ bits; 0 on a
// processor without accelerated builds. The first call asks the processor,
// later calls return what it said. Callable from any thread at any time: two
// first calls at once both ask and store the same answer.
unsigned cpufeatures();

#pragma GCC visibility pop

#endif
