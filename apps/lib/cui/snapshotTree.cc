#include "cui/snapshotTree.h"

namespace cui {

void
SnapshotTree::Delete(int, bool, bool, const ErrorSlot &error, const sigc::slot<void> &,
                     const sigc::slot<void> &)
{
   ReportError(error, false, Error("There is no snapshot to delete."));
}

}  // namespace cui
