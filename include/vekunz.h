/* vekunz.h - public interface of vekunz32: a pull stream of the decompressed
 * bytes of one gzip member or one deflated zip member. */
#ifndef VEKUNZ_H
#define VEKUNZ_H

#include <stdint.h>

/* VEKUNZ_VERSION_MAJOR, _MINOR, _PATCH (numbers) and VEKUNZ_VERSION_STRING
 * ("MAJOR.MINOR.PATCH"): the version of the library this header belongs to. */
#include "vekunz_version.h"

/* The six functions use the C calling convention (cdecl). On Windows it is
 * named in every declaration, so that a host compiled with another default
 * convention still calls them right. */
#ifdef _WIN32
#define VEKUNZ_CALL __cdecl
#else
#define VEKUNZ_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * One stream per process, not thread-safe: all stream state lives in the
 * library, so at most one file is open at a time and the host calls the
 * library from one thread at a time.
 *
 * Calling order for one stream:
 *   [VekUnzAlloc] -> VekUnzOpen -> VekUnzRead ... -> VekUnzClose [-> VekUnzFree]
 * VekGetOrigSize may be called at any time, also while a stream is open.
 *
 * Container selector for VekUnzOpen: VEKUNZ_ZIP (1) a zip archive,
 * VEKUNZ_GZIP (2) a gzip file, VEKUNZ_DETECT (0) or any other value detects
 * the container from the first bytes of the file. Only the low 8 bits of the
 * selector count (0x102 selects gzip).
 */
#define VEKUNZ_DETECT 0
#define VEKUNZ_ZIP 1
#define VEKUNZ_GZIP 2

/* The results of VekUnzOpen, described there. */
#define VEKUNZ_OPEN_OK 0
#define VEKUNZ_OPEN_NOMEM 1
#define VEKUNZ_OPEN_FAILED 10

/* The results of VekUnzClose, described there. */
#define VEKUNZ_CLOSE_OK 0
#define VEKUNZ_CLOSE_FAILED (-1)
#define VEKUNZ_CLOSE_UNKNOWN_NEXT 5
#define VEKUNZ_CLOSE_MORE 6

/*
 * Allocates the 92 KiB window ahead of VekUnzOpen, so that a host can learn
 * early whether the memory is there. Optional: VekUnzOpen allocates the
 * window when none exists. A window already allocated is kept.
 * Returns 0 when a window exists afterwards, 1 when it could not be allocated.
 */
int VEKUNZ_CALL VekUnzAlloc(void);

/*
 * Opens the file at 'path' (a zero-terminated name, opened for binary
 * reading) and attaches it as the stream. Nothing is read yet: the container
 * header is parsed by the first VekUnzRead. Opening a FIFO waits until it has
 * a writer, and a signal that interrupts the wait (its handler installed with
 * or without SA_RESTART) does not end it. Child processes that the host
 * starts do not inherit the file (it is opened close-on-exec; on Windows its
 * handle is not inheritable). A child made by fork() does have it, and shares
 * its offset with the parent: at most one of the two may go on with the
 * stream, since the reads and the close of either move the file on under the
 * other. The other lets go of it with VekUnzFree, then VekUnzClose, which
 * read nothing. A stream that is still open is ended first without
 * verification, and its file is closed.
 * Returns:
 *   VEKUNZ_OPEN_OK (0) opened;
 *   VEKUNZ_OPEN_NOMEM (1) no memory for the window; the file is held, and
 *      VekUnzClose (which then returns -1) closes it;
 *   VEKUNZ_OPEN_FAILED (10) the file could not be opened for reading (a
 *      directory is such a file), or 'path' is null; no file is held. For a
 *      directory errno is EISDIR, whether the platform opens a directory for
 *      reading or fails with another code; when the platform's file open
 *      failed otherwise, errno is as it left it. After a null 'path' errno
 *      means nothing.
 */
int VEKUNZ_CALL VekUnzOpen(const char *path, int ziptype);

/*
 * Places up to 'len' decompressed bytes in 'buf' (which has room for 'len'
 * bytes). Every read decodes exactly what it delivers; reads of any size,
 * 1 byte included, give the same byte sequence. A read waits for more of the
 * file only when what has arrived does not make up its bytes: from a pipe or
 * a FIFO, decompressed bytes come as the writer sends their data. A socket
 * has no path that VekUnzOpen can open (on Linux, /dev/stdin with a socket
 * there fails with ENXIO): a host reads one by feeding its data into a pipe,
 * as vekunzcat does.
 * Returns the number of bytes placed in 'buf', 0 to 'len'. A result below
 * 'len' means the data has ended, and every later read returns 0. A read may
 * change the bytes of 'buf' between the count it returns and 'len' (a large
 * read decodes straight into 'buf'), never a byte beyond 'len'; this matters
 * only for the read that meets the end of the data or an error.
 * A read of 0 bytes places nothing in 'buf' and decodes no data. It returns
 * 0, or -1 in these cases only: no stream is open; an earlier error fails
 * every further read (below); or it is a read that parses the container
 * header (the first read, or one after a header error), which also reads the
 * header and the lengths or code tables of the first deflate block, and one
 * of these is not valid.
 * Returns -1 on an error: no stream open, a header that is not a gzip or zip
 * header this library reads, a compression method other than deflate,
 * corrupt or truncated compressed data, a read error of the file (a read
 * that a signal interrupts is resumed, and is no error), or 'len' above
 * 2^31 - 1 (a read allocates no memory: the decoding tables are the
 * library's static data). A match that reaches back before the first byte of
 * the stream is not taken for corrupt data: it copies zeros, and the reads
 * go on. Only the close's CRC-32 check fails such a stream (a raw deflate
 * stream that needs a preset dictionary, put in a gzip file, is one).
 * After -1 the contents of 'buf' are unspecified: the read may have placed
 * bytes there before it failed, and they are not counted. A further read then
 * does this:
 *   - after 'len' above 2^31 - 1: nothing was read and the stream is as it
 *     was, so reads of a valid length go on with it;
 *   - after a header error: it tries the header again from where the failed
 *     one stopped;
 *   - after any other error: it returns -1 again.
 * Apart from the first case, the host closes the stream after -1.
 */
int VEKUNZ_CALL VekUnzRead(void *buf, uint32_t len);

/*
 * Releases the window, the only memory the library holds between calls.
 * Meant for when no stream is open. Called while a stream is open, it ends
 * that stream, wherever the stream stands: every further read returns -1 and
 * VekUnzClose returns -1 (it still closes the file), also after VekUnzAlloc
 * has made a new window.
 */
void VEKUNZ_CALL VekUnzFree(void);

/*
 * Ends the stream: decodes whatever the host left unread of the final
 * deflate block, checks the CRC-32 and the length that the container
 * records and, for a zip archive, the record after the member; releases the
 * window and closes the file, whatever the result.
 * Returns:
 *   VEKUNZ_CLOSE_OK (0) the data verified and was read to its end; also when
 *      no file is held;
 *   VEKUNZ_CLOSE_FAILED (-1) the stream could not be verified or failed
 *      verification: no header was read (no read was made, or the file's
 *      header is not one this library reads), the window was released while
 *      the stream was open, a read failed inside the final block, the data
 *      is corrupt, or its CRC-32 or length does not match;
 *   VEKUNZ_CLOSE_UNKNOWN_NEXT (5) a zip member verified, but what follows it
 *      is neither the central directory nor another member: an unknown
 *      record, or nothing at all (the archive ends after the member, or
 *      inside the next signature);
 *   VEKUNZ_CLOSE_MORE (6) the stream was not read to its end, or another zip
 *      member follows the verified one. When the final block was never
 *      reached (the host stopped before it, or a read failed before it:
 *      corrupt or truncated data, a compression method other than deflate),
 *      nothing was verified. When the host left only part of the final block
 *      unread, the close decoded that part and the whole verified.
 */
int VEKUNZ_CALL VekUnzClose(void);

/*
 * Returns the last four bytes of the file at 'path' as a little-endian
 * number: for a single-member gzip file, the uncompressed size modulo 2^32.
 * Does not check that the file is a gzip file, and leaves an open stream
 * alone. Returns 0 when the file cannot be opened, is shorter than four
 * bytes, or cannot be positioned or read, and when the path names no regular
 * file: a FIFO, a device or a directory is not even opened, so the query
 * neither waits for a FIFO's writer nor disturbs one.
 */
uint32_t VEKUNZ_CALL VekGetOrigSize(const char *path);

#ifdef __cplusplus
}
#endif

#endif
