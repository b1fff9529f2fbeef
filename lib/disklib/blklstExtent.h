/*
 * Block-list extents: a read-only disk that lives on a storage-area
 * network, named blklst://disk@server?param/name.  A block-list server
 * leases the disk's map (which LUN and which offset holds each run of its
 * bytes); the extent opens those LUNs on this host and reads them directly,
 * renewing the lease while it is open.
 *
 * Two host services sit behind the platform operations below: turning a
 * LUN name into a host device, and a periodic timer for the lease.  The
 * default operations use the host's LUN enumeration, which this platform
 * lacks, so by default every open fails NOTSUPPORTED before any server is
 * asked.
 */
#ifndef QARSEN_DISKLIB_BLKLSTEXTENT_H
#define QARSEN_DISKLIB_BLKLSTEXTENT_H

#include <stdint.h>

#include "blockList/blockList.h"
#include "disklib/diskLib.h"

/* The name a map gives a run of zeros instead of a LUN (alone, or with "/<id>"). */
#define BLKLST_ZERO_LUN "<ZERO>"

/* Units of the lease timer's period are the timer's own. */
#define BLKLST_LEASE_PERIOD 150

typedef void (*BlkLstLeaseFn)(void *data);

/*
 * Host services of the extent.  ctx is handed to every call.
 *  BeginLunEnum/EndLunEnum: bracket the use of GetLunDevice; FALSE from
 *     BeginLunEnum means the host can look up no LUN at all.
 *  GetLunDevice: a new host device path for a LUN name, NULL when unknown;
 *     ReleaseLunDevice gives it back (and frees it).
 *  AddLeaseTimer: calls fn(data) every period until removed; the timer's id,
 *     or -1 when none can be set.
 */
typedef struct BlkLstPlatformOps {
   Bool (*BeginLunEnum)(void *ctx);
   void (*EndLunEnum)(void *ctx);
   char *(*GetLunDevice)(void *ctx, const char *lunName);
   void (*ReleaseLunDevice)(void *ctx, char *devicePath);
   int32_t (*AddLeaseTimer)(void *ctx, uint32_t period, BlkLstLeaseFn fn, void *data);
   void (*RemoveLeaseTimer)(void *ctx, int32_t id);
   void *ctx;
} BlkLstPlatformOps;

/* Installs ops (NULL: the defaults); returns the ones replaced.  Not while extents are open. */
const BlkLstPlatformOps *BlkLstExtent_SetPlatformOps(const BlkLstPlatformOps *ops);

/* Starts with "blklst://" in any case and has an '@' somewhere. */
Bool BlkLstExtent_IsBlkLstPath(const char *path);

/* The map of an open block-list extent. */
BlockList *BlkLstExtent_GetMap(DiskLibObject *extentObj);

/* The long text of a block-list code; only 1 to 26 are codes. */
const char *BlkLstExtent_Err2String(uint32_t code);

extern const ExtentInterface blklstExtentInterface;

#endif
