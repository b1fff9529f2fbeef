/*
 * I/O vectors: one disk transfer as a run of sectors and the memory it moves
 * to or from, as struct iovec entries.  Split at extent boundaries, copied
 * between overlapping vectors, gathered into and scattered from flat
 * buffers.  No locking: a vector belongs to the transfer that made it.
 */
#ifndef QARSEN_FILE_IOVECTOR_H
#define QARSEN_FILE_IOVECTOR_H

#include <stdint.h>
#include <sys/uio.h>

#include "misc/basicTypes.h"

/* An entry with this base and length 0 addresses no bytes; it is then the only entry. */
#define LAZY_ALLOC_MAGIC ((void *)0xF0F0)

typedef struct VMIOVec {
   Bool read;                   /* data flows into the entries */
   uint64_t startSector;
   uint64_t numSectors;
   uint64_t numBytes;           /* bytes covered by the entries */
   int numEntries;
   struct iovec *entries;       /* current entry array */
   struct iovec *allocEntries;  /* owned entry array freed with the vector, or NULL */
} VMIOVec;

/* A header immediately followed by its entries in one heap block. */
typedef struct VMIOVecAndEntries {
   VMIOVec iov;
   struct iovec e[1];
} VMIOVecAndEntries;

VMIOVec *IOV_Allocate(int numEntries);
void IOV_Free(VMIOVec *iov);
VMIOVec *IOV_Duplicate(const VMIOVec *iovIn);
void IOV_DuplicateStatic(const VMIOVec *iovIn, int numStaticEntries,
                         struct iovec *staticEntries, VMIOVec *iovOut);
void IOV_MakeSingleIOV(VMIOVec *v, struct iovec *entry, uint64_t startSector,
                       uint64_t dataLen, uint32_t sectorSize, uint8_t *buffer, Bool read);
Bool IOV_IsZero(const VMIOVec *iov);
Bool Util_BufferIsEmpty(const void *base, size_t len);
VMIOVec *IOV_Split(VMIOVec *origV, uint64_t numSectors, uint32_t sectorSize);

void IOV_WriteIovToBuf(const struct iovec *entries, int numEntries, uint8_t *bufOut,
                       size_t bufSize);
void IOV_WriteBufToIov(const uint8_t *bufIn, size_t bufSize, struct iovec *entries,
                       int numEntries);
size_t IOV_WriteIovToBufPlus(const struct iovec *entries, int numEntries, uint8_t *bufOut,
                             size_t bufSize, size_t iovOffset);
size_t IOV_WriteBufToIovPlus(const uint8_t *bufIn, size_t bufSize, struct iovec *entries,
                             int numEntries, size_t iovOffset);
size_t IOV_WriteIovToIov(VMIOVec *srcIov, VMIOVec *dstIov, uint32_t sectorSizeShift);

#endif
