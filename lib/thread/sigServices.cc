/*
 * The signal services the thread library calls.  The console's signal
 * layer (apps/lib/lui) hooks its own blocking in when it starts; until then,
 * and in programs without it, every signal is blocked.
 */
#include "thread/sigServices.h"

#include <errno.h>
#include <string.h>

#include <atomic>

#include "misc/panic.h"
#include "user/log.h"

static std::atomic<SigBlockFn> sigBlockHook{nullptr};

void
Sig_SetBlockHook(SigBlockFn fn)
{
   sigBlockHook.store(fn);
}

void
Sig_BlockSignals(sigset_t *oldMask)
{
   SigBlockFn hook = sigBlockHook.load();
   if (hook != NULL) {
      hook(oldMask);
      return;
   }
   sigset_t all;
   sigfillset(&all);
   int err = pthread_sigmask(SIG_BLOCK, &all, oldMask);
   if (err != 0) {
      Log("SIG sigprocmask failed: %s\n", strerror(err));
      NOT_IMPLEMENTED();
   }
}

void
Sig_ThreadInit(void)
{
   /*
    * New threads inherit the creator's mask and the process-wide handlers;
    * there is nothing per thread to prepare.  This stays harmless on
    * purpose: libraries may start threads through the thread library.
    */
}
