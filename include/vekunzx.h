/* vekunzx.h - the extended interface of vekunz32, the library libvekunz32x: a stream opened on a path, a
 * descriptor or a read function of the host's; every gzip member in turn; the bytes a failed read decoded; and
 * the reason for every failure. */
#ifndef VEKUNZX_H
#define VEKUNZX_H

#include <stdint.h>

/* VEKUNZ_VERSION_MAJOR, _MINOR, _PATCH and VEKUNZ_VERSION_STRING: the version of the library this header
 * belongs to, the same for both libraries. */
#include "vekunz_version.h"

/* The functions use the C calling convention (cdecl), named on Windows in every declaration. */
#ifdef _WIN32
#define VEKUNZX_CALL __cdecl
#else
#define VEKUNZX_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * One stream per process, not thread-safe: all stream state lives in the library, so at most one stream is
 * open at a time and the host calls the library from one thread at a time. This library's state is its own:
 * a process may load it beside libvekunz32, whose six functions keep a stream of their own.
 *
 * Calling order:
 *   VekUnzXOpen | VekUnzXOpenFd | VekUnzXOpenRead
 *     -> [VekUnzXHeader] -> VekUnzXRead ... until it returns 0
 *     -> [VekUnzXNext -> VekUnzXRead ... again, while it opens another member]
 *     -> VekUnzXClose
 * VekUnzXError, VekUnzXMessage, VekUnzXInfo, VekUnzXName and VekUnzXComment may be called at any time; they
 * read nothing.
 *
 * A stream is one gzip member or the first member of a zip archive, read to the end of its data and verified
 * there: the read that meets the end of the data checks the CRC-32 and the length that the container records.
 * VekUnzXNext then says what follows a gzip member and goes on to the next one. A read that fails hands over
 * the bytes it decoded before the fault, and the reason is kept as a code (VEKUNZX_E_*) with a text.
 */

/* Container selectors: the numbers of vekunz.h. VEKUNZX_DETECT tells the container from the first bytes. */
#define VEKUNZX_DETECT 0
#define VEKUNZX_ZIP 1
#define VEKUNZX_GZIP 2
/* What VEKUNZX_INFO_CONTAINER gives for data read as it is (VEKUNZX_COPY). */
#define VEKUNZX_PLAIN 3

/* Open flags. VEKUNZX_COPY: input that is neither container (by its first bytes, or not the one selected),
 * empty input included, is read as it is, as zcat -f does; VEKUNZX_INFO_CONTAINER is then VEKUNZX_PLAIN. */
#define VEKUNZX_COPY 1

/*
 * The codes of VekUnzXError, and the results of the opens and of VekUnzXClose. Each has a text, which
 * VekUnzXMessage gives with the particulars (a method's number, the CRC-32 values, errno's text).
 */
#define VEKUNZX_OK 0           /* no failure */
#define VEKUNZX_E_UNFINISHED 1 /* (VekUnzXClose only) closed before the end of the data: nothing was verified */
#define VEKUNZX_E_NOSTREAM 2   /* no stream is open */
#define VEKUNZX_E_ARGUMENT 3   /* an argument out of range: see each function */
#define VEKUNZX_E_NOMEM 4      /* no memory for the window */
#define VEKUNZX_E_OPEN 5       /* the path cannot be opened for reading (errno: VEKUNZX_INFO_ERRNO) */
#define VEKUNZX_E_READ 6       /* reading the input failed (errno: VEKUNZX_INFO_ERRNO) */
/* The container's header, refused before any data is decoded: */
#define VEKUNZX_E_EMPTY 7       /* the input holds no byte */
#define VEKUNZX_E_FORMAT 8      /* neither a gzip nor a zip header, or not the container selected */
#define VEKUNZX_E_ZIP_EMPTY 9   /* a regular file ending in a zip end record, without members */
#define VEKUNZX_E_ZIP_PREFIX 10 /* a regular file ending in a zip end record, with data before the first record */
#define VEKUNZX_E_HEADER_CUT 11 /* the input ends inside the gzip header or the zip local header */
#define VEKUNZX_E_FHCRC 12      /* a gzip header with a header CRC (FHCRC), which is not read */
#define VEKUNZX_E_FLAGS 13      /* reserved gzip flag bits, or zip general purpose flag bits 4 to 12, set */
#define VEKUNZX_E_ENCRYPTED 14  /* an encrypted zip member (flag bit 0) */
#define VEKUNZX_E_UTF8 15       /* a zip member with UTF-8 names (flag bit 11 alone of bits 4 to 12) */
#define VEKUNZX_E_ZIP_LONG 16   /* a zip local header whose name and extra field exceed 65505 bytes */
#define VEKUNZX_E_DIRECTORY 17  /* the first zip entry is a directory (its name ends in '/') */
#define VEKUNZX_E_STORED 18     /* a stored zip member (method 0) */
#define VEKUNZX_E_METHOD 19     /* a compression method other than deflate (8) */
/* The compressed data: */
#define VEKUNZX_E_BLOCK 20      /* a block of the reserved type 3 */
#define VEKUNZX_E_STORED_LEN 21 /* a stored block whose length and its complement disagree */
#define VEKUNZX_E_LENGTHS 22    /* a dynamic block's code lengths: too many codes, or no valid code */
#define VEKUNZX_E_CODE 23       /* a code that stands for nothing */
#define VEKUNZX_E_TRUNCATED 24  /* the input ends inside the compressed data, the trailer or the descriptor */
/* The verification where the data ends: */
#define VEKUNZX_E_CRC 25   /* the CRC-32 of the data differs from the recorded one */
#define VEKUNZX_E_SIZE 26  /* the length of the data differs from the recorded one (modulo 2^32) */
#define VEKUNZX_E_ZIP64 27 /* a zip64 member, whose length is recorded where the library does not read it */

/* What VekUnzXNext finds after a member. */
#define VEKUNZX_NEXT_END 0        /* the end: nothing more, or zero bytes up to the end of the input */
#define VEKUNZX_NEXT_MEMBER 1     /* another gzip member, right after: the stream is open on it */
#define VEKUNZX_NEXT_PADDED 2     /* zero bytes, then another gzip member: the stream is open on it */
#define VEKUNZX_NEXT_OTHER 3      /* other data (after a zip member: neither the central directory nor a member) */
#define VEKUNZX_NEXT_ZIP_MEMBER 4 /* another zip member, which the library does not read */

/* The items of VekUnzXInfo. */
#define VEKUNZX_INFO_CONTAINER 1    /* VEKUNZX_GZIP, VEKUNZX_ZIP or VEKUNZX_PLAIN; -1 before the header is read */
#define VEKUNZX_INFO_VERIFIED 2     /* 1 when the member's data ended and verified, else 0 */
#define VEKUNZX_INFO_MEMBER 3       /* the member's number in the input, the first 0 */
#define VEKUNZX_INFO_START 4        /* the offset of the member's first byte in the input */
#define VEKUNZX_INFO_IN 5           /* the bytes of input the stream has used, from its start */
#define VEKUNZX_INFO_OUT 6          /* the bytes of the member the reads have placed */
#define VEKUNZX_INFO_TIME 7         /* the modification time, seconds since 1970-01-01 00:00 UTC; -1 none */
#define VEKUNZX_INFO_OS 8           /* the gzip header's OS byte; -1 for zip */
#define VEKUNZX_INFO_FLAGS 9        /* the gzip FLG byte, or the zip general purpose flags */
#define VEKUNZX_INFO_USIZE 10       /* the uncompressed size the container records; -1 not (yet) known */
#define VEKUNZX_INFO_CSIZE 11       /* the compressed size a zip local header records; -1 none */
#define VEKUNZX_INFO_CRC 12         /* the CRC-32 the container records; -1 not (yet) known */
#define VEKUNZX_INFO_ERRNO 13       /* errno of VEKUNZX_E_OPEN or VEKUNZX_E_READ; 0 for any other code */
#define VEKUNZX_INFO_NAME_LENGTH 14 /* the length of the stored name in bytes, which VekUnzXName may cut */

/* The longest name or comment VekUnzXName and VekUnzXComment give, in bytes, with the terminating zero. */
#define VEKUNZX_NAME_MAX 4096

/* A host's function that the library calls before it waits for input (VekUnzXOpenFd's descriptor has nothing
 * ready): it may write out what the host holds. It must not call the library. */
typedef void(VEKUNZX_CALL *vekunzx_waiter)(void *ctx);

/* A host's read function (VekUnzXOpenRead): places up to 'len' bytes of input (len >= 1) at 'buf' and returns
 * their count; 0 at the end of the input; -1 on a failure, with errno set (0 is taken as EIO). It must not call
 * the library. It is called only from inside the library's functions, on the thread that calls them. */
typedef int32_t(VEKUNZX_CALL *vekunzx_reader)(void *ctx, void *buf, uint32_t len);

/*
 * Opens a stream on the file at 'path' (a zero-terminated name of 8-bit characters), which the library opens
 * for reading (close-on-exec; a FIFO's open waits for its writer, through signals) and closes at
 * VekUnzXClose. 'ziptype' is VEKUNZX_DETECT, VEKUNZX_ZIP or VEKUNZX_GZIP; 'flags' 0 or VEKUNZX_COPY. Nothing
 * is read yet. A stream still open is closed first, without verification.
 * Returns VEKUNZX_OK; VEKUNZX_E_ARGUMENT ('path' null, 'ziptype' or 'flags' other than these); VEKUNZX_E_OPEN
 * (errno and VEKUNZX_INFO_ERRNO say why: EISDIR for a directory); VEKUNZX_E_NOMEM. After a failure no stream
 * is open, and VekUnzXError gives the same code.
 */
int VEKUNZX_CALL VekUnzXOpen(const char *path, int ziptype, int flags);

/*
 * Opens a stream on the descriptor 'fd', from its current offset: standard input as it stands, a regular
 * file, a pipe, a FIFO, a socket, a terminal. The caller keeps the descriptor and closes it, after
 * VekUnzXClose; the library never closes it. While the stream is open the library reads it ahead of the data
 * it decodes, so the caller must neither read nor seek it. VekUnzXClose moves the offset of a descriptor that
 * can seek back to just after the last byte the stream used (after a member that verified: just after its
 * trailer), so that the caller may go on reading there. On Windows 'fd' is a descriptor of the C run-time
 * that the DLL uses (msvcrt's). 'ziptype' and 'flags' as for VekUnzXOpen.
 * Returns VEKUNZX_OK; VEKUNZX_E_ARGUMENT ('fd' negative, 'ziptype' or 'flags' out of range); VEKUNZX_E_NOMEM.
 */
int VEKUNZX_CALL VekUnzXOpenFd(int fd, int ziptype, int flags);

/*
 * Opens a stream whose input is what 'reader' gives ('ctx' is passed to it as it is): for input that is
 * neither a path nor a descriptor, such as a host language's file object. A read of the stream calls
 * 'reader' whenever it needs input, and waits as long as 'reader' does. 'ziptype' and 'flags' as for
 * VekUnzXOpen. Returns VEKUNZX_OK; VEKUNZX_E_ARGUMENT ('reader' null, 'ziptype' or 'flags' out of range);
 * VEKUNZX_E_NOMEM.
 */
int VEKUNZX_CALL VekUnzXOpenRead(vekunzx_reader reader, void *ctx, int ziptype, int flags);

/*
 * Has the library call 'waiter' with 'ctx' (null: nothing) before each read of a descriptor's input that would
 * wait, because the descriptor has nothing ready: a host that holds output back can write it out first, so that a
 * writer that stalls does not hold back what came before. It is called from inside VekUnzXHeader, VekUnzXRead and
 * VekUnzXNext, on the thread that calls them, never for a path's regular file or a read function's input, and stays
 * set for every later stream until it is set again.
 */
void VEKUNZX_CALL VekUnzXOnWait(vekunzx_waiter waiter, void *ctx);

/*
 * Reads the member's container header, unless it has been read: the first VekUnzXRead does so too. Waits for
 * the input as long as the header needs it. Returns 0, after which VekUnzXInfo, VekUnzXName and
 * VekUnzXComment give the header's fields; or -1: no stream is open (VEKUNZX_E_NOSTREAM), the header is
 * refused (VEKUNZX_E_EMPTY to VEKUNZX_E_METHOD) or its input fails (VEKUNZX_E_READ). A refused header fails
 * the stream: every later read returns -1.
 */
int VEKUNZX_CALL VekUnzXHeader(void);

/*
 * Places up to 'len' decompressed bytes of the member in 'buf' (which has room for 'len' bytes).
 * Returns:
 *   the number of bytes placed, 1 to 'len'. Fewer than 'len' when the data ends in this read, when a fault
 *     stops it (see below), and when the input is a descriptor whose data has not arrived: a read that has
 *     bytes to hand over returns them rather than wait for more of a pipe, FIFO, socket or terminal (a
 *     regular file is never waited for, and a read function is called whenever input is needed). A read
 *     that has none waits.
 *   0: the member's data has ended and verified (VEKUNZX_INFO_VERIFIED is 1): its CRC-32 and length match
 *     what the container records (the zip local header, or the data descriptor that follows the data).
 *     VekUnzXNext says what follows. Also 0 for a 'len' of 0, which decodes nothing (it reads the header
 *     when it has not been read), for data read as it is (VEKUNZX_COPY) at its end, and after VekUnzXNext
 *     found no member to open.
 *   -1: a failure, with nothing placed; VekUnzXError says which: VEKUNZX_E_NOSTREAM; VEKUNZX_E_ARGUMENT
 *     ('len' above 2^31 - 1: nothing is read, and the stream goes on as it was); a refused header; a fault
 *     of the data (VEKUNZX_E_BLOCK to VEKUNZX_E_TRUNCATED), a failed verification (VEKUNZX_E_CRC,
 *     VEKUNZX_E_SIZE, VEKUNZX_E_ZIP64) or of the input (VEKUNZX_E_READ).
 * A read that meets a fault after it has decoded bytes places them, every byte before the faulty code, block
 * or trailer, and returns their count; VekUnzXError already gives the fault, and the next read returns -1. So
 * no byte that decodes is lost, whatever the read sizes: they give every byte that reads of 1 byte give. A
 * failed verification likewise follows the data's last bytes. After a fault every read returns -1 until the
 * stream is closed. A read may change the bytes of 'buf' between its count and 'len' (a large read decodes
 * straight into 'buf'), never a byte beyond 'len'. A read allocates nothing.
 * A match that reaches back before the first byte of the member copies zeros: only the CRC-32 fails such a
 * member.
 */
int VEKUNZX_CALL VekUnzXRead(void *buf, uint32_t len);

/*
 * After a read returned 0 for a member that verified: looks at what follows it, from the exact byte after its
 * trailer, with the input already read ahead, and opens the next gzip member when there is one. Reads no more
 * input than it needs to tell, and waits for that. No byte pattern is searched for.
 * Returns, and writes to '*offset' (unless 'offset' is null) the offset in the input of what it names:
 *   VEKUNZX_NEXT_END: nothing follows, or only zero bytes up to the end of the input (the end);
 *   VEKUNZX_NEXT_MEMBER: a gzip member follows right after (its start); the stream is open on it, as after an
 *     open, and the reads go on with its data;
 *   VEKUNZX_NEXT_PADDED: zero bytes follow, then a gzip member (its start); the stream is open on it;
 *   VEKUNZX_NEXT_OTHER: other data follows (where it starts): after a gzip member, bytes that are neither zero
 *     nor a gzip header's first two; after a zip member, neither the central directory's signature nor a
 *     member's, or nothing;
 *   VEKUNZX_NEXT_ZIP_MEMBER: another zip member follows the first (where it starts); only the first is read.
 * After END, OTHER and ZIP_MEMBER no member is open: reads return 0, and VekUnzXClose returns VEKUNZX_OK. For
 * data read as it is, VEKUNZX_NEXT_END at its end.
 * -1: no stream is open, or its member has not verified: nothing is read, and VekUnzXError is unchanged; or
 * reading the input failed (VEKUNZX_E_READ), which fails the stream.
 */
int VEKUNZX_CALL VekUnzXNext(int64_t *offset);

/*
 * Ends the stream and releases the window, reading nothing; closes the file that VekUnzXOpen opened, or, for
 * VekUnzXOpenFd, leaves the descriptor open, moved back to just after the last byte used where it can seek.
 * Returns VEKUNZX_OK when the last member verified (and for data read as it is, read to its end, and when no
 * stream is open); VEKUNZX_E_UNFINISHED when the member's data was not read to its end, so that nothing was
 * verified, which is no error in itself; else the stream's failure, the code VekUnzXError gave.
 */
int VEKUNZX_CALL VekUnzXClose(void);

/* The code of the stream's failure (VEKUNZX_E_*), VEKUNZX_OK while there is none. It stays until the next open
 * (or VekUnzXNext opens another member), also after the close; an open that fails sets it too. */
int VEKUNZX_CALL VekUnzXError(void);

/* A text for VekUnzXError's code, one line without a final period, with the particulars where there are some
 * (a method's number, the two CRC-32 values, the two lengths, errno's text); "" for VEKUNZX_OK. The text stays
 * valid until the next call of the library. */
const char *VEKUNZX_CALL VekUnzXMessage(void);

/* One fact of the stream (VEKUNZX_INFO_*), -1 for an item it does not know and when no stream has been opened.
 * The header's items are known once the header is read; VEKUNZX_INFO_USIZE and VEKUNZX_INFO_CRC of a gzip
 * member once it verified, and those of a zip member with a data descriptor then too. After the close the items
 * of the last stream are still given. */
int64_t VEKUNZX_CALL VekUnzXInfo(int item);

/* The member's stored name (the gzip FNAME field, or the zip file name) and the gzip comment (FCOMMENT), as the
 * header holds them, zero-terminated, cut at VEKUNZX_NAME_MAX - 1 bytes (VEKUNZX_INFO_NAME_LENGTH is the whole
 * name's length); "" when the header has none, null before the header is read. Valid until the next open or
 * VekUnzXNext. */
const char *VEKUNZX_CALL VekUnzXName(void);
const char *VEKUNZX_CALL VekUnzXComment(void);

#ifdef __cplusplus
}
#endif

#endif
