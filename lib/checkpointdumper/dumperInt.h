/*
 * The Dumper object and the byte layout shared by the save and restore
 * halves.  Every stored integer is little-endian and coded field by field.
 */
#ifndef QARSEN_CHECKPOINTDUMPER_DUMPERINT_H
#define QARSEN_CHECKPOINTDUMPER_DUMPERINT_H

#include <zlib.h>

#include <deque>
#include <list>
#include <string>
#include <unordered_map>

#include "checkpointdumper/checkpointdumper.h"

/* Layout sizes and offsets. */
enum {
   DUMPER_HDR_SIZE = 12,            /* magic, version, numGroups */
   DUMPER_DESC8_SIZE = 80,          /* name, u64 offset, u64 size */
   DUMPER_DESC7_SIZE = 72,          /* name, u32 offset, u32 size */
   DUMPER_BLOCK8_SIZE = 18,         /* u64 storedSize, u64 size, u16 padLen */
   DUMPER_BLOCK7_SIZE = 8,          /* u32 size, u32 dataOffset */
   DUMPER_CODE_COMPRESSED = 62,
   DUMPER_CODE_BLOCK = 63,
   DUMPER_ZBUF_SIZE = 262144,
};
static_assert(DUMPER_HDR_SIZE == 3 * 4, "header: three u32");
static_assert(DUMPER_DESC8_SIZE == DUMPER_NAME_SIZE + 8 + 8, "v8 descriptor");
static_assert(DUMPER_DESC7_SIZE == DUMPER_NAME_SIZE + 4 + 4, "v7 descriptor");
static_assert(DUMPER_BLOCK8_SIZE == 8 + 8 + 2, "v8 block body header");
static_assert(DUMPER_BLOCK7_SIZE == 4 + 4, "v7 block body header");

/* deflate never does better than about 1032:1; more claimed is a corrupt size. */
#define DUMPER_MAX_INFLATE_RATIO 1100

enum {
   DUMPER_BLOCK_NONE = 0,
   DUMPER_BLOCK_SCANNED = 1,
   DUMPER_BLOCK_REMEMBERED = 2,
   DUMPER_BLOCK_WRITING = 3,
};

struct DumperGroup {
   char name[DUMPER_NAME_SIZE + 1];   /* NUL-terminated copy of the stored name */
   uint64_t offset;
   uint64_t size;
};

struct DumperItem {
   uint16_t tag;
   char name[DUMPER_MAX_ITEM_NAME + 1];
   int32_t index1;
   int32_t index2;
   uint8_t data[DUMPER_MAX_INLINE];
   uint64_t storedSize;
   uint64_t size;
   uint64_t dataOffset;
};

typedef std::list<DumperItem> DumperItemList;

struct Dumper {
   uint32_t magic;
   uint32_t version;
   uint32_t numGroups;
   DumperGroup groups[DUMPER_MAX_GROUPS];
   DumperGroup *currentGroup;
   /* Passed-over items, oldest first, and by key the list nodes holding it. */
   DumperItemList remembered;
   std::unordered_map<std::string, std::deque<DumperItemList::iterator>> index;
   uint64_t position;
   int blockState;
   uint64_t blockRemaining;
   uint64_t sizeFieldPos;
   uint64_t dataStart;
   uint64_t returnPos;
   uint64_t blockDataEnd;           /* reading: end of the open block's stored data */
   Bool blockCompressed;
   Bool blockFailed;                /* writing: a header or data write fell short */
   Bool streamEnded;                /* reading: inflate reached the stream's end */
   void *file;
   z_stream zs;
   Bool zsActive;
   uint8_t *zbuf;
   uint64_t compressedRemaining;
   Bool newFormat;
   int level;
   Bool endMarkerWritten;
   Bool plainWritable;
   uint64_t fileLength;             /* restoring; UINT64_MAX when unknown */
   DumperOpenFn open;
   DumperCloseFn close;
   DumperReadFn read;
   DumperWriteFn write;
   DumperSeekFn seek;
   DumperSetSizeFn setSize;
};

static inline void
DumperPutLE16(uint8_t *p, uint16_t v)
{
   p[0] = (uint8_t)v;
   p[1] = (uint8_t)(v >> 8);
}

static inline void
DumperPutLE32(uint8_t *p, uint32_t v)
{
   DumperPutLE16(p, (uint16_t)v);
   DumperPutLE16(p + 2, (uint16_t)(v >> 16));
}

static inline void
DumperPutLE64(uint8_t *p, uint64_t v)
{
   DumperPutLE32(p, (uint32_t)v);
   DumperPutLE32(p + 4, (uint32_t)(v >> 32));
}

static inline uint16_t
DumperGetLE16(const uint8_t *p)
{
   return (uint16_t)(p[0] | p[1] << 8);
}

static inline uint32_t
DumperGetLE32(const uint8_t *p)
{
   return (uint32_t)DumperGetLE16(p) | (uint32_t)DumperGetLE16(p + 2) << 16;
}

static inline uint64_t
DumperGetLE64(const uint8_t *p)
{
   return (uint64_t)DumperGetLE32(p) | (uint64_t)DumperGetLE32(p + 4) << 32;
}

/* Transfers through the file operations; the position moves by len. */
Bool DumperRead(Dumper *d, void *buf, size_t len);
Bool DumperWrite(Dumper *d, const void *buf, size_t len);
void DumperSeek(Dumper *d, uint64_t pos);
/* Compares a caller's group name with a stored (64-byte, cut) one. */
Bool DumperGroupNameEqual(const char *name, const DumperGroup *g);
/* Ends an open zlib stream and frees its buffer. */
void DumperEndStream(Dumper *d);
void DumperForgetItems(Dumper *d);
Bool DumperDefaultOps(const Dumper *d);
uint64_t DumperDefaultLength(Dumper *d);

#endif
