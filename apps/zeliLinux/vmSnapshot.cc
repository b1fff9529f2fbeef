/*
 * The VM's snapshot, clone and fork commands.  Not there yet: each says
 * so in the log and does nothing.
 */
#include "zeliLinux/vm.h"

#include "user/log.h"

namespace ui {

void VM::ShowSnapshotManager()
{
   Log("VM %s: the snapshot manager is not available\n", GetPath().c_str());
}

void VM::TakeSnapshot()
{
   Log("VM %s: taking a snapshot is not available\n", GetPath().c_str());
}

void VM::RevertToSnapshot(cui::Snapshot *, const sigc::slot<void> &, const cui::ErrorSlot &)
{
   Log("VM %s: reverting to a snapshot is not available\n", GetPath().c_str());
}

void VM::RemoveSnapshot()
{
   Log("VM %s: removing a snapshot is not available\n", GetPath().c_str());
}

void VM::SetSnapshotInfo(const std::string &, const std::string &, cui::Snapshot *)
{
   Log("VM %s: naming a snapshot is not available\n", GetPath().c_str());
}

void VM::ShowCloneWizard(int, bool, const sigc::slot<void> &)
{
   Log("VM %s: cloning is not available\n", GetPath().c_str());
}

void VM::Fork()
{
   Log("VM %s: forking is not available\n", GetPath().c_str());
}

void VM::RebuildSnapshotMRUMenu()
{
   Log("VM %s: the recent snapshots are not listed\n", GetPath().c_str());
}

} // namespace ui
