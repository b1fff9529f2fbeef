/*
 * A VM's snapshot tree as the VM model uses it.  The tree does not watch
 * the snapshot subtree yet: it is empty and always idle.
 */
#ifndef QARSEN_CUI_SNAPSHOTTREE_H
#define QARSEN_CUI_SNAPSHOTTREE_H

#include <vector>

#include <sigc++/sigc++.h>

#include "cui/cui.h"

namespace cui {

class VM;

class Snapshot {
public:
   explicit Snapshot(int uid = 0) : uid(uid) {}
   /* uid/: the host's number for the snapshot; 0 is the VM's current state. */
   int GetUID() const { return uid; }
   /* type/: 1 powered off, 2 powered on, 3 suspended, 0 anything else. */
   int GetPowerState() const { return powerState; }
   bool HasIndependentDisks() const { return independentDisks; }

private:
   int uid;
   int powerState = 0;
   bool independentDisks = false;
};

class SnapshotTree {
public:
   explicit SnapshotTree(VM *vm) : vm(vm) {}
   SnapshotTree(const SnapshotTree &) = delete;
   SnapshotTree &operator=(const SnapshotTree &) = delete;
   virtual ~SnapshotTree() = default;

   /* No snapshot operation under way. */
   bool IsIdle() const { return true; }
   Snapshot *FindSnapshot(int) const { return nullptr; }
   /*
    * An empty tree has nothing to delete: the error slot says so.  The
    * uids asked for are kept, newest last.
    */
   void Delete(int uid, bool withChildren, bool second, const ErrorSlot &error,
               const sigc::slot<void> &done, const sigc::slot<void> &progress);

   VM *GetVM() const { return vm; }
   const std::vector<int> &GetDeleteRequests() const { return deleteRequests; }

private:
   VM *vm;
   std::vector<int> deleteRequests;
};

}  // namespace cui

#endif
