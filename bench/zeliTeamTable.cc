/*
 * The adapter table of the team settings' Connections tab, rebuilt for a
 * team of 10 and of 100 member VMs with 4 network adapters each and two
 * LAN segment columns' worth of check boxes, in one run:
 *
 *  - the rebuild (new store, columns, a row per adapter with its cells
 *    and signal connections) against appending the same number of rows,
 *    with as many cells set, to a plain list store: within about 3x;
 *  - 100 VMs against 10: every VM's rows are made once and no row is
 *    searched for while filling, so linear: about 10x (at most 12x).
 *
 * Needs a display.
 */
#include <benchmark/benchmark.h>

#include <gtkmm.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "benchUtil.h"
#include "benchVMWorld.h"
#include "cui/vmEditable.h"
#include "zeliLinux/team/teamEditable.h"
#include "zeliLinux/team/teamSettingsTable.h"

namespace {

struct TtMember : cui::VMEditable {
   explicit TtMember(cui::Host *host, int i) : cui::VMEditable(host)
   {
      SetName("VM " + std::to_string(i));
      for (int k = 0; k < 4; k++) {
         auto *n = dynamic_cast<cui::vmdevice::NIC *>(nic.AddNew());
         if (n != nullptr) {
            n->SetConnectionType(k % 2 == 0 ? cui::vmdevice::NIC::BRIDGED : cui::vmdevice::NIC::NAT);
         }
      }
   }
   void Load() override {}
   void Save(const sigc::slot<void> &done, const cui::ErrorSlot &) override { done(); }
   bool IsOutOfDate() override { return false; }
};

struct TtEditable : ui::TeamEditable {
   explicit TtEditable(cui::DlgMgr *dlgs) : ui::TeamEditable(nullptr, dlgs) {}
   void Add(cui::VM *vm, cui::VMEditable *e) { members.push_back({vm, e}); }
};

/* One host for every team: the model's context is set once per process. */
BenchVMWorld &TtHost()
{
   static BenchVMWorld *world = nullptr;
   if (world == nullptr) {
      world = new BenchVMWorld;
      world->Open(1, [](TarnCtx *) {});
   }
   return *world;
}

struct TtWorld {
   BenchVMWorld &world = TtHost();
   std::unique_ptr<TtEditable> editable;
   std::vector<int> slots;

   explicit TtWorld(int vms)
   {
      editable.reset(new TtEditable(&world.dlgs));
      slots.resize(vms);
      for (int i = 0; i < vms; i++) {
         editable->Add(reinterpret_cast<cui::VM *>(&slots[i]), new TtMember(world.host, i));
      }
   }
   int Adapters() const { return static_cast<int>(slots.size()) * 4; }
};

TtWorld &World(int vms)
{
   static std::map<int, std::unique_ptr<TtWorld>> made;
   std::unique_ptr<TtWorld> &w = made[vms];
   if (!w) {
      w.reset(new TtWorld(vms));
   }
   return *w;
}

void
BM_TableRebuild(benchmark::State &state)
{
   TtWorld &w = World((int)state.range(0));
   ui::teamSettings::Table table(w.editable.get(), &w.world.dlgs);
   for (auto _ : state) {
      table.Rebuild();
   }
   if ((int)table.GetStore()->children().size() != w.Adapters()) {
      state.SkipWithError("rows missing");
   }
}

/* The same rows, with as many cells, appended to a store with the table's columns. */
void
BM_PlainAppend(benchmark::State &state)
{
   TtWorld &w = World((int)state.range(0));
   ui::teamSettings::Table::Columns c(2);
   for (auto _ : state) {
      Glib::RefPtr<Gtk::ListStore> store = Gtk::ListStore::create(c);
      for (int i = 0; i < w.Adapters(); i++) {
         Gtk::TreeRow row = *store->append();
         row[c.hasAdapter] = true;
         row[c.position] = i / 4;
         row[c.vmName] = "VM";
         row[c.adapterName] = "Ethernet";
         row[c.adapterIcon] = "zeli_dev_nic";
         row[c.customNetwork] = "";
         row[c.bridged] = i % 2 == 0;
         row[c.nat] = i % 2 == 1;
         row[c.hostOnly] = false;
         row[c.custom] = false;
         row[c.segments[0]] = false;
         row[c.segments[1]] = false;
      }
      benchmark::DoNotOptimize(store);
   }
}

BENCHMARK(BM_TableRebuild)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 5));
BENCHMARK(BM_PlainAppend)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 5));

} // namespace

int
main(int argc, char **argv)
{
   if (getenv("DISPLAY") == nullptr || !gtk_init_check(nullptr, nullptr)) {
      fprintf(stderr, "bench_zeliTeamTable needs a display\n");
      return 77;
   }
   Gtk::Main::init_gtkmm_internals();
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   const int w = 56;
   Ratio("table rebuild against plain rows, 10 VMs", "BM_TableRebuild/10", "BM_PlainAppend/10", w, 3);
   Ratio("table rebuild against plain rows, 100 VMs", "BM_TableRebuild/100", "BM_PlainAppend/100", w, 3);
   Ratio("table rebuild, 100 VMs against 10", "BM_TableRebuild/100", "BM_TableRebuild/10", w, 12);
   return 0;
}
