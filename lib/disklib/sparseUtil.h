/*
 * Helpers shared by the sparse extent, its grain caches and its checkers:
 * table sizes and counts, the standard placement of the tables, index
 * arithmetic, synchronous header and table I/O, the rewrite of one table
 * entry, a walk over every table entry, and diagnostic dumps.
 *
 * Standard placement: header, then at rgdOffset the redundant directory
 * followed by all redundant tables in directory order, then at gdOffset the
 * directory followed by all tables.  The checkers and SparseUtil_WriteGTE
 * rely on it; the running extent follows the directory entries instead.
 *
 * All I/O is synchronous on the caller's thread.  Buffers of table I/O are
 * 4096-byte aligned so that the unbuffered AIO manager can be used.
 */
#ifndef QARSEN_DISKLIB_SPARSEUTIL_H
#define QARSEN_DISKLIB_SPARSEUTIL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>

#include "aiomgr/aioMgr.h"
#include "disklib/diskLib.h"
#include "disklib/sparseExtent.h"

#define SPARSE_BUFFER_ALIGN 4096

/* A zero-filled, 4096-aligned buffer (freed with free); failure stops the program. */
void *SparseUtil_AlignedCalloc(size_t size);

/* Sizes in sectors, all quotients rounded up and computed in 64 bits. */
static inline SectorType SparseUtil_HdrNumSectors(void) { return 1; }
static inline SectorType SparseUtil_LegacyHdrNumSectors(void) { return 4; }

/* b must not be 0. */
SectorType SparseUtilCeilDiv(SectorType a, SectorType b);
SectorType SparseUtilNumGDEs(SectorType capacity, SectorType grainSize, uint32_t numGTEsPerGT);
SectorType SparseUtil_NumGTEs(SectorType capacity, SectorType grainSize);
SectorType SparseUtil_GTSizeInSectors(uint32_t numGTEsPerGT);
SectorType SparseUtilGDSizeInSectors(SectorType capacity, SectorType grainSize,
                                     uint32_t numGTEsPerGT);
/* Directory plus, unless dynamicAllocGT, every table. */
SectorType SparseUtilGrainMetadataSizeInSectors(SectorType capacity, SectorType grainSize,
                                                uint32_t numGTEsPerGT, Bool dynamicAllocGT);

/* From an open extent (legacy: numRootEntries; tables created on demand). */
SectorType SparseUtil_NumGDEsFromExtent(const SparseExtent *extent);
SectorType SparseUtil_GDSizeInSectorsFromExtent(const SparseExtent *extent);   /* sparse only */
SectorType SparseUtil_GrainMetadataSizeInSectorsFromExtent(const SparseExtent *extent);

/* From a create parameter. */
SectorType SparseUtilGDCapacityFromEcp(const DiskLibExtentCreateParam *ecp);
SectorType SparseUtil_NumGDEsFromEcp(const DiskLibExtentCreateParam *ecp);
SectorType SparseUtil_GDSizeInSectorsFromEcp(const DiskLibExtentCreateParam *ecp);
SectorType SparseUtil_GrainMetadataSizeInSectorsFromEcp(const DiskLibExtentCreateParam *ecp);

/* Sector of table i of a directory at d (standard placement), cut to 32 bits. */
static inline uint32_t
SparseUtil_ComputeGDE(SectorType d, SectorType gdSize, SectorType gtSize, SectorType i)
{
   return (uint32_t)(d + gdSize + gtSize * i);
}

/* One synchronous AIOMgr_Queue; an AIO failure is category IOMGR with its code. */
DiskLibError SparseUtil_RWBlockv(AIOHandle aioHandle, uint64_t size, AIOMgrOpType op,
                                 struct iovec *iov, int numIov, uint64_t byteOffset);
DiskLibError SparseUtil_RWBlock(AIOHandle aioHandle, uint64_t size, AIOMgrOpType op,
                                void *buf, uint64_t byteOffset);
/* The whole (redundant) directory at its exact byte size; gd holds numGDEs entries. */
DiskLibError SparseUtil_RWGD(SparseExtent *extent, AIOMgrOpType op, Bool redundant, GDE *gd);
/* numGTs consecutive tables from sector gde (legacy: exactly one 2048-byte table). */
DiskLibError SparseUtil_RWGT(SparseExtent *extent, AIOMgrOpType op, uint32_t gde,
                             uint32_t numGTs, GTE *buf);
/* The whole header image (legacy: after storing lastSector into freeSector). */
DiskLibError SparseUtil_WriteHeader(SparseExtent *extent);
/*
 * Rewrites entry [gdIndex][gtIndex] on disk at its standard place, and its
 * redundant twin when the header asks for redundancy; no cache is involved.
 */
DiskLibError SparseUtil_WriteGTE(SparseExtent *extent, uint32_t gdIndex, uint32_t gtIndex,
                                 uint32_t newGTE);

/* Index arithmetic on an open extent's metadata. */
uint32_t SparseUtil_GetGDIndex(SectorType sector, const GrainMetaData *metaData);
uint32_t SparseUtil_GetGTIndex(SectorType sector, const GrainMetaData *metaData);
SectorType SparseUtil_IndexToSector(const SparseExtent *extent, uint32_t gdIndex,
                                    uint32_t gtIndex);

/* Called once per entry; gt is the table's entry array (little-endian). */
typedef void (*SparseUtilScanFn)(SparseExtent *extent, uint32_t gdIndex, uint32_t gtIndex,
                                 const GTE *gt, void *clientData);
/*
 * Calls fn for every entry of every table in directory and table order,
 * taking the directory from the GD cache and reading up to 32 adjacent
 * tables per request.  With intoCache (sparse header only) the tables are
 * read into fresh GT cache slots and marked loaded.  A GDE of 0 is an empty
 * table in a legacy extent and INVALIDDISK in a sparse one.
 */
DiskLibError SparseUtil_ScanGTs(SparseExtent *extent, Bool intoCache, SparseUtilScanFn fn,
                                void *clientData);
/*
 * As SparseUtil_ScanGTs without the cache, but fn sees only the nonzero
 * entries: a walk after allocated grains then costs little per empty table.
 */
DiskLibError SparseUtil_ScanNonZeroGTEs(SparseExtent *extent, SparseUtilScanFn fn,
                                        void *clientData);

/* Diagnostics; they change nothing. */
void SparseUtil_DumpSparseHeader(const char *fileName, const SparseExtentHeader *header);
void SparseUtil_DumpLegacyHeader(const char *fileName, const LegacySparseHeader *legacyHeader);
void SparseUtil_DumpGD(const GDE *gd, uint32_t numGDEs);
void SparseUtil_DumpGT(uint32_t gdIndex, uint32_t gde, const GTE *gt, uint32_t numEntries);
void SparseUtil_DumpExtent(SparseExtent *extent);

#endif
