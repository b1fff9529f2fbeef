/*
 * The snapshot model of one VM: its snapshot nodes with the root and "You
 * Are Here" pseudo nodes, the questions the VM's snapshot actions ask
 * (enabled, protected, has a snapshot), iteration over every node and
 * over the recently used snapshots, and the take, restore, delete,
 * rename and picture operations, each a command in the VM's cmd/##/.
 *
 * A VM that keeps its snapshots in files (configuration version 8 or
 * later) has its tree published by the host below snapshot/: the tree
 * fills itself from snapshot/tree/#/ (parents by their parent/ links,
 * children in the published order, current from snapshot/current/) and
 * refills whenever that subtree or the VM's version changes.  A node whose
 * path and uid stay across a refill stays the same object, so a view that
 * holds one while the host republishes (a rename, a revert) still holds a
 * live node.  For any other VM Reload only marks the tree empty and the
 * node queries answer null.
 *
 * A filled tree is loaded, has a root whose children are the top-level
 * snapshots, every actual snapshot in both maps, and a "You Are Here"
 * node that is nobody's child (the layout attaches it); changedSignal
 * follows every change, and a flat iterator taken before it is invalid
 * after it.
 *
 * Every operation ends in exactly one call of its error slot or its done
 * slot (never an empty one): a declined confirmation as cancelled; a
 * command's -48 or -57 as cancelled and not logged; any other failure
 * logged as "SnapshotTree: <operation> failed: <text>" first.  The tree
 * keeps no record of running commands: they live in the RPC manager.
 */
#ifndef QARSEN_CUI_SNAPSHOTTREE_H
#define QARSEN_CUI_SNAPSHOTTREE_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "cui/cui.h"
#include "cui/dlg.h"
#include "cui/snapshot.h"
#include "tarnLayout/cmd.h"
#include "tarnxx/tarn.h"

namespace cui {

class Confirm;
class VM;

class SnapshotTree : public sigc::trackable {
public:
   typedef sigc::slot<void, int> ProgressSlot;
   /* Take's done slot gets the host's uid of the new snapshot, 0 when it gives none. */
   typedef sigc::slot<void, int> TakeDoneSlot;

   typedef std::map<std::string, Snapshot *> PathMap;

   /* Every actual snapshot, in the byte order of their paths. */
   class FlatIterator : public sigc::trackable {
   public:
      /* Raised by Current and the increments once the tree changed. */
      class InvalidatedError {};

      explicit FlatIterator(SnapshotTree *tree);
      /* A copy is invalidated by the tree's changes too. */
      FlatIterator(const FlatIterator &other);
      FlatIterator &operator=(const FlatIterator &) = delete;

      bool More() const;
      Snapshot *Current() const;
      FlatIterator &operator++();
      FlatIterator operator++(int);

   private:
      void Connect();
      void Invalidate() { valid = false; }
      void CheckValid() const;

      SnapshotTree *tree;
      PathMap::const_iterator pos;
      bool valid = false;
   };

   /* The recently used snapshots' slots, up to the first empty one. */
   class MRUIterator : public sigc::trackable {
   public:
      explicit MRUIterator(SnapshotTree *tree);
      bool IsValid() const;
      MRUIterator &operator++();
      MRUIterator operator++(int);
      /* snapshotUID/ of the current slot's item; tarn::Error when unreadable. */
      int GetUID() const;

   private:
      tarn::CtxRef ctx;
      std::vector<std::string> slots;
      size_t pos = 0;
   };

   /* vm is not owned and outlives the tree; the tree follows the host's snapshot subtree. */
   explicit SnapshotTree(VM *vm);
   virtual ~SnapshotTree();
   SnapshotTree(const SnapshotTree &) = delete;
   SnapshotTree &operator=(const SnapshotTree &) = delete;

   /* The nodes changed; the views redraw. */
   sigc::signal<void> changedSignal;

   /* Refills from the host's snapshot subtree (see above); a subclass's tree is only marked empty. */
   void Reload();
   /* Deletes every node (emitting changedSignal when there were any). */
   void Clear();

   Snapshot *GetCurrent() const { return current; }
   Snapshot *GetRoot() const { return root; }
   Snapshot *GetYouAreHere() const { return youAreHere; }
   Snapshot *FindSnapshot(int uid) const;
   bool IsLoaded() const { return state == STATE_LOADED; }
   /* Construction is over: no operation of the tree's own is under way. */
   bool IsIdle() const { return state != STATE_CONSTRUCTING; }
   VM *GetVM() const { return vm; }

   /*
    * The VM's snapshot state; the Tarn reads throw tarn::Error.  Enabled:
    * the host can snapshot and undopoint/disabled/ is false.  Protected
    * only while enabled.  HasCheckpointItems: the VM has a snapshot.
    */
   bool IsEnabled() const;
   bool IsProtected() const;
   bool HasCheckpointItems() const;
   /* A VM that keeps its snapshots in files has a current one (snapshot/current/). */
   bool HasCurrentSnapshot() const;

   FlatIterator GetFlatIterator() { return FlatIterator(this); }
   /* The recent-snapshots list's capacity: none here; a filled tree may keep one. */
   virtual unsigned GetMRUSize() const { return 0; }
   MRUIterator GetMRU() { return MRUIterator(this); }

   /*
    * Operations.  Restore sends its uid (0: none, which the host takes for
    * the current snapshot) and the delete operations their list; the
    * take's name and description and every flag stay here.
    */
   void PrepareTake(const ErrorSlot &error, const sigc::slot<void> &ready);
   void Take(const std::string &name, const std::string &description, const ErrorSlot &error,
             const TakeDoneSlot &done, const ProgressSlot &progress);
   /* Ends a take that was prepared and not taken; a prepared take holds nothing. */
   void CancelTake(const ErrorSlot &error, const sigc::slot<void> &done);
   /* With confirm the user is asked first (hint "zeli.restoreSnapshot"). */
   void Restore(int uid, bool flag, bool confirm, const ErrorSlot &error,
                const sigc::slot<void> &done, const ProgressSlot &progress);
   /* Always asks (hint "zeli.deleteSnapshot"). */
   void Delete(int uid, bool first, bool second, const ErrorSlot &error,
               const sigc::slot<void> &done, const ProgressSlot &progress);
   void DeleteList(const std::vector<int> &uids, bool first, bool second, const ErrorSlot &error,
                   const sigc::slot<void> &done, const ProgressSlot &progress);
   /*
    * Runs call from an idle callback of the main loop; a tree destroyed
    * before then reports cancelled through error instead.
    */
   void Defer(const ErrorSlot &error, const sigc::slot<void> &call);
   /* The configuration files of the forked VMs. */
   typedef sigc::slot<void, const std::vector<std::string> &> ForkDoneSlot;

   /* Renames and describes the snapshot uid through the host's snapshotSetInfo. */
   void SetInfo(int uid, const std::string &name, const std::string &description,
                const ErrorSlot &error, const sigc::slot<void> &done);
   /* The picture (PNG bytes) a snapshot keeps of its screen; empty for one taken powered off. */
   void GetScreenshot(int uid, const ErrorSlot &error,
                      const sigc::slot<void, const std::string &> &done);

   /* Not supported by the console: each reports so through its error slot. */
   void Fork(int numClones, const ErrorSlot &error, const ForkDoneSlot &done);
   void GoTo(int uid, const ErrorSlot &error, const sigc::slot<void> &done);

   /* Logs a failure (not a cancellation) of operation, then reports it through error. */
   static void ReportError(bool cancelled, const cui::Error &e, const std::string &operation,
                           const ErrorSlot &error);

protected:
   enum State { STATE_EMPTY = 0, STATE_LOADED = 1, STATE_CONSTRUCTING = 2 };

   /* A tree its subclass fills through the helpers below: it does not follow the host. */
   struct FilledBySubclass {};
   SnapshotTree(VM *vm, FilledBySubclass);

   /* Filling: the tree takes the nodes over. */
   void SetLoaded() { state = STATE_LOADED; }
   /* The pseudo nodes, made on first use. */
   Snapshot *MakeRoot();
   Snapshot *MakeYouAreHere();
   /* node (an actual snapshot with a uid no other node has) becomes parent's last child. */
   void AddSnapshot(Snapshot *node, Snapshot *parent);
   void SetCurrent(Snapshot *node) { current = node; }
   const tarn::CtxRef &GetCtx() const { return ctx; }

   /* The word for an execution state in the take log line. */
   static const char *PowerWord(int execState);

private:
   struct Deferred;

   void Watch();
   /* Every node and both pseudo nodes; true when there were any. */
   bool DeleteNodes();
   /* Takes the host's published tree in; false (and a log line) when it cannot be read. */
   bool Fill(PathMap &old);

   tarnLayout::rpc::Cmd NewCommand(const char *opName);
   static void Send(tarnLayout::rpc::Cmd &cmd, const sigc::slot<void> &done, const char *logName,
                    const ErrorSlot &error, const ProgressSlot &progress);
   void StartRestore(int uid, bool flag, const ErrorSlot &error, const sigc::slot<void> &done,
                     const ProgressSlot &progress);
   void StartRemove(const std::vector<int> &uids, bool first, const ErrorSlot &error,
                    const sigc::slot<void> &done, const ProgressSlot &progress);
   /* A confirmation with the accepting choice as default; declining reports cancelled. */
   void Ask(const char *hintId, const std::string &text, const ChoiceList &choices,
            const char *logName, const ErrorSlot &error, const sigc::slot<void> &accepted);
   void OnConfirmGone(Confirm *c);
   static int RunDeferred(void *data);

   tarn::CtxRef ctx;   /* the VM's own (current path the VM's); only read through */
   VM *vm;
   bool follows;        /* fills itself from the host's snapshot subtree */
   int state = STATE_CONSTRUCTING;
   Snapshot *current = nullptr;
   Snapshot *root = nullptr;
   Snapshot *youAreHere = nullptr;
   PathMap paths;
   std::map<int, Snapshot *> uids;
   std::set<Deferred *> deferred;
   /* Shown and unanswered; declined when the tree goes. */
   std::set<Confirm *> confirms;
   /* Flat iterators listen here: changedSignal and the tree's end. */
   sigc::signal<void> invalidateIterators;
};

}  // namespace cui

#endif
