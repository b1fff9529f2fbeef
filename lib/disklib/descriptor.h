/*
 * Disk descriptors: the in-memory record of one link's descriptor, the
 * detection of which kind of descriptor a path names, the normal text form
 * (parser, writer and placing of the bytes), and the opening of the extents
 * a descriptor lists.  The link is the only outside user: DescriptorOpen
 * when it opens, DescriptorWrite when its metadata changed, DescriptorFree
 * when it closes.
 *
 * The normal text is a stand-alone file (offset 0, length 0) or lives in
 * the descriptor area of a sparse extent (offset and length of that area).
 * An encrypted container takes the text's place in either (a stand-alone
 * one has offset 0 and the file's size as length).  Older disks have a
 * legacy text instead, or no text at all: a legacy copy-on-write sparse
 * disk's record is built from its members' headers, and so are the
 * one-extent disks (VHD images, network block devices).  Block-list disks,
 * which have no extent kind here, answer DISKLIBERR_NOTSUPPORTED.
 */
#ifndef QARSEN_DISKLIB_DESCRIPTOR_H
#define QARSEN_DISKLIB_DESCRIPTOR_H

#include <stdint.h>
#include <stdio.h>

#include "disklib/diskLib.h"
#include "disklib/diskLibDB.h"
#include "file/fileIO.h"
#include "keySafe/keySafe.h"
#include "misc/dynbuf.h"
#include "user/codeset.h"

/*
 * Create types and their descriptor keywords.  Row 0 is no type and has no
 * keyword; the rest of the create-type table (its property flags) comes
 * with disk creation.
 */
typedef enum DiskLibCreateType {
   CREATETYPE_FIRST = 0,
   CREATETYPE_CUSTOM = 1,
   CREATETYPE_MONOLITHICSPARSE = 2,
   CREATETYPE_MONOLITHICFLAT = 3,
   CREATETYPE_LEGACYSPARSE = 4,
   CREATETYPE_LEGACYPLAIN = 5,
   CREATETYPE_LEGACYSAFERAW = 6,
   CREATETYPE_2GBMAXEXTENTSPARSE = 7,
   CREATETYPE_2GBMAXEXTENTFLAT = 8,
   CREATETYPE_FULLDEVICE = 9,
   CREATETYPE_PARTITIONEDDEVICE = 10,
   CREATETYPE_ZOLT = 11,
   CREATETYPE_ZOLTSPARSE = 12,
   CREATETYPE_ZOLTLEGACY = 13,
   CREATETYPE_LAST = 13,
} DiskLibCreateType;

/* The keyword of a type 1 to 13 ("" for 0); a code above 13 stops the program. */
const char *DiskLibCreateTypeKeyword(DiskLibCreateType type);
/* The type whose keyword equals name ignoring case; CREATETYPE_FIRST when none. */
DiskLibCreateType DiskLibCreateTypeFromKeyword(const char *name);

/*
 * The link's record of one extent, in the extent object's tail.  The
 * descriptor reader fills perm, next and length; the link fills offset.
 */
typedef struct LinkExtent {
   DiskLibObject *hdr;          /* the extent object itself */
   DiskLibPermission perm;
   struct LinkExtent *next;     /* NULL for the last */
   SectorType offset;           /* first sector inside the link */
   SectorType length;           /* never 0 */
} LinkExtent;

/* The LinkExtent in an extent object's tail. */
static inline LinkExtent *
DescriptorLinkExtent(DiskLibObject *extentObj)
{
   return (LinkExtent *)extentObj->clientData;
}

typedef enum DescriptorType {
   DESCRIPTOR_NORMAL = 0,
   DESCRIPTOR_LEGACY = 1,
   DESCRIPTOR_LEGACYSPARSE = 2,
   DESCRIPTOR_ZOLT = 3,
   DESCRIPTOR_INVALID = 4,
   DESCRIPTOR_ENCRYPTED = 5,
   DESCRIPTOR_VPCSPARSE = 6,
   DESCRIPTOR_VPCFLAT = 7,
   DESCRIPTOR_NBD = 8,
   DESCRIPTOR_BLKLST = 9,
} DescriptorType;

/* One extent as the descriptor names it. */
typedef struct ExtentDescriptor {
   DiskLibExtentType type;
   DiskLibPermission perm;
   SectorType size;             /* sectors the extent contributes, > 0 */
   char *extentLine;            /* owned, may be NULL: the rest of the line, verbatim */
} ExtentDescriptor;

/* One open link's descriptor. */
typedef struct DescriptorInfo {
   char *fileName;              /* owned */
   uint64_t offset;             /* bytes: start of the text; 0 when stand-alone */
   uint64_t length;             /* bytes: the area holding it; 0 for a stand-alone text */
   DescriptorType type;
   FileIODescriptor lockfd;     /* carries the descriptor file's lock only */
   Bool hasChanged;             /* DescriptorWrite stores and clears it */
   int32_t version;             /* 0 when the text has no version line */
   DiskContentID CID;
   DiskContentID parentCID;     /* DISKLIB_CID_NOPARENT: no parent */
   DiskKeyID keyID;             /* 0: not encrypted */
   KeySafe *dataKeySafe;        /* owned, may be NULL */
   KeySafe *encDescKeySafe;     /* owned, may be NULL */
   char *parentFileNameHint;    /* owned, may be NULL */
   DiskLibCreateType createType;
   DDB *ddb;                    /* owned */
   int32_t numExtents;
   ExtentDescriptor *extentDescriptor;   /* owned, numExtents entries */
} DescriptorInfo;

/*
 * A line source for the parser: StdIO_Success with *line a new string (the
 * parser frees it), StdIO_EOF at the end, StdIO_Error on failure.
 */
typedef StdIO_Status (*GetLineFunction)(void *getLineData, char **line);

typedef struct FileGetLineData {
   FILE *file;
   DescriptorInfo *descFile;
} FileGetLineData;

typedef struct BufferGetLineData {
   const char *start;
   const char *end;
} BufferGetLineData;

/* Whole lines without their "\n"/"\r\n"; an embedded text ends with its area. */
StdIO_Status FileGetLine(void *getLineData, char **line);
/* Lines up to and including "\r" or "\n"; ends at end or at a NUL byte. */
StdIO_Status BufferGetLine(void *getLineData, char **line);

/*
 * Detects the kind at fileName, builds the record and opens its extents.
 * On success *outDescFile, *newExtentObjList (the first extent; the rest
 * chained through their LinkExtent) and, for an encrypted disk, *cipherCtx
 * (a new reference) are set; on failure nothing is returned or left open.
 * userRing and dataKeys may be NULL; cipherCtx may be NULL for callers that
 * want no context.
 */
DiskLibError DescriptorOpen(const char *fileName, DescriptorInfo **outDescFile,
                            uint32_t diskOpenFlags, KeySafeUserRing *userRing,
                            DiskLibDataKeys *dataKeys, DiskLibObject **newExtentObjList,
                            DiskLibCipherCtx **cipherCtx);
/*
 * The record of the normal text descriptor at fileName (stand-alone or in a
 * sparse extent's area) with no extent opened, for deleting a disk whose
 * extents are not all there.  Other kinds are NOTSUPPORTED.  The record is
 * the caller's (DescriptorFree).
 */
DiskLibError DescriptorReadWithoutExtents(const char *fileName, DescriptorInfo **outDescFile);
/*
 * The file extent i of a record names, joined to baseDir as the extent's
 * kind joins it when it opens: TRUE with *path a new string (NULL for a
 * kind without a file), FALSE for a line that names no file of a kind
 * known here.
 */
Bool DescriptorExtentFileName(const DescriptorInfo *descFile, int32_t i, const char *baseDir,
                              char **path);
/* Stores the record when hasChanged is set; success clears hasChanged. */
DiskLibError DescriptorWrite(DescriptorInfo *descFile, DiskLibObject *extentObjList);
/* Releases the lock and frees the record with everything it owns. */
void DescriptorFree(DescriptorInfo *descFile);

/* Success whenever it could decide, also when the answer is DESCRIPTOR_INVALID. */
DiskLibError DescriptorDetermineType(const char *fileName, uint32_t diskOpenFlags,
                                     DescriptorType *diskType, uint64_t *descOffset,
                                     uint64_t *descLength);
/* TRUE when the first significant line from descOffset on is "version=%d". */
Bool DescriptorIsValid(FILE *f, uint64_t descOffset);

/* Parsers of a record already holding fileName, offset, length, type and ddb. */
DiskLibError DescriptorOpenNormal(DescriptorInfo *descFile, uint32_t diskOpenFlags,
                                  KeySafeUserRing *userRing, DiskLibDataKeys *dataKeys,
                                  DiskLibObject **newExtentObjList,
                                  DiskLibCipherCtx **cipherCtx);
/* Parses the record's text without opening its extents. */
DiskLibError DescriptorReadNormal(DescriptorInfo *descFile);
DiskLibError DescriptorOpenBuffer(const char *buffer, size_t bufSize,
                                  DescriptorInfo *descFile, uint32_t diskOpenFlags,
                                  KeySafeUserRing *userRing, DiskLibDataKeys *dataKeys,
                                  DiskLibObject **newExtentObjList,
                                  DiskLibCipherCtx **cipherCtx);
DiskLibError DescriptorOpenGetLine(GetLineFunction getLineFunction, void *getLineData,
                                   DescriptorInfo *descFile, uint32_t diskOpenFlags,
                                   KeySafeUserRing *userRing, DiskLibDataKeys *dataKeys,
                                   DiskLibObject **newExtentObjList,
                                   DiskLibCipherCtx **cipherCtx);

/* Splits "key = value" in place; FALSE for a line that is not a key line. */
Bool DescriptorParseLine(char *line, char **outId, char **outValue);
/*
 * Parses "ACCESS size TYPE [rest]"; FALSE for a line that is not an extent
 * line.  *outExtentLine is a new copy of the rest, or NULL.
 */
Bool DescriptorParseExtentLine(const char *line, DiskLibExtentType *outType,
                               DiskLibPermission *outPerm, SectorType *outSize,
                               char **outExtentLine);

/* Locks the descriptor file and opens the extents in order. */
DiskLibError DescriptorOpenExtents(DescriptorInfo *descFile, uint32_t diskOpenFlags,
                                   DiskLibCipherCtx *cipherCtx,
                                   DiskLibObject **newExtentObjList);

/* Appends the normal text (no NUL) to b. */
DiskLibError ComposeNormalDescFile(DescriptorInfo *descFile, DiskLibObject *extentObjList,
                                   DynBuf *b);
/*
 * Places writeSize bytes.  Stand-alone (offset 0): the file's whole content
 * is replaced at once (new file beside it, synced, renamed over).  Embedded:
 * the area [offset, offset + length) is written once, text then zeros; a
 * text longer than the area fails without touching the file.  The file must
 * exist.
 */
DiskLibError DescriptorWriteBytes(const char *fileName, uint64_t offset, uint64_t length,
                                  const void *writeBuf, size_t writeSize);
DiskLibError DescriptorWriteNormal(DescriptorInfo *descFile, DiskLibObject *extentObjList);

/*
 * Encrypted descriptor container (descriptorCrypt.cc): three parts, each a
 * 32-bit little-endian length and its bytes: the clear information, the
 * exported key safe holding the descriptor key, and the normal text
 * encrypted with an HMAC-SHA-1 MAC.
 */
#define NOIOINFO_SIZE 24
#define NOIOINFO_ADAPTER_SIZE 16

/* What an encrypted descriptor tells without its key. */
typedef struct NoIOInfo {
   char adapterType[NOIOINFO_ADAPTER_SIZE];   /* zero-filled; not terminated at 16 */
   uint32_t hwVersion;
   DiskContentID CID;
} NoIOInfo;

/* The stored 24 bytes, field by field. */
void NoIOInfo_Encode(const NoIOInfo *info, uint8_t out[NOIOINFO_SIZE]);
void NoIOInfo_Decode(const uint8_t in[NOIOINFO_SIZE], NoIOInfo *info);

/* Appends the length and the bytes; out of memory stops the program. */
void PackageBytes(const void *buf, size_t bufSize, DynBuf *output);
/*
 * Takes the next part of [*input, *input + *inputSize): *packet points into
 * the range and the range moves past the part.  FALSE (packet NULL, size 0,
 * range unchanged) when fewer than 4 bytes remain or the length exceeds
 * what follows it.
 */
Bool UnpackageBytes(const uint8_t **input, size_t *inputSize, const uint8_t **packet,
                    uint32_t *packetSize);

/*
 * Reads the container in [descOffset, descOffset + descLength) (at most
 * 16 MiB, else NOTENCDESC).  Each output may be NULL and only what is asked
 * for is produced: the clear information, the imported (locked) key safe,
 * a new copy of the encrypted text.  A cut or inconsistent container is
 * NEEDSREPAIR; on failure the outputs are cleared.
 */
DiskLibError ReadEncryptedDescriptorFromAIO(AIOHandle aioHandle, uint64_t descOffset,
                                            uint64_t descLength, NoIOInfo *noIOInfo,
                                            KeySafe **keySafe, uint8_t **encDescData,
                                            size_t *encDescSize);
/* The same over fileName, opened with the access the open flags ask for. */
DiskLibError ReadEncryptedDescriptorFromFile(const char *fileName, uint32_t diskOpenFlags,
                                             uint64_t descOffset, uint64_t descLength,
                                             NoIOInfo *noIOInfo, KeySafe **keySafe,
                                             uint8_t **encDescData, size_t *encDescSize);
/* TRUE when the area holds the first two parts of a container. */
Bool DescriptorIsEncrypted(AIOHandle aioHandle, uint64_t encDescOffset,
                           uint64_t encDescLength);
/* The symmetric key an unlocked key safe holds (NEEDSREPAIR for any other). */
DiskLibError GetKeyFromKeySafe(KeySafe *keySafe, CryptoKey **key);
/*
 * The opener of DESCRIPTOR_ENCRYPTED, contract as DescriptorOpenNormal.
 * Without userRing NEEDKEY, also for an information-only open; the
 * unlocked key safe moves into encDescKeySafe.
 */
DiskLibError DescriptorOpenEncrypted(DescriptorInfo *descFile, uint32_t diskOpenFlags,
                                     KeySafeUserRing *userRing, DiskLibDataKeys *dataKeys,
                                     DiskLibObject **newExtentObjList,
                                     DiskLibCipherCtx **cipherCtx);
/* Adapter type, hardware version (3 when absent) and CID of the record. */
void ComposeNoIOInfo(DescriptorInfo *descFile, NoIOInfo *noIOInfo);
/* The container of the three parts; *encDesc belongs to the caller. */
DiskLibError AssembleEncryptedDescriptor(KeySafe *keySafe, const NoIOInfo *noIOInfo,
                                         const uint8_t *rawEncDesc, size_t rawEncDescSize,
                                         uint8_t **encDesc, size_t *encDescSize);
/* Encrypts input under the key keySafe (unlocked) holds and assembles the container. */
DiskLibError EncryptDescriptorFile(const void *input, size_t inputSize,
                                   const NoIOInfo *noIOInfo, KeySafe *keySafe,
                                   uint8_t **output, size_t *outputSize);
/* The writer of DESCRIPTOR_ENCRYPTED; RDONLY without encDescKeySafe. */
DiskLibError DescriptorWriteEncrypted(DescriptorInfo *descFile, DiskLibObject *extentObjList);

/*
 * Legacy text descriptor (descriptorLegacy.cc).  Detection reads at most 22
 * lines of at most 1024 bytes: exactly one of a "DEVICE" line (raw mode) and
 * a "DRIVETYPE" line (plain mode) makes it legacy; plain may be NULL.
 */
Bool DescriptorIsLegacy(FILE *f, Bool *plain);
/*
 * Parses one extent line: access word, then (plain mode) a file name, then
 * two numbers; the strings are new and the caller's.  A line with one
 * number is refused.
 */
Bool DescriptorParseLineLegacy(const char *line, Bool diskIsPlain, char **outPerm,
                               char **outFileStr, uint64_t *outFirst, uint64_t *outSecond);
/* The opener of DESCRIPTOR_LEGACY: flat extents, raw gaps as no-access extents. */
DiskLibError DescriptorOpenLegacy(DescriptorInfo *descFile, uint32_t diskOpenFlags,
                                  DiskLibObject **newExtentObjList);
/*
 * Rewrites the file keeping every line but the two version lines, which
 * follow from the database.  A file that is no longer legacy is
 * INVALIDDISK and left alone.
 */
DiskLibError DescriptorWriteLegacy(DescriptorInfo *descFile, DiskLibObject *extentObjList);

/*
 * Legacy copy-on-write sparse disk (descriptorLegacyCOW.cc): the record
 * built from the first member's header and the members named after it.
 * Only the first member opens the disk; member sizes that do not add up to
 * the capacity are INVALIDDISK.
 */
DiskLibError DescriptorOpenLegacyCOW(DescriptorInfo *descFile, uint32_t diskOpenFlags,
                                     DiskLibObject **newExtentObjList);
/*
 * Writes the record's facts into every member's header.  A record without
 * "virtualHWVersion" (or, without a parent, the geometry) is INVALIDDISK
 * and nothing is written.
 */
DiskLibError DescriptorWriteLegacyCOW(DescriptorInfo *descFile, DiskLibObject *extentObjList);
/*
 * One-extent disks built from their kind's facts: dynamic and fixed images
 * (read-only) and network block devices.
 */
DiskLibError DescriptorOpenVpcSparse(DescriptorInfo *descFile, uint32_t diskOpenFlags,
                                     DiskLibObject **newExtentObjList);
DiskLibError DescriptorOpenVpcFlat(DescriptorInfo *descFile, uint32_t diskOpenFlags,
                                   DiskLibObject **newExtentObjList);
DiskLibError DescriptorOpenNbd(DescriptorInfo *descFile, uint32_t diskOpenFlags,
                               DiskLibObject **newExtentObjList);

/*
 * Keywords: the writer's ("XXX" for permissions without one).  A type word
 * the parser does not know parses as TYPE_TESTKIND when a test registered a
 * kind under it.
 */
const char *DescriptorExtentTypeKeyword(DiskLibExtentType type);
const char *DescriptorPermKeyword(DiskLibPermission perm);

#endif
