// types.h - the fixed-width integer names that every module of the library uses.
#ifndef VEKUNZ_TYPES_H
#define VEKUNZ_TYPES_H

#include <cstdint>

typedef std::uint8_t uch;
typedef std::uint16_t ush;
typedef std::uint32_t ulg;

static_assert(sizeof(unsigned) == 4 && sizeof(int) == 4, "unsigned and int must be 32-bit");

#endif
