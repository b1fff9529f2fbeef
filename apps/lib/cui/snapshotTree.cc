#include "cui/snapshotTree.h"

namespace cui {

void
SnapshotTree::Delete(int uid, bool, bool, const ErrorSlot &error, const sigc::slot<void> &,
                     const sigc::slot<void> &)
{
   deleteRequests.push_back(uid);
   ReportError(error, false, Error("There is no snapshot to delete."));
}

}  // namespace cui
