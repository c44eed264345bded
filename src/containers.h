/* containers.h - the gzip and zip fields that the library reads: signatures, flag bits and limits.
 *
 * Shared by the stream reader and by vekunzcat, which checks a file's header ahead of the library with the
 * same rules; so it is plain C and holds nothing but constants. The library's rules themselves are in
 * readheader and unzclose of src/stream.cpp. All multi-byte fields are little-endian; a signature here is
 * the value of its bytes read as one little-endian number. */
#ifndef VEKUNZ_CONTAINERS_H
#define VEKUNZ_CONTAINERS_H

enum {
  /* The compression method of both containers that the library decodes: deflate. */
  ZM_DEFLATE = 8,

  /* gzip member header (RFC 1952): ID1 0x1F and ID2 0x8B, read as one 16-bit number. */
  GZ_MAGIC = 0x8B1F,
  GZ_HEADER_SIZE = 10, /* ID1 ID2 CM FLG MTIME(4) XFL OS, before the optional fields */
  GZ_TRAILER_SIZE = 8, /* CRC32 and ISIZE */
  /* FLG bits */
  GZ_FTEXT = 0x01,
  GZ_FHCRC = 0x02, /* a CRC-16 of the header follows it: not read by the library */
  GZ_FEXTRA = 0x04,
  GZ_FNAME = 0x08,
  GZ_FCOMMENT = 0x10,
  GZ_FRESERVED = 0xE0,
  GZ_FREFUSED = GZ_FHCRC | GZ_FRESERVED, /* a header with any of these is refused */

  /* zip records (PKWARE's application note). The local file header's signature is "PK\3\4"; its first
   * two bytes, read as a 16-bit number, and the next two make it up. */
  ZIP_LOCAL_SIG = 0x04034B50,
  ZIP_LOCAL_SIG_LO = 0x4B50,
  ZIP_LOCAL_SIG_HI = 0x0403,
  ZIP_DESCRIPTOR_SIG = 0x08074B50, /* the optional signature of a data descriptor */
  ZIP_CENTRAL_SIG = 0x02014B50,    /* a central directory file header: what must follow the member */
  ZIP_END_SIG = 0x06054B50,        /* end of central directory record */
  ZIP64_END_SIG = 0x06064B50,
  ZIP64_LOCATOR_SIG = 0x07064B50,
  ZIP_LOCAL_SIZE = 30, /* the local header before its name and extra field */
  ZIP64_EXTRA_TAG = 1, /* the extra field that holds a zip64 member's sizes */
  /* The library reads a local header of at most 65535 bytes: name and extra field together at most this. */
  ZIP_NAMES_MAX = 65535 - ZIP_LOCAL_SIZE,
  /* General purpose flag bits */
  ZIP_FENCRYPTED = 0x0001,
  ZIP_FDESCRIPTOR = 0x0008,                    /* CRC-32 and sizes are 0 in the header and follow the data */
  ZIP_FUTF8 = 0x0800,                          /* names in UTF-8 */
  ZIP_FUNREAD = 0x1FF0,                        /* bits 4 to 12: features not read here (UTF-8 names among them) */
  ZIP_FREFUSED = ZIP_FENCRYPTED | ZIP_FUNREAD, /* a header with any of these is refused */
  ZM_STORED = 0                                /* the zip method of a stored member: not read by the library */
};

#endif
