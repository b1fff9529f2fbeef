/*
 * The console's team object and team tab.  UpdateRemoveMenu with 10 and
 * with 100 members and as many LAN segments against making the same
 * actions and menu entries directly: the rebuild adds only the reads of
 * the names, about 2x at most, and 100 costs about ten times 10.  Switching
 * between a team tab and another tab, each switch taking the old tab's groups
 * out of the UI manager and merging the new one's: the switches 181 to
 * 200 against the first 20, about 1x (no merge ids or groups pile up).
 * The other tab is the host's home tab, which needs no VM manager.
 */
#include <benchmark/benchmark.h>

#include <gtkmm.h>

#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "../tests/peers/peerUtil.h"
#include "benchUtil.h"
#include "benchVMWorld.h"
#include "cui/prefs.h"
#include "cui/teamNet.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorInt.h"
#include "kilnor/kilnorJob.h"
#include "kilnor/kilnorLan.h"
#include "kilnor/kilnorTeam.h"
#include "lui/utils.h"
#include "view/actionGroup.h"
#include "zeliLinux/views/dlgMgrTab.h"
#include "zeliLinux/views/tabLabel.h"
#include "zeliLinux/views/tabManager.h"
#include "zeliLinux/team/team.h"
#include "zeliLinux/team/teamTab.h"
#include "zeliLinux/views/vm.h"

namespace {

// A smoke run's team has ten members, and its tabs switch a few times.
const int kMembers = SmokeOr(10, 100);
const int kSwitches = SmokeOr(2, 20);
const int kSwitchedBefore = SmokeOr(2, 180);

/* A team whose members and segments the benchmark gives. */
struct BenchTeam : ui::Team {
   explicit BenchTeam(cui::Host *host) : ui::Team(host, "/teams/bench.rytm", nullptr, false) {}
   std::vector<cui::VM *> GetVMs() override { return vms; }
   void Set(const std::vector<cui::VM *> &members, const std::vector<cui::TeamNetRef> &segments)
   {
      vms = members;
      lanSegments = segments;
   }
   std::vector<cui::VM *> vms;
};

struct TeamDb {
   BenchVMWorld world;
   cui::Prefs *prefs = nullptr;
   std::vector<ui::VM *> vms;
   std::vector<cui::TeamNetRef> segments;
   KilnorHandle kilnorHost = 0, kilnorTeam = 0, kilnorCopy = 0;
   peers::TempDir dir;
};

TeamDb *gDb = nullptr;

TeamDb &TheDb()
{
   if (gDb != nullptr) {
      return *gDb;
   }
   gDb = new TeamDb;
   TeamDb &d = *gDb;
   d.world.Open(kMembers, [](TarnCtx *c) {
      for (int k = 1; k <= kMembers; k++) {
         BenchPut(c, "/vm/#" + std::to_string(k) + "/ryx/cfgState/val/name", "Member_" + std::to_string(k));
      }
   });
   d.prefs = new cui::Prefs;
   cui::SetPrefs(d.prefs);
   for (int k = 1; k <= kMembers; k++) {
      d.vms.push_back(new ui::VM(d.world.app, "/vm/#" + std::to_string(k) + "/", &d.world.dlgs, d.world.host));
   }
   // The segments are Kilnor handles of a team's editing copy, as the model's are.
   KilnorHandles_Init();
   KilnorJob_Setup();
   KilnorHandleRecord *h = KilnorHandle_Create(KILNOR_HANDLETYPE_HOST, nullptr, nullptr, nullptr);
   d.kilnorHost = h != nullptr ? h->id : 0;
   if (Kilnor_CreateTeam(d.kilnorHost, (d.dir.path + "/t.rytm").c_str(), &d.kilnorTeam) != KILNOR_OK ||
       KilnorHandle_BeginEdit(d.kilnorTeam, 0, &d.kilnorCopy) != KILNOR_OK) {
      fprintf(stderr, "bench_zeliTeam: no Kilnor team for the segments\n");
      return d;
   }
   for (int i = 0; i < kMembers; i++) {
      KilnorHandle s = 0;
      if (Kilnor_AddTeamLanSegment(d.kilnorCopy, &s) != KILNOR_OK) {
         break;
      }
      cui::TeamNetRef net(new cui::TeamNet(s));
      Kilnor_ReleaseHandle(s);
      net->SetName("LAN_" + std::to_string(i + 1));
      d.segments.push_back(net);
   }
   return d;
}

/* What the rebuild makes, made directly from names known beforehand. */
void MakeDirectly(const Glib::RefPtr<Gtk::ActionGroup> &group, const Glib::RefPtr<view::UIGroup> &ui,
                  const std::vector<std::string> &vmNames, const std::vector<std::string> &segmentNames)
{
   lui::RemoveAllActions(group);
   ui->Clear();
   unsigned n = 0;
   for (const std::string &name : vmNames) {
      std::string item = "RemoveVM" + std::to_string(n);
      group->add(Gtk::Action::create(item + "Action", Gtk::StockID("zeli_vm_off"), ui::TeamMemberItemLabel(n, name), ""),
                 [] {});
      ui->AddUI("/menubar/Team/Remove/", item, item + "Action");
      n++;
   }
   ui->AddUI("/menubar/Team/Remove/", "", "", Gtk::UI_MANAGER_SEPARATOR);
   n = 0;
   for (const std::string &name : segmentNames) {
      std::string item = "RemoveLAN" + std::to_string(n);
      group->add(Gtk::Action::create(item + "Action", Gtk::StockID("zeli_pvn"), ui::TeamLanItemLabel(n, name), ""),
                 [] {});
      ui->AddUI("/menubar/Team/Remove/", item, item + "Action");
      n++;
   }
   ui->EmitChanged();
}

void BM_DirectRemoveEntries(benchmark::State &state)
{
   TeamDb &d = TheDb();
   const size_t n = (size_t)state.range(0);
   std::vector<std::string> vmNames, segmentNames;
   for (size_t i = 0; i < n && i < d.vms.size(); i++) {
      vmNames.push_back(d.vms[i]->GetName());
   }
   for (size_t i = 0; i < n && i < d.segments.size(); i++) {
      segmentNames.push_back(d.segments[i]->GetName());
   }
   Glib::RefPtr<Gtk::ActionGroup> group = view::ActionGroup::create("Direct");
   Glib::RefPtr<view::UIGroup> ui = view::UIGroup::create();
   for (auto _ : state) {
      MakeDirectly(group, ui, vmNames, segmentNames);
   }
}

void BM_UpdateRemoveMenu(benchmark::State &state)
{
   TeamDb &d = TheDb();
   const size_t n = (size_t)state.range(0);
   if (d.segments.size() < n) {
      state.SkipWithError("the segments were not made");
      return;
   }
   BenchTeam team(d.world.host);
   team.Set(std::vector<cui::VM *>(d.vms.begin(), d.vms.begin() + n),
            std::vector<cui::TeamNetRef>(d.segments.begin(), d.segments.begin() + n));
   for (auto _ : state) {
      team.UpdateRemoveMenu();
   }
   if (team.GetActionGroups()[0]->get_actions().size() != 2 * n) {
      state.SkipWithError("the menu did not hold every member and segment");
   }
}

BENCHMARK(BM_DirectRemoveEntries)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateRemoveMenu)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

struct OtherTab : ui::DlgMgrTab {
   explicit OtherTab(Gtk::Window &window) : DlgMgrTab(window, new ui::TabLabel, "/HostTabPopup", true) {}
   void Close(bool, const cui::ErrorSlot &) override {}
};

/* The main window's part: a notebook whose current tab's groups are merged, as the shell merges them. */
struct Shell {
   Glib::RefPtr<Gtk::UIManager> ui = Gtk::UIManager::create();
   Gtk::Window window;
   ui::TabManager *tabs = nullptr;
   std::vector<Glib::RefPtr<Gtk::ActionGroup>> merged;
   std::vector<Glib::RefPtr<view::UIGroup>> mergedUI;
   std::unique_ptr<BenchTeam> team;
   int switches = 0;

   Shell()
   {
      ui->add_ui_from_string("<ui><menubar name='menubar'>"
                             "<menu name='Tabs' action='TabsMenuAction'/>"
                             "<menu name='Team' action='TeamMenuAction'>"
                             "<menu name='SwitchVM' action='SwitchVMMenuAction'/>"
                             "<menu name='Remove' action='TeamRemoveMenuAction'/></menu>"
                             "</menubar><toolbar name='toolbar'><placeholder name='PowerPlaceholder'/>"
                             "</toolbar></ui>");
      // The application's own actions of those names, for the layout while no team tab is current.
      Glib::RefPtr<view::ActionGroup> app = view::ActionGroup::create("App Actions", 3);
      for (const char *name : {"TeamMenuAction", "SwitchVMMenuAction", "TeamRemoveMenuAction", "PowerOffAction",
                               "PowerSuspendAction", "PowerOnAction", "PowerResetAction"}) {
         app->add(Gtk::Action::create(name, name));
      }
      app->InsertInto(ui);
      tabs = Gtk::manage(new ui::TabManager(ui, window));
      window.add(*tabs);
      tabs->currentTabChanged.connect(sigc::mem_fun(*this, &Shell::Follow));
      TeamDb &d = TheDb();
      // Without members: a member's screen would need the VM manager's VM client.
      team.reset(new BenchTeam(d.world.host));
      team->Set({}, std::vector<cui::TeamNetRef>(d.segments.begin(), d.segments.begin() + 3));
      team->changed.emit();
      // A VM tab needs a VM of the VM manager's: a plain object tab merges and unmerges its groups alike.
      OtherTab *other = Gtk::manage(new OtherTab(window));
      other->show();
      tabs->append_page(*other, *other->GetLabel());
      tabs->AddTeamTab(team.get(), nullptr, false, true);
   }

   void Follow()
   {
      for (auto &g : mergedUI) {
         g->Unmerge();
      }
      for (auto &g : merged) {
         ui->remove_action_group(g);
      }
      merged.clear();
      mergedUI.clear();
      if (ui::Tab *tab = tabs->GetCurrentTab()) {
         for (const auto &g : tab->GetActionGroups()) {
            view::ActionGroup::Insert(ui, g);
            merged.push_back(g);
         }
         for (const auto &g : tab->GetUIGroups()) {
            if (g) {
               g->Merge(ui);
               mergedUI.push_back(g);
            }
         }
      }
      ui->ensure_update();
   }

   void Switch()
   {
      tabs->set_current_page(tabs->get_current_page() == 0 ? 1 : 0);
      switches++;
   }
};

Shell *gShell = nullptr;

Shell &TheShell()
{
   if (gShell == nullptr) {
      gShell = new Shell;
   }
   return *gShell;
}

void BM_FirstTabSwitches(benchmark::State &state)
{
   Shell &s = TheShell();
   for (auto _ : state) {
      s.Switch();
   }
}

void BM_LaterTabSwitches(benchmark::State &state)
{
   Shell &s = TheShell();
   while (s.switches < kSwitchedBefore) {
      s.Switch();
   }
   for (auto _ : state) {
      s.Switch();
   }
}

BENCHMARK(BM_FirstTabSwitches)->Iterations(kSwitches)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LaterTabSwitches)->Iterations(kSwitches)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
   if (getenv("DISPLAY") == nullptr) {
      fprintf(stderr, "bench_zeliTeam needs a display\n");
      return 77;
   }
   Gtk::Main kit(argc, argv);
   benchmark::Initialize(&argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   const int w = 60;
   Ratio("UpdateRemoveMenu, 10 members and segments, against direct", "BM_UpdateRemoveMenu/10",
         "BM_DirectRemoveEntries/10", w, 2);
   Ratio("UpdateRemoveMenu, 100 members and segments, against direct", "BM_UpdateRemoveMenu/100",
         "BM_DirectRemoveEntries/100", w, 2);
   // Making the same entries directly grows about 11x from 10 to 100 (the toolkit's own share).
   Ratio("UpdateRemoveMenu, 100 against 10", "BM_UpdateRemoveMenu/100", "BM_UpdateRemoveMenu/10", w, 10 * 1.5);
   Ratio("team and home tab switches 181-200 against 1-20", "BM_LaterTabSwitches/iterations:20",
         "BM_FirstTabSwitches/iterations:20", w, 1.5);
   // The team goes first and takes its tab along; the home tab goes with the window.
   delete gShell;
   if (gDb != nullptr) {
      gDb->segments.clear();
      for (ui::VM *vm : gDb->vms) {
         delete vm;
      }
      if (gDb->kilnorCopy != 0) {
         KilnorHandle_AbortEdit(gDb->kilnorCopy);
         Kilnor_ReleaseHandle(gDb->kilnorCopy);
      }
      if (gDb->kilnorTeam != 0) {
         Kilnor_ReleaseHandle(gDb->kilnorTeam);
      }
      if (gDb->kilnorHost != 0) {
         Kilnor_ReleaseHandle(gDb->kilnorHost);
      }
      gDb->world.Close();
      delete gDb->prefs;
      delete gDb;
   }
   return 0;
}
