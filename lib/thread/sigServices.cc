/*
 * The part of the console's signal layer the thread library needs, until
 * the toolkit's own signal layer takes these over.
 */
#include "thread/sigServices.h"

#include <errno.h>
#include <string.h>

#include "misc/panic.h"
#include "user/log.h"

void
Sig_BlockSignals(sigset_t *oldMask)
{
   /* The console's layer handles every catchable signal. */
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
    * there is nothing per thread to prepare.
    */
}
