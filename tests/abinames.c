/* abinames.c - the public header's names for the ABI's numbers as a C compiler sees them, for a test to compare. */
#include "vekunz.h"

/* The selector, the open's results, the close's results; test_interface.cpp knows the order. */
const int vekunz_abi_names[] = {
    VEKUNZ_DETECT,     VEKUNZ_ZIP,          VEKUNZ_GZIP,
    VEKUNZ_OPEN_OK,    VEKUNZ_OPEN_NOMEM,   VEKUNZ_OPEN_FAILED,
    VEKUNZ_CLOSE_OK,   VEKUNZ_CLOSE_FAILED, VEKUNZ_CLOSE_UNKNOWN_NEXT,
    VEKUNZ_CLOSE_MORE,
};
const unsigned vekunz_abi_count = sizeof vekunz_abi_names / sizeof vekunz_abi_names[0];
