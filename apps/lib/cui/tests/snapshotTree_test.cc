/*
 * The snapshot tree of a scripted server's VM: a new tree's answers, the
 * tree it fills from the host's published snapshots and keeps following,
 * the questions against the host's capability and the VM's undo-point
 * state, a test-filled tree's links, orders and iterators, and the take,
 * restore, delete and rename commands with what they carry, their
 * confirmations, failure lines and the one slot each operation ends in.
 */
#include <memory>
#include <string>
#include <vector>

#include "snapshotTest.h"
#include "vmTest.h"

#include "cui/snapshotTree.h"

namespace {

using hosttest::TheConsole;
using snaptest::CommandsNamed;
using snaptest::FilledTree;
using vmtest::kVM1;
using vmtest::VMHolder;
using vmtest::VMWorld;

struct SnapshotTreeWorld : VMWorld {
   static std::string R(const std::string &rel) { return kVM1 + rel; }

   void TearDown() override
   {
      // The restore test sets this to 1, which makes questions count as accepted without a dialog.
      // It is put back after every test so that later ones still find the dialogs they count.
      TheConsole().Set("/user/hintsState/val/hideAll/", "0");
      VMWorld::TearDown();
   }

   /* Names of the values the console wrote into a command entry besides op/. */
   static std::vector<std::string> Inputs(const peers::SeenOp &s)
   {
      std::vector<std::string> in;
      for (const auto &v : s.values) {
         // Keys are paths within the entry, so a restore of snapshot 7 gives
         // "op/revertToSnapshot/in/snapshotUID/", while a take with no inputs gives an empty list.
         if (v.first.compare(0, 3, "op/") == 0 && v.first != "op/") {
            in.push_back(v.first);
         }
      }
      return in;
   }
   /* The uids a removeSnapshot entry lists, in key order. */
   static std::vector<std::string> Listed(const peers::SeenOp &s)
   {
      const std::string list = "op/removeSnapshot/in/list/";
      std::vector<std::string> uids;
      for (const auto &v : s.values) {
         // The suffix "snapshotUID/" is 12 characters long. The size test comes before the
         // subtraction, which would wrap around on a shorter key because sizes are unsigned.
         if (v.first.compare(0, list.size(), list) == 0 &&
             v.first.size() > 12 && v.first.compare(v.first.size() - 12, 12, "snapshotUID/") == 0) {
            uids.push_back(v.second);
         }
      }
      return uids;
   }
   /* Serves snapshot element n (uid) below parent element (0: none) as the host publishes it. */
   void Publish(int n, int uid, int parent = 0, const char *name = "")
   {
      // n and parent are element numbers in the path, not uids: Publish(2, 20, 1) puts uid 20
      // below element 1, whatever uid element 1 has.
      std::string e = snaptest::SnapshotPath(kVM1, n);
      server->Set(e + "displayName/", name);
      if (parent != 0) {
         server->Set(e + "parent/", snaptest::SnapshotPath(kVM1, parent));
      }
      // The uid goes last because an element without one is not yet taken as a snapshot; by the
      // time it counts, its name and parent are already there.
      ServerSet(e + "snapshotUID/", std::to_string(uid));
   }
   /* The tree as text: "uid(child child)" from the root's children, "*" on the current one. */
   static std::string Shape(const cui::SnapshotTree *tree, const cui::Snapshot *node = nullptr)
   {
      // A null node means the outermost call, which starts at the root. The recursion passes only
      // real children, so "<no root>" can come just from a tree that has no root.
      if (node == nullptr) {
         node = tree->GetRoot();
         if (node == nullptr) {
            return "<no root>";
         }
      }
      std::string out;
      for (const cui::Snapshot *c : node->GetChildren()) {
         // The space goes between siblings only. Uid 10 with children 20 and 30, the latter
         // current, and then a sibling 40 gives "10(20 30*) 40".
         out += (out.empty() ? "" : " ") + std::to_string(c->GetUID()) +
                (c == tree->GetCurrent() ? "*" : "");
         if (!c->GetChildren().empty()) {
            out += "(" + Shape(tree, c) + ")";
         }
      }
      return out;
   }
};

/* Both slots of an operation and its progress. */
struct OpHeard : cuitest::OpLog {
   std::vector<int> progress;
   // Starts at -1 so that a take reporting 0 can be told from one that never reported.
   int doneValue = -1;

   cui::SnapshotTree::ProgressSlot Progress()
   {
      // The slot keeps a bare pointer to this object, so an OpHeard has to live until its command
      // has ended. That is one more reason why the tests pump until Over() before it leaves its
      // scope.
      return [this](int p) { progress.push_back(p); };
   }
   cui::SnapshotTree::TakeDoneSlot TakeDone()
   {
      return [this](int v) {
         // Counts in the same done as the plain Done() slot, so a take's success is checked like
         // that of the other operations.
         done++;
         doneValue = v;
      };
   }
};

TEST_F(SnapshotTreeWorld, ANewTreeHoldsNoSnapshotsAndIsIdle)
{
   VMHolder vm(NewVM());
   /* Recent snapshots in the tree stay unlisted: the list holds none. */
   ServerSet(R("snapshot/mru/item/#1/index/"), "0");
   ServerSet(R("snapshot/mru/item/#1/snapshotUID/"), "5");
   cui::SnapshotTree *tree = vm->GetSnapshotTree();
   ASSERT_NE(tree, nullptr);
   EXPECT_EQ(tree->GetVM(), vm.vm);
   EXPECT_TRUE(tree->IsIdle());
   /* A VM that keeps its snapshots in files: the root and You Are Here, nothing between. */
   EXPECT_TRUE(tree->IsLoaded());
   ASSERT_NE(tree->GetRoot(), nullptr);
   // You Are Here exists at this point but is not among the root's children, which is why Shape
   // does not print it.
   EXPECT_TRUE(tree->GetRoot()->GetChildren().empty());
   ASSERT_NE(tree->GetYouAreHere(), nullptr);
   EXPECT_EQ(tree->GetCurrent(), nullptr);
   // 5 is the uid the recent list names above, and 0 is what the layout dump shows for You Are
   // Here; neither leads to a node.
   for (int uid : {0, 1, 5, -1}) {
      EXPECT_EQ(tree->FindSnapshot(uid), nullptr) << uid;
   }
   EXPECT_FALSE(tree->GetFlatIterator().More());
   EXPECT_EQ(tree->GetMRUSize(), 0u);
   EXPECT_FALSE(tree->GetMRU().IsValid());

   /* Any other VM keeps an empty tree. */
   ServerSet(R("ryx/cfgVersion/"), "7");
   // The change reaches the tree object already in hand: the same pointer now answers without a
   // root, so callers must not keep the old root or You Are Here across such a change.
   EXPECT_FALSE(tree->IsLoaded());
   EXPECT_EQ(tree->GetRoot(), nullptr);
   EXPECT_EQ(tree->GetYouAreHere(), nullptr);

   // A FilledTree marks itself loaded and makes its own root, so it does not depend on the VM's
   // version set just above.
   FilledTree loaded(*this, vm.vm);
   EXPECT_TRUE(loaded.IsLoaded());
   EXPECT_FALSE(loaded.GetMRU().IsValid());
}

/*
 * The host republishes the whole tree after every change: the tree follows,
 * keeps the nodes that stayed (a view may hold one), drops the others, and
 * leaves out what is not a snapshot yet.
 */
TEST_F(SnapshotTreeWorld, TheTreeFollowsTheSnapshotsTheHostPublishes)
{
   VMHolder vm(NewVM());
   cui::SnapshotTree *tree = vm->GetSnapshotTree();
   int changes = 0;
   tree->changedSignal.connect([&changes]() { changes++; });
   Publish(1, 10, 0, "base");
   Publish(2, 20, 1);
   Publish(3, 30, 1);
   Publish(4, 40);
   // The current snapshot is named by its path, so element 3 makes uid 30 the current one.
   ServerSet(R("snapshot/current/"), snaptest::SnapshotPath(kVM1, 3));
   EXPECT_EQ(Shape(tree), "10(20 30*) 40");
   // Only more than zero is asked for, here and below, because the number of signals depends on
   // how the host's separate writes are grouped into updates.
   EXPECT_GT(changes, 0);
   cui::Snapshot *base = tree->FindSnapshot(10);
   cui::Snapshot *kept = tree->FindSnapshot(30);
   ASSERT_NE(base, nullptr);
   EXPECT_EQ(base->GetDisplayName(), "base");
   EXPECT_EQ(tree->GetCurrent(), kept);

   /* A rename and a removal: the same objects for what stayed. */
   changes = 0;
   server->Set(snaptest::SnapshotPath(kVM1, 1) + "displayName/", "renamed");
   ServerUnset(snaptest::SnapshotPath(kVM1, 2));
   EXPECT_EQ(Shape(tree), "10(30*) 40");
   EXPECT_GT(changes, 0);
   // These compare addresses, not uids: a refill that rebuilt the nodes would give the same Shape
   // but leave a view holding dead pointers.
   EXPECT_EQ(tree->FindSnapshot(10), base);
   EXPECT_EQ(tree->FindSnapshot(30), kept);
   EXPECT_EQ(tree->FindSnapshot(20), nullptr);
   EXPECT_EQ(base->GetDisplayName(), "renamed");

   /* An element without its uid yet, and one naming a parent that is not there. */
   server->Set(snaptest::SnapshotPath(kVM1, 5) + "displayName/", "half");
   // Element 9 does not exist, so uid 60 is placed at the top level instead of being lost, while
   // element 5 without a uid does not show up at all.
   Publish(6, 60, 9);
   EXPECT_EQ(Shape(tree), "10(30*) 40 60");
   ServerUnset(R("snapshot/current/"));
   EXPECT_EQ(tree->GetCurrent(), nullptr);
}

TEST_F(SnapshotTreeWorld, EnabledNeedsTheHostsCapabilityAndProtectedNeedsEnabled)
{
   VMHolder vm(NewVM());
   cui::SnapshotTree *tree = vm->GetSnapshotTree();
   const struct {
      const char *cap, *disabled, *prot;
      bool enabled, isProtected;
   } rows[] = {
      {"0", "0", "1", false, false}, {"0", "1", "0", false, false}, {"1", "0", "0", true, false},
      {"1", "0", "1", true, true},   {"1", "1", "1", false, false},
   };
   // Enabled means the capability is 1 and disabled is 0; protected needs that and its own flag.
   // The last row has all three at 1 and yields false twice, since disabled overrides the
   // capability and so the protection too.
   for (const auto &r : rows) {
      SCOPED_TRACE(std::string(r.cap) + r.disabled + r.prot);
      ServerSet("/host2/#1/remoteCaps/snapshot/", r.cap);
      ServerSet(R("ryx/cfgState/val/undopoint/disabled/"), r.disabled);
      ServerSet(R("ryx/cfgState/val/undopoint/protected/"), r.prot);
      EXPECT_EQ(tree->IsEnabled(), r.enabled);
      EXPECT_EQ(tree->IsProtected(), r.isProtected);
   }
}

TEST_F(SnapshotTreeWorld, CheckpointItemsCountWhateverTheUndoPointState)
{
   VMHolder vm(NewVM());
   cui::SnapshotTree *tree = vm->GetSnapshotTree();
   EXPECT_FALSE(tree->HasCheckpointItems());
   // Disabling undo points turns IsEnabled off, yet the item served next still counts, so
   // HasCheckpointItems must not go through IsEnabled.
   ServerSet(R("ryx/cfgState/val/undopoint/disabled/"), "1");
   ServerSet(R("ryx/chkptState/val/item/#1/ix/"), "0");
   EXPECT_FALSE(tree->IsEnabled());
   EXPECT_TRUE(tree->HasCheckpointItems());
}

TEST_F(SnapshotTreeWorld, AFilledTreeLinksFindsAndOrdersItsNodes)
{
   VMHolder vm(NewVM());
   FilledTree tree(*this, vm.vm);
   // The uids are chosen so that tree order and path order differ: depth first gives 10, 3, 20, 2,
   // while the flat iterator gives 10, 2, 20, 3.
   cui::Snapshot *a = tree.Add(10);
   cui::Snapshot *a1 = tree.Add(3, a);
   cui::Snapshot *a2 = tree.Add(20, a);
   cui::Snapshot *b = tree.Add(2);
   cui::Snapshot *root = tree.GetRoot();

   EXPECT_EQ(root->GetAllDescendants(), cui::Snapshot::List({a, a1, a2, b}));
   EXPECT_EQ(a->GetAllDescendants(), cui::Snapshot::List({a1, a2}));
   EXPECT_TRUE(b->GetAllDescendants().empty());
   EXPECT_EQ(a1->GetParent(), a);
   EXPECT_EQ(a->GetParent(), root);
   std::vector<cui::Snapshot *> children;
   // The iterator covers direct children in the order they were added, so A's own children do not
   // appear.
   for (cui::Snapshot::ChildIterator c(root); c.IsValid(); c.Next()) {
      children.push_back(c.Current());
   }
   EXPECT_EQ(children, std::vector<cui::Snapshot *>({a, b}));
   EXPECT_EQ(tree.FindSnapshot(20), a2);
   EXPECT_EQ(tree.FindSnapshot(4), nullptr);

   /* Path order, byte by byte: #10 before #2, #20 before #3. */
   std::vector<int> flat;
   // "#2/" also comes before "#20/", because the slash sorts below the digit 0.
   for (cui::SnapshotTree::FlatIterator it = tree.GetFlatIterator(); it.More(); ++it) {
      flat.push_back(it.Current()->GetUID());
   }
   EXPECT_EQ(flat, std::vector<int>({10, 2, 20, 3}));
}

TEST_F(SnapshotTreeWorld, FlatIteratorsGoInvalidWithTheTreesChanges)
{
   VMHolder vm(NewVM());
   std::unique_ptr<FilledTree> tree(new FilledTree(*this, vm.vm));
   tree->Add(1);
   tree->Add(2);
   cui::SnapshotTree::FlatIterator it = tree->GetFlatIterator();
   // The postfix step returns a copy at the old position. Both iterators are then live, which lets
   // the test show that a change reaches a copy as well as the original.
   cui::SnapshotTree::FlatIterator before = it++;
   EXPECT_EQ(before.Current()->GetUID(), 1);
   EXPECT_EQ(it.Current()->GetUID(), 2);
   tree->Changed();
   for (cui::SnapshotTree::FlatIterator *i : {&it, &before}) {
      // More() turns false quietly, while reading or stepping throws, so a loop that asks More()
      // first simply ends when the tree changes under it.
      EXPECT_FALSE(i->More());
      EXPECT_THROW(i->Current(), cui::SnapshotTree::FlatIterator::InvalidatedError);
      EXPECT_THROW(++*i, cui::SnapshotTree::FlatIterator::InvalidatedError);
      EXPECT_THROW((*i)++, cui::SnapshotTree::FlatIterator::InvalidatedError);
   }

   /* Clear is a change; so is the tree's end. */
   cui::SnapshotTree::FlatIterator cleared = tree->GetFlatIterator();
   int changes = 0;
   tree->changedSignal.connect([&changes]() { changes++; });
   tree->Clear();
   EXPECT_EQ(changes, 1);
   EXPECT_FALSE(cleared.More());
   EXPECT_EQ(tree->GetRoot(), nullptr);
   EXPECT_EQ(tree->FindSnapshot(1), nullptr);
   // Clearing a tree that is already empty announces nothing, so the count stays at 1.
   tree->Clear();
   EXPECT_EQ(changes, 1);
   // Clear removed the root as well; Add makes a new one through MakeRoot, so the tree can be
   // filled again.
   tree->Add(3);
   cui::SnapshotTree::FlatIterator orphan = tree->GetFlatIterator();
   EXPECT_TRUE(orphan.More());
   // The iterator outlives its tree here, so it must have been told of the end: More() can no
   // longer look anything up in the tree.
   tree.reset();
   EXPECT_FALSE(orphan.More());
}

TEST_F(SnapshotTreeWorld, TakeLogsThePowerWordAndSendsOnlyTheOperation)
{
   VMHolder vm(NewVM());
   cui::SnapshotTree *tree = vm->GetSnapshotTree();
   const struct {
      const char *state, *word;
   } rows[] = {{"poweredOn", "powered-on"}, {"poweredOff", "powered-off"}, {"suspended", "suspended"}};
   for (const auto &r : rows) {
      SCOPED_TRACE(r.state);
      ServerSet(R("ryx/execState/val/"), r.state);
      // Scripts are handed out in the order the commands arrive, one to each, so every pass adds
      // one for the single command it sends.
      server->ScriptCommands(R("cmd/"), peers::Script().Progress(40).Done());
      OpHeard heard;
      int ready = 0;
      // Nothing is pumped between this call and the next check, so the ready slot has to run
      // before PrepareTake returns.
      tree->PrepareTake(heard.Slot(), [&ready]() { ready++; });
      EXPECT_EQ(ready, 1);
      tree->Take("Name", "Description", heard.Slot(), heard.TakeDone(), heard.Progress());
      EXPECT_EQ(log.Count(std::string("SnapshotTree: Taking ") + r.word + " snapshot\n"), 1);
      ASSERT_TRUE(PumpUntil([&] { return heard.Over(); }));
      // Pumping on after the ending gives a second call of either slot the chance to show up in
      // the counts below.
      EXPECT_TRUE(server->PumpIdle());
      EXPECT_EQ(heard.done, 1);
      EXPECT_EQ(heard.doneValue, 0);
      EXPECT_EQ(heard.calls, 0);
      EXPECT_EQ(heard.progress, std::vector<int>({40}));
      ASSERT_FALSE(CommandsNamed(*server, "createSnapshot").empty());
      // Take was given a name and a description, but neither goes into the entry; only the
      // operation is written.
      EXPECT_TRUE(Inputs(CommandsNamed(*server, "createSnapshot").back()).empty());
   }
   EXPECT_EQ(CommandsNamed(*server, "createSnapshot").size(), 3u);
   // A value that matches none of the known power states still gets a word, so the log line is
   // complete.
   EXPECT_STREQ(FilledTree::PowerWord(5), "power-state-unknown");

   // A prepared take given up sends nothing and ends done.
   OpHeard cancel;
   tree->PrepareTake(cancel.Slot(), [] {});
   tree->CancelTake(cancel.Slot(), cancel.Done());
   EXPECT_EQ(cancel.done, 1);
   EXPECT_EQ(cancel.calls, 0);
   // The three are those of the loop above: giving up adds no take, and no cancel command goes out
   // either.
   EXPECT_EQ(CommandsNamed(*server, "createSnapshot").size(), 3u);
   EXPECT_TRUE(CommandsNamed(*server, "cancelCreateSnapshot").empty());
}

/*
 * Each command's three endings, for each operation: done once, a server
 * error logged and reported, an emptied status (-48) cancelled quietly.
 */
TEST_F(SnapshotTreeWorld, EveryCommandEndsInOneSlotOnce)
{
   VMHolder vm(NewVM());
   cui::SnapshotTree *tree = vm->GetSnapshotTree();
   enum Ending { DONE, FAILED, EMPTIED };
   const struct {
      const char *op, *logName;
   } ops[] = {{"createSnapshot", "Take"}, {"revertToSnapshot", "Restore"}, {"removeSnapshot", "Delete"}};
   for (const auto &o : ops) {
      // Three operations with three endings make nine commands, one script and one entry each.
      for (Ending ending : {DONE, FAILED, EMPTIED}) {
         SCOPED_TRACE(std::string(o.op) + " " + std::to_string(ending));
         peers::Script script;
         if (ending == DONE) {
            script.Progress(25).Done();
         } else if (ending == FAILED) {
            script.Error(-1, "snapshot locked");
         } else {
            script.Remove();
         }
         server->ScriptCommands(R("cmd/"), script);
         const std::string failed = std::string("SnapshotTree: ") + o.logName + " failed: ";
         // The log and the server's list of commands keep growing over all nine passes, so each
         // pass compares with the counts it started from.
         const int failedBefore = log.Count(failed);
         const size_t sentBefore = CommandsNamed(*server, o.op).size();
         OpHeard heard;
         // The names are C strings; wrapping one side in std::string compares the text, where ==
         // on two pointers would compare addresses.
         if (o.logName == std::string("Take")) {
            tree->Take("", "", heard.Slot(), heard.TakeDone(), heard.Progress());
         } else if (o.logName == std::string("Restore")) {
            tree->Restore(7, false, false, heard.Slot(), heard.Done(), heard.Progress());
            // Restore is told not to ask, so no dialog may exist. The total includes answered
            // dialogs, so this check relies on Restore coming before Delete in the table.
            EXPECT_EQ(dlgs.Count(), 0u);
         } else {
            tree->Delete(7, false, false, heard.Slot(), heard.Done(), heard.Progress());
            ASSERT_EQ(dlgs.OpenCount(), 1u);
            // Choice 0 is Delete. The command goes out only after this answer, so the script waits
            // in the queue until then.
            dlgs.AnswerChoice(dlgs.Last(), 0);
         }
         ASSERT_TRUE(PumpUntil([&] { return heard.Over(); }));
         EXPECT_TRUE(server->PumpIdle());
         ASSERT_EQ(CommandsNamed(*server, o.op).size(), sentBefore + 1);
         const peers::SeenOp sent = CommandsNamed(*server, o.op).back();
         if (o.logName == std::string("Take")) {
            EXPECT_TRUE(Inputs(sent).empty());
         } else if (o.logName == std::string("Restore")) {
            EXPECT_EQ(Inputs(sent), std::vector<std::string>({"op/revertToSnapshot/in/snapshotUID/"}));
            EXPECT_EQ(sent.values.at("op/revertToSnapshot/in/snapshotUID/"), "7");
         } else {
            EXPECT_EQ(Listed(sent), std::vector<std::string>({"7"}));
         }
         EXPECT_EQ(heard.done, ending == DONE ? 1 : 0);
         // An error and an emptied entry both arrive in the failure slot, never in done. The
         // cancelled flag tells them apart, and only the real error writes a "failed" line.
         EXPECT_EQ(heard.calls, ending == DONE ? 0 : 1);
         EXPECT_EQ(heard.cancelled, ending == EMPTIED);
         EXPECT_EQ(log.Count(failed) - failedBefore, ending == FAILED ? 1 : 0);
         if (ending == DONE) {
            EXPECT_EQ(heard.progress, std::vector<int>({25}));
         } else if (ending == FAILED) {
            EXPECT_EQ(heard.text, "snapshot locked");
            EXPECT_EQ(log.Count(failed + "snapshot locked\n") - failedBefore, 1);
         }
      }
   }
   // One line for each of the three endings, as they are logged at the start; "Done restoring!"
   // appears once, for the pass that succeeded.
   EXPECT_EQ(log.Count("SnapshotTree: Restoring snapshot 7\n"), 3);
   EXPECT_EQ(log.Count("Reverting to snapshot...\n"), 3);
   EXPECT_EQ(log.Count("Done restoring!\n"), 1);
   EXPECT_EQ(log.Count("SnapshotTree: Deleting snapshots"), 3);
}

TEST_F(SnapshotTreeWorld, ACommandRefusedAtOnceIsReportedOnceBeforeTheCallReturns)
{
   VMHolder vm(NewVM());
   cui::SnapshotTree *tree = vm->GetSnapshotTree();
   // The server refuses writes below cmd/, so the command fails while it is being set up and not
   // through a reply.
   server->Deny(TARN_ACTION_SET, R("cmd/"));
   for (const char *name : {"Take", "Restore", "Delete"}) {
      SCOPED_TRACE(name);
      OpHeard heard;
      if (name == std::string("Take")) {
         tree->Take("", "", heard.Slot(), heard.TakeDone(), heard.Progress());
      } else if (name == std::string("Restore")) {
         tree->Restore(7, false, false, heard.Slot(), heard.Done(), heard.Progress());
      } else {
         tree->Delete(7, false, false, heard.Slot(), heard.Done(), heard.Progress());
         ASSERT_EQ(dlgs.OpenCount(), 1u);
         dlgs.AnswerChoice(dlgs.Last(), 0);
      }
      // Checked before any pumping, so the report must come from within the call; the same check
      // after PumpIdle catches a second, late report.
      EXPECT_EQ(heard.calls, 1);
      EXPECT_FALSE(heard.cancelled);
      EXPECT_TRUE(server->PumpIdle());
      EXPECT_EQ(heard.calls, 1);
      EXPECT_EQ(heard.done, 0);
      EXPECT_EQ(log.Count(std::string("SnapshotTree: ") + name + " failed: " + heard.text + "\n"), 1);
   }
}

TEST_F(SnapshotTreeWorld, RestoreAsksWhenToldAndSendsNothingUnlessAccepted)
{
   VMHolder vm(NewVM());
   cui::SnapshotTree *tree = vm->GetSnapshotTree();
   // The accepted row comes last, so the number of restores sent stays at 0 for the first two rows
   // and becomes 1 with the third.
   const struct {
      int answer;   /* 0 Yes, 1 No, -1 the window closed */
      bool sent;
   } rows[] = {{1, false}, {-1, false}, {0, true}};
   for (const auto &r : rows) {
      SCOPED_TRACE(r.answer);
      // Only the accepted pass sends a command. A script left over from a declined one would be
      // taken by the next command instead.
      if (r.sent) {
         server->ScriptCommands(R("cmd/"), peers::Script().Done());
      }
      OpHeard heard;
      tree->Restore(3, false, true, heard.Slot(), heard.Done(), heard.Progress());
      ASSERT_EQ(dlgs.OpenCount(), 1u);
      peers::RecordedDlg *q = dlgs.Last();
      EXPECT_EQ(q->kind, peers::RecordedDlg::SQUESTION);
      EXPECT_EQ(q->text, "By restoring this snapshot, the current state will be lost.\n"
                         "Do you want to continue?");
      EXPECT_EQ(q->choices, cui::ChoiceList({"Yes", "No"}));
      EXPECT_EQ(q->dflt, 0);
      if (r.answer < 0) {
         dlgs.Close(q);
      } else {
         dlgs.AnswerChoice(q, r.answer);
      }
      ASSERT_TRUE(PumpUntil([&] { return heard.Over(); }));
      EXPECT_TRUE(server->PumpIdle());
      EXPECT_EQ(CommandsNamed(*server, "revertToSnapshot").size(), r.sent ? 1u : 0u);
      EXPECT_EQ(heard.done, r.sent ? 1 : 0);
      // Declining and closing the window both end in the failure slot with cancelled set, so a
      // caller hears of every ending; none of it is logged as a failure.
      EXPECT_EQ(heard.calls, r.sent ? 0 : 1);
      if (!r.sent) {
         EXPECT_TRUE(heard.cancelled);
         EXPECT_EQ(heard.text, "Operation cancelled.");
      }
   }
   EXPECT_EQ(log.Count("SnapshotTree: Restore failed"), 0);

   /* The menu's restore names no snapshot: the host takes the current one. */
   server->ScriptCommands(R("cmd/"), peers::Script().Done());
   OpHeard unnamed;
   // Uid 0 means no particular snapshot: no snapshotUID is written, in contrast to the restore of
   // 7 in the endings test.
   tree->Restore(0, false, false, unnamed.Slot(), unnamed.Done(), unnamed.Progress());
   ASSERT_TRUE(PumpUntil([&] { return unnamed.Over(); }));
   EXPECT_TRUE(Inputs(CommandsNamed(*server, "revertToSnapshot").back()).empty());

   /* A suppressed question is accepted without a dialog. */
   TheConsole().Set("/user/hintsState/val/hideAll/", "1");
   server->ScriptCommands(R("cmd/"), peers::Script().Done());
   OpHeard quiet;
   // Count() includes dialogs already answered, so an unchanged total proves that none was opened,
   // not merely that none is open now.
   const size_t asked = dlgs.Count();
   tree->Restore(3, false, true, quiet.Slot(), quiet.Done(), quiet.Progress());
   EXPECT_EQ(dlgs.Count(), asked);
   ASSERT_TRUE(PumpUntil([&] { return quiet.Over(); }));
   EXPECT_EQ(quiet.done, 1);
   // Three restores in all: the accepted question, the unnamed one and the suppressed one.
   EXPECT_EQ(CommandsNamed(*server, "revertToSnapshot").size(), 3u);
}

TEST_F(SnapshotTreeWorld, DeleteAlwaysAsksWhateverTheFlags)
{
   VMHolder vm(NewVM());
   cui::SnapshotTree *tree = vm->GetSnapshotTree();
   const bool flags[][2] = {{false, false}, {true, false}, {false, true}, {true, true}};
   for (const auto &f : flags) {
      SCOPED_TRACE(std::to_string(f[0]) + std::to_string(f[1]));
      OpHeard heard;
      tree->Delete(7, f[0], f[1], heard.Slot(), heard.Done(), heard.Progress());
      ASSERT_EQ(dlgs.OpenCount(), 1u);
      peers::RecordedDlg *q = dlgs.Last();
      EXPECT_EQ(q->kind, peers::RecordedDlg::SQUESTION);
      EXPECT_EQ(q->text, "Are you sure you want to delete your snapshot?");
      EXPECT_EQ(q->choices, cui::ChoiceList({"Delete", "Cancel"}));
      EXPECT_EQ(q->dflt, 0);
      // Choice 1 is Cancel. The failure slot is called within the answer, so no pumping is needed
      // before the checks.
      dlgs.AnswerChoice(q, 1);
      EXPECT_EQ(heard.calls, 1);
      EXPECT_TRUE(heard.cancelled);
      EXPECT_EQ(heard.done, 0);
   }
   OpHeard listed;
   // An empty list is not cut short: it asks the same as any other, and closing the window
   // declines it.
   tree->DeleteList({}, false, false, listed.Slot(), listed.Done(), listed.Progress());
   ASSERT_EQ(dlgs.OpenCount(), 1u);
   dlgs.Close(dlgs.Last());
   EXPECT_EQ(listed.calls, 1);
   EXPECT_TRUE(server->PumpIdle());
   // Four cancelled deletes and one closed window have gone by, and not one removeSnapshot was
   // written.
   EXPECT_TRUE(CommandsNamed(*server, "removeSnapshot").empty());

   /* Accepted, the list goes as given, in its order. */
   server->ScriptCommands(R("cmd/"), peers::Script().Done());
   OpHeard several;
   tree->DeleteList({4, 12, 3}, false, true, several.Slot(), several.Done(), several.Progress());
   dlgs.AnswerChoice(dlgs.Last(), 0);
   ASSERT_TRUE(PumpUntil([&] { return several.Over(); }));
   ASSERT_EQ(CommandsNamed(*server, "removeSnapshot").size(), 1u);
   // 4, 12, 3 is neither ascending nor descending, so a list that had been sorted on the way would
   // fail here.
   EXPECT_EQ(Listed(CommandsNamed(*server, "removeSnapshot").back()),
             std::vector<std::string>({"4", "12", "3"}));
}

/* Rename and describe: the host's answer is the caller's, as for the other operations. */
TEST_F(SnapshotTreeWorld, SetInfoSendsTheNameAndDescriptionAndReportsTheAnswer)
{
   VMHolder vm(NewVM());
   cui::SnapshotTree *tree = vm->GetSnapshotTree();
   server->ScriptCommands(R("cmd/"), peers::Script().Done());
   OpHeard renamed;
   // The description contains a line break, which must reach the host unchanged.
   tree->SetInfo(3, "Clean install", "Before\nthe update", renamed.Slot(), renamed.Done());
   ASSERT_TRUE(PumpUntil([&] { return renamed.Over(); }));
   EXPECT_EQ(renamed.done, 1);
   EXPECT_EQ(renamed.calls, 0);
   ASSERT_EQ(CommandsNamed(*server, "snapshotSetInfo").size(), 1u);
   // Copied by value, because CommandsNamed returns a temporary vector; a reference into its first
   // element would dangle after this statement.
   const std::map<std::string, std::string> in = CommandsNamed(*server, "snapshotSetInfo")[0].values;
   EXPECT_EQ(in.at("op/snapshotSetInfo/in/snapshotUID/"), "3");
   EXPECT_EQ(in.at("op/snapshotSetInfo/in/displayName/"), "Clean install");
   EXPECT_EQ(in.at("op/snapshotSetInfo/in/description/"), "Before\nthe update");

   server->ScriptCommands(R("cmd/"), peers::Script().Error(-44, "Error setting snapshot information: locked."));
   OpHeard refused;
   tree->SetInfo(3, "x", "", refused.Slot(), refused.Done());
   ASSERT_TRUE(PumpUntil([&] { return refused.Over(); }));
   EXPECT_EQ(refused.done, 0);
   EXPECT_EQ(refused.calls, 1);
   // Unlike the -48 of an emptied status, this code is a real failure: it is not marked as
   // cancelled, and the host's text reaches both the caller and the log word for word.
   EXPECT_FALSE(refused.cancelled);
   EXPECT_EQ(refused.text, "Error setting snapshot information: locked.");
   EXPECT_EQ(log.Count("SnapshotTree: SetInfo failed: Error setting snapshot information: locked.\n"), 1);
}

/* A tree going away ends what it started: its question declines, its deferred call is dropped. */
TEST_F(SnapshotTreeWorld, WhatATreeStartedEndsWithIt)
{
   VMHolder vm(NewVM());
   std::unique_ptr<FilledTree> tree(new FilledTree(*this, vm.vm));
   // Declared after the tree, these would be destroyed before it at the end of the scope. The
   // explicit reset ends the tree while the slots it calls still have live objects behind them.
   OpHeard asked, deferred;
   int calls = 0;
   tree->Delete(7, false, false, asked.Slot(), asked.Done(), asked.Progress());
   ASSERT_EQ(dlgs.OpenCount(), 1u);
   tree->Defer(deferred.Slot(), [&calls]() { calls++; });
   // One question is open and one call is waiting here. Both have to be settled by the destructor,
   // each through its own failure slot, as the checks before PumpIdle show.
   tree.reset();
   EXPECT_EQ(dlgs.OpenCount(), 0u);
   EXPECT_EQ(asked.calls, 1);
   EXPECT_TRUE(asked.cancelled);
   EXPECT_EQ(deferred.calls, 1);
   EXPECT_TRUE(deferred.cancelled);
   EXPECT_TRUE(server->PumpIdle());
   // Checked after pumping, so a deferred call still queued in the main loop would have run by now
   // and, with the tree gone, on a dead object.
   EXPECT_EQ(calls, 0);
   EXPECT_TRUE(CommandsNamed(*server, "removeSnapshot").empty());
}

TEST_F(SnapshotTreeWorld, DeferRunsItsCallFromTheMainLoop)
{
   VMHolder vm(NewVM());
   cui::SnapshotTree *tree = vm->GetSnapshotTree();
   OpHeard heard;
   int calls = 0;
   tree->Defer(heard.Slot(), [&calls]() { calls++; });
   // Defer must return before the call runs, even when nothing else is waiting.
   EXPECT_EQ(calls, 0);
   ASSERT_TRUE(PumpUntil([&] { return calls > 0; }));
   EXPECT_TRUE(server->PumpIdle());
   // The extra PumpIdle would show a call that repeats. The failure slot stays silent, as it is
   // used when the call is dropped.
   EXPECT_EQ(calls, 1);
   EXPECT_EQ(heard.calls, 0);
}

TEST_F(SnapshotTreeWorld, ForkAndGoToReportThatTheyAreNotSupported)
{
   VMHolder vm(NewVM());
   cui::SnapshotTree *tree = vm->GetSnapshotTree();
   OpHeard fork, go;
   // Fork's done slot takes a list of strings, so the plain Done() does not fit and the lambda
   // counts in its place.
   tree->Fork(2, fork.Slot(), [&fork](const std::vector<std::string> &) { fork.done++; });
   tree->GoTo(3, go.Slot(), go.Done());
   EXPECT_TRUE(server->PumpIdle());
   for (OpHeard *h : {&fork, &go}) {
      // An unsupported operation is an ordinary failure, not a cancellation, so a caller shows the
      // text instead of staying quiet.
      EXPECT_EQ(h->calls, 1);
      EXPECT_FALSE(h->cancelled);
      EXPECT_EQ(h->text, "This operation is not supported.");
      EXPECT_EQ(h->done, 0);
   }
   EXPECT_EQ(log.Count("SnapshotTree: Fork failed: This operation is not supported.\n"), 1);
   EXPECT_TRUE(CommandsNamed(*server, "snapshotFork").empty());
}

/* The picture of a snapshot's screen, and none (no failure) for one taken powered off. */
TEST_F(SnapshotTreeWorld, GetScreenshotAsksTheHostForTheSnapshotsPicture)
{
   VMHolder vm(NewVM());
   cui::SnapshotTree *tree = vm->GetSnapshotTree();
   const struct {
      const char *data;   /* Base64 of out/data/, null: none written */
      std::string bytes;
   } rows[] = {{"iVBORw==", std::string("\x89PNG", 4)}, {nullptr, ""}};
   // The first row writes a picture below out/data/; the second writes nothing there and expects a
   // single empty string through the success slot.
   for (const auto &r : rows) {
      SCOPED_TRACE(r.bytes.size());
      peers::ValueList out;
      if (r.data != nullptr) {
         out.push_back({"data/", r.data});
      }
      server->ScriptCommands(R("cmd/"), peers::Script().Done(out));
      OpHeard heard;
      // A list rather than one string, so that a call with empty bytes can be told from no call at
      // all; it also shows a slot called twice.
      std::vector<std::string> pictures;
      tree->GetScreenshot(4, heard.Slot(), [&](const std::string &b) { pictures.push_back(b); });
      // Waits for either slot, so a failure ends the wait at once and its text is printed by the
      // check that follows.
      ASSERT_TRUE(PumpUntil([&] { return !pictures.empty() || heard.calls > 0; }));
      EXPECT_EQ(heard.calls, 0) << heard.text;
      EXPECT_EQ(pictures, std::vector<std::string>({r.bytes}));
      const peers::SeenOp sent = CommandsNamed(*server, "getScreenshot").back();
      // The uid is written below the type's own value, so type/ carries "snapshot" and has a
      // subtree of that name as well.
      EXPECT_EQ(sent.values.at("op/getScreenshot/in/type/"), "snapshot");
      EXPECT_EQ(sent.values.at("op/getScreenshot/in/type/snapshot/snapshotUID/"), "4");
   }
   EXPECT_EQ(log.Count("SnapshotTree: GetScreenshot failed"), 0);
}

}  // namespace
