#include "cui/movieRecorder.h"

namespace cui {

/*
 * The VM deletes its capture from a handler of stopped.  A signal whose
 * owner goes during its own emission leaks its connections (sigc++ frees
 * their bookkeeping only when the last reference clears it), so the
 * emission runs on a copy, which holds the signal until it has returned.
 */
void
MovieRecorder::Stop(const ErrorSlot &)
{
   state = STOPPED;
   changed.emit();
   sigc::signal<void> finished = stopped;
   finished.emit();
}

}  // namespace cui
