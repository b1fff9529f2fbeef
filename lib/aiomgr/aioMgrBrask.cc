/*
 * The refusing BRASK AIO manager (web flavour only).
 */
#include "aiomgr/aioMgrBrask.h"

#ifdef QARSEN_WEB

#include "misc/panic.h"

namespace {

/* The slots behind Init; never reached, since the manager is never active. */
NORETURN void
BraskAIOMgrStubNotImplemented()
{
   NOT_IMPLEMENTED();
}

/* One stub per slot type, all ending in the same failure. */
template <class R, class... A>
R
NotImpl(A...)
{
   BraskAIOMgrStubNotImplemented();
}

}  // namespace


void
BraskAIOMgrStubGetParameters(int32_t *mgrSize, int32_t *handleSize)
{
   ASSERT(mgrSize != NULL && handleSize != NULL);
   *mgrSize = 1;
   *handleSize = 1;
}


Bool
BraskAIOMgrStubInit(AIOMgr *mgr)
{
   ASSERT(mgr != NULL);
   return FALSE;
}


const AIOMgrInterface gBraskAIOMgr = {
   "Brask",
   BraskAIOMgrStubGetParameters,
   BraskAIOMgrStubInit,
   NotImpl,   /* Cleanup */
   NotImpl,   /* Open */
   NotImpl,   /* Close */
   NotImpl,   /* Queue */
   NotImpl,   /* Win32Ioctl */
   NotImpl,   /* PosixIoctl */
   NotImpl,   /* Wait */
   NotImpl,   /* GetSize */
   NotImpl,   /* Truncate */
   NotImpl,   /* Sync */
   NotImpl,   /* IsAsync */
   NULL,      /* ForceSyncMode */
   NULL,      /* MgrHook */
};

#endif
