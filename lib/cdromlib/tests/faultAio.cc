#include "faultAio.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


FaultAioState &
FaultAio()
{
   static FaultAioState state;
   return state;
}

namespace {

int &
Fd(AIOHandle h)
{
   return *(int *)h->hdr.clientData;
}

void FaultGetParameters(int32_t *mgrSize, int32_t *handleSize)
{
   *mgrSize = 0;
   *handleSize = sizeof(int);
}

Bool FaultInit(AIOMgr *) { return TRUE; }
void FaultCleanup(AIOMgr *) {}

AIOMgrError FaultOpen(AIOMgr *, AIOHandle h, const char *name, int, AIOOpenAction)
{
   if (FaultAio().openError != 0) {
      return FaultAio().openError;
   }
   Fd(h) = open(name, O_RDONLY);
   if (Fd(h) < 0) {
      return AIOMgr_MakeErrorErrno(errno);
   }
   FaultAio().opens++;
   return 0;
}

AIOMgrError FaultClose(AIOHandle h)
{
   FaultAio().closes++;
   close(Fd(h));
   return 0;
}

AIOMgrError FaultQueue(AIOHandle h, struct iovec *v, int n, AIOMgrOpType op, uint64_t offset,
                  uint64_t numBytes, uint32_t id, AIOMgrCompletionFn cb, void *cbData)
{
   FaultAioState &s = FaultAio();
   if (op != OP_READ) {
      return AIOMgr_MakeErrorErrno(EBADF);
   }
   s.reads++;
   AIOMgrError err = 0;
   if (s.readError != 0 && s.goodReads-- <= 0) {
      err = s.readError;
   } else {
      ssize_t got = preadv(Fd(h), v, n, (off_t)offset);
      err = got < 0 ? AIOMgr_MakeErrorErrno(errno)
                    : (uint64_t)got == numBytes ? 0 : (AIOMgrError)AIOERR_ENDOFFILE;
   }
   if (cb == NULL) {
      return err;
   }
   auto done = [=]() { cb(cbData, id, numBytes, err); };
   if (s.defer) {
      s.pending.push_back(done);
   } else {
      done();
   }
   return AIOMgr_MakeError(AIOERR_ASYNC, 0);
}

Bool FaultWait(AIOHandle, int, const uint32_t *)
{
   return FaultAio_Flush() > 0;
}

AIOMgrError FaultGetSize(AIOHandle h, uint64_t *size)
{
   if (FaultAio().sizeError != 0) {
      return FaultAio().sizeError;
   }
   struct stat st;
   if (fstat(Fd(h), &st) != 0) {
      return AIOMgr_MakeErrorErrno(errno);
   }
   *size = (uint64_t)st.st_size;
   return 0;
}

const AIOMgrInterface kFaultInterface = {
   "FaultInject", FaultGetParameters, FaultInit, FaultCleanup, FaultOpen, FaultClose,
   FaultQueue, NULL, NULL, FaultWait, FaultGetSize,
   NULL,          NULL,          NULL, NULL,    NULL,
};

}  // namespace

bool
FaultAio_Register()
{
   FaultAio() = FaultAioState();
   return AIOMgr_AddMgr(&kFaultInterface);
}

int
FaultAio_Flush()
{
   int ran = 0;
   while (!FaultAio().pending.empty()) {
      auto done = FaultAio().pending.front();
      FaultAio().pending.pop_front();
      done();
      ran++;
   }
   return ran;
}
