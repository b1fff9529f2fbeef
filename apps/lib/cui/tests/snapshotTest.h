/*
 * Snapshot trees filled by the tests.  FilledTree is filled by hand, as a
 * loaded tree would be, without following the host: the snapshots are served
 * under the VM's snapshot/tree/#<uid>/ on the scripted server, and the
 * nodes made on the console's view of them are linked below the root in
 * the order the test adds them.
 */
#ifndef QARSEN_CUI_TESTS_SNAPSHOTTEST_H
#define QARSEN_CUI_TESTS_SNAPSHOTTEST_H

#include <map>
#include <string>
#include <vector>

#include "vmTest.h"

#include "cui/snapshot.h"
#include "cui/snapshotTree.h"

namespace snaptest {

/* The VM's snapshot subtree path of the snapshot with uid. */
inline std::string
SnapshotPath(const std::string &vm, int uid)
{
   return vm + "snapshot/tree/#" + std::to_string(uid) + "/";
}

/*
 * Serves a snapshot on the server (its uid and values, keys relative to
 * its subtree) and waits until the console sees it; returns its path.
 */
inline std::string
ServeSnapshot(hosttest::HostWorld &world, int uid, const peers::ValueList &values = {},
              const std::string &vm = vmtest::kVM1)
{
   std::string path = SnapshotPath(vm, uid);
   for (const auto &v : values) {
      world.server->Set(path + v.first, v.second);
   }
   world.ServerSet(path + "snapshotUID/", std::to_string(uid));
   EXPECT_TRUE(world.server->PumpIdle());
   return path;
}

/* The operations the server found in vm's cmd/ named op, in order. */
inline std::vector<peers::SeenOp>
CommandsNamed(const peers::ScriptedServer &server, const std::string &op,
              const std::string &vm = vmtest::kVM1)
{
   std::vector<peers::SeenOp> out;
   const std::string array = vm + "cmd/";
   for (const peers::SeenOp &s : server.Seen()) {
      if (s.op == op && s.entry.compare(0, array.size(), array) == 0) {
         out.push_back(s);
      }
   }
   return out;
}

class FilledTree : public cui::SnapshotTree {
public:
   FilledTree(hosttest::HostWorld &world, cui::VM *vm)
      : SnapshotTree(vm, FilledBySubclass()), world(world), vm(vm)
   {
      SetLoaded();
      MakeRoot();
   }

   /* A node for uid below parent (null: the root), served first. */
   cui::Snapshot *Add(int uid, cui::Snapshot *parent = nullptr,
                      const peers::ValueList &values = {})
   {
      std::string path = ServeSnapshot(world, uid, values, vm->GetPath());
      cui::Snapshot *node = new cui::Snapshot(hosttest::TheConsole().ctx, path);
      AddSnapshot(node, parent != nullptr ? parent : MakeRoot());
      return node;
   }
   cui::Snapshot *YouAreHere() { return MakeYouAreHere(); }
   void Current(cui::Snapshot *node) { SetCurrent(node); }
   /* What a refill would announce. */
   void Changed() { changedSignal.emit(); }

   using SnapshotTree::PowerWord;

   /* The recent-snapshots capacity the filled tree claims. */
   unsigned mruSize = 0;
   unsigned GetMRUSize() const override { return mruSize; }

private:
   hosttest::HostWorld &world;
   cui::VM *vm;
};

}  // namespace snaptest

#endif
