#include "cui/movieRecorder.h"

namespace cui {

void
MovieRecorder::Stop(const ErrorSlot &)
{
   state = STOPPED;
   changed.emit();
   stopped.emit();
}

}  // namespace cui
