/*
 * An AIO manager named "Scripted" whose requests follow a script: each
 * queued request takes the next step (a default step once the script ran
 * out) that says whether its callback runs inside the queue call or later
 * in Wait, with which error, and how many bytes short it reports.  The
 * transfer itself is done at queue time with positioned I/O.  Register with
 * ScriptedAio_Register after AIOMgr_Init.
 */
#ifndef QARSEN_DISKLIB_TESTS_SCRIPTEDAIO_H
#define QARSEN_DISKLIB_TESTS_SCRIPTEDAIO_H

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>

#include "aiomgr/aioMgr.h"
#include "disklib/tests/sparseCountingAio.h"

struct ScriptedStep {
   bool defer = false;          /* complete in Wait instead of inside Queue */
   AIOMgrError err = 0;         /* reported error (the transfer still happens) */
   uint64_t shortBy = 0;        /* bytes fewer than asked reported */
};

struct ScriptedAioState {
   std::deque<ScriptedStep> script;
   std::deque<std::function<void()>> pending;
   int queued = 0;
   int completed = 0;
};

inline ScriptedAioState &
ScriptedAio()
{
   static ScriptedAioState state;
   return state;
}

namespace scriptedAio {

using sparseCountingAio::Fd;

inline AIOMgrError Queue(AIOHandle h, struct iovec *v, int numEntries, AIOMgrOpType op,
                         uint64_t startOffset, uint64_t numBytes, uint32_t id,
                         AIOMgrCompletionFn cb, void *cbData)
{
   ScriptedAioState &s = ScriptedAio();
   ScriptedStep step;
   if (!s.script.empty()) {
      step = s.script.front();
      s.script.pop_front();
   }
   s.queued++;
   if (op == OP_READ) {
      (void)preadv(Fd(h), v, numEntries, (off_t)startOffset);
   } else {
      (void)pwritev(Fd(h), v, numEntries, (off_t)startOffset);
   }
   uint64_t bytes = numBytes - std::min(step.shortBy, numBytes);
   auto done = [=]() {
      ScriptedAio().completed++;
      cb(cbData, id, bytes, step.err);
   };
   if (cb == NULL) {
      return step.err;
   }
   if (step.defer) {
      s.pending.push_back(done);
   } else {
      done();
   }
   return AIOMgr_MakeError(AIOERR_ASYNC, 0);
}

inline Bool Wait(AIOHandle, int, const uint32_t *)
{
   ScriptedAioState &s = ScriptedAio();
   Bool any = !s.pending.empty();
   while (!s.pending.empty()) {
      auto done = s.pending.front();
      s.pending.pop_front();
      done();
   }
   return any;
}

}  // namespace scriptedAio

inline Bool
ScriptedAio_Register()
{
   static const AIOMgrInterface iface = {
      /* The file side is the counting manager's; only Queue and Wait differ. */
      "Scripted",         sparseCountingAio::GetParameters, sparseCountingAio::Init,
      sparseCountingAio::Cleanup, sparseCountingAio::Open, sparseCountingAio::Close,
      scriptedAio::Queue, NULL,                             NULL,
      scriptedAio::Wait,  sparseCountingAio::GetSize,       NULL,
      NULL,               NULL,                             NULL,
      NULL,
   };
   ScriptedAio() = ScriptedAioState();
   return AIOMgr_AddMgr(&iface);
}

#endif
