/*
 * The clone wizard's pages on the test display, over the scripted
 * server's VM with snapshots from a filled tree: the source page by the
 * VM's template mode, its snapshots' power states and the snapshot it is
 * opened with (the description table following the selection), the type
 * page of a VM with independent disks or one that is itself a linked
 * clone, the progress page after Finish, done and failed (and Back from
 * the failure), a source VM closed while the wizard is open, and a
 * team's clone whose source VM is removed meanwhile.
 */
#include <memory>
#include <string>
#include <vector>

#include "../../../lib/cui/tests/snapshotTest.h"
#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/tests/vmViewTest.h"
#include "lui/host.h"
#include "cui/team.h"
#include "lui/dlgFileBrowser.h"
#include "zeliLinux/team/teamEditable.h"
#include "zeliLinux/wizard/clone.h"

namespace {

using cui::wizard::Clone;

/* One state of the source page: the VM and its snapshots, what the page then shows. */
struct CloneSourceCase {
   const char *what;
   bool isTemplate;
   std::vector<std::pair<int, peers::ValueList>> snapshots;
   int openedWith;
   bool currentSensitive, snapshotActive, snapshotSensitive;
   std::vector<std::string> listed;
   const char *selected;
   bool errorShown, canGoForward;
   int source;
   const char *description;   /* null: the table is hidden */
};

struct CloneWizardPages : zelitest::VMViewWorld {
   ui::VM *vm = nullptr;
   snaptest::FilledTree *tree = nullptr;
   ui::wizard::Clone *w = nullptr;
   bool gone = false;
   /* The wizard's host: its location entry browses through the GUI side of one. */
   std::unique_ptr<lui::Host> guiHost;

   void SetUp() override
   {
      VMViewWorld::SetUp();
      if (IsSkipped()) {
         return;
      }
      zelitest::UseBuildPixmaps();
      vm = OpenView();
      ASSERT_NE(vm, nullptr);
      SetExecState("poweredOff");
      tree = new snaptest::FilledTree(*this, vm);
      vm->ReplaceSnapshotTree(tree);
      guiHost.reset(new lui::Host(nullptr, hosttest::TheConsole().ctx, vmtest::kHost1));
   }

   void TearDown() override
   {
      if (w != nullptr && !gone) {
         delete w;
      }
      uitest::Drain();
      guiHost.reset();
      VMViewWorld::TearDown();
   }

   /* The wizard opened on source, shown; its name proposal answered from an empty folder. */
   void Open(int source)
   {
      server->ScriptCommands(std::string(vmtest::kHost1) + "util/file/cmd/",
                             peers::Script().Done(hosttest::ListingRows({})));
      w = new ui::wizard::Clone(vm, guiHost.get(), source);
      gone = false;
      w->destroyed.connect([this] { gone = true; });
      w->OnFirstShow();
      w->show();
      uitest::PumpUntil([this] { return w->is_mapped() && w->get_window() && w->get_window()->is_viewable(); });
      EXPECT_TRUE(PumpUntil([this] { return !w->GetName().empty(); }));
      uitest::Drain();
   }

   GtkWidget *Find(const char *name)
   {
      GtkWidget *found = uitest::FindByName(GTK_WIDGET(w->Gtk::Window::gobj()), name);
      EXPECT_NE(found, nullptr) << name;
      return found;
   }
   template <class W>
   W *Get(const char *name)
   {
      return dynamic_cast<W *>(Glib::wrap(Find(name)));
   }
   bool Shown(const char *name) { return GTK_WIDGET_VISIBLE(Find(name)); }
   bool Sensitive(const char *name) { return GTK_WIDGET_IS_SENSITIVE(Find(name)); }
   /* The widget's own flag, whatever its parents'. */
   bool OwnSensitive(const char *name) { return GTK_WIDGET_SENSITIVE(Find(name)); }
   bool Active(const char *name) { return Get<Gtk::ToggleButton>(name)->get_active(); }
   void Click(const char *name)
   {
      Get<Gtk::Button>(name)->clicked();
      uitest::Drain();
   }
   /* The snapshot names the combo lists, and the one selected ("" for none). */
   std::vector<std::string> Listed(std::string *selected)
   {
      Gtk::ComboBox *combo = Get<Gtk::ComboBox>("cloneSnapshotCombo");
      std::vector<std::string> names;
      Glib::RefPtr<Gtk::TreeModel> model = combo->get_model();
      for (const Gtk::TreeRow &row : model->children()) {
         Glib::ustring name;
         row.get_value(1, name);
         names.push_back(name);
      }
      *selected = "";
      if (Gtk::TreeIter it = combo->get_active()) {
         Glib::ustring name;
         it->get_value(1, name);
         *selected = name;
      }
      return names;
   }
   std::string Text(const char *name) { return gtk_label_get_text(GTK_LABEL(Find(name))); }
   std::string Screenshot(const std::string &name)
   {
      return uitest::Screenshot(GTK_WIDGET(w->Gtk::Window::gobj()), name);
   }
   void Next()
   {
      Click("wizardNext");
   }

   /* Each case on a wizard of its own, over a tree of its own. */
   void CheckSourcePage(const std::vector<CloneSourceCase> &cases)
   {
      int uidBase = 0;
      for (const auto &c : cases) {
         SCOPED_TRACE(c.what);
         tree = new snaptest::FilledTree(*this, vm);
         vm->ReplaceSnapshotTree(tree);
         // Uids of their own per case: the server keeps what earlier cases served.
         uidBase += 100;
         for (const auto &s : c.snapshots) {
            tree->Add(uidBase + s.first, nullptr, s.second);
         }
         ServerSet(V1("ryx/cfgState/val/opt/templateVM"), c.isTemplate ? "1" : "0");
         Open(c.openedWith != 0 ? uidBase + c.openedWith : 0);
         EXPECT_EQ(Sensitive("cloneCurrentState"), c.currentSensitive);
         EXPECT_EQ(Active("cloneSnapshot"), c.snapshotActive);
         EXPECT_EQ(Sensitive("cloneSnapshot"), c.snapshotSensitive);
         EXPECT_EQ(OwnSensitive("cloneSnapshotCombo"), c.snapshotSensitive);
         std::string selected;
         EXPECT_EQ(Listed(&selected), c.listed);
         EXPECT_EQ(selected, c.selected);
         EXPECT_EQ(Shown("cloneTemplateError"), c.errorShown);
         EXPECT_EQ(w->GetSource(), c.source == 0 ? 0 : uidBase + c.source);
         EXPECT_EQ(Shown("cloneDescription"), c.description != nullptr);
         if (c.description != nullptr) {
            EXPECT_EQ(Text("cloneDescriptionText"), c.description);
         }
         Next();
         EXPECT_EQ(w->GetCurrentPage(), w->GetPage(Clone::PAGE_SOURCE));
         EXPECT_EQ(Sensitive("wizardNext"), c.canGoForward);
         if (std::string(c.what) == "a template without snapshots") {
            Screenshot("cloneWizard_templateWithoutSnapshots");
         } else if (std::string(c.what) == "opened with a snapshot that has a description") {
            Screenshot("cloneWizard_source");
         }
         delete w;
         w = nullptr;
      }
   }
};

TEST_F(CloneWizardPages, TheSourcePageOfATemplate)
{
   CheckSourcePage({
      {"a template without snapshots", true, {}, 0, false, true, false, {}, "", true, false, 0, nullptr},
      {"a template with snapshots", true,
       {{11, {{"type/", "poweredOff"}, {"displayName/", "Base"}}},
        {12, {{"type/", "poweredOn"}, {"displayName/", "Running"}}},
        {13, {{"type/", "poweredOff"}, {"displayName/", "Updated"}, {"description/", "After the upgrade"}}}},
       0, false, true, true, {"Base", "Updated"}, "Base", false, true, 11, nullptr},
   });
}

TEST_F(CloneWizardPages, TheSourcePageFollowsTheSnapshotsPowerStatesAndTheOpenersChoice)
{
   CheckSourcePage({
      {"only running or suspended snapshots", false,
       {{11, {{"type/", "poweredOn"}, {"displayName/", "Running"}}},
        {12, {{"type/", "suspended"}, {"displayName/", "Paused"}}}},
       0, true, false, false, {}, "", false, true, 0, nullptr},
      {"opened with a snapshot that has a description", false,
       {{11, {{"type/", "poweredOff"}, {"displayName/", "Base"}}},
        {13, {{"type/", "poweredOff"}, {"displayName/", "Updated"}, {"description/", "After the upgrade"}}}},
       13, true, true, true, {"Base", "Updated"}, "Updated", false, true, 13, "After the upgrade"},
      {"opened with a snapshot that is not listed", false,
       {{11, {{"type/", "poweredOff"}, {"displayName/", "Base"}}},
        {12, {{"type/", "suspended"}, {"displayName/", "Paused"}}}},
       12, true, true, true, {"Base"}, "Base", false, true, 11, nullptr},
      {"opened with the current state", false,
       {{11, {{"type/", "poweredOff"}, {"displayName/", "Base"}, {"description/", "Clean"}}}},
       0, true, false, true, {"Base"}, "Base", false, true, 0, "Clean"},
   });
}

TEST_F(CloneWizardPages, TheTypePageFollowsIndependentDisksAndALinkedSource)
{
   const char *const fullText =
      "The virtual machine you are cloning is a linked clone. Creating a full clone from a linked "
      "clone will resolve all links. The resulting virtual machine will no longer be linked and "
      "will require more disk space.";
   const char *const linkedText =
      "The virtual machine you are cloning is already a linked clone. Your new clone will require "
      "access to all the virtual machines it is linked to.";
   const struct {
      bool independent, linkedSource;
      bool linkedSensitive, fullActive, infoShown;
      const char *info;
      int type;
   } cases[] = {
      {false, false, true, false, false, linkedText, Clone::CLONE_LINKED},
      {true, false, false, true, false, fullText, Clone::CLONE_FULL},
      {false, true, true, false, true, linkedText, Clone::CLONE_LINKED},
      {true, true, false, true, true, fullText, Clone::CLONE_FULL},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(c.independent) + " " + std::to_string(c.linkedSource));
      ServerSet(V1("ryx/caps/hasIndependentDisks"), c.independent ? "1" : "0");
      if (c.linkedSource) {
         ServerSet(V1("snapshot/cloneOf/#1/cfgFile"), "/vms/Base/Base.ryx");
      } else {
         server->Unset(V1("snapshot/cloneOf/#1/"));
         EXPECT_TRUE(PumpUntil([&] { return !vm->IsLinkedClone(); }));
      }
      Open(0);
      EXPECT_EQ(Sensitive("cloneLinked"), c.linkedSensitive);
      EXPECT_EQ(Active("cloneFull"), c.fullActive);
      EXPECT_EQ(Shown("cloneLinkedInfo"), c.infoShown);
      EXPECT_EQ(w->GetCloneType(), c.type);
      bool infoFound = false;
      uitest::ForEachWidget(Find("cloneLinkedInfo"), [&](GtkWidget *l) {
         infoFound = infoFound || (GTK_IS_LABEL(l) && gtk_label_get_text(GTK_LABEL(l)) == std::string(c.info));
      });
      EXPECT_TRUE(infoFound);
      EXPECT_EQ(Text("cloneSummaryIntro"),
                std::string("You have selected to create a ") + (c.fullActive ? "full" : "linked") +
                   " virtual machine clone with the following information:");
      delete w;
      w = nullptr;
   }
}

/*
 * Finish on the summary runs the clone on the progress page: a full clone
 * of the current state done and closed, then a linked one whose snapshot
 * fails.
 */
TEST_F(CloneWizardPages, TheProgressPageAfterFinishDoneAndFailed)
{
   const std::string cmds = V1("cmd/");
   const std::string files = std::string(vmtest::kHost1) + "util/file/cmd/";
   for (bool full : {true, false}) {
      SCOPED_TRACE(full ? "full" : "linked");
      Open(0);
      Next();
      Next();
      Get<Gtk::ToggleButton>(full ? "cloneFull" : "cloneLinked")->set_active(true);
      Next();
      EXPECT_EQ(Get<Gtk::Entry>("cloneName")->get_text(), "Clone of Mail");
      // The name page's check asks the host whether the path can be written.
      server->ScriptCommands(files, peers::Script().Done({{"writable/", "1"}}));
      Next();
      ASSERT_TRUE(PumpUntil([&] { return w->GetCurrentPage() == w->GetPage(Clone::PAGE_SUMMARY); }));
      EXPECT_EQ(Text("cloneSummaryName"), "Clone of Mail");
      EXPECT_EQ(Text("cloneSummaryPath"), w->GetLocation());
      server->ScriptCommands(cmds, peers::Script().Done({{"filename/", ""}}));
      server->ScriptCommands(cmds, full ? peers::Script().Done()
                                        : peers::Script().Error(-1, "Not enough space for the snapshot"));
      Click("wizardFinish");
      if (full) {
         ASSERT_TRUE(PumpUntil([&] { return Sensitive("wizardClose"); }));
         EXPECT_FALSE(Shown("wizardFinish"));
         EXPECT_FALSE(Sensitive("wizardCancel"));
         uitest::Drain();
         Screenshot("cloneWizard_progressDone");
         int finished = 0;
         w->finishedSignal.connect([&finished] { finished++; });
         Click("wizardClose");
         EXPECT_EQ(finished, 1);
         EXPECT_TRUE(PumpUntil([&] { return gone; }));
         w = nullptr;
         continue;
      }
      ASSERT_TRUE(PumpUntil([&] { return Sensitive("wizardCancel"); }));
      EXPECT_FALSE(Sensitive("wizardClose"));
      bool errorShown = false;
      uitest::ForEachWidget(GTK_WIDGET(w->Gtk::Window::gobj()), [&](GtkWidget *l) {
         errorShown = errorShown || (GTK_IS_LABEL(l) && GTK_WIDGET_VISIBLE(l) &&
                                     gtk_label_get_text(GTK_LABEL(l)) ==
                                        std::string("Not enough space for the snapshot"));
      });
      EXPECT_TRUE(errorShown);
      uitest::Drain();
      Screenshot("cloneWizard_progressFailed");
      // The failure leads back to the choices.
      EXPECT_TRUE(Sensitive("wizardBack"));
      Click("wizardBack");
      EXPECT_EQ(w->GetCurrentPage(), w->GetPage(Clone::PAGE_SUMMARY));
      EXPECT_TRUE(Sensitive("wizardFinish"));
   }
}

/* The VM closed elsewhere: the wizard says so, goes forward no more and ends with Cancel. */
TEST_F(CloneWizardPages, ASourceVMClosedElsewhereLeavesOnlyBackAndCancel)
{
   tree->Add(11, nullptr, {{"type/", "poweredOff"}, {"displayName/", "Base"}});
   Open(0);
   Next();
   ASSERT_EQ(w->GetCurrentPage(), w->GetPage(Clone::PAGE_SOURCE));
   Close(vm);
   vm = nullptr;
   tree = nullptr;
   ASSERT_EQ(Mgr().FindVM(vmtest::kVM1), nullptr);
   uitest::Drain();
   const std::string text = "The virtual machine to be cloned was closed. Open it again to make a clone of it.";
   GtkWidget *told = zelitest::WindowWithLabel([&](const std::string &t) { return t == text; });
   ASSERT_NE(told, nullptr);
   EXPECT_NE(told, GTK_WIDGET(w->Gtk::Window::gobj()));
   EXPECT_FALSE(Sensitive("wizardNext"));
   EXPECT_TRUE(Sensitive("wizardBack"));
   EXPECT_TRUE(Sensitive("wizardCancel"));
   // Nothing of the VM's is reached again, whatever asks.
   w->RefillSnapshotList();
   Get<Gtk::ToggleButton>("cloneSnapshot")->set_active(true);
   uitest::Drain();
   EXPECT_FALSE(Sensitive("wizardNext"));
   Screenshot("cloneWizard_sourceClosed");
   Click("wizardCancel");
   EXPECT_TRUE(PumpUntil([&] { return gone; }));
   w = nullptr;
}

/* A chooser answered with a path of the test's. */
struct CwChosenPath : lui::DlgFileBrowser {
   std::string path;
   explicit CwChosenPath(const std::string &p) : lui::DlgFileBrowser("Clone", Gtk::FILE_CHOOSER_ACTION_OPEN), path(p) {}
   std::string GetFileName() override { return path; }
   bool IsCancelled() override { return false; }
};

struct CwWindowDlgs : lui::DlgMgr {
   Gtk::Window window;
   Gtk::Widget *GetParentWindow() override { return &window; }
   ~CwWindowDlgs() override { DeleteDlgs(); }
};

/*
 * A team's clone of a chosen VM holds a use of the VM while its wizard is
 * open: the wizard's end gives it back, unless the VM was removed
 * meanwhile (ASan sees any touch of it).
 */
TEST_F(CloneWizardPages, ATeamsCloneGivesItsSourceBackUnlessTheVMWentMeanwhile)
{
   CwWindowDlgs dlgs;
   cui::Team team(guiHost.get(), "/teams/t.rytm", &dlgs, false);
   std::unique_ptr<ui::TeamEditable> edit(new ui::TeamEditable(&team, &dlgs));
   for (bool removed : {false, true}) {
      SCOPED_TRACE(removed ? "removed meanwhile" : "still there");
      if (vm == nullptr) {
         vm = OpenView();
         ASSERT_NE(vm, nullptr);
      }
      server->ScriptCommands(std::string(vmtest::kHost1) + "util/file/cmd/",
                             peers::Script().Done(hosttest::ListingRows({})));
      CwChosenPath chooser(vm->GetCfgPath());
      cuitest::OpLog heard;
      EXPECT_EQ(edit->OnCloneSourceChosen(&chooser, sigc::slot<void, cui::VM *>(), heard.Slot(), heard.Done()),
                cui::Dlg::CLOSE);
      ASSERT_EQ(dlgs.GetDlgCount(), 1);
      w = nullptr;
      GList *all = gtk_window_list_toplevels();
      for (GList *l = all; l != nullptr; l = l->next) {
         if (auto *found = dynamic_cast<ui::wizard::Clone *>(Glib::wrap(GTK_WINDOW(l->data)))) {
            w = found;
         }
      }
      g_list_free(all);
      ASSERT_NE(w, nullptr);
      gone = false;
      w->destroyed.connect([this] { gone = true; });
      uitest::Drain();
      if (removed) {
         owner.Destroy(vm);
         ASSERT_EQ(Mgr().FindVM(vmtest::kVM1), nullptr);
      }
      Click("wizardCancel");
      EXPECT_TRUE(PumpUntil([&] { return gone; }));
      w = nullptr;
      EXPECT_TRUE(heard.cancelled);
      if (!removed) {
         // The view's own use is the last one now.
         Close(vm);
         EXPECT_EQ(Mgr().FindVM(vmtest::kVM1), nullptr);
      }
      vm = nullptr;
      tree = nullptr;
      uitest::Drain();
   }
}

}  // namespace
