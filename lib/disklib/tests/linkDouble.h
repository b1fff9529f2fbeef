/*
 * A stand-in for the disk library's link and frame, for tests that drive
 * extents directly.  It defines the seam functions the extents call:
 *
 * - DiskLinkProcessRWv sends HERE ranges to the extent's DoRWv; NOT_HERE and
 *   ZEROED ranges complete at once (reads give zeros), as with no parent.
 * - Completion records count bytes down and keep the first error reported.
 * - DiskLibCipherCtxRWv knows no cipher: without a context it is a plain
 *   AIOMgr_Queue; a context is only counted by Grab and Release.
 * - Progress records follow the library's rules, so a progress function
 *   returning FALSE cancels.
 * - No path is a host device; space needs are listed per call.
 */
#ifndef QARSEN_DISKLIB_TESTS_LINKDOUBLE_H
#define QARSEN_DISKLIB_TESTS_LINKDOUBLE_H

#include "disklib/diskLib.h"

typedef struct LinkDoubleStats {
   uint64_t hereBytes;          /* handed to DoRWv */
   uint64_t notHereBytes;
   uint64_t zeroedBytes;
   int cipherGrabs;             /* of non-NULL contexts */
   int cipherReleases;
   int progressReports;         /* calls of progress functions */
} LinkDoubleStats;

extern LinkDoubleStats linkDoubleStats;

/* Clears the statistics. */
void LinkDouble_Reset(void);

/* A link and a chain object for extents to hand their ranges to. */
DiskLibObject *LinkDouble_Link(void);
DiskLibObject *LinkDouble_Chain(void);

/* Bytes of tail a link asks for when it opens an extent. */
#define LINKDOUBLE_TOPSIZE 32

/*
 * Sends a copy of iov through the extent's RWv and waits for the record.
 * Returns the record's final error, or DISKLIBERR_ASYNC when the record did
 * not complete before the call returned.
 */
DiskLibError LinkDouble_Submit(DiskLibObject *extentObj, const VMIOVec *iov);
/* The same for one buffer of numSectors sectors. */
DiskLibError LinkDouble_RW(DiskLibObject *extentObj, Bool read, SectorType startSector,
                           SectorType numSectors, void *buf);

/* Where a test record delivers its outcome. */
typedef struct LinkDoubleResult {
   DiskLibError err;            /* DISKLIBERR_ASYNC until the record completes */
   int calls;                   /* callbacks so far */
} LinkDoubleResult;

/* A completion record of numBytes that reports to *result. */
void LinkDouble_InitRecord(CompletionRecord *cr, uint64_t numBytes, LinkDoubleResult *result);

#endif
