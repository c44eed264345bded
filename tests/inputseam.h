// inputseam.h - the input file's reads as the library's own code makes them in the white-box tests: a test
// can serve the reads of one descriptor itself, with the counts and failures it wants.
#ifndef VEKUNZ_INPUTSEAM_H
#define VEKUNZ_INPUTSEAM_H

#include <cstddef>
#include <functional>
#include <sys/types.h>

namespace inputseam {

// What a read of up to n bytes into buf gives: a count, or -1 with errno set.
using server = std::function<ssize_t(unsigned char *buf, std::size_t n)>;

// The library's reads of descriptor fd are served by s from now on; the reads of other descriptors, and all
// of them after an empty s, reach the file.
void serve(int fd, server s);

} // namespace inputseam

#endif
