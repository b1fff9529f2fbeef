/*
 * Mirrors a VM's snapshots from the console's Tarn tree as linked nodes, and sends the snapshot
 * commands to the host. Reload rebuilds the links whenever the host's data changes, keeps nodes
 * whose path and uid are the same, and emits changedSignal, which also ends the flat iterators.
 * The paths map owns the snapshot nodes; uids, current and the child lists only point at them. An
 * operation builds a command and passes it to Send, some after a question through Ask. None of
 * them edits the nodes: a result shows up only when the host's data changes.
 */
#include "cui/snapshotTree.h"

#include <glib.h>

#include "cui/confirm.h"
#include "cui/dlg.h"
#include "cui/host.h"
#include "cui/vm.h"
#include "misc/panic.h"
#include "tarnLayout/rpcMgr.h"
#include "user/log.h"

namespace cui {

namespace {

/* Guarded, so a throwing done slot cannot add an error report to its completion. */
void
CallDone(const sigc::slot<void> &done)
{
   Guard(done);
}

/* The host's uid of the new snapshot when it gives one (out/snapshotUID/), else 0. */
void
OnTakeDone(const tarnLayout::rpc::Cmd &cmd, const SnapshotTree::TakeDoneSlot &done)
{
   int uid = 0;
   try {
      tarn::Value value = cmd.Out("snapshotUID/").Get();
      // Empty text counts as no uid and is not converted. A missing or negative uid still ends in
      // done, with 0, because the command itself succeeded.
      uid = value.GetText().empty() ? 0 : (int)value;
   } catch (const tarn::Error &) {
      uid = 0;
   }
   if (!done.empty()) {
      Guard(sigc::bind(done, uid < 0 ? 0 : uid));
   }
}

void
OnRestoreDone(const sigc::slot<void> &done)
{
   Warning("Done restoring!\n");
   CallDone(done);
}

void
OnDeleteDone(bool, const ErrorSlot &, const sigc::slot<void> &done)
{
   CallDone(done);
}

/* A snapshot taken powered off has no picture: its empty bytes are no failure. */
void
OnScreenshotDone(const tarnLayout::rpc::Cmd &cmd, const sigc::slot<void, const std::string &> &done)
{
   std::string image;
   try {
      image = cmd.Out("data/").GetBinary();
   } catch (const tarn::Error &) {
      // A failed read is answered like a missing picture: done gets an empty string and the error
      // slot is not involved.
      image.clear();
   }
   if (!done.empty()) {
      Guard(sigc::bind(done, image));
   }
}

}  // namespace

/* A call waiting for the main loop's next idle moment. */
struct SnapshotTree::Deferred {
   SnapshotTree *tree;
   // Told "cancelled" if the tree is destroyed before the call runs; not used once it has run.
   ErrorSlot error;
   sigc::slot<void> call;
   // Id of the idle source, with which the destructor removes it before freeing this record.
   guint source;
};

/* The tree only reads below the VM's path: the VM's own context, already there, serves. */
SnapshotTree::SnapshotTree(VM *vm) : ctx(vm->GetCtx()), vm(vm), follows(true)
{
   ASSERT(vm != nullptr);
   // Relative paths such as "snapshot/tree/#/" are resolved from here, so the context has to stand
   // at the VM.
   ASSERT(ctx->GetCurrentPath() == vm->GetPath());
   // Connected before anyone else can be, and slots run in the order of connection, so flat
   // iterators are already invalid when other listeners hear of a change.
   changedSignal.connect(invalidateIterators.make_slot());
   Watch();
   Reload();
}

// With follows false nothing is registered and Reload reads nothing; it just moves the state on to
// STATE_EMPTY. Nodes then come only from calls to MakeRoot, MakeYouAreHere and AddSnapshot.
SnapshotTree::SnapshotTree(VM *vm, FilledBySubclass) : ctx(vm->GetCtx()), vm(vm), follows(false)
{
   ASSERT(vm != nullptr);
   ASSERT(ctx->GetCurrentPath() == vm->GetPath());
   changedSignal.connect(invalidateIterators.make_slot());
   Reload();
}

/* The registrations end with the tree: its slots are bound to it. */
void
SnapshotTree::Watch()
{
   vm->cfgVersionChangedSignal.connect(sigc::mem_fun(*this, &SnapshotTree::Reload));
   try {
      ctx->RegisterCallback("snapshot/", sigc::mem_fun(*this, &SnapshotTree::Reload), true);
   } catch (const tarn::Error &e) {
      // Not fatal: the tree still reloads whenever the configuration version changes.
      Warning("SnapshotTree: cannot follow the snapshots of %s: %s\n", vm->GetPath().c_str(),
              e.what());
   }
}

/*
 * What the tree started ends here too, each once: flat iterators become
 * invalid, a confirmation still shown declines (its caller hears
 * "cancelled"), and so does a deferred call that has not run.
 */
SnapshotTree::~SnapshotTree()
{
   invalidateIterators.emit();
   // Walks a copy, because a dismissed confirmation that is destroyed erases itself from confirms
   // through OnConfirmGone.
   std::set<Confirm *> shown = confirms;
   for (Confirm *c : shown) {
      // The lookup comes first: a slot run by an earlier Dismiss may have destroyed this one too,
      // and then c must not be touched.
      if (confirms.count(c) != 0 && c->IsShowing()) {
         c->Dismiss();
      }
   }
   std::set<Deferred *> waiting;
   waiting.swap(deferred);
   for (Deferred *d : waiting) {
      // The source holds d as its data, so it has to go before d is freed. The error slot is
      // copied out and called last, when the record no longer exists.
      g_source_remove(d->source);
      ErrorSlot error = d->error;
      delete d;
      ReportCancelled(error);
   }
   // The root and "You Are Here" are never in paths, so they are deleted separately below.
   for (auto &p : paths) {
      delete p.second;
   }
   delete root;
   delete youAreHere;
}

namespace {

// Gives paths one spelling, so that a parent or current path matches its key in paths: "a/b"
// becomes "a/b/". An empty path stays empty.
std::string
Slashed(const std::string &path)
{
   return path.empty() || path.back() == '/' ? path : path + "/";
}

}  // namespace

void
SnapshotTree::Reload()
{
   if (!follows) {
      state = STATE_EMPTY;
      return;
   }
   bool wasLoaded = state == STATE_LOADED;
   PathMap old;
   // Fill moves each node it can reuse from old back to paths; what remains in old has no place in
   // the new tree. If A and B were known and the host now lists A and C, A moves over, C is
   // created and B is deleted below.
   old.swap(paths);
   // These point at nodes that may be deleted below; Fill sets them again.
   uids.clear();
   current = nullptr;
   bool filled = vm->GetCfgVersion() >= 8 && Fill(old);
   // Also frees all former nodes when Fill was not called or could not read, since they are then
   // still in old.
   for (auto &p : old) {
      delete p.second;
   }
   if (filled) {
      state = STATE_LOADED;
   } else {
      DeleteNodes();
      state = STATE_EMPTY;
   }
   // A tree that was empty and stays empty is silent; one that loses its contents does signal.
   if (wasLoaded || filled) {
      changedSignal.emit();
   }
}

/*
 * The host writes the tree in pre-order (a snapshot before its children,
 * siblings in their order), so a parent is always there before its
 * children.  An element without its uid yet (a tree still being written)
 * or one repeating a path or uid is left out; a parent that is not there
 * makes its child a top-level snapshot.
 */
bool
SnapshotTree::Fill(PathMap &old)
{
   struct Published {
      std::string path;
      int uid;
      std::string parent;
   };
   // Everything is read before any node is touched. A read error in the middle therefore returns
   // with old still complete, and no half-built tree is left behind.
   std::vector<Published> published;
   std::string currentPath;
   try {
      for (tarn::ArrayIterator it(ctx, "snapshot/tree/#/"); it; ++it) {
         Published e;
         e.path = Slashed(ctx->GetAbsPath(*it));
         e.uid = ctx[e.path + "snapshotUID/"];
         if (ctx[e.path + "parent/"].IsSet()) {
            e.parent = Slashed(ctx[e.path + "parent/"]);
         }
         published.push_back(e);
      }
      if (ctx["snapshot/current/"].IsSet()) {
         currentPath = Slashed(ctx["snapshot/current/"]);
      }
   } catch (const tarn::Error &e) {
      Warning("SnapshotTree: the snapshots of %s cannot be read: %s\n", vm->GetPath().c_str(),
              e.what());
      return false;
   }

   Snapshot *top = MakeRoot();
   // The root is kept across reloads, and its list still names the former top-level nodes.
   top->children.clear();
   MakeYouAreHere();
   for (const Published &e : published) {
      if (e.uid == 0 || paths.count(e.path) != 0 || uids.count(e.uid) != 0) {
         continue;
      }
      Snapshot *node = nullptr;
      auto kept = old.find(e.path);
      // Both must match. If a path now carries another uid, a new node is made and the former one
      // stays in old to be deleted.
      if (kept != old.end() && kept->second->uid == e.uid) {
         node = kept->second;
         old.erase(kept);
         // AddSnapshot insists on a node without a parent, and the old child list may name nodes
         // about to be deleted.
         node->parent = nullptr;
         node->children.clear();
      } else {
         try {
            node = new Snapshot(ctx, e.path);
         } catch (const tarn::Error &err) {
            Warning("SnapshotTree: snapshot %s cannot be read: %s\n", e.path.c_str(), err.what());
            // Only this snapshot is lost. Its children do not find it in paths and go to the top
            // level.
            continue;
         }
      }
      auto parent = paths.find(e.parent);
      AddSnapshot(node, parent != paths.end() ? parent->second : top);
   }
   auto at = paths.find(currentPath);
   // Null as well when the current path names an element that was left out; the layout then hangs
   // "You Are Here" from the root.
   current = at != paths.end() ? at->second : nullptr;
   return true;
}

// Sends no signal but tells whether there was anything to delete, so that Clear signals only a
// real change.
bool
SnapshotTree::DeleteNodes()
{
   bool any = !paths.empty() || root != nullptr || youAreHere != nullptr;
   for (auto &p : paths) {
      delete p.second;
   }
   paths.clear();
   uids.clear();
   current = nullptr;
   delete root;
   root = nullptr;
   delete youAreHere;
   youAreHere = nullptr;
   return any;
}

void
SnapshotTree::Clear()
{
   if (DeleteNodes()) {
      changedSignal.emit();
   }
}

// A uid of 0 always gives null, as AddSnapshot takes only valid nodes.
Snapshot *
SnapshotTree::FindSnapshot(int uid) const
{
   auto it = uids.find(uid);
   return it == uids.end() ? nullptr : it->second;
}

bool
SnapshotTree::IsEnabled() const
{
   // Answers before the setting is read, so during construction or on a host without snapshots the
   // context is not consulted.
   if (state == STATE_CONSTRUCTING || !vm->GetHost()->CanSnapshot()) {
      return false;
   }
   return !ctx["ryx/cfgState/val/undopoint/disabled/"];
}

bool
SnapshotTree::IsProtected() const
{
   return IsEnabled() && static_cast<bool>(ctx["ryx/cfgState/val/undopoint/protected/"]);
}

bool
SnapshotTree::HasCheckpointItems() const
{
   return static_cast<bool>(ctx["ryx/chkptState/val/item/#/"].Begin());
}

// Asks the context, not the current field, so it can be true while current is null, for instance
// when Fill left that element out.
bool
SnapshotTree::HasCurrentSnapshot() const
{
   return ctx["snapshot/current/"].IsSet();
}

Snapshot *
SnapshotTree::MakeRoot()
{
   if (root == nullptr) {
      root = new Snapshot(Snapshot::KIND_ROOT);
   }
   return root;
}

// The node gets no parent and enters no child list; where it hangs is decided by the layout.
Snapshot *
SnapshotTree::MakeYouAreHere()
{
   if (youAreHere == nullptr) {
      youAreHere = new Snapshot(Snapshot::KIND_YOU_ARE_HERE);
   }
   return youAreHere;
}

void
SnapshotTree::AddSnapshot(Snapshot *node, Snapshot *parent)
{
   ASSERT(node != nullptr && node->IsValid() && node->parent == nullptr);
   // Compares the pointer too, so a node of another tree with the same uid is refused.
   ASSERT(parent != nullptr && (parent == root || FindSnapshot(parent->uid) == parent));
   ASSERT(paths.count(node->path) == 0 && uids.count(node->uid) == 0);
   // From here on the tree owns the node and deletes it through paths.
   paths[node->path] = node;
   uids[node->uid] = node;
   node->parent = parent;
   parent->children.push_back(node);
}

/* Iterators. */

SnapshotTree::FlatIterator::FlatIterator(SnapshotTree *tree) : tree(tree), pos(tree->paths.begin())
{
   Connect();
   valid = true;
}

SnapshotTree::FlatIterator::FlatIterator(const FlatIterator &other)
   : sigc::trackable(), tree(other.tree), pos(other.pos), valid(other.valid)
{
   // Connections are not copied with the base, so a valid copy registers itself. An invalid one
   // must not: its tree may already be gone.
   if (valid) {
      Connect();
   }
}

void
SnapshotTree::FlatIterator::Connect()
{
   tree->invalidateIterators.connect(sigc::mem_fun(*this, &FlatIterator::Invalidate));
}

void
SnapshotTree::FlatIterator::CheckValid() const
{
   if (!valid) {
      throw InvalidatedError();
   }
}

bool
SnapshotTree::FlatIterator::More() const
{
   // valid is tested first because an invalid iterator may outlive its tree. Current and ++ call
   // CheckValid before touching the tree for the same reason.
   return valid && pos != tree->paths.end();
}

Snapshot *
SnapshotTree::FlatIterator::Current() const
{
   CheckValid();
   ASSERT(pos != tree->paths.end());
   return pos->second;
}

SnapshotTree::FlatIterator &
SnapshotTree::FlatIterator::operator++()
{
   CheckValid();
   ASSERT(pos != tree->paths.end());
   ++pos;
   return *this;
}

SnapshotTree::FlatIterator
SnapshotTree::FlatIterator::operator++(int)
{
   FlatIterator before(*this);
   ++*this;
   return before;
}

SnapshotTree::MRUIterator::MRUIterator(SnapshotTree *tree)
   : ctx(tree->ctx->Clone(15)), slots(tree->GetMRUSize())
{
   if (tree->IsLoaded() && !slots.empty()) {
      // Moves only the clone; the tree's own context has to stay at the VM's path.
      ctx->SetCurrentPath("snapshot/mru/");
      for (tarn::ArrayIterator it(ctx, "item/#/"); it; ++it) {
         unsigned index = ctx[*it + "index/"];
         // Items may come in any order, as index/ decides the slot; one beyond the size is
         // dropped. With four slots and the indexes 3, 0 and 1, slot 2 stays empty and IsValid
         // ends the walk there, before slot 3.
         if (index < slots.size()) {
            slots[index] = *it;
         }
      }
   }
}

bool
SnapshotTree::MRUIterator::IsValid() const
{
   return pos < slots.size() && !slots[pos].empty();
}

SnapshotTree::MRUIterator &
SnapshotTree::MRUIterator::operator++()
{
   pos++;
   return *this;
}

SnapshotTree::MRUIterator
SnapshotTree::MRUIterator::operator++(int)
{
   MRUIterator before(*this);
   pos++;
   return before;
}

int
SnapshotTree::MRUIterator::GetUID() const
{
   ASSERT(IsValid());
   return ctx[slots[pos] + "snapshotUID/"];
}

/* Operations. */

void
SnapshotTree::ReportError(bool cancelled, const cui::Error &e, const std::string &operation,
                          const ErrorSlot &error)
{
   // A cancellation is not logged, but the caller still hears of it below.
   if (!cancelled) {
      Log("SnapshotTree: %s failed: %s\n", operation.c_str(), e.what());
   }
   cui::ReportError(error, cancelled, e);
}

const char *
SnapshotTree::PowerWord(int execState)
{
   switch (execState) {
   case VM::POWERED_ON:
      return "powered-on";
   case VM::POWERED_OFF:
      return "powered-off";
   case VM::SUSPENDED:
      return "suspended";
   default:
      return "power-state-unknown";
   }
}

tarnLayout::rpc::Cmd
SnapshotTree::NewCommand(const char *opName)
{
   return GetRpcMgr()->NewCmd(vm->GetPath() + "cmd/##/", opName);
}

void
SnapshotTree::Send(tarnLayout::rpc::Cmd &cmd, const sigc::slot<void> &done, const char *logName,
                   const ErrorSlot &error, const ProgressSlot &progress)
{
   // The signal passes the command, which done does not take. Take and GetScreenshot need its
   // output, so they connect a slot of their own first and pass an empty done.
   cmd->doneSignal.connect(sigc::hide(done));
   // The handler is static and not bound to the tree, so a failure that arrives after the tree is
   // destroyed still reaches the caller.
   cmd->errorSignal.connect(AdaptTarnError(
      sigc::bind(sigc::ptr_fun(&SnapshotTree::ReportError), std::string(logName), error)));
   if (!progress.empty()) {
      cmd->progressSignal.connect(sigc::hide<0>(progress));
   }
   // Comes last, so that no reply can arrive before its slots are connected.
   cmd->Invoke();
}

void
SnapshotTree::Ask(const char *hintId, const std::string &text, const ChoiceList &choices,
                  const char *logName, const ErrorSlot &error, const sigc::slot<void> &accepted)
{
   Confirm *c = new Confirm(hintId, vm->GetDlgMgr(), text, choices, 0);
   c->declined.connect(AdaptCancel(error));
   c->accepted.connect(accepted);
   // Recorded before Show, so the destructor can find the question as long as it exists; destroyed
   // takes it out again.
   confirms.insert(c);
   c->destroyed.connect(sigc::bind(sigc::mem_fun(*this, &SnapshotTree::OnConfirmGone), c));
   try {
      c->Show();
   } catch (const cui::Error &e) {
      /* Nothing was shown: the reference is still ours, and nobody heard yet. */
      c->Unref();
      ReportError(false, e, logName, error);
   }
}

void
SnapshotTree::OnConfirmGone(Confirm *c)
{
   confirms.erase(c);
}

void
SnapshotTree::PrepareTake(const ErrorSlot &, const sigc::slot<void> &ready)
{
   // There is nothing to prepare here, so ready runs before this returns; the caller's own state
   // must be in order by then.
   CallDone(ready);
}

void
SnapshotTree::CancelTake(const ErrorSlot &, const sigc::slot<void> &done)
{
   CallDone(done);
}

void
SnapshotTree::Take(const std::string &, const std::string &, const ErrorSlot &error,
                   const TakeDoneSlot &done, const ProgressSlot &progress)
{
   try {
      Log("SnapshotTree: Taking %s snapshot\n", PowerWord(vm->GetExecState()));
      tarnLayout::rpc::Cmd cmd = NewCommand("createSnapshot");
      cmd->SetActivity(vm->Doing("taking a snapshot of %s"));
      cmd->doneSignal.connect(sigc::bind(sigc::ptr_fun(&OnTakeDone), done));
      Send(cmd, sigc::slot<void>(), "Take", error, progress);
   } catch (const cui::Error &e) {
      // A command that cannot be built is reported through the same slot as a failure on the host,
      // so callers have one place to listen.
      ReportError(false, e, "Take", error);
   }
}

void
SnapshotTree::Restore(int uid, bool flag, bool confirm, const ErrorSlot &error,
                      const sigc::slot<void> &done, const ProgressSlot &progress)
{
   sigc::slot<void> start = sigc::bind(sigc::mem_fun(*this, &SnapshotTree::StartRestore), uid,
                                       flag, error, done, progress);
   if (!confirm) {
      // Without a question the command goes out before Restore returns.
      start();
      return;
   }
   Ask("zeli.restoreSnapshot",
       Localize("@&!*@*@(msg.snapshotRevertOld)By restoring this snapshot, the current state "
                "will be lost.\nDo you want to continue?"),
       Confirm::yesNo, "Restore", error, start);
}

void
SnapshotTree::StartRestore(int uid, bool, const ErrorSlot &error, const sigc::slot<void> &done,
                           const ProgressSlot &progress)
{
   try {
      Log("SnapshotTree: Restoring snapshot %d\n", uid);
      Warning("Reverting to snapshot...\n");
      tarnLayout::rpc::Cmd cmd = NewCommand("revertToSnapshot");
      cmd->SetActivity(vm->Doing("reverting %s to its snapshot"));
      // A uid of 0 leaves the field out, so the command names no snapshot.
      if (uid != 0) {
         cmd.In("snapshotUID/") = tarn::Value(uid);
      }
      Send(cmd, sigc::bind(sigc::ptr_fun(&OnRestoreDone), done), "Restore", error, progress);
   } catch (const cui::Error &e) {
      ReportError(false, e, "Restore", error);
   }
}

void
SnapshotTree::Delete(int uid, bool first, bool second, const ErrorSlot &error,
                     const sigc::slot<void> &done, const ProgressSlot &progress)
{
   DeleteList(std::vector<int>(1, uid), first, second, error, done, progress);
}

void
SnapshotTree::DeleteList(const std::vector<int> &list, bool first, bool second,
                         const ErrorSlot &error, const sigc::slot<void> &done,
                         const ProgressSlot &progress)
{
   sigc::slot<void> finish = sigc::bind(sigc::ptr_fun(&OnDeleteDone), second, error, done);
   sigc::slot<void> start = sigc::bind(sigc::mem_fun(*this, &SnapshotTree::StartRemove), list,
                                       first, error, finish, progress);
   // Unlike Restore, deleting has no switch to skip the question.
   Ask("zeli.deleteSnapshot", "Are you sure you want to delete your snapshot?",
       MakeChoiceList("Delete", "Cancel"), "Delete", error, start);
}

void
SnapshotTree::StartRemove(const std::vector<int> &list, bool, const ErrorSlot &error,
                          const sigc::slot<void> &done, const ProgressSlot &progress)
{
   try {
      tarnLayout::rpc::Cmd cmd = NewCommand("removeSnapshot");
      cmd->SetActivity(vm->Doing("removing a snapshot of %s"));
      tarn::ProxyContext array = cmd.In("list/#/");
      for (int uid : list) {
         // Each uid gets an array element of its own: {4, 7} makes two, each with a snapshotUID/.
         cmd.In(array.NewArrayIndex() + "snapshotUID/") = tarn::Value(uid);
      }
      Log("SnapshotTree: Deleting snapshots\n");
      Send(cmd, done, "Delete", error, progress);
   } catch (const cui::Error &e) {
      ReportError(false, e, "Delete", error);
   }
}

void
SnapshotTree::Defer(const ErrorSlot &error, const sigc::slot<void> &call)
{
   // source is 0 only until g_idle_add returns; the call cannot run earlier, as it waits for the
   // main loop.
   Deferred *d = new Deferred{this, error, call, 0};
   deferred.insert(d);
   d->source = g_idle_add(&SnapshotTree::RunDeferred, d);
}

/* The record goes before the call, which may destroy the tree. */
int
SnapshotTree::RunDeferred(void *data)
{
   Deferred *d = static_cast<Deferred *>(data);
   d->tree->deferred.erase(d);
   // The slot is copied because d is freed before the call.
   sigc::slot<void> call = d->call;
   delete d;
   Guard(call);
   // The source ends itself after one run, which is why the record can be dropped without
   // g_source_remove.
   return G_SOURCE_REMOVE;
}

namespace {

Error
NotSupported()
{
   return Error(Localize("@&!*@*@(msg.cui.SnapshotTree.notSupported)This operation is not "
                         "supported."));
}

}  // namespace

void
SnapshotTree::Fork(int, const ErrorSlot &error, const ForkDoneSlot &)
{
   // Answers with an error before returning and never calls the done slot; GoTo does the same.
   ReportError(false, NotSupported(), "Fork", error);
}

void
SnapshotTree::SetInfo(int uid, const std::string &name, const std::string &description,
                      const ErrorSlot &error, const sigc::slot<void> &done)
{
   try {
      Log("SnapshotTree: Setting the name and description of snapshot %d\n", uid);
      tarnLayout::rpc::Cmd cmd = NewCommand("snapshotSetInfo");
      cmd.In("snapshotUID/") = tarn::Value(uid);
      // Name and description are both sent each time, so a caller changing one must pass the
      // other's present value; an empty string is sent as such.
      cmd.In("displayName/") = tarn::Value(name);
      cmd.In("description/") = tarn::Value(description);
      Send(cmd, sigc::bind(sigc::ptr_fun(&CallDone), done), "SetInfo", error, ProgressSlot());
   } catch (const cui::Error &e) {
      ReportError(false, e, "SetInfo", error);
   }
}

void
SnapshotTree::GoTo(int, const ErrorSlot &error, const sigc::slot<void> &)
{
   ReportError(false, NotSupported(), "GoTo", error);
}

void
SnapshotTree::GetScreenshot(int uid, const ErrorSlot &error,
                            const sigc::slot<void, const std::string &> &done)
{
   try {
      tarnLayout::rpc::Cmd cmd = NewCommand("getScreenshot");
      cmd.In("type/") = tarn::Value("snapshot");
      // The arguments sit below a key named after the value of type/, so the two have to change
      // together.
      cmd.In("type/snapshot/snapshotUID/") = tarn::Value(uid);
      cmd->doneSignal.connect(sigc::bind(sigc::ptr_fun(&OnScreenshotDone), done));
      Send(cmd, sigc::slot<void>(), "GetScreenshot", error, ProgressSlot());
   } catch (const cui::Error &e) {
      ReportError(false, e, "GetScreenshot", error);
   }
}

}  // namespace cui
