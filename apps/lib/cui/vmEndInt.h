/*
 * The end of a VM operation carried by a command or job: its done signal
 * (the operation's argument dropped) to done, when there is one, and its
 * error signal to error through cui::AdaptTarnError.
 */
#ifndef QARSEN_CUI_VMENDINT_H
#define QARSEN_CUI_VMENDINT_H

#include <sigc++/sigc++.h>

#include "cui/cui.h"

namespace cui {

template <class Handle>
void
ConnectEnd(const Handle &op, const ErrorSlot &error, const sigc::slot<void> &done)
{
   if (!done.empty()) {
      op->doneSignal.connect(sigc::hide(done));
   }
   op->errorSignal.connect(AdaptTarnError(error));
}

}  // namespace cui

#endif
