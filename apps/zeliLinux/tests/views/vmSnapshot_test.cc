/*
 * A VM view's snapshot commands on the scripted server: taking with and
 * without an existing snapshot, the texts of failures without one of
 * their own, reverting and removing after the model's questions, and the
 * recent-snapshot entries of the Snapshot menu on a filled tree.
 */
#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <vector>

#include "../../../lib/cui/tests/snapshotTest.h"
#include "zeliLinux/tests/vmViewTest.h"

namespace {

// Both pointers stay null until Start() has run, and the helpers below use them unchecked, so each
// test calls Start() first.
struct ZeliVMSnapshots : zelitest::VMViewWorld {
   ui::VM *vm = nullptr;
   ui::VMTab *tab = nullptr;

   // Version 8 and a stopped status come before UpdateActions(), because the snapshot actions take
   // their sensitivity from the model. GTK ignores activate() on an insensitive action, so without
   // these values the commands would never be sent.
   void Start()
   {
      vm = OpenView();
      ASSERT_NE(vm, nullptr);
      ServerSet(V1("ryx/cfgVersion"), "8");
      ServerSet(V1("status"), "stopped");
      vm->UpdateActions();
      tab = AddTab(vm);
      shell->Show();
   }

   std::vector<lui::Dlg *> Dlgs() { return zelitest::DlgsOf(*tab); }
   // Fails the test unless exactly one dialog is up, and then returns null. The joined texts go
   // into the failure message, so two dialogs read like "first|OK|; second|OK|; " and show which
   // one was not expected.
   lui::Dlg *Only()
   {
      std::vector<lui::Dlg *> d = Dlgs();
      std::string texts;
      for (lui::Dlg *x : d) {
         for (const std::string &t : zelitest::TextsOf(x)) {
            texts += t + "|";
         }
         texts += "; ";
      }
      EXPECT_EQ(d.size(), 1u) << texts;
      return d.size() == 1 ? d[0] : nullptr;
   }
   // The count runs over everything the server has seen so far, not since the last call, so a test
   // expects 1 and later 2 for the same command.
   size_t Commands(const char *op) { return snaptest::CommandsNamed(*server, op).size(); }
   void Activate(const char *action)
   {
      Glib::RefPtr<Gtk::Action> a = Action(vm, action);
      ASSERT_TRUE(a);
      a->activate();
   }
};

TEST_F(ZeliVMSnapshots, TakingAsksOnlyWhenASnapshotExists)
{
   Start();
   // The reply is scripted before the action is activated, so it is waiting when the command
   // arrives.
   server->ScriptCommands(V1("cmd/"), peers::Script().Done());
   Activate("SnapshotSaveAction");
   ASSERT_TRUE(PumpUntil([&] { return Commands("createSnapshot") == 1; }));
   EXPECT_TRUE(Dlgs().empty());

   // One present item is enough for the view to see an existing snapshot. From here on saving has
   // to ask.
   ServerSet(V1("ryx/chkptState/val/item/#1/present"), "1");
   vm->UpdateActions();
   // Cancel goes first so that the total tells the answers apart: one command came from the save
   // above, Cancel must leave it at 1 and Replace raises it to 2.
   for (const char *answer : {"Cancel", "Replace"}) {
      SCOPED_TRACE(answer);
      server->ScriptCommands(V1("cmd/"), peers::Script().Done());
      Activate("SnapshotSaveAction");
      // The question is looked up without pumping, so it has to be up by the time activate()
      // returns.
      lui::Dlg *asked = Only();
      ASSERT_NE(asked, nullptr);
      EXPECT_TRUE(zelitest::Shows(asked, "A snapshot already exists. Do you want to replace it?"));
      zelitest::Click(asked, answer);
      EXPECT_TRUE(server->PumpIdle());
   }
   // Had Cancel sent a command as well, the count would have settled at 3 and this wait would
   // fail.
   ASSERT_TRUE(PumpUntil([&] { return Commands("createSnapshot") == 2; }));
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_TRUE(Dlgs().empty());
}

TEST_F(ZeliVMSnapshots, FailuresWithoutTextOfTheirOwnSayWhatFailed)
{
   Start();
   // The literal text "(null)" counts as no text at all, so the view puts its own sentence in its
   // place.
   server->ScriptCommands(V1("cmd/"), peers::Script().Error("(null)"));
   Activate("SnapshotSaveAction");
   ASSERT_TRUE(PumpUntil([&] { return !Dlgs().empty(); }));
   EXPECT_TRUE(zelitest::Shows(Only(), "Unable to take snapshot."));
   zelitest::Click(Only(), "OK");

   // Revert and remove (there is a snapshot now) show the model's text as it is.
   ServerSet(V1("ryx/chkptState/val/item/#1/present"), "1");
   vm->UpdateActions();
   // Unlike get_sensitive(), is_sensitive() also takes the action group into account, which is
   // what decides whether the activations below do anything.
   ASSERT_TRUE(Action(vm, "SnapshotRevertAction")->is_sensitive());
   ASSERT_TRUE(Action(vm, "SnapshotRemoveAction")->is_sensitive());
   server->ScriptCommands(V1("cmd/"), peers::Script().Error("The snapshot is locked"));
   Activate("SnapshotRevertAction");
   lui::Dlg *asked = Only();
   ASSERT_NE(asked, nullptr);
   EXPECT_TRUE(zelitest::Shows(asked, "By restoring this snapshot, the current state will be lost.\n"
                                      "Do you want to continue?"));
   zelitest::Click(asked, "Yes");
   // The click has already answered the question, so a dialog seen together with the sent command
   // is the failure report.
   ASSERT_TRUE(PumpUntil([&] { return Commands("revertToSnapshot") == 1 && !Dlgs().empty(); }));
   EXPECT_TRUE(zelitest::Shows(Only(), "The snapshot is locked"));
   zelitest::Click(Only(), "OK");

   // Declining the removal sends nothing and shows nothing more.
   Activate("SnapshotRemoveAction");
   asked = Only();
   ASSERT_NE(asked, nullptr);
   EXPECT_TRUE(zelitest::Shows(asked, "Are you sure you want to delete your snapshot?"));
   zelitest::Click(asked, "Cancel");
   // Pumping before the count gives a command sent by mistake time to reach the server; a bare
   // count of 0 could simply be too early.
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_TRUE(Dlgs().empty());
   EXPECT_EQ(Commands("removeSnapshot"), 0u);
}

/* The menu means the snapshot the VM runs from: the revert leaves it to the host, the remove names it. */
TEST_F(ZeliVMSnapshots, TheMenusRevertAndRemoveGoToTheCurrentSnapshot)
{
   Start();
   snaptest::ServeSnapshot(*this, 1, {{"displayName/", "first"}});
   // Snapshot 7 is a child of snapshot 1 and is the current one. With two in the tree, a removal
   // that picked the root would list "1" and be noticed.
   snaptest::ServeSnapshot(*this, 7, {{"parent/", snaptest::SnapshotPath(vmtest::kVM1, 1)}});
   ServerSet(V1("snapshot/current/"), snaptest::SnapshotPath(vmtest::kVM1, 7));
   ASSERT_NE(vm->GetSnapshotTree()->GetCurrent(), nullptr);

   server->ScriptCommands(V1("cmd/"), peers::Script().Done());
   Activate("SnapshotRevertAction");
   zelitest::Click(Only(), "Yes");
   ASSERT_TRUE(PumpUntil([&] { return Commands("revertToSnapshot") == 1; }));
   const peers::SeenOp revert = snaptest::CommandsNamed(*server, "revertToSnapshot")[0];
   // An argument of the command would show up as a value below its in/ path, so finding none
   // proves that the revert names no snapshot.
   for (const auto &v : revert.values) {
      EXPECT_EQ(v.first.find("op/revertToSnapshot/in/"), std::string::npos) << v.first;
   }

   server->ScriptCommands(V1("cmd/"), peers::Script().Done());
   Activate("SnapshotRemoveAction");
   zelitest::Click(Only(), "Delete");
   ASSERT_TRUE(PumpUntil([&] { return Commands("removeSnapshot") == 1; }));
   std::vector<std::string> listed;
   const peers::SeenOp remove = snaptest::CommandsNamed(*server, "removeSnapshot")[0];
   for (const auto &v : remove.values) {
      // Only values whose path starts with the list prefix count, and they carry the UID "7", not
      // the snapshot's path.
      if (v.first.find("op/removeSnapshot/in/list/") == 0) {
         listed.push_back(v.second);
      }
   }
   EXPECT_EQ(listed, std::vector<std::string>({"7"}));
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_TRUE(Dlgs().empty());
}

TEST_F(ZeliVMSnapshots, TheRecentSnapshotsAreTheFirstFourTheTreeKnows)
{
   Start();
   // The console's own tree keeps no list: the menu part stays empty, announced all the same.
   // Counted where the view's end (its tree unmounted) may still announce.
   auto announced = std::make_shared<int>(0);
   vm->GetUIGroups()[ui::VM::SNAPSHOT_GROUP]->SignalChanged().connect([announced] { (*announced)++; });
   vm->RebuildSnapshotMRUMenu();
   EXPECT_EQ(*announced, 1);
   EXPECT_TRUE(vm->GetUIGroups()[ui::VM::SNAPSHOT_GROUP]->GetEntries().empty());

   snaptest::FilledTree tree(*this, vm);
   // Eight has room for all seven rows below, so the cut to four entries does not come from this
   // size.
   tree.mruSize = 8;
   const struct {
      int uid;
      const char *name;   // null: the tree does not hold it
   } mru[] = {{11, "Before_update"}, {99, nullptr}, {12, "Clean"}, {13, "Third"},
              {14, "Fourth"},        {15, "Fifth"}, {16, "Sixth"}};
   // Items are numbered from 1 but their index from 0. UID 99 is listed without being added to the
   // tree, so it must be skipped without using up a place: 11, 12, 13 and 14 remain, while 15 and
   // 16 come too late.
   for (size_t i = 0; i < sizeof mru / sizeof mru[0]; i++) {
      if (mru[i].name != nullptr) {
         tree.Add(mru[i].uid, nullptr, {{"displayName/", mru[i].name}});
      }
      std::string item = V1("snapshot/mru/item/#" + std::to_string(i + 1) + "/");
      server->Set(item + "index/", std::to_string(i));
      server->Set(item + "snapshotUID/", std::to_string(mru[i].uid));
   }
   EXPECT_TRUE(server->PumpIdle());

   Glib::RefPtr<Gtk::ActionGroup> group = Gtk::ActionGroup::create("Snapshot Actions");
   Glib::RefPtr<view::UIGroup> ui = view::UIGroup::create();
   // The stale action and its menu entry stand for an earlier fill. Both must be gone afterwards,
   // or the exact comparisons below fail.
   group->add(Gtk::Action::create("Stale"));
   ui->AddUI("/menubar/", "StaleItem", "Stale");
   std::vector<int> chosen;
   ui::VM::FillSnapshotMRU(&tree, group, ui, [&chosen](int uid) { chosen.push_back(uid); });

   std::vector<std::string> labels;
   for (const Glib::RefPtr<Gtk::Action> &a : group->get_actions()) {
      labels.push_back(a->get_name() + "=" + a->property_label().get_value());
   }
   // The group returns its actions in no promised order, hence the sort. In the labels an
   // underscore marks the mnemonic, so the digit gets one and the underscore in "Before_update" is
   // doubled to be shown as a character.
   std::sort(labels.begin(), labels.end());
   EXPECT_EQ(labels, std::vector<std::string>({"SnapshotMRUAction0=_1. Before__update",
                                               "SnapshotMRUAction1=_2. Clean",
                                               "SnapshotMRUAction2=_3. Third",
                                               "SnapshotMRUAction3=_4. Fourth"}));
   const std::vector<view::UIGroup::Entry> &entries = ui->GetEntries();
   // One separator and four snapshots, so entry i belongs to item i - 1.
   ASSERT_EQ(entries.size(), 5u);
   EXPECT_EQ(entries[0].path, "/menubar/VM/Snapshot/MRUPlaceholder/");
   EXPECT_EQ(entries[0].name, "");   // the separator
   for (size_t i = 1; i < entries.size(); i++) {
      EXPECT_EQ(entries[i].name, "SnapshotMRUItem" + std::to_string(i - 1));
      EXPECT_EQ(entries[i].action, "SnapshotMRUAction" + std::to_string(i - 1));
   }
   // Action 1 is the second entry shown, which is UID 12 and not the skipped 99: the numbering
   // follows the menu, the callback gets the UID.
   group->get_action("SnapshotMRUAction1")->activate();
   EXPECT_EQ(chosen, std::vector<int>({12}));
}

} // namespace
