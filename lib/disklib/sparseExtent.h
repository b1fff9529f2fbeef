/*
 * The hosted sparse extent: its record and its two on-disk header formats.
 *
 * Both headers are kept as the byte images they have in the file (512 bytes
 * for the sparse header, 2048 for the legacy one) and read and changed only
 * through the accessors below, which decode little-endian fields at their
 * fixed offsets.  So a header is always written back whole, and the bytes a
 * rewrite does not know about (77-511 of the sparse header, 1688-2047 of the
 * legacy one) are kept exactly as they were read.
 */
#ifndef QARSEN_DISKLIB_SPARSEEXTENT_H
#define QARSEN_DISKLIB_SPARSEEXTENT_H

#include <stdint.h>
#include <string.h>

#include "aiomgr/aioMgr.h"
#include "disklib/diskLib.h"
#include "misc/basicTypes.h"

/* Little-endian fields at any byte offset. */
static inline uint32_t
SparseGetLE32(const uint8_t *p)
{
   return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static inline uint64_t
SparseGetLE64(const uint8_t *p)
{
   return (uint64_t)SparseGetLE32(p) | (uint64_t)SparseGetLE32(p + 4) << 32;
}

static inline void
SparseSetLE32(uint8_t *p, uint32_t v)
{
   p[0] = (uint8_t)v;
   p[1] = (uint8_t)(v >> 8);
   p[2] = (uint8_t)(v >> 16);
   p[3] = (uint8_t)(v >> 24);
}

static inline void
SparseSetLE64(uint8_t *p, uint64_t v)
{
   SparseSetLE32(p, (uint32_t)v);
   SparseSetLE32(p + 4, (uint32_t)(v >> 32));
}

/* Grain directory and grain table entries: uint32 sector numbers, little-endian. */
typedef uint32_t GDE;
typedef uint32_t GTE;

static inline uint32_t
SparseEntryGet(const GTE *table, uint32_t i)
{
   return SparseGetLE32((const uint8_t *)(table + i));
}

static inline void
SparseEntrySet(GTE *table, uint32_t i, uint32_t v)
{
   SparseSetLE32((uint8_t *)(table + i), v);
}

#define SPARSE_MAGICNUMBER 0x5259444Bu   /* "KDYR" in the file */
#define SPARSE_VERSION_INCOMPAT_FLAGS 2  /* highest version a reader accepts */
#define SPARSE_HEADER_SIZE 512

#define SPARSEFLAG_VALID_NEWLINE_DETECTOR 0x1
#define SPARSEFLAG_USE_REDUNDANT          0x2
#define SPARSEFLAG_ZEROED_GTE             0x4
#define SPARSEFLAG_KNOWN_FLAGS            0x7

/* Reserved marker value of a GTE: a zeroed grain. */
#define SPARSE_GTE_ZEROED 1

#define SPARSE_NEWLINE_SINGLE  '\n'
#define SPARSE_NEWLINE_NONEND  ' '
#define SPARSE_NEWLINE_DOUBLE1 '\r'
#define SPARSE_NEWLINE_DOUBLE2 '\n'

/* The first sector of a sparse extent file, as stored. */
typedef struct SparseExtentHeader {
   uint8_t bytes[SPARSE_HEADER_SIZE];
} SparseExtentHeader;

static_assert(sizeof(SparseExtentHeader) == 512, "sparse header is one sector");

/* Byte offsets of the sparse header's fields. */
enum {
   SPARSEHDR_MAGIC = 0,
   SPARSEHDR_VERSION = 4,
   SPARSEHDR_FLAGS = 8,
   SPARSEHDR_CAPACITY = 12,
   SPARSEHDR_GRAINSIZE = 20,
   SPARSEHDR_DESCOFFSET = 28,
   SPARSEHDR_DESCSIZE = 36,
   SPARSEHDR_NUMGTESPERGT = 44,
   SPARSEHDR_RGDOFFSET = 48,
   SPARSEHDR_GDOFFSET = 56,
   SPARSEHDR_OVERHEAD = 64,
   SPARSEHDR_UNCLEANSHUTDOWN = 72,
   SPARSEHDR_NEWLINECHARS = 73,   /* single, non-end, double 1, double 2 */
   SPARSEHDR_RESERVED = 77,
};

#define SPARSEHDR_FIELD32(Name, off)                                                 \
   static inline uint32_t SparseHdr_##Name(const SparseExtentHeader *h)             \
   {                                                                                \
      return SparseGetLE32(h->bytes + (off));                                       \
   }                                                                                \
   static inline void SparseHdr_Set##Name(SparseExtentHeader *h, uint32_t v)        \
   {                                                                                \
      SparseSetLE32(h->bytes + (off), v);                                           \
   }
#define SPARSEHDR_FIELD64(Name, off)                                                 \
   static inline SectorType SparseHdr_##Name(const SparseExtentHeader *h)           \
   {                                                                                \
      return SparseGetLE64(h->bytes + (off));                                       \
   }                                                                                \
   static inline void SparseHdr_Set##Name(SparseExtentHeader *h, SectorType v)      \
   {                                                                                \
      SparseSetLE64(h->bytes + (off), v);                                           \
   }

SPARSEHDR_FIELD32(MagicNumber, SPARSEHDR_MAGIC)
SPARSEHDR_FIELD32(Version, SPARSEHDR_VERSION)
SPARSEHDR_FIELD32(Flags, SPARSEHDR_FLAGS)
SPARSEHDR_FIELD64(Capacity, SPARSEHDR_CAPACITY)
SPARSEHDR_FIELD64(GrainSize, SPARSEHDR_GRAINSIZE)
SPARSEHDR_FIELD64(DescriptorOffset, SPARSEHDR_DESCOFFSET)
SPARSEHDR_FIELD64(DescriptorSize, SPARSEHDR_DESCSIZE)
SPARSEHDR_FIELD32(NumGTEsPerGT, SPARSEHDR_NUMGTESPERGT)
SPARSEHDR_FIELD64(RgdOffset, SPARSEHDR_RGDOFFSET)
SPARSEHDR_FIELD64(GdOffset, SPARSEHDR_GDOFFSET)
SPARSEHDR_FIELD64(OverHead, SPARSEHDR_OVERHEAD)

#undef SPARSEHDR_FIELD32
#undef SPARSEHDR_FIELD64

static inline uint8_t
SparseHdr_UncleanShutdown(const SparseExtentHeader *h)
{
   return h->bytes[SPARSEHDR_UNCLEANSHUTDOWN];
}

static inline void
SparseHdr_SetUncleanShutdown(SparseExtentHeader *h, uint8_t v)
{
   h->bytes[SPARSEHDR_UNCLEANSHUTDOWN] = v;
}

/* Newline-check character i (0 single, 1 non-end, 2 and 3 the double end). */
static inline uint8_t
SparseHdr_NewlineChar(const SparseExtentHeader *h, int i)
{
   return h->bytes[SPARSEHDR_NEWLINECHARS + i];
}

/* Sets the four newline-check characters to their defined values. */
static inline void
SparseHdr_SetNewlineChars(SparseExtentHeader *h)
{
   h->bytes[SPARSEHDR_NEWLINECHARS + 0] = SPARSE_NEWLINE_SINGLE;
   h->bytes[SPARSEHDR_NEWLINECHARS + 1] = SPARSE_NEWLINE_NONEND;
   h->bytes[SPARSEHDR_NEWLINECHARS + 2] = SPARSE_NEWLINE_DOUBLE1;
   h->bytes[SPARSEHDR_NEWLINECHARS + 3] = SPARSE_NEWLINE_DOUBLE2;
}

#define LEGACY_MAGICNUMBER 0x44574F43u   /* "COWD" in the file */
#define LEGACY_HEADER_SIZE 2048

#define LEGACYFLAG_ROOT         0x01
#define LEGACYFLAG_CHECKCAPABLE 0x02
#define LEGACYFLAG_INCONSISTENT 0x04
#define LEGACYFLAG_BIG          0x08
#define LEGACYFLAG_VERSIONED    0x10

#define LEGACY_NUMGTESPERGT 512
#define LEGACY_PARENTNAME_SIZE 1024
#define LEGACY_NAME_SIZE 60
#define LEGACY_DESCRIPTION_SIZE 512
#define LEGACY_DRIVETYPE_SIZE 8

/* The first four sectors of a legacy sparse file, as stored. */
typedef struct LegacySparseHeader {
   uint8_t bytes[LEGACY_HEADER_SIZE];
} LegacySparseHeader;

static_assert(sizeof(LegacySparseHeader) == 2048, "legacy header is four sectors");

enum {
   LEGACYHDR_MAGIC = 0,
   LEGACYHDR_VERSION = 4,
   LEGACYHDR_FLAGS = 8,
   LEGACYHDR_NUMSECTORS = 12,
   LEGACYHDR_GRAINSIZE = 16,
   LEGACYHDR_ROOTOFFSET = 20,
   LEGACYHDR_NUMROOTENTRIES = 24,
   LEGACYHDR_FREESECTOR = 28,
   LEGACYHDR_CYLINDERS = 32,          /* root */
   LEGACYHDR_HEADS = 36,
   LEGACYHDR_SECTORS = 40,
   LEGACYHDR_PARENTFILENAME = 32,     /* child */
   LEGACYHDR_PARENTGENERATION = 1056,
   LEGACYHDR_GENERATION = 1060,
   LEGACYHDR_NAME = 1064,
   LEGACYHDR_DESCRIPTION = 1124,
   LEGACYHDR_SAVEDGENERATION = 1636,
   LEGACYHDR_DRIVETYPE = 1640,
   LEGACYHDR_DISKNUM = 1648,
   LEGACYHDR_NUMDISKS = 1652,
   LEGACYHDR_TOTALCYLINDERS = 1656,
   LEGACYHDR_TOTALHEADS = 1660,
   LEGACYHDR_TOTALSECTORS = 1664,
   LEGACYHDR_TOTALCAPACITY = 1668,
   LEGACYHDR_SEQUENCENUMBER = 1672,
   LEGACYHDR_SINGLECOWDISKSIZE = 1676,
   LEGACYHDR_VIRTUALHWVERSION = 1680,
   LEGACYHDR_TOOLSVERSION = 1684,
   LEGACYHDR_RESERVED = 1688,
};

#define LEGACYHDR_FIELD32(Name, off)                                                 \
   static inline uint32_t LegacyHdr_##Name(const LegacySparseHeader *h)             \
   {                                                                                \
      return SparseGetLE32(h->bytes + (off));                                       \
   }                                                                                \
   static inline void LegacyHdr_Set##Name(LegacySparseHeader *h, uint32_t v)        \
   {                                                                                \
      SparseSetLE32(h->bytes + (off), v);                                           \
   }

LEGACYHDR_FIELD32(MagicNumber, LEGACYHDR_MAGIC)
LEGACYHDR_FIELD32(Version, LEGACYHDR_VERSION)
LEGACYHDR_FIELD32(Flags, LEGACYHDR_FLAGS)
LEGACYHDR_FIELD32(NumSectors, LEGACYHDR_NUMSECTORS)
LEGACYHDR_FIELD32(GrainSize, LEGACYHDR_GRAINSIZE)
LEGACYHDR_FIELD32(RootOffset, LEGACYHDR_ROOTOFFSET)
LEGACYHDR_FIELD32(NumRootEntries, LEGACYHDR_NUMROOTENTRIES)
LEGACYHDR_FIELD32(FreeSector, LEGACYHDR_FREESECTOR)
LEGACYHDR_FIELD32(Cylinders, LEGACYHDR_CYLINDERS)
LEGACYHDR_FIELD32(Heads, LEGACYHDR_HEADS)
LEGACYHDR_FIELD32(Sectors, LEGACYHDR_SECTORS)
LEGACYHDR_FIELD32(ParentGeneration, LEGACYHDR_PARENTGENERATION)
LEGACYHDR_FIELD32(Generation, LEGACYHDR_GENERATION)
LEGACYHDR_FIELD32(SavedGeneration, LEGACYHDR_SAVEDGENERATION)
LEGACYHDR_FIELD32(DiskNum, LEGACYHDR_DISKNUM)
LEGACYHDR_FIELD32(NumDisks, LEGACYHDR_NUMDISKS)
LEGACYHDR_FIELD32(TotalCylinders, LEGACYHDR_TOTALCYLINDERS)
LEGACYHDR_FIELD32(TotalHeads, LEGACYHDR_TOTALHEADS)
LEGACYHDR_FIELD32(TotalSectors, LEGACYHDR_TOTALSECTORS)
LEGACYHDR_FIELD32(TotalCapacity, LEGACYHDR_TOTALCAPACITY)
LEGACYHDR_FIELD32(SequenceNumber, LEGACYHDR_SEQUENCENUMBER)
LEGACYHDR_FIELD32(SingleCOWDiskSize, LEGACYHDR_SINGLECOWDISKSIZE)
LEGACYHDR_FIELD32(VirtualHWVersion, LEGACYHDR_VIRTUALHWVERSION)
LEGACYHDR_FIELD32(ToolsVersion, LEGACYHDR_TOOLSVERSION)

#undef LEGACYHDR_FIELD32

/*
 * A text field of the legacy header, copied NUL-terminated into buf (which
 * has room for the field and its terminator): the file need not terminate it.
 */
static inline void
LegacyHdr_GetText(const LegacySparseHeader *h, int off, size_t fieldSize, char *buf)
{
   memcpy(buf, h->bytes + off, fieldSize);
   buf[fieldSize] = '\0';
}

struct GDCache;
struct GTCache;

/* One flag per grain table: its copy in memory is newer than the file's. */
typedef struct DirtyGTList {
   uint8_t *dirtyGTs;
   uint32_t numDirtyGTs;
   uint32_t minIndex;             /* no dirty table below it; numEntries - 1 when empty */
} DirtyGTList;

/* When changed grain tables (and their redundant copies) go to the file. */
typedef struct TableChanges {
   DirtyGTList dirtyGTList;
   DirtyGTList dirtyRGTList;
   int32_t lastGTTouched;         /* -1 before the first change */
   uint32_t numGTChanges;         /* since the last full flush */
   uint32_t maxGTChanges;
   DiskLibMetaDataWritePolicyType gtWritePolicy;
   DiskLibMetaDataWritePolicyType rgtWritePolicy;
   uint32_t numEntries;
   /*
    * The first table write that failed since it was last reported; the
    * table is dirty again, and the next flush or close returns this.
    */
   DiskLibError writeError;
} TableChanges;

struct BusyGrains;

/* The grain tables of an open extent as its caches see them; filled by SparseGDCacheInit. */
typedef struct GrainMetaData {
   uint32_t numGTEsPerGT;
   SectorType grainSize;
   uint32_t gtSizeBytes;          /* one table: numGTEsPerGT * 4 */
   struct GDCache *gdCache;
   SectorType gdOffset;
   struct GTCache *gtCache;
   TableChanges tableChanges;
   struct BusyGrains *busyList;   /* grain ranges being allocated */
   SectorType numNewSectors;      /* appended since open */
} GrainMetaData;

/*
 * An open sparse extent.  Exactly one of header and legacyHeader is set.
 * lastSector is the file length in sectors; the checkers lower it while
 * they look at the file and restore it afterwards.
 */
typedef struct SparseExtent {
   DiskLibObject hdr;
   char *backingFile;                  /* file name, for messages */
   AIOHandle aioHandle;
   SectorType lastSector;
   SectorType offset;                  /* first disk sector of the extent */
   GrainMetaData *metaData;
   SparseExtentHeader *header;
   LegacySparseHeader *legacyHeader;
   uint32_t openFlags;                 /* the disk open flags */
   char *basePath;                     /* the descriptor's directory as given */
   Bool unbuffered;                    /* opened through the unbuffered manager */
   uint32_t unsyncedWrites;
   SectorType chainCapacity;           /* 0 until first needed */
   DiskLibCipherCtx *cipherCtx;        /* one reference, may be NULL */
   /*
    * A clean close must sync the file before its clean mark: something
    * was written since the open (data, tables, a repair, a rewrite), or
    * the open found the mark unclean.  Otherwise the tables on disk are
    * the ones a clean close left, and the mark goes back without a sync.
    */
   Bool needsSync;
} SparseExtent;

/* The extent behind an interface object; asserts that it is a sparse one. */
SparseExtent *SparseExtentGet(DiskLibObject *extentObj);

/* The sparse extent kind's operation table. */
extern const ExtentInterface sparseExtentInterface;

/*
 * The "no parent" chain argument of DoRWv: grains are filled with zeros
 * instead of parent data.  Compared by address, never dereferenced.
 */
extern DiskLibObject sparseNoParentChain;
#define SPARSE_NO_PARENT_CHAIN (&sparseNoParentChain)

/*
 * TRUE when the sector at sectorPos of the open file holds a sparse header;
 * the optional outputs get the descriptor area in bytes and the capacity.
 */
Bool SparseExtentIsSparseExtent(AIOHandle handle, SectorType sectorPos,
                                uint64_t *descOffsetBytes, uint64_t *descSizeBytes,
                                SectorType *capacity);
/*
 * Reads the header at byteOffset into a new buffer (freed with free).
 * A wrong magic is DISKLIBERR_INVAL; on failure *header is NULL.
 */
DiskLibError SparseExtentReadSparseHeader(AIOHandle handle, uint64_t byteOffset,
                                          SparseExtentHeader **header);
/* Sectors the extent holds. */
SectorType SparseExtentGetExtentCapacity(const SparseExtent *extent);
/*
 * DISKLIBERR_INVALIDDISK unless numGTEsPerGT is a non-zero multiple of 128
 * (a table of whole sectors) whose byte size fits 32 bits; the checker lets
 * 0 through.
 */
DiskLibError SparseExtentCheckNumGTEsPerGT(uint32_t numGTEsPerGT);

/*
 * The older format (legacySparse.cc).  Reads the 2048-byte header of a file
 * of at least that size; *isLegacy tells whether its magic matched, and
 * *header (freed with free) is set only then.
 */
DiskLibError SparseExtentLegacyHeaderReadFromHandle(AIOHandle handle, LegacySparseHeader **header,
                                                    Bool *isLegacy);
/* TRUE for a file in the older format; the optional outputs get its place in the disk. */
Bool SparseExtentIsLegacyExtent(AIOHandle handle, uint32_t *diskNum, uint32_t *numDisks);
/* Sectors an older-format extent at offset holds. */
SectorType SparseExtentLegacyCapacity(const LegacySparseHeader *h, SectorType offset);
/*
 * The header fields a crafted file could make the I/O path divide by or
 * index with: DISKLIBERR_INVALIDDISK unless they are usable.
 */
DiskLibError SparseExtentLegacyHeaderIsUsable(const LegacySparseHeader *h, const char **reason);
/*
 * After the check of a read-write open: marks the file as needing repair
 * (INCONSISTENT, savedGeneration = generation + 1) or as consistent again,
 * rewriting the header when that changed something.
 */
void SparseExtentLegacyUpdateConsistency(SparseExtent *extent, Bool needsRepair);
/* Slots 20 and 21; DISKLIBERR_INVALIDDISK / DISKLIBERR_INVAL for facts the header cannot hold. */
DiskLibError SparseExtentGetLegacyInfo(DiskLibObject *extentObj, LegacyInfo **info);
DiskLibError SparseExtentSetLegacyInfo(DiskLibObject *extentObj, const LegacyInfo *info);
/* Writes the older header of a new file at sector *p (advanced by 4); upFront is freeSector. */
DiskLibError SparseExtentCreateLegacyHeader(AIOHandle handle, const DiskLibExtentCreateParam *ecp,
                                            SectorType upFront, SectorType *p);
/* Sectors of the older format's metadata in front of the grains (header, directory, tables). */
SectorType SparseExtentLegacyMetadataSectors(const SparseExtent *extent);
/*
 * The create-time facts that make a new older-format file hold what the
 * extent's file holds, in one allocation (freed with free).
 */
LegacyCreateMagic *SparseExtentLegacyCreateMagic(const SparseExtent *extent);
/* Copies what a new header leaves empty: name, description, sequence number, bytes 1688-2047. */
void SparseExtentLegacyCarryHeader(LegacySparseHeader *to, const LegacySparseHeader *from);

/* What slot 17 hands out: which checker ran and its findings. */
typedef struct SparseCheckResults {
   Bool legacy;
   void *checkerPrivate;
} SparseCheckResults;

/* Grain-table write-back. */
void SparseExtentTableChangesInit(TableChanges *tc, uint32_t numEntries);
void SparseExtentTableChangesExit(TableChanges *tc);
/* Called after every in-memory change of table gdIndex; writes per the policies. */
void SparseExtentWriteGT(SparseExtent *extent, uint32_t gdIndex);
/*
 * Writes every delayed table change (redundant copies first), waiting for
 * the writes when wait is set; returns, and forgets, the first table write
 * that failed since the last report.
 */
DiskLibError SparseExtentFlushAllTableChanges(SparseExtent *extent, Bool wait);
Bool SparseExtentWait(DiskLibObject *extentObj);
DiskLibError SparseSetPerformanceHint(DiskLibObject *extentObj, DiskLibPerformanceHint hint);
void SparseExtentFlushMetadata(DiskLibObject *extentObj);

/*
 * The run from sector s (at most n sectors, ending on a grain boundary or at
 * n) whose grains share one state: not allocated, zeroed, or allocated and
 * stored one after another.  Without coalesce, the rest of s's grain.  Sets
 * cr's splitIO when an allocated run stops at a grain stored elsewhere, and
 * mergedIO when one allocated run covers the request past s's grain.  The
 * table of s must be in the cache.
 */
SectorType SparseExtentCoalesceGrains(SectorType s, SectorType n, GrainMetaData *md,
                                      Bool coalesce, CompletionRecord *cr);

/*
 * A receiver that takes every classified piece of the splitting loop
 * instead of the link (defragmentation and shrinking).  Process takes over
 * iov and answers DISKLIBERR_ASYNC.
 */
typedef struct ProcessChunkSpecial {
   int type;
   DiskLibError (*Process)(VMIOVec *iov, SparseExtent *extent, CompletionRecord *cr,
                           DiskLibDataLocation location, struct ProcessChunkSpecial *special);
} ProcessChunkSpecial;

/*
 * The I/O path.  RWv (slot 3) splits a request along table and grain
 * boundaries, loads the tables it needs and hands each piece of one grain
 * state to the link (or to special); it takes over iov.  DoRWv (slot 4)
 * carries out pieces of this extent: reads of allocated grains and every
 * write; the caller keeps iov, which is empty afterwards.  chainObj
 * SPARSE_NO_PARENT_CHAIN fills new grains with zeros instead of parent data.
 * Both answer DISKLIBERR_ASYNC; results arrive through cr.
 */
DiskLibError SparseExtentRWv(DiskLibObject *extentObj, DiskLibObject *linkObj,
                             DiskLibObject *chainObj, VMIOVec *iov, CompletionRecord *cr,
                             Token *token);
DiskLibError SparseExtentRWvInt(SparseExtent *extent, DiskLibObject *linkObj,
                                DiskLibObject *chainObj, VMIOVec *iov, CompletionRecord *cr,
                                Token *token, ProcessChunkSpecial *special);
DiskLibError SparseExtentDoRWv(DiskLibObject *extentObj, DiskLibObject *chainObj, VMIOVec *iov,
                               CompletionRecord *cr);
/* The file sector of an allocated grain's sector; its table must be in the cache. */
SectorType SparseExtentGetOffset(SectorType sector, GrainMetaData *md);

/*
 * Busy grains: the ranges that writes are allocating.  Both calls round the
 * range out to whole grains; ending a range (which must be busy exactly
 * so) carries out the writes that waited for it, oldest first.
 */
void SparseSetGrainsBusy(GrainMetaData *md, SectorType start, SectorType numSectors);
void SparseSetGrainsCool(SparseExtent *extent, SectorType start, SectorType numSectors);

/*
 * Grain allocation: the first write into not-allocated (zeroed FALSE) or
 * zeroed grains, already marked busy.  The grains are assembled from the
 * piece, the parent's data (or zeros) and appended to the file; their
 * entries are set only once the data is written.  Ends the busy range,
 * credits cr and takes over piece.
 */
void SparseExtentAllocateGrains(SparseExtent *extent, DiskLibObject *chainObj, VMIOVec *piece,
                                CompletionRecord *cr, Bool zeroed);

/*
 * The first write into the range of an older-format table whose directory
 * entry is 0: appends the table, writes the directory, then carries the
 * piece out.  Takes over piece.
 */
void SparseExtentCreateGT(SparseExtent *extent, DiskLibObject *chainObj, VMIOVec *piece,
                          CompletionRecord *cr);

/* Creation (the extent interface's slots 5 to 10). */
DiskLibError SparseExtentIsCreateParamValid(const DiskLibExtentCreateParam *ecp);
/* Sectors of a new file in front of its first grain. */
SectorType SparseExtentOverheadInSectors(const DiskLibExtentCreateParam *ecp);
void SparseExtentCreateSpaceRequired(const DiskLibExtentCreateParam *ecp, SpaceReqNode **srlist,
                                     Bool *fitsOnFileSystem);
/* Makes the file (either format) exclusively; a failed step removes it. */
DiskLibError SparseExtentCreate(const DiskLibExtentCreateParam *ecp, DiskLibCipherCtx *cipherCtx,
                                SectorType startSector, ProgressRecord *progressRecord);
void SparseExtentWriteDescriptorLine(const DiskLibExtentCreateParam *ecp, const char *basePath,
                                     char **line);
char *SparseExtentGetExtentLine(DiskLibObject *extentObj);
SectorType SparseExtentEmbeddedDescriptorOffset(const DiskLibExtentCreateParam *ecp);
/* Parameters recreating the extent's geometry and facts; free with SparseExtentFreeEcp. */
DiskLibExtentCreateParam *SparseExtentGetEcp(const SparseExtent *extent);
void SparseExtentFreeEcp(DiskLibExtentCreateParam *ecp);
/*
 * Creates and opens an empty copy of the extent under its name plus the
 * temporary extension (or in the alternative directory when space is short),
 * with the descriptor area copied.
 */
DiskLibError SparseExtentCreateExtentFromExtent(SparseExtent *extent, SparseExtent **newExtent);

/*
 * Maintenance (slots 13 to 16).  Defragmenting and shrinking by copy (mode
 * 0 or 2) copy the extent, in its own format, into a temporary file and
 * rename that over the extent's file; shrinking in place (mode 1,
 * parentless new-format extents only) moves grains into the holes of zero
 * grains and truncates the file.  An older-format extent with a parent
 * does not shrink: its format cannot mark a dropped grain as zeros over
 * the parent's data.  All run to their end before they return
 * DISKLIBERR_ASYNC, the result credited to completionRecord with the
 * extent's capacity.
 */
DiskLibError SparseExtentGetFragmentation(DiskLibObject *extentObj, uint32_t *numFragmented,
                                          uint32_t *numAllocated);
DiskLibError SparseExtentDefragment(DiskLibObject *extentObj, CompletionRecord *completionRecord,
                                    ProgressRecord *progressRecord);
DiskLibError SparseExtentShrink(DiskLibObject *extentObj, CompletionRecord *completionRecord,
                                ProgressRecord *progressRecord, Bool hasParent, int mode);
/* Data sectors of the file: its size less the metadata in front of the grains. */
Bool SparseExtentGetWorkNeeded(WorkOperation op, DiskLibObject *extentObj, SectorType *outWork);
/*
 * The extent object takes over the open file, tables and headers of from
 * (the same file opened anew, same offset and flags) and closes its own;
 * from is freed.  No I/O may be outstanding on either.
 */
void SparseExtentTakeOver(SparseExtent *extent, SparseExtent *from);

#endif
