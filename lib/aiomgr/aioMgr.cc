/*
 * AIO manager front end: the registry of managers, the choice of a manager
 * at open, the argument checks every call passes, and the error words.
 *
 * The registry is a singly linked list built once at start-up on the one
 * thread that uses it; new managers go to the head.  A handle is a header
 * plus its manager's private area; the front end keeps nothing per request.
 */
#include "aiomgr/aioMgr.h"
#include "aiomgr/aioMgrBrask.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "err/err.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

/* One registry per process. */
struct AIOMgrMgr {
   // Newest registration first. Each node is one heap block owned by the registry, and
   // AIOMgr_Cleanup is what frees it.
   AIOMgr *list;
};

static AIOMgrMgr aioMgrMgr;

static const char kMsgMarker[] = "@&!*@*@";

/* Private areas start on a boundary any field type may need. */
static size_t
FixedPart(size_t n)
{
   // Rounds n up to a multiple of a: with a = 16, 40 becomes (40 + 15) / 16 * 16 = 48, while 48
   // stays 48.
   const size_t a = alignof(max_align_t);
   return (n + a - 1) / a * a;
}

AIOMgrError
AIOMgr_MakeError(AIOMgrErrorType type, uint32_t sub)
{
   switch (type) {
   case AIOERR_SYSTEM:
      // The mask keeps the errno inside bits 8-23: errno 5 gives 0x502. Because 0 becomes success,
      // CommonSync can pass on the result of FileIO_Sync without testing it.
      return sub == 0 ? (AIOMgrError)AIOERR_SUCCESS : ((sub & 0xFFFF) << 8) | AIOERR_SYSTEM;
   case AIOERR_FILEIO:
      return AIOMgr_MakeErrorFromFileIO((FileIOResult)sub);
   default:
      // The shift drops the top four bits of sub, so only values below 0x10000000 survive. An
      // ioctl that returned 3 becomes 0x30, still type 0.
      return (sub << 4) | ((uint32_t)type & 0xF);
   }
}

AIOMgrError
AIOMgr_MakeErrorFromFileIO(FileIOResult result)
{
   switch (result) {
   case FILEIO_SUCCESS:
      return AIOERR_SUCCESS;
   case FILEIO_ERROR:
      // errno is read only here, so nothing that could change it may run between the failing file
      // call and this conversion.
      return AIOMgr_MakeErrorErrno(errno);
   case FILEIO_READ_ERROR_EOF:
      return AIOERR_ENDOFFILE;
   default:
      return (((uint32_t)result & 0xF) << 4) | AIOERR_FILEIO;
   }
}

AIOMgrError
AIOMgr_MakeErrorErrno(int err)
{
   return AIOMgr_MakeError(AIOERR_SYSTEM, (uint32_t)err);
}

const char *
AIOMgr_Err2String(AIOMgrError err)
{
   static const char unknown[] = "@&!*@*@(msg.aiomgr.unknown)Invalid IO Manager error";

   switch (AIOMgr_ErrorType(err)) {
   case AIOERR_SUCCESS:
      return "@&!*@*@(msg.aiomgr.success)The command completed successfully";
   case AIOERR_ASYNC:
      return "@&!*@*@(msg.aiomgr.async)Command completes asynchronously";
   case AIOERR_SYSTEM:
      return Err_Errno2String(AIOMgr_ErrorErrno(err));
   case AIOERR_FILEIO: {
      /* A word can carry a result the file layer has no text for; that is
       * an unknown word here, not a reason to stop. */
      FileIOResult r = AIOMgr_ErrorFileIO(err);
      return r < FILEIO_ERROR_LAST ? FileIO_MsgError(r) : unknown;
   }
   case AIOERR_INVALIDMGRTYPE:
      return "@&!*@*@(msg.aiomgr.invalid)Invalid IO manager type";
   case AIOERR_SECTORCHECK:
      return "@&!*@*@(msg.aiomgr.sectorcheck)Disk sector size check failed";
   case AIOERR_ENDOFFILE:
      return "@&!*@*@(msg.aiomgr.endoffile)Read beyond the end of file";
   default:
      return unknown;
   }
}

const char *
AIOMgr_Err2StringEnglish(AIOMgrError err)
{
   const char *s = AIOMgr_Err2String(err);
   // The search for ')' starts behind the marker, and the result points into the same string, so
   // it lives as long as that string and must not be freed. Text without the marker or without a
   // ')' comes back whole.
   if (strncmp(s, kMsgMarker, sizeof kMsgMarker - 1) == 0) {
      const char *close = strchr(s + sizeof kMsgMarker - 1, ')');
      if (close != NULL) {
         return close + 1;
      }
   }
   return s;
}

Bool
AIOMgr_Init(void)
{
   // Only the head is reset and no node is freed, so a repeated start needs AIOMgr_Cleanup first.
   aioMgrMgr.list = NULL;
   AIOMgr_AddMgr(&aioMgrSimpleInterface);
   AIOMgr_AddMgr(&aioMgrUnbufInterface);
   AIOMgr_AddMgr(&aioMgrUnbufSANInterface);
#ifdef QARSEN_WEB
   /* Offered like the others; its Init refuses, so it never joins the list. */
   AIOMgr_AddMgr(&gBraskAIOMgr);
#endif
   return TRUE;
}

Bool
AIOMgr_AddMgr(const AIOMgrInterface *newMif)
{
   ASSERT(newMif != NULL);
   ASSERT(newMif->name != NULL);
   ASSERT(newMif->GetParameters != NULL && newMif->Init != NULL && newMif->Cleanup != NULL);
   ASSERT(newMif->Open != NULL && newMif->Close != NULL && newMif->Queue != NULL);
   ASSERT(newMif->Wait != NULL && newMif->GetSize != NULL);

   int32_t mgrSize = 0;
   int32_t handleSize = 0;
   newMif->GetParameters(&mgrSize, &handleSize);
   const size_t fixed = FixedPart(sizeof(AIOMgr));
   ASSERT(mgrSize >= 0 && handleSize >= 0);
   // hdr.size is an int32_t. Bounding both sizes here lets the sums below, and the one AIOMgr_Open
   // makes for each handle, fit without another check.
   ASSERT((size_t)mgrSize <= (size_t)INT32_MAX - fixed);
   ASSERT((size_t)handleSize <= (size_t)INT32_MAX - FixedPart(sizeof(AIOMgrHandle)));

   // Manager and private area share one zeroed block. SimpleInit and UnbufInit rely on the zeroes,
   // since neither clears its counters.
   AIOMgr *mgr = (AIOMgr *)Util_SafeCalloc(1, fixed + (size_t)mgrSize);
   mgr->hdr.size = (int32_t)(fixed + (size_t)mgrSize);
   mgr->hdr.type = AIO_OBJECT_MGR;
   // The table is kept by address, not copied, so it must outlive the registry and every handle
   // opened through it.
   mgr->hdr.iface = newMif;
   mgr->hdr.clientData = (char *)mgr + fixed;
   mgr->handleSize = handleSize;
   mgr->enabled = TRUE;

   // Init runs before the manager is linked, so a refusing one is never visible to AIOMgr_Open.
   // Its Cleanup is not called either, so Init must itself release whatever it took.
   if (!newMif->Init(mgr)) {
      free(mgr);
      return FALSE;
   }
   mgr->next = aioMgrMgr.list;
   aioMgrMgr.list = mgr;
   return TRUE;
}

AIOMgr *
AIOMgr_EnableMgr(Bool enable, const AIOMgrInterface *pInterface)
{
   ASSERT(pInterface != NULL);
   for (AIOMgr *m = aioMgrMgr.list; m != NULL; m = m->next) {
      // The match is on the table's address, not its name. Disabling affects later opens only,
      // because open handles carry their own table pointer.
      if (m->hdr.iface == pInterface) {
         m->enabled = enable;
         return m;
      }
   }
   return NULL;
}

void
AIOMgr_Cleanup(void)
{
   while (aioMgrMgr.list != NULL) {
      AIOMgr *m = aioMgrMgr.list;
      ASSERT(m->hdr.iface != NULL && m->hdr.iface->Cleanup != NULL);
      // Cleanup comes before the free because it still reads the private area, as SimpleCleanup
      // does to log its counters. Handles must be closed earlier: those of the built-in managers
      // point into that area.
      m->hdr.iface->Cleanup(m);
      aioMgrMgr.list = m->next;
      free(m);
   }
}

void
AIOMgr_CallMgrHooks(void)
{
   for (AIOMgr *m = aioMgrMgr.list; m != NULL; m = m->next) {
      if (m->hdr.iface->MgrHook != NULL) {
         m->hdr.iface->MgrHook(m);
      }
   }
}

/* The handle's table after the checks every handle call shares. */
static const AIOMgrInterface *
HandleIface(AIOHandle h)
{
   ASSERT(h != NULL);
   ASSERT(h->hdr.type == AIO_OBJECT_HANDLE);
   ASSERT(h->hdr.iface != NULL);
   return h->hdr.iface;
}

AIOMgrError
AIOMgr_Open(AIOHandle *handle, const char *filename, int flags, AIOOpenAction action,
            const char *type)
{
   ASSERT(handle != NULL);
   ASSERT(filename != NULL);

   const char *want = type != NULL ? type : "Simple";
   AIOMgr *mgr = aioMgrMgr.list;
   // A disabled entry does not end the search, so an older manager of the same name can still
   // serve. Among enabled ones the latest registered wins.
   while (mgr != NULL && !(mgr->enabled && strcasecmp(mgr->hdr.iface->name, want) == 0)) {
      mgr = mgr->next;
   }
   if (mgr == NULL) {
      Warning("AIOMGR: AIOMgr (%s) not found\n", want);
      return AIOMgr_MakeError(AIOERR_INVALIDMGRTYPE, 0);
   }

   const size_t fixed = FixedPart(sizeof(AIOMgrHandle));
   AIOHandle h = (AIOHandle)Util_SafeCalloc(1, fixed + (size_t)mgr->handleSize);
   h->hdr.size = (int32_t)(fixed + (size_t)mgr->handleSize);
   h->hdr.type = AIO_OBJECT_HANDLE;
   h->hdr.iface = mgr->hdr.iface;
   h->hdr.clientData = (char *)h + fixed;

   AIOMgrError err = mgr->hdr.iface->Open(mgr, h, filename, flags, action);
   // Any type but 0 counts as failure, AIOERR_ASYNC included. Close is not called on this path, so
   // a manager's Open must undo its own work first, as UnbufOpen does by closing the file before
   // it reports AIOERR_SECTORCHECK.
   if (!AIOMgr_IsSuccess(err)) {
      free(h);
      return err;
   }
   *handle = h;
   return err;
}

void
AIOMgr_Close(AIOHandle handle)
{
   const AIOMgrInterface *mif = HandleIface(handle);
   ASSERT(mif->Wait != NULL && mif->Close != NULL);
   // 0 and NULL ask about all requests. One still running would use the private area freed below.
   if (mif->Wait(handle, 0, NULL)) {
      Panic("AIOMGR: closing a handle with outstanding requests\n");
   }
   mif->Close(handle);
   free(handle);
}

AIOMgrError
AIOMgr_Queue(AIOHandle handle, struct iovec *v, int numEntries, AIOMgrOpType op,
             uint64_t startOffset, uint64_t numBytes, uint32_t ioRequestId,
             AIOMgrCompletionFn cb, void *cbData)
{
   const AIOMgrInterface *mif = HandleIface(handle);
   ASSERT(mif->Queue != NULL);
   ASSERT(v != NULL && numEntries > 0);
   ASSERT(op == OP_READ || op == OP_WRITE);

   /* A request is one 32-bit transfer; the sum must not wrap to match. */
   uint64_t sum = 0;
   for (int i = 0; i < numEntries; i++) {
      // Written as a subtraction so that it cannot wrap: with sum at 0xFFFFFF00 the next entry may
      // hold at most 0xFF bytes. The built-in managers stop one lower, at 0xFFFFFFFE.
      ASSERT(v[i].iov_len <= UINT32_MAX - sum);
      sum += v[i].iov_len;
   }
   // Managers depend on this equality: BouncedTransfer sizes its buffer by numBytes, and
   // PositionedTransfer takes a read of fewer bytes as end of file.
   ASSERT(sum == numBytes);
   return mif->Queue(handle, v, numEntries, op, startOffset, numBytes, ioRequestId, cb, cbData);
}

AIOMgrError
AIOMgr_PosixIoctl(AIOHandle h, int request, void *argp, uint32_t ioRequestId,
                  AIOMgrCompletionFn fn, void *completionClientData)
{
   const AIOMgrInterface *mif = HandleIface(h);
   ASSERT(mif->PosixIoctl != NULL);
   return mif->PosixIoctl(h, request, argp, ioRequestId, fn, completionClientData);
}

AIOMgrError
AIOMgr_SyncPosixIoctl(AIOHandle h, int request, void *argp)
{
   // Without a callback the built-in managers return the outcome itself instead of AIOERR_ASYNC,
   // so the request id 0 is never reported to anyone.
   return AIOMgr_PosixIoctl(h, request, argp, 0, NULL, NULL);
}

AIOMgrError
AIOMgr_Win32Ioctl(AIOHandle, uint32_t, void *, uint32_t, void *, uint32_t, uint32_t *, uint32_t,
                  AIOMgrCompletionFn, void *)
{
   NOT_IMPLEMENTED();
}

AIOMgrError
AIOMgr_SyncWin32Ioctl(AIOHandle, uint32_t, void *, uint32_t, void *, uint32_t, uint32_t *)
{
   NOT_IMPLEMENTED();
}

Bool
AIOMgr_Wait(AIOHandle h, int numIORequests, const uint32_t *ioRequestList)
{
   const AIOMgrInterface *mif = HandleIface(h);
   ASSERT(mif->Wait != NULL);
   return mif->Wait(h, numIORequests, ioRequestList);
}

AIOMgrError
AIOMgr_GetSize(AIOHandle h, uint64_t *size)
{
   const AIOMgrInterface *mif = HandleIface(h);
   ASSERT(mif->GetSize != NULL && size != NULL);
   // The built-in managers write *size only on success.
   return mif->GetSize(h, size);
}

AIOMgrError
AIOMgr_Truncate(AIOHandle h, uint64_t newSize)
{
   const AIOMgrInterface *mif = HandleIface(h);
   ASSERT(mif->Truncate != NULL);
   return mif->Truncate(h, newSize);
}

AIOMgrError
AIOMgr_Sync(AIOHandle h)
{
   const AIOMgrInterface *mif = HandleIface(h);
   ASSERT(mif->Sync != NULL);
   return mif->Sync(h);
}

Bool
AIOMgr_IsHandleAsync(AIOHandle h)
{
   const AIOMgrInterface *mif = HandleIface(h);
   ASSERT(mif->IsAsync != NULL);
   // The built-in managers answer FALSE even though their Queue returns AIOERR_ASYNC when given a
   // callback; by then the callback has already run.
   return mif->IsAsync(h);
}

void
AIOMgr_ForceSyncMode(AIOHandle h, Bool syncModeOn)
{
   const AIOMgrInterface *mif = HandleIface(h);
   ASSERT(mif->ForceSyncMode != NULL);
   // The built-in managers accept the call and ignore it, being synchronous already.
   mif->ForceSyncMode(h, syncModeOn);
}
