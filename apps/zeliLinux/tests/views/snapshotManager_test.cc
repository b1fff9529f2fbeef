/*
 * The snapshot manager window over the scripted server's "Mail" in its
 * tab: what it shows when it opens (on a filled tree and on this system's
 * empty one), the status line and buttons per selection, zoom limits,
 * busy disabling, restores that are accepted, declined or fail, deletes,
 * and one window per VM.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <memory>
#include <string>
#include <vector>

#include "../../../lib/cui/tests/snapshotTest.h"
#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/tests/vmViewTest.h"
#include "zeliLinux/views/snapshotManager.h"

namespace {

using cui::Snapshot;
using ui::snapshot::Manager;
using zelitest::Shows;

template <class T>
std::vector<T *> Toplevels()
{
   std::vector<T *> out;
   for (Gtk::Window *w : Gtk::Window::list_toplevels()) {
      if (T *t = dynamic_cast<T *>(w)) {
         out.push_back(t);
      }
   }
   return out;
}

struct SnapshotManagerWorld : zelitest::VMViewWorld {
   ui::VM *vm = nullptr;
   ui::VMTab *tab = nullptr;
   std::unique_ptr<snaptest::FilledTree> tree;
   Snapshot *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr, *here = nullptr;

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
      tab = AddTab(vm);
      shell->Show();
      tree.reset(new snaptest::FilledTree(*this, vm));
   }

   void TearDown() override
   {
      for (Manager *m : Toplevels<Manager>()) {
         delete m;
      }
      tree.reset();
      VMViewWorld::TearDown();
   }

   /* root - A - B - You Are Here, A - C, root - D; B current. */
   void FillBranched()
   {
      a = tree->Add(11, nullptr, {{"displayName/", "Base install"}, {"type/", "poweredOff"}});
      b = tree->Add(12, a, {{"displayName/", "Updates"}, {"type/", "poweredOn"}});
      c = tree->Add(13, a, {{"displayName/", "Paused"}, {"type/", "suspended"}});
      d = tree->Add(14, nullptr, {{"displayName/", "Second line"}});
      here = tree->YouAreHere();
      tree->Current(b);
      ServerSet(V1("ryx/chkptState/val/item/#1/present"), "1");
   }

   Manager *Open(cui::SnapshotTree *drawn)
   {
      Manager *m = new Manager(*vm, drawn);
      tab->Add(m);
      uitest::ShowAndWait(GTK_WIDGET(m->Gtk::Window::gobj()));
      return m;
   }

   static std::string Status(Manager *m)
   {
      GtkStatusbar *bar = m->GetStatusBar().gobj();
      GtkWidget *label = bar->label;
      return label != nullptr ? gtk_label_get_text(GTK_LABEL(label)) : "";
   }

   /* The window's answer as its button would give it. */
   static void Answer(Manager *m, int index)
   {
      std::vector<GtkWidget *> buttons;
      uitest::ForEachWidget(GTK_WIDGET(m->Gtk::Window::gobj()), [&](GtkWidget *w) {
         if (GTK_IS_BUTTON(w) && !GTK_IS_TOOL_ITEM(gtk_widget_get_parent(w))) {
            buttons.push_back(w);
         }
      });
      Gtk::Widget *target = index == 0 ? m->GetCloseButton() : index == 2 ? m->GetGoToButton() : nullptr;
      ASSERT_NE(target, nullptr);
      gtk_button_clicked(GTK_BUTTON(target->gobj()));
   }

   /* The tab's dialogs but the manager windows. */
   std::vector<lui::Dlg *> TabDlgs()
   {
      std::vector<lui::Dlg *> out;
      for (lui::Dlg *d : zelitest::DlgsOf(*tab)) {
         if (dynamic_cast<Manager *>(d) == nullptr) {
            out.push_back(d);
         }
      }
      return out;
   }

   static std::string TooltipOf(Gtk::ToolButton &button)
   {
      gchar *t = gtk_widget_get_tooltip_text(gtk_bin_get_child(GTK_BIN(button.gobj())));
      std::string text = t != nullptr ? t : "";
      g_free(t);
      return text;
   }
   static std::vector<lui::Dlg *> OwnDlgs(Manager *m) { return zelitest::DlgsOf(*m); }
};

TEST_F(SnapshotManagerWorld, OnTheEmptyTreeOfAVMWithoutSnapshotFilesItOpensWithNothingSelected)
{
   ServerSet(V1("ryx/cfgVersion/"), "7");
   Manager *m = Open(nullptr);
   EXPECT_EQ(m->get_title(), "Snapshot Manager");
   EXPECT_TRUE(m->GetViewer().GetSelection().empty());
   EXPECT_EQ(Status(m), "0 snapshots");
   EXPECT_TRUE(m->GetTakeButton().is_sensitive());
   EXPECT_FALSE(m->GetDeleteButton().is_sensitive());
   EXPECT_FALSE(m->GetCloneButton().is_sensitive());
   ASSERT_NE(m->GetGoToButton(), nullptr);
   EXPECT_FALSE(m->GetGoToButton()->is_sensitive());
   EXPECT_TRUE(m->GetCloseButton()->is_sensitive());

   // A second request shows the same window, which the VM view keeps.
   vm->ShowSnapshotManager();
   vm->ShowSnapshotManager();
   EXPECT_EQ(Toplevels<Manager>().size(), 2u) << "the test's own and the view's one";
   Answer(m, 0);
   ASSERT_TRUE(PumpUntil([] { return Toplevels<Manager>().size() == 1; }));
}

TEST_F(SnapshotManagerWorld, TheStatusAndButtonsFollowTheSelectionZoomAndBusyState)
{
   FillBranched();
   Manager *m = Open(tree.get());
   ASSERT_EQ(m->GetViewer().GetSelection(), (Snapshot::List{here}));
   EXPECT_EQ(Status(m), "'You Are Here' selected");
   EXPECT_FALSE(m->GetDeleteButton().is_sensitive());
   EXPECT_FALSE(m->GetGoToButton()->is_sensitive());
   EXPECT_FALSE(m->GetDetails().GetNameEntry().is_sensitive());

   struct Case {
      Snapshot::List selection;
      std::string status;
      bool del, goTo;
      std::string tooltip;
   } cases[] = {
      {{b}, "1 snapshot selected", true, true, "Delete the selected snapshot"},
      {{b, c}, "2 snapshots selected", true, false, "Delete the selected snapshots"},
      {{}, "4 snapshots", false, false, "Delete the selected snapshot"},
   };
   for (const Case &k : cases) {
      SCOPED_TRACE(k.status);
      m->GetViewer().SetSelection(k.selection);
      EXPECT_EQ(Status(m), k.status);
      EXPECT_EQ(m->GetDeleteButton().is_sensitive(), k.del);
      EXPECT_EQ(m->GetGoToButton()->is_sensitive(), k.goTo);
      EXPECT_EQ(TooltipOf(m->GetDeleteButton()), k.tooltip);
      if (k.selection.size() != 1) {
         EXPECT_FALSE(m->GetCloneButton().is_sensitive());
      }
   }

   // Zoom: five steps each way from 0 at most.
   for (int i = 0; i < 6; i++) {
      m->OnZoom(1);
   }
   EXPECT_EQ(m->GetZoomLevel(), 5);
   EXPECT_DOUBLE_EQ(m->GetViewer().GetZoom(), 7.59375);
   EXPECT_FALSE(m->GetZoomInButton().is_sensitive());
   EXPECT_TRUE(m->GetZoomOutButton().is_sensitive());
   for (int i = 0; i < 11; i++) {
      m->OnZoom(-1);
   }
   EXPECT_EQ(m->GetZoomLevel(), -5);
   EXPECT_DOUBLE_EQ(m->GetViewer().GetZoom(), pow(1.5, -5));
   EXPECT_FALSE(m->GetZoomOutButton().is_sensitive());
   m->OnZoom(5);
   EXPECT_TRUE(m->GetZoomInButton().is_sensitive() && m->GetZoomOutButton().is_sensitive());

   // Busy: the operations and Close wait; zoom does not.
   m->GetViewer().SetSelection(Snapshot::List{b});
   ServerSet(V1("status"), "busy");
   EXPECT_FALSE(m->GetTakeButton().is_sensitive());
   EXPECT_FALSE(m->GetDeleteButton().is_sensitive());
   EXPECT_FALSE(m->GetCloneButton().is_sensitive());
   EXPECT_FALSE(m->GetGoToButton()->is_sensitive());
   EXPECT_FALSE(m->GetCloseButton()->is_sensitive());
   EXPECT_TRUE(m->GetZoomInButton().is_sensitive());
   ServerSet(V1("status"), "stopped");
   EXPECT_TRUE(m->GetGoToButton()->is_sensitive());

   m->GetViewer().SetSelection(Snapshot::List{b, a});
   m->OnZoom(1);
   uitest::Screenshot(GTK_WIDGET(m->Gtk::Window::gobj()), "zeli-snapshot-manager");
}

TEST_F(SnapshotManagerWorld, ADeclinedOrFailedRestoreLeavesTheWindowFollowingTheModel)
{
   FillBranched();
   Manager *m = Open(tree.get());
   m->GetViewer().SetSelection(Snapshot::List{a});

   // Declined: nothing is shown, the window is usable and follows the tree again.
   Answer(m, 2);
   ASSERT_EQ(TabDlgs().size(), 1u) << "the restore asks first";
   EXPECT_FALSE(m->is_sensitive());
   zelitest::Click(TabDlgs()[0], "No");
   EXPECT_TRUE(m->is_sensitive());
   EXPECT_TRUE(m->GetCloseButton()->is_sensitive());
   EXPECT_TRUE(OwnDlgs(m).empty());
   Snapshot *e = tree->Add(15, d, {{"displayName/", "Later"}});
   tree->Changed();
   EXPECT_EQ(Status(m), "1 snapshot selected") << "the anchor came back after the rebuild";
   m->GetViewer().SetSelection(Snapshot::List());
   EXPECT_EQ(Status(m), "5 snapshots");
   (void)e;

   // Failed: the error is the window's own, and the window stays.
   m->GetViewer().SetSelection(Snapshot::List{a});
   server->ScriptCommands(V1("cmd/"), peers::Script().Error("the host refused"));
   Answer(m, 2);
   ASSERT_EQ(TabDlgs().size(), 1u);
   zelitest::Click(TabDlgs()[0], "Yes");
   ASSERT_TRUE(PumpUntil([&] { return !OwnDlgs(m).empty(); }));
   EXPECT_TRUE(m->is_sensitive());
   EXPECT_EQ(Toplevels<Manager>().size(), 1u);

   // Accepted and done: the window closes itself.
   delete OwnDlgs(m)[0];
   server->ScriptCommands(V1("cmd/"), peers::Script().Done());
   Answer(m, 2);
   ASSERT_EQ(TabDlgs().size(), 1u);
   zelitest::Click(TabDlgs()[0], "Yes");
   ASSERT_TRUE(PumpUntil([] { return Toplevels<Manager>().empty(); }));
}

TEST_F(SnapshotManagerWorld, ADeleteAsksAndTheWindowComesBackAfterIt)
{
   FillBranched();
   Manager *m = Open(tree.get());
   m->GetViewer().SetSelection(Snapshot::List{c, d});
   m->DeleteSelected();
   EXPECT_FALSE(m->is_sensitive());
   ASSERT_EQ(TabDlgs().size(), 1u);
   EXPECT_TRUE(Shows(TabDlgs()[0], "Are you sure you want to delete your snapshot?"));
   zelitest::Click(TabDlgs()[0], "Cancel");
   EXPECT_TRUE(m->is_sensitive());
   EXPECT_TRUE(OwnDlgs(m).empty()) << "declined shows nothing";

   server->ScriptCommands(V1("cmd/"), peers::Script().Error("snapshot in use"));
   m->DeleteSelected();
   zelitest::Click(TabDlgs().at(0), "Delete");
   ASSERT_TRUE(PumpUntil([&] { return !OwnDlgs(m).empty(); }));
   EXPECT_TRUE(m->is_sensitive());
   delete OwnDlgs(m)[0];

   server->ScriptCommands(V1("cmd/"), peers::Script().Done());
   m->DeleteSelected();
   zelitest::Click(TabDlgs().at(0), "Delete");
   ASSERT_TRUE(PumpUntil([&] { return server->NumRunning() == 0 && m->is_sensitive(); }));
   EXPECT_TRUE(OwnDlgs(m).empty());
}

TEST_F(SnapshotManagerWorld, NoSnapshotIsDeletedWhileTheVMRuns)
{
   FillBranched();
   Manager *m = Open(tree.get());
   m->GetViewer().SetSelection(Snapshot::List{c});
   ASSERT_TRUE(m->GetDeleteButton().is_sensitive());
   // As the VM menu's Remove Snapshot: not offered while the VM runs, and again once it is off.
   for (const char *state : {"poweredOn", "suspended", "poweredOn", "poweredOff"}) {
      SCOPED_TRACE(state);
      SetExecState(state);
      bool off = std::string(state) != "poweredOn";
      EXPECT_EQ(m->GetDeleteButton().is_sensitive(), off);
      EXPECT_TRUE(m->GetTakeButton().is_sensitive());
      // The viewer's menu as it pops up (it is made again then).
      m->GetViewer().SetSelection(Snapshot::List{c});
      int deletes = 0;
      for (Gtk::Widget *w : m->GetViewer().GetContextMenu().get_children()) {
         auto *item = dynamic_cast<Gtk::MenuItem *>(w);
         if (item != nullptr && item->get_label().find("Delete") != Glib::ustring::npos) {
            deletes++;
            EXPECT_EQ(item->is_sensitive(), off) << item->get_label();
         }
      }
      EXPECT_EQ(deletes, 2);
      if (!off) {
         // Asked all the same (the viewer's menu, a key): nothing is asked or sent.
         m->DeleteSelected();
         EXPECT_TRUE(m->is_sensitive());
         EXPECT_TRUE(TabDlgs().empty());
      }
   }
}

} // namespace
