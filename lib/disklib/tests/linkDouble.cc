/*
 * The link double (see linkDouble.h).  Plain C-style code without the test
 * framework, so benchmarks can link it too.
 */
#include "disklib/tests/linkDouble.h"

#include <stdlib.h>
#include <string.h>

#include "diskgeo/diskgeo.h"
#include "disklib/diskLibInt.h"
#include "misc/panic.h"
#include "misc/util.h"

// Lets a caller send an I/O vector through an extent without opening a disk. LinkDouble_RW wraps a
// buffer in a one-entry vector for LinkDouble_Submit, which adds a completion record and the
// counting token and calls the extent with a static link and chain. The token adds each piece to
// linkDoubleStats and passes it on to the chain code. The device query answers from
// linkDoubleDevice. Both globals keep their values across calls until LinkDouble_Reset clears
// them.
LinkDoubleStats linkDoubleStats;
LinkDoubleDevice linkDoubleDevice;

/* A link without descriptor or extents of its own, alone in its chain. */
static struct {
   Link link;
   ChainLink chainLink;
} linkObject;
static struct {
   Chain chain;
   void *backPointer;
} chainObject;

static void
LinkDoubleSetUp(void)
{
   // Statics start zeroed, so iface is NULL only before the first call. Later calls keep the wired
   // pair, which LinkDouble_Reset leaves alone.
   if (linkObject.link.hdr.iface != NULL) {
      return;
   }
   linkObject.link.hdr.type = DISKLIB_OBJECT_LINK;
   // The size takes in the chainLink behind the link, as if both had been allocated as one object.
   linkObject.link.hdr.size = (int32_t)sizeof linkObject;
   linkObject.link.hdr.iface = &linkInterface;
   linkObject.link.hdr.clientData = &linkObject.chainLink;
   linkObject.chainLink.hdr = &linkObject.link.hdr;
   linkObject.chainLink.next = NULL;
   chainObject.chain.hdr.type = DISKLIB_OBJECT_CHAIN;
   chainObject.chain.hdr.size = (int32_t)sizeof chainObject;
   chainObject.chain.hdr.iface = &chainInterface;
   chainObject.chain.hdr.clientData = &chainObject.backPointer;
   // The chain's client data is a slot holding a pointer to the chain, so it needs storage of its
   // own beside it.
   chainObject.backPointer = &chainObject.chain;
   chainObject.chain.chainLinkList = &linkObject.chainLink;
   chainObject.chain.complete = TRUE;
}

void
LinkDouble_Reset(void)
{
   memset(&linkDoubleStats, 0, sizeof linkDoubleStats);
   memset(&linkDoubleDevice, 0, sizeof linkDoubleDevice);
}

DiskLibObject *
LinkDouble_Link(void)
{
   LinkDoubleSetUp();
   return &linkObject.link.hdr;
}

DiskLibObject *
LinkDouble_Chain(void)
{
   LinkDoubleSetUp();
   return &chainObject.chain.hdr;
}

static void
LinkDoubleRecordDone(void *cbData, DiskLibError err)
{
   LinkDoubleResult *result = (LinkDoubleResult *)cbData;
   result->err = err;
   // A count instead of a flag lets LinkDouble_Submit assert that a record does not complete
   // twice.
   result->calls++;
}

void
LinkDouble_InitRecord(CompletionRecord *cr, uint64_t numBytes, LinkDoubleResult *result)
{
   memset(cr, 0, sizeof *cr);
   cr->numBytes = numBytes;
   cr->cb = LinkDoubleRecordDone;
   cr->cbData = result;
   result->err = DISKLIBERR_ASYNC;
   result->calls = 0;
}

/* Counts each piece by location, then the chain's default processing. */
static DiskLibError
LinkDoubleCount(DiskLibObject *chainObj, DiskLibObject *linkObj, DiskLibObject *extentObj,
                VMIOVec *iov, CompletionRecord *cr, DiskLibDataLocation location, Token *)
{
   // Counted first, since the piece is handed on below and not touched again here.
   if (location == HERE) {
      linkDoubleStats.hereBytes += iov->numBytes;
   } else if (location == NOT_HERE) {
      linkDoubleStats.notHereBytes += iov->numBytes;
   } else {
      linkDoubleStats.zeroedBytes += iov->numBytes;
   }
   // Passing NULL instead of the token keeps the default processing from coming back to this
   // function, so a piece is counted once.
   return DiskChainProcessRWv(chainObj, linkObj, extentObj, iov, cr, location, NULL);
}

static Token countingToken = { TOKEN_COMBINE, LinkDoubleCount };

DiskLibError
LinkDouble_Submit(DiskLibObject *extentObj, const VMIOVec *iov)
{
   DiskLibExtentCheckObj(extentObj, NULL);
   CompletionRecord cr;
   LinkDoubleResult result;
   LinkDouble_InitRecord(&cr, iov->numBytes, &result);

   const ExtentInterface *iface = (const ExtentInterface *)extentObj->iface;
   // The extent gets a duplicate because RWv uses up its vector (MemRWv, for one, splits and frees
   // it), while the caller's is const.
   DiskLibError err = iface->RWv(extentObj, LinkDouble_Link(), LinkDouble_Chain(),
                                 IOV_Duplicate(iov), &cr, &countingToken);
   // ASYNC is the expected return even for a request that has already finished or failed; the
   // outcome arrives through the record, in result.err.
   ASSERT(err == DISKLIBERR_ASYNC);
   ASSERT(result.calls <= 1);
   return result.err;
}

DiskLibError
LinkDouble_RW(DiskLibObject *extentObj, Bool read, SectorType startSector,
              SectorType numSectors, void *buf)
{
   // buf must span numSectors whole sectors; a read fills it and a write takes its data from it.
   struct iovec e = { buf, (size_t)(numSectors * DISKLIB_SECTOR_SIZE) };
   VMIOVec v;
   memset(&v, 0, sizeof v);
   v.read = read;
   v.startSector = startSector;
   v.numSectors = numSectors;
   v.numBytes = e.iov_len;
   v.numEntries = 1;
   v.entries = &e;
   return LinkDouble_Submit(extentObj, &v);
}

Bool
DeviceCreateHost_Sanity(const char *)
{
   return FALSE;
}

DiskLibError
DeviceCreateHost_GetDeviceFacts(const char *, SectorType *cap, struct DiskGeometry *physGeo,
                                struct DiskGeometry *biosGeo, Bool *isIde)
{
   if (!linkDoubleDevice.present) {
      return DISKLIBERR_INVALIDDEVICE;
   }
   *cap = linkDoubleDevice.capacity;
   // Zeroed geometries mean that a test can set the capacity and the bus, but no cylinder, head or
   // sector figures.
   memset(physGeo, 0, sizeof *physGeo);
   memset(biosGeo, 0, sizeof *biosGeo);
   *isIde = linkDoubleDevice.isIde;
   return DISKLIBERR_SUCCESS;
}
