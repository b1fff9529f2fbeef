/*
 * tarnLayout::LoopWait: the wait the VM client makes on the network while
 * a connection is opened (VMClientWait), turned into turns of the console's
 * main loop, so that the console keeps drawing and taking input, until the
 * descriptor is ready, the time-out, or Cancel.  Its hold keeps the
 * console's Tarn callbacks out of those turns while the VM client waits
 * under a Tarn connection's lock.  Main loop only; the object outlives the
 * VM client call it is given to.
 */
#ifndef QARSEN_TARNLAYOUT_LOOPWAIT_H
#define QARSEN_TARNLAYOUT_LOOPWAIT_H

#include "vmclient/vmclient.h"

namespace tarnLayout {

class LoopWait {
public:
   LoopWait();
   LoopWait(const LoopWait &) = delete;
   LoopWait &operator=(const LoopWait &) = delete;

   const VMClientWait *Get() const { return &wait; }
   /* The wait under way, and every later one, gives up. */
   void Cancel() { cancelled = true; }
   bool IsCancelled() const { return cancelled; }

private:
   static int Fn(void *self, int fd, short events, int timeoutMs);
   static void Hold(void *self, Bool hold);

   VMClientWait wait;
   bool cancelled = false;
};

}  // namespace tarnLayout

#endif
