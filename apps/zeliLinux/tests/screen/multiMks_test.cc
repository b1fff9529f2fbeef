/*
 * A team's screens: the screen tab of one member (detached before it
 * leaves its container, its dialogs counted as users of the screen, its
 * fit-guest signal passed on) and the multi-screen view over a test team
 * that holds members (strip and large frame by member count, thumbnails
 * that a click never switches off, the running count, fit-window mode),
 * against the scripted server's VMs on a host whose screens the VM
 * client's seam attaches.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../../../tests/peers/scriptedConnector.h"
#include "gtkmks/vmMks.h"
#include "lui/tests/guiWorld.h"
#include "tarnLayout/connector.h"
#include "zeliLinux/screen/mksTab.h"
#include "zeliLinux/screen/multiMks.h"
#include "zeliLinux/team/team.h"
#include "zeliLinux/views/vm.h"
#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/tests/zeliTest.h"

namespace {

// Server paths of the three VMs, each ending in a slash so that a key is appended directly:
// "/vm/#1/" + "mks/present". Index i stands for the same VM here, in kNames and in the fixture's
// vms.
const char *const kVMs[] = {"/vm/#1/", "/vm/#2/", "/vm/#3/"};
const char *const kNames[] = {"Mail", "Web", "Database"};

/* A team with members: its list, active index and order values are the test's. */
struct TestTeam : ui::Team {
   explicit TestTeam(cui::Host *host) : ui::Team(host, "/teams/office.rytm", nullptr, false) {}

   std::vector<cui::VM *> GetVMs() override { return vms; }
   int GetActiveVMIndex() const override { return active; }
   // Only records the request and leaves active alone, so a test can tell what the view asked for
   // from what the team then announces through Set.
   void SetActiveVMIndex(int i) override { asked.push_back(i); }
   // Writes order only for a VM found in vms that has an entry in orders; otherwise the caller's
   // value stays as it was. The last two outputs are never written.
   void GetVMConnections(cui::VM *vm, int *order, int *, int *) const override
   {
      for (size_t i = 0; i < vms.size(); i++) {
         if (vms[i] == vm && i < orders.size()) {
            *order = orders[i];
         }
      }
   }

   /* The team changed: members i in list order, active one of them. */
   void Set(const std::vector<cui::VM *> &members, int activeIndex)
   {
      // The index is taken unchecked, so a test can pass one outside the list.
      vms = members;
      active = activeIndex;
      orders.clear();
      for (size_t i = 0; i < members.size(); i++) {
         orders.push_back((int)i);
      }
      // Emitted last, because a handler that reads the team back must already find the new list,
      // index and orders.
      membersChanged.emit();
   }

   // Plain pointers, not owned here; the fixture must keep the VMs alive as long as the team.
   std::vector<cui::VM *> vms;
   std::vector<int> orders;
   int active = -1;
   std::vector<int> asked;
};

// Builds three powered-off VMs on the scripted server, a team that starts empty and a window that
// starts hidden. Tests change the power state through the server and the membership through
// TestTeam::Set, then read the widgets and the connector's recorded calls. The VMs must exist
// before a team lists them.
struct TeamScreens : guiworld::GuiWorld {
   std::unique_ptr<peers::ScriptedConnector> seam;
   std::unique_ptr<tarnLayout::ScopedConnector> scope;
   std::vector<std::unique_ptr<vmtest::VMHolder>> holders;
   std::vector<ui::VM *> vms;
   std::unique_ptr<TestTeam> team;
   std::unique_ptr<Gtk::Window> window;

   peers::ScriptedServerOptions Options() override
   {
      peers::ScriptedServerOptions o = GuiWorld::Options();
      // Must cover every index of kVMs, since SetUp writes keys for all three.
      o.trees.vms = 3;
      return o;
   }

   void SetUp() override
   {
      GuiWorld::SetUp();
      if (!display) {
         return;
      }
      zelitest::UseBuildPixmaps();
      // The host has no connection: the VM client's seam attaches the screens.
      seam.reset(new peers::ScriptedConnector(server.get()));
      // Holds the seam by plain pointer, so TearDown drops the scope before the seam.
      scope.reset(new tarnLayout::ScopedConnector(seam.get()));
      for (int i = 0; i < 3; i++) {
         std::string vm = kVMs[i];
         server->Set(vm + "ryx/cfgState/val/name", kNames[i]);
         server->Set(vm + "mks/windowSize/width", "640");
         server->Set(vm + "mks/windowSize/height", "480");
         server->Set(vm + "mks/virtualScreen/width", "640");
         server->Set(vm + "mks/virtualScreen/height", "480");
         server->Set(vm + "mks/present", "1");
         server->Set(vm + "ryx/execState/val", "poweredOff");
      }
      // The settings are written and pumped before any VM object is built. A failure here ends
      // SetUp early; TearDown's resets then do nothing on the pointers still null.
      ASSERT_TRUE(server->PumpIdle());
      for (int i = 0; i < 3; i++) {
         vms.push_back(new ui::VM(hosttest::TheConsole().ctx, kVMs[i], &dlgs, host.get()));
         holders.emplace_back(new vmtest::VMHolder(vms.back()));
      }
      team.reset(new TestTeam(host.get()));
      window.reset(new Gtk::Window);
      window->set_title("Team");
      window->set_default_size(720, 520);
   }

   void TearDown() override
   {
      if (display) {
         // The reverse of the building order: the window takes its managed views and tabs with it
         // while the team and VMs they refer to still exist, and the connector goes last.
         window.reset();
         team.reset();
         holders.clear();
         scope.reset();
         seam.reset();
      }
      GuiWorld::TearDown();
   }

   void SetRunning(int i, bool on)
   {
      ServerSetIdle(std::string(kVMs[i]) + "ryx/execState/val", on ? "poweredOn" : "poweredOff");
   }

   // The first n VMs as the base type the team lists. n must lie in 0 to 3, as nothing checks it
   // against the end of vms; 0 gives an empty list.
   std::vector<cui::VM *> Members(int n)
   {
      return std::vector<cui::VM *>(vms.begin(), vms.begin() + n);
   }

   /* The view in the shown window, set up, over the team as it is now. */
   ui::MultiMks *NewView()
   {
      // Managed, so the window owns the view and callers must not delete the returned pointer.
      ui::MultiMks *view = Gtk::manage(new ui::MultiMks(*window, team.get()));
      view->show();
      window->add(*view);
      window->show();
      // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns
      // a value.
      EXPECT_TRUE(uitest::PumpUntil([&] { return window->is_mapped(); }, 5000));
      uitest::Drain();
      return view;
   }
};

TEST_F(TeamScreens, ClosingATabDetachesItsScreenBeforeItLeavesTheContainer)
{
   Gtk::VBox box;
   window->add(box);
   box.show();
   ui::MksTab *tab = Gtk::manage(new ui::MksTab(*window, vms[0]));
   tab->show();
   box.pack_start(*tab);
   window->show();
   SetRunning(0, true);
   ASSERT_TRUE(tab->GetScreen().IsAttached());
   ASSERT_EQ(seam->mksCalls.size(), 1u);
   // Both start at values the checks below refuse, so the test also fails if the handler never
   // runs.
   bool leftAttached = true;
   size_t callsWhenLeaving = 0;
   // Takes its readings at the moment the tab loses its parent. Looking only after Close would
   // show that both things happened, but not in which order.
   tab->signal_parent_changed().connect([&](Gtk::Widget *) {
      leftAttached = tab->GetScreen().IsAttached();
      callsWhenLeaving = seam->mksCalls.size();
   });
   tab->Close(false, cui::ErrorSlot());
   EXPECT_FALSE(leftAttached);
   ASSERT_EQ(callsWhenLeaving, 2u) << "detached first";
   EXPECT_FALSE(seam->mksCalls[1].attach);
   EXPECT_TRUE(box.get_children().empty());
   // A full power cycle: a tab still listening would attach again at power on and raise the count
   // above 2.
   SetRunning(0, false);
   SetRunning(0, true);
   EXPECT_EQ(seam->mksCalls.size(), 2u) << "nothing follows the power state after the close";
}

TEST_F(TeamScreens, ItsDialogsCountAsScreenUsersAndFitGuestPassesOnce)
{
   ui::MksTab *tab = Gtk::manage(new ui::MksTab(*window, vms[0]));
   window->add(*tab);
   int fitGuest = 0;
   tab->fitGuestChanged.connect([&] { fitGuest++; });
   g_signal_emit_by_name(tab->GetScrolledMks().gobj(), "vm_fit_guest_changed");
   EXPECT_EQ(fitGuest, 1) << "the scrolled screen's signal, once";
   EXPECT_EQ(vms[0]->GetDlgMgr(), static_cast<cui::DlgMgr *>(tab)) << "the tab manages the VM's dialogs";
   ASSERT_TRUE(uitest::PumpUntil([&] { return vms[0]->CanGrabInput(); }, 5000));
   // The VM's dialog manager is the tab itself, so this dialog is counted there until it is
   // deleted.
   cui::DlgInfo *info = vms[0]->GetDlgMgr()->NewInfo("A message of the VM's", "");
   EXPECT_FALSE(vms[0]->CanGrabInput()) << "a dialog is open";
   delete info;
   EXPECT_TRUE(vms[0]->CanGrabInput()) << "the last dialog went";
   tab->Close(false, cui::ErrorSlot());
}

TEST_F(TeamScreens, TheStripAndTheLargeFrameFollowTheMemberCount)
{
   ui::MultiMks *view = NewView();
   // The team model answers 0 for a team without members.
   team->active = 0;
   // All rows run on one view, so each also tests the change from the row before. {3, 1} shows
   // strip and large frame with thumbnail 1 on and tabs 0 and 2 scaled. {1, 2} has an index beyond
   // its single member: the large frame stays, but the active index is -1 and the label is empty.
   const struct {
      int members, active;
      bool strip, large;
      int shownActive;
   } cases[] = {{0, 0, false, false, -1}, {1, 0, false, true, 0}, {3, 1, true, true, 1}, {1, 2, false, true, -1}};
   for (const auto &c : cases) {
      team->Set(Members(c.members), c.active);
      uitest::Drain();
      EXPECT_EQ(view->GetNumMembers(), c.members);
      EXPECT_EQ(view->GetStrip().is_visible(), c.strip) << c.members << " members";
      EXPECT_EQ(view->GetLargeButton().is_visible(), c.large) << c.members << " members";
      EXPECT_EQ(view->GetActiveIndex(), c.shownActive) << c.members << " members, active " << c.active;
      if (c.shownActive < 0) {
         EXPECT_EQ(view->GetLargeLabel().GetText(), "") << "the large label is cleared";
      } else {
         EXPECT_EQ(view->GetLargeLabel().GetText(), kNames[c.shownActive]);
         EXPECT_FALSE(view->GetTab(c.shownActive)->GetScreen().IsScaled()) << "full size in the large area";
         EXPECT_TRUE(view->GetTab(c.shownActive)->GetScrolledMks().is_visible());
      }
      for (int i = 0; i < c.members; i++) {
         // With shownActive at -1 no i matches, so every thumbnail must be off and every tab
         // scaled.
         EXPECT_EQ(view->GetThumbnail(i)->get_active(), i == c.shownActive) << i;
         if (i != c.shownActive) {
            EXPECT_TRUE(view->GetTab(i)->GetScreen().IsScaled()) << i;
            EXPECT_FALSE(view->GetTab(i)->GetScrolledMks().is_visible()) << i;
         }
      }
   }
   view->CloseAll();
}

TEST_F(TeamScreens, ThreeMembersAsThumbnailsOverTheActiveOnesScreen)
{
   // Filled directly, without the signal, so the view must pick up the members while it is being
   // built.
   team->vms = Members(3);
   team->orders = {0, 1, 2};
   team->active = 0;
   ui::MultiMks *view = NewView();
   ASSERT_EQ(view->GetNumMembers(), 3);
   for (int i = 0; i < 3; i++) {
      EXPECT_EQ(view->GetThumbnail(i)->get_tooltip_text(), kNames[i]) << "the thumbnail tells its member";
   }
   // As a display program would draw them: each guest screen in a colour of its own.
   const char *const colours[] = {"#2a8060", "#305890", "#905830"};
   for (int i = 0; i < 3; i++) {
      GdkWindow *inner = gdk_window_lookup(VmMks_GetInnerXid(GTK_WIDGET(view->GetTab(i)->GetScreen().GetScreen().gobj())));
      ASSERT_NE(inner, nullptr) << i;
      GdkColor colour;
      ASSERT_TRUE(gdk_color_parse(colours[i], &colour));
      // Parsing fills in only the red, green and blue values; the background needs the pixel that
      // allocation supplies.
      ASSERT_TRUE(gdk_colormap_alloc_color(gdk_drawable_get_colormap(inner), &colour, FALSE, TRUE));
      gdk_window_set_background(inner, &colour);
      // A new background does not repaint what is already shown; clearing does.
      gdk_window_clear(inner);
   }
   uitest::Drain();
   uitest::Screenshot(GTK_WIDGET(window->gobj()), "multiMks");
   view->CloseAll();
}

TEST_F(TeamScreens, AClickNeverSwitchesAThumbnailOff)
{
   ui::MultiMks *view = NewView();
   team->Set(Members(3), 0);
   ui::Thumbnail *active = view->GetThumbnail(0), *other = view->GetThumbnail(2);
   // A plain toggle button would flip to off here.
   active->clicked();
   EXPECT_TRUE(active->get_active()) << "the active thumbnail stays on";
   EXPECT_TRUE(team->asked.empty()) << "and asks for nothing";
   other->clicked();
   EXPECT_EQ(team->asked, std::vector<int>{2}) << "another asks the team";
   EXPECT_EQ(view->GetActiveIndex(), 0) << "nothing changes until the team tells";
   team->Set(Members(3), 2);
   EXPECT_EQ(view->GetActiveIndex(), 2);
   EXPECT_FALSE(view->GetThumbnail(0)->get_active());
   EXPECT_TRUE(view->GetThumbnail(2)->get_active());
   view->CloseAll();
}

TEST_F(TeamScreens, RunningChangedOnlyBetweenNoneAndSomeRunning)
{
   // Running before it joins, so the first signal must come from the membership change and not
   // from a power change.
   SetRunning(0, true);
   ui::MultiMks *view = NewView();
   int heard = 0;
   view->runningChanged.connect([&] { heard++; });
   team->Set(Members(3), 0);
   EXPECT_EQ(heard, 1) << "a running member joined";
   EXPECT_TRUE(view->IsAnyRunning());
   const struct {
      int vm;
      bool on;
      int heard;
   } steps[] = {{1, true, 1}, {0, false, 1}, {1, false, 2}, {2, true, 3}};
   for (const auto &s : steps) {
      SetRunning(s.vm, s.on);
      EXPECT_EQ(heard, s.heard) << "VM " << s.vm << (s.on ? " on" : " off");
   }
   // A running member that leaves counts no more.
   team->Set(Members(2), 0);
   EXPECT_EQ(heard, 4);
   EXPECT_FALSE(view->IsAnyRunning());
   SetRunning(2, false);
   EXPECT_EQ(heard, 4);
   view->CloseAll();
}

TEST_F(TeamScreens, FitWindowOnTwiceIsAConsistencyFailure)
{
   ui::MultiMks *view = NewView();
   EXPECT_FALSE(view->CanFitWindow()) << "no active member";
   team->Set(Members(2), 1);
   ASSERT_TRUE(view->CanFitWindow());
   view->FitWindow(true);
   // The fast style forks the process as it stands, with the view already in fit-window mode,
   // instead of running the test again from its start.
   GTEST_FLAG_SET(death_test_style, "fast");
   // The failing call dies in the child process; the parent's view is still in the mode set once,
   // which the next call switches off.
   EXPECT_DEATH(view->FitWindow(true), "ASSERT .*multiMks");
   view->FitWindow(false);
   EXPECT_TRUE(view->CanFitWindow());
   view->CloseAll();
}

} // namespace
