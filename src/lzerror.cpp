// lzerror.cpp - the last-error code and the message of each code.
#include "lzerror.h"

int lzerror;
int lzreason;

// The position is the code: entry 5 has to be the text of LZ_E_DATA, so a change of order here
// needs the same change in the enum.
const char *const lzerrlist[11] = {
    "uninitialized zip processing",
    "not enough memory",
    "bad magic header",
    "reserved field or compression method",
    "EOF while processing header",
    "Invalid compressed data",
    "More data to process at close",
    "uncompressed size differs from recorded",
    "bad CRC",
    "write error",
    "generic/internal error",
};

static_assert(sizeof lzerrlist / sizeof lzerrlist[0] == LZ_E_INTERNAL + 1, "one message per error code");
