/* What the host-services benchmarks share. */
#ifndef QARSEN_BENCH_VMHSBENCHUTIL_H
#define QARSEN_BENCH_VMHSBENCHUTIL_H

#include "tarn/tarn.h"
#include "tarnpoll/tarnpoll.h"
#include "vmhostsvcs/vmhostsvcs.h"

/* Ends the instance, runs what it left on the loop, then drops the loop and the database. */
inline void
VmhsBenchEnd(VMHS *vmhs, ITarnPoll *poll, TarnDb *db)
{
   VMHS_Exit(vmhs);
   if (poll != nullptr) {
      while (TarnPollPlain_RunOnce(poll, 0) > 0) {
      }
      poll->Release(poll);
   }
   if (db != nullptr) {
      Tarn_ReleaseDb(db);
   }
}

#endif
