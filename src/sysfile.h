// sysfile.h - the platform's files for the two library interfaces: a path opened for reading, a descriptor read
// and asked whether a read would wait, and a regular file's size.
//
// It calls nothing of the library; the interfaces (vekunz.cpp, vekunzx.cpp) call it.
#ifndef VEKUNZ_SYSFILE_H
#define VEKUNZ_SYSFILE_H

#include <cstdint>

// None of these names leaves the library: declared hidden, they are reached directly, not through the GOT.
#pragma GCC visibility push(hidden)

// Opens the file at path for reading, in binary mode, not inherited by child processes; the descriptor, or -1
// with errno. The open of a FIFO waits for a writer, and a signal that interrupts the wait does not end it. A
// directory opens on some systems but is no file to decode: -1 with errno EISDIR.
int openfile(const char *path);

// One read of the descriptor: what it has ready, up to n bytes; 0 at its end; -1 with errno on a failure.
long readfile(int fd, unsigned char *buf, unsigned n);

// Whether a read of the descriptor would return at once: it has data, its end or an error to report. A regular
// file always would, as would anything the platform cannot ask.
bool fileready(int fd);

// The size of the regular file open as fd, or -1 when it is no regular file.
std::int64_t regularsize(int fd);

// Reads n bytes at offset at of the file open as fd, without moving its offset: whether they were all there.
bool readat(int fd, unsigned char *buf, unsigned n, std::int64_t at);

// The descriptor's offset, or -1 where it cannot seek; and a seek to offset at from its start (whether it took).
std::int64_t fileoffset(int fd);
bool seekfile(int fd, std::int64_t at);

void closefile(int fd);

#pragma GCC visibility pop

#endif
