/*
 * A one-link chain without descriptor, for tests that drive extents
 * directly: the extent's pieces go through the real link and chain code
 * (HERE to the extent's DoRWv; NOT_HERE and ZEROED reads give zeros, as at
 * the bottom of a chain), counted on the way by a request token.  It also
 * stands in for the host's devices: no path is a host device (device facts
 * come from linkDoubleDevice).
 */
#ifndef QARSEN_DISKLIB_TESTS_LINKDOUBLE_H
#define QARSEN_DISKLIB_TESTS_LINKDOUBLE_H

#include "disklib/descriptor.h"
#include "disklib/diskLib.h"

typedef struct LinkDoubleStats {
   uint64_t hereBytes;          /* by the location the extent reported */
   uint64_t notHereBytes;
   uint64_t zeroedBytes;
} LinkDoubleStats;

extern LinkDoubleStats linkDoubleStats;

/* The device every device-facts query reports; absent: INVALIDDEVICE. */
typedef struct LinkDoubleDevice {
   Bool present;
   SectorType capacity;
   Bool isIde;
} LinkDoubleDevice;

extern LinkDoubleDevice linkDoubleDevice;

/* Clears the statistics and the device. */
void LinkDouble_Reset(void);

/* The link and chain objects extents hand their ranges to (no descriptor). */
DiskLibObject *LinkDouble_Link(void);
DiskLibObject *LinkDouble_Chain(void);

/* Bytes of tail a link asks for when it opens an extent. */
#define LINKDOUBLE_TOPSIZE ((int32_t)sizeof(LinkExtent))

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
