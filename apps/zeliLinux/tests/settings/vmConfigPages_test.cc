/*
 * The memory and processor pages, the guest selector and the General
 * options page.  The memory page's range comes from the console's own host
 * services (their getVmMaxMb and guest table); the pages inside the
 * settings dialog, the selector and the General page run against the
 * scripted server's first VM and host.
 */
#include "../../../../tests/peers/mainLoop.h"
#include "zeliLinux/tests/hostsTest.h"
#include "lui/deviceCpu.h"
#include "lui/tests/dlgTest.h"
#include "lui/memCtl.h"
#include "zeliLinux/tests/settings/settingsDlgTest.h"
#include "zeliLinux/tests/settingsTest.h"
#include "zeliLinux/settings/gosSelector.h"
#include "zeliLinux/settings/vmConfigCpu.h"
#include "zeliLinux/settings/vmConfigGeneral.h"
#include "zeliLinux/settings/vmConfigMemory.h"
#include "zeliLinux/settings/vmSettingsDlg.h"
#include "zeliLinux/settings/zeliGtkTarn.h"

namespace {

using hosttest::TheConsole;
using settingstest::BoxCatcher;
using zelitest::VMViewWorld;

// Loads the settings pages from seeded values, edits their controls, saves, and compares what was
// stored or sent. The memory page is run alone on the console's database, where the test declares
// its own small device entry, and again in the settings dialog, where OK sends the edits to the
// scripted server as one command. A load has two stages: stored values are shown at once, and the
// host's range arrives later through the main loop, so the tests pump until it is there. Values
// and power state have to be seeded before a dialog or selector is opened. The fixture for the
// General page builds on the one for the hardware pages and shares its rule that no unexpected
// message box may appear.
const char kMemVal[] = "/appdata/Qarsen/zeli/memPageTest/val/";
// Must stay below kMemVal and match the paths in DeclareMemoryEntry, where "#" stands for an
// element number such as this 1.
const char kMemDev[] = "/appdata/Qarsen/zeli/memPageTest/val/dev/#1/";

void DeclareSchema(TarnDb *db, const char *path, TarnDataType type)
{
   // The braces zero every member, so only the two set below differ from zero.
   TarnSchemaInfo info = {};
   info.flags = 1;
   info.dataType = type;
   ASSERT_GE(Tarn_AddSchema(db, path, &info), 0) << path;
}

/* The application state the pages read: the current host (the mode the console declares itself). */
void DeclareAppState(TarnDb *db)
{
   DeclareSchema(db, "/appdata/Qarsen/zeli/currentHost/", TARN_TYPE_STR);
}

/* A device entry of a VM's values that the page can read and write, declared in the console's database. */
void DeclareMemoryEntry(TarnDb *db)
{
   DeclareAppState(db);
   // Runs from parent to child. The guest and the class are strings and the size is an integer,
   // which is what Store writes with its three calls.
   static const struct {
      const char *path;
      TarnDataType type;
   } kRows[] = {
      {"/appdata/Qarsen/zeli/memPageTest/", TARN_TYPE_NONE},
      {"/appdata/Qarsen/zeli/memPageTest/val/", TARN_TYPE_NONE},
      {"/appdata/Qarsen/zeli/memPageTest/val/guestOS/", TARN_TYPE_STR},
      {"/appdata/Qarsen/zeli/memPageTest/val/dev/", TARN_TYPE_NONE},
      {"/appdata/Qarsen/zeli/memPageTest/val/dev/#/", TARN_TYPE_NONE},
      {"/appdata/Qarsen/zeli/memPageTest/val/dev/#/class/", TARN_TYPE_STR},
      {"/appdata/Qarsen/zeli/memPageTest/val/dev/#/class/memory/", TARN_TYPE_NONE},
      {"/appdata/Qarsen/zeli/memPageTest/val/dev/#/class/memory/sizeMb/", TARN_TYPE_INT},
   };
   for (const auto &r : kRows) {
      DeclareSchema(db, r.path, r.type);
   }
}

/* What a page's signals said. */
struct PageSignals {
   // A full load of the memory page raises loaded twice, once for the stored values and once for
   // the host's answer.
   int loaded = 0, saved = 0;
   std::vector<std::string> loadErrors;
   std::vector<VSlot *> slots;

   // The comma expression does the counting and then returns 0 to the signal, whatever the new
   // count is.
   static intptr_t OnLoaded(PageSignals *s) { return s->loaded++, 0; }
   static intptr_t OnSaved(PageSignals *s) { return s->saved++, 0; }
   static intptr_t OnLoadError(const char *text, PageSignals *s) { return s->loadErrors.push_back(text), 0; }

   // Has to be called before the load, whose first loaded signal is raised before the load
   // returns. The slots keep a plain pointer to this object, so it must outlive the page it
   // watches.
   void Watch(VMListOpt *page)
   {
      const std::pair<VSignal *, VSlotFn> hooks[] = {{page->loaded, VSLOT_FN(OnLoaded)},
                                                     {page->saved, VSLOT_FN(OnSaved)},
                                                     {page->loadError, VSLOT_FN(OnLoadError)}};
      for (const auto &h : hooks) {
         VSlot *s = VSlot_NewCallback(h.second);
         VSlot_Bind(s, 1, (intptr_t)this);
         VSignal_Connect(h.first, s);
      }
   }
};

std::string ListSummary(VMListOpt *page, std::string *name = nullptr, std::string *stock = nullptr)
{
   // Both buffers have the same length because GetListData is given only one size.
   char n[256] = "", summary[256] = "";
   const char *icon = "";
   if (VMListOpt_GetListData(page, n, summary, sizeof n, &icon) < 0) {
      // On an error the optional name and icon strings keep their previous contents.
      return "<error>";
   }
   if (name != nullptr) {
      *name = n;
   }
   if (stock != nullptr) {
      *stock = icon;
   }
   return summary;
}

/* The memory page on the console's own host services as the current host. */
struct LocalMemoryPage : ::testing::Test {
   TarnCtx *ctx = nullptr;
   ZELIVm *node = nullptr;
   GtkWidget *window = nullptr;

   void SetUp() override
   {
      // Comes first, so that without a display no console is started and nothing is declared.
      UITEST_REQUIRE_DISPLAY();
      hosttest::Console &console = TheConsole();
      // Runs again for the next test, so declaring a path that is already in the database has to
      // succeed too.
      DeclareMemoryEntry(console.db);
      ASSERT_EQ(Tarn_AllocCtx(console.db, &ctx), 0);
      // Ties the context to the GTK main loop; the host's answers arrive only while that loop is
      // being pumped.
      ASSERT_EQ(Tarn_PollRegister(ctx, peers::GtkPoll()), 0);
      // The page takes its range and guest table from the current host, so this has to be set
      // before a page loads.
      ASSERT_EQ(ZELITarn_AppSetCurrentHost(ctx, console.localRoot.c_str()), 0);
      node = ZELIVm_New(kMemVal, "Memory test", nullptr);
   }
   void TearDown() override
   {
      if (window != nullptr) {
         gtk_widget_destroy(window);
      }
      // Lets pending callbacks run while the VM node and the context still exist.
      peers::PumpMainIdle();
      ZELIVm_Free(node);
      Tarn_FreeCtx(ctx);
      // The current host lives in the console's database, not in this context, and would otherwise
      // still be set for whatever runs next.
      TheConsole().ctx["/appdata/Qarsen/zeli/currentHost/"].Unset();
   }

   // Writes what a later load will read. It does not refresh a page that is already open.
   void Store(const std::string &guest, int sizeMb)
   {
      ASSERT_EQ(ZELITarn_SetF(ctx, guest.c_str(), "%sguestOS/", kMemVal), 0);
      ASSERT_EQ(ZELITarn_SetF(ctx, "memory", "%sclass/", kMemDev), 0);
      ASSERT_EQ(ZELITarn_SetIntF(ctx, sizeMb, "%sclass/memory/sizeMb/", kMemDev), 0);
   }

   // The window owns the page. The caller destroys the window and sets the member to null, or
   // leaves both to TearDown. The page is not loaded yet, so signals can still be watched from the
   // start.
   VMConfigMemory *NewPage()
   {
      GtkWidget *w = VMConfigMemory_New(ctx, node, kMemDev);
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_container_add(GTK_CONTAINER(window), w);
      uitest::ShowAndWait(window);
      return VM_CONFIG_MEMORY(w);
   }

   /* The host's own answer, asked directly. */
   int HostMaxMb()
   {
      struct Got {
         int calls = 0;
         // Stays at -1 if the host reports a failure, so the caller's check for a value above zero
         // then fails.
         intptr_t mb = -1;
         static intptr_t OnMb(intptr_t mb, Got *g) { return g->calls++, g->mb = mb, 0; }
         static intptr_t OnFail(const char *, Got *g) { return g->calls++, 0; }
      } got;
      VSlot *done = VSlot_NewCallback(VSLOT_FN(Got::OnMb));
      // Both slots point at a local variable, so this function has to wait for the answer before
      // it returns.
      VSlot_Bind(done, 1, (intptr_t)&got);
      VSlot *fail = VSlot_NewCallback(VSLOT_FN(Got::OnFail));
      VSlot_Bind(fail, 1, (intptr_t)&got);
      EXPECT_EQ(ZELITarn_GetVmMaxMb(ctx, TheConsole().localRoot.c_str(), done, fail), 0);
      EXPECT_TRUE(peers::PumpMainUntil([&] { return got.calls > 0; }));
      // Freed by hand, unlike the slots in Watch, which are handed to a signal.
      VSlot_Free(done);
      VSlot_Free(fail);
      return (int)got.mb;
   }
};

TEST_F(LocalMemoryPage, TheRangeFromTheHostAndTheGuestRowOrOther)
{
   // Asked independently of the page, so that the page's range is compared with the host's own
   // figure.
   const int hostMax = HostMaxMb();
   ASSERT_GT(hostMax, 0);
   // The value -1 stands for no limit, which is how the calculation of top below treats it.
   int32_t vmLimit = -1;
   ASSERT_EQ(ZELITarn_GetGeneralMemoryDefaults(ctx, nullptr, nullptr, nullptr, nullptr, &vmLimit), 0);
   const struct {
      const char *guest;
      const char *row;   /* whose recommendations the page shows */
      bool fallback;
   } cases[] = {
      {"otherlinux", "otherlinux", false},
      {"WinXPPro", "winxppro", false},   // keys compared ignoring case
      {"noSuchGuest", "other", true},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.guest);
      // A new capture for each guest, so the count of the fallback message below covers this round
      // only.
      peers::LogCapture log;
      Store(c.guest, 196);
      VMConfigMemory *page = NewPage();
      PageSignals heard;
      heard.Watch(&page->base.base);
      ASSERT_EQ(VMListOpt_Load(&page->base.base), 0);
      EXPECT_EQ(heard.loaded, 1) << "at once, before the host answers";
      EXPECT_EQ(ListSummary(&page->base.base), "196MB");
      EXPECT_EQ(page->memCtl->GetValue(), 196) << "the stored size is shown at once";
      // The second signal marks the host's answer; the range and the legend are reliable only
      // after it.
      EXPECT_TRUE(peers::PumpMainUntil([&] { return heard.loaded == 2; })) << log.Text();
      EXPECT_EQ(heard.loadErrors, std::vector<std::string>{});

      int32_t min = 0, max = 0, rec = 0;
      ASSERT_EQ(ZELITarn_GetGOSMemoryDefaults(ctx, c.row, &min, &max, &rec), 0);
      // The smaller of the two limits. With a host figure of 3600, a per-VM limit of 2048 gives
      // 2048, and a limit of -1 gives 3600.
      int top = vmLimit != -1 && vmLimit < hostMax ? vmLimit : hostMax;
      EXPECT_EQ((int)page->memCtl->GetAdjustment().get_upper(), lui::MemCtl::AlignValue(top))
         << "the host's largest VM memory " << hostMax << ", per-VM limit " << vmLimit;
      EXPECT_EQ(page->memCtl->GetLegendValue(lui::MemCtl::MARK_GUEST_MIN).get_text(),
                std::to_string(lui::MemCtl::AlignValue(min)) + "MB");
      EXPECT_EQ(page->memCtl->GetLegendValue(lui::MemCtl::MARK_RECOMMENDED).get_text(),
                std::to_string(lui::MemCtl::AlignValue(rec)) + "MB");
      // The guest's maximum is cut to top before it is aligned, so the legend cannot name a size
      // beyond the end of the scale.
      EXPECT_EQ(page->memCtl->GetLegendValue(lui::MemCtl::MARK_MAX_RECOMMENDED).get_text(),
                std::to_string(lui::MemCtl::AlignValue(std::min((int)max, top))) + "MB")
         << "no recommendation above what can be chosen";
      EXPECT_EQ(page->memCtl->GetValue(), 196);
      // The message names the guest as it was stored and appears exactly once for the unknown one.
      // "WinXPPro" must not cause it, since it differs from its row only in case.
      EXPECT_EQ(log.Count(std::string("VMConfigMemoryLoad: unknown guestOS '") + c.guest +
                          "', defaulting to 'other'"),
                c.fallback ? 1 : 0);
      EXPECT_FALSE(VMConfigApplet_CanRemove(&page->base));

      page->memCtl->SetValue(300);
      ASSERT_EQ(VMListOpt_Save(&page->base.base), 0);
      EXPECT_EQ(heard.saved, 1);
      int32_t stored = 0;
      // Reads the database directly instead of asking the page, so it proves that the save reached
      // the entry.
      ASSERT_EQ(ZELITarn_GetIntF(ctx, &stored, "%sclass/memory/sizeMb/", kMemDev), 0);
      EXPECT_EQ(stored, 300);
      // Done inside the loop, so that the page is gone before the signal counter it points to
      // leaves its scope.
      gtk_widget_destroy(window);
      window = nullptr;
   }
}

TEST_F(LocalMemoryPage, APageGoneBeforeTheHostAnswersIsLeftAlone)
{
   Store("otherlinux", 128);
   VMConfigMemory *page = NewPage();
   ASSERT_EQ(VMListOpt_Load(&page->base.base), 0);
   // The load has already asked the host, so the page disappears while the answer is still on its
   // way.
   gtk_widget_destroy(window);
   window = nullptr;
   // The next command of the host is answered after the page's: both are over then.
   EXPECT_GT(HostMaxMb(), 0);
   // Runs what is still queued, so that a late callback into the destroyed page would happen
   // inside this test.
   peers::PumpMainIdle();
}

/* The settings dialog of the scripted server's first VM with its memory and processor pages. */
struct HardwarePages : settingstest::SettingsDlgWorld {
   // Read by Open, so a test that wants only one of the two devices changes these first.
   bool withMemory = true, withCpu = true;
   // Collects message boxes from the start of the test; TearDown requires that there were none.
   std::unique_ptr<BoxCatcher> anyBox{new BoxCatcher};

   void TearDown() override
   {
      // Closes a dialog left open by a test before the boxes are checked, so a box raised by
      // cancelling counts as well.
      if (vm != nullptr && vm->GetSettingsDlg() != nullptr) {
         zelitest::Click(vm->GetSettingsDlg(), "Cancel");
      }
      EXPECT_EQ(anyBox->texts, std::vector<std::string>{});
      // The catcher is removed before the base fixture takes its world down.
      anyBox.reset();
      SettingsDlgWorld::TearDown();
   }

   // Seeds the devices and opens the dialog. Memory is element 1 and the processors element 2,
   // whichever of them is left out; the caller's extra rows come last.
   ui::vmSettings::Dlg *Open(const peers::ValueList &more = {})
   {
      peers::ValueList rows =
         withMemory ? Entry(1, "memory", 0, "memsize", {{"class/memory/sizeMb", "256"}}) : peers::ValueList();
      peers::ValueList cpu = withCpu ? Entry(2, "vcpu", 1, "numvcpus", {{"class/vcpu/num", "2"}}) : peers::ValueList();
      for (const peers::ValueList &l : {cpu, more}) {
         rows.insert(rows.end(), l.begin(), l.end());
      }
      return OpenWith(rows);
   }
};

TEST_F(HardwarePages, MemoryAndProcessorsLoadEditAndSaveThroughTheDialog)
{
   peers::LogCapture log;
   ui::vmSettings::Dlg *dlg = Open();
   ASSERT_NE(dlg, nullptr);
   VMListCtl *list = dlg->GetHardwareList();
   ASSERT_EQ(VMListCtl_GetCount(list), 2) << log.Text();
   VMListOpt *memory = VMListCtl_GetPage(list, 0);
   VMListOpt *cpu = VMListCtl_GetPage(list, 1);
   // The type is checked before the page is cast, so a wrong order in the list ends the test here.
   ASSERT_TRUE(GTK_CHECK_TYPE(memory, VMConfigMemory_GetType()));
   ASSERT_TRUE(GTK_CHECK_TYPE(cpu, VMConfigCPU_GetType()));
   std::string name, stock;
   EXPECT_EQ(ListSummary(memory, &name, &stock), "256MB");
   EXPECT_EQ(name + " " + stock, "Memory zeli_dev_memory");
   EXPECT_EQ(ListSummary(cpu, &name, &stock), "2");
   EXPECT_EQ(name + " " + stock, "Processors zeli_dev_cpu");

   lui::MemCtl *ctl = VM_CONFIG_MEMORY(memory)->memCtl;
   // The scripted host answers getVmMaxMb as a host would: 4 x (1024 x 25 / 50) capped at 3600.
   EXPECT_TRUE(PumpUntil([&] { return (int)ctl->GetAdjustment().get_upper() == 2048; }))
      << ctl->GetAdjustment().get_upper();
   EXPECT_EQ(ctl->GetValue(), 256);
   // Selects each row in turn, because the Remove button reflects the current selection.
   for (int i : {0, 1}) {
      VMListCtl_Select(list, i);
      EXPECT_FALSE(dlg->GetRemoveButton().is_sensitive()) << "neither can be removed: row " << i;
   }
   VMListCtl_Select(list, 0);
   uitest::Screenshot(GTK_WIDGET(dlg->Gtk::Window::gobj()), "zeli-vm-settings-memory");
   VMListCtl_Select(list, 1);
   uitest::Screenshot(GTK_WIDGET(dlg->Gtk::Window::gobj()), "zeli-vm-settings-processors");

   ctl->SetValue(512);
   // Button 0 stands for one processor: the entry was seeded with 2, and the command below has to
   // carry "1".
   VM_CONFIG_CPU(cpu)->cpuCtl->GetCountButton(0).set_active(true);
   zelitest::Click(dlg, "OK");
   // The dialog disappears only after the OK has been dealt with, so the wait comes before the
   // sent commands are read.
   EXPECT_TRUE(PumpUntil([&] { return vm->GetSettingsDlg() == nullptr; }));
   std::vector<peers::SeenOp> sent = CfgCommands();
   // Both edits have to travel in the same command, not one for each page.
   ASSERT_EQ(sent.size(), 1u) << log.Text();
   EXPECT_EQ(Value(sent[0], "val/dev/#1/class/memory/sizeMb/"), "512");
   EXPECT_EQ(Value(sent[0], "val/dev/#2/class/vcpu/num/"), "1");
}

TEST_F(HardwarePages, AFailedAnswerOfTheHostKeepsTheStoredSize)
{
   peers::LogCapture log;
   withCpu = false;
   ui::vmSettings::Dlg *dlg = Open();
   ASSERT_NE(dlg, nullptr);
   zelitest::Click(dlg, "Cancel");
   // The view's own configuration loads have asked by now; the dialog opened again asks once more.
   EXPECT_TRUE(PumpUntil([] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
   server->ScriptCommands(std::string(vmtest::kHost1) + "util/memory/cmd/", peers::Script().Error(-1, "no figures"));
   vm->ShowSettingsDlg("");
   dlg = vm->GetSettingsDlg();
   ASSERT_NE(dlg, nullptr);
   uitest::ShowAndWait(GTK_WIDGET(dlg->Gtk::Window::gobj()));
   VMListOpt *memory = VMListCtl_GetPage(dlg->GetHardwareList(), 0);
   ASSERT_TRUE(GTK_CHECK_TYPE(memory, VMConfigMemory_GetType()));
   // The failure goes to the log once and raises no box, which TearDown confirms.
   EXPECT_TRUE(PumpUntil([&] { return log.Count("failed to load: no figures") == 1; })) << log.Text();
   EXPECT_EQ(VM_CONFIG_MEMORY(memory)->memCtl->GetValue(), 256);
   EXPECT_EQ(ListSummary(memory), "256MB");
   // Saving must still work without a range from the host.
   zelitest::Click(dlg, "OK");
   EXPECT_TRUE(PumpUntil([&] { return vm->GetSettingsDlg() == nullptr; }));
   std::vector<peers::SeenOp> sent = CfgCommands();
   ASSERT_EQ(sent.size(), 1u);
   EXPECT_EQ(Value(sent[0], "val/dev/#1/class/memory/sizeMb/"), "256") << "the stored size, unchanged";
}

TEST_F(HardwarePages, TheMemoryPageOfARunningAndOfAReadOnlyVM)
{
   // The two cases reach the same result for different reasons: the first VM is running, the
   // second has a read-only configuration.
   const struct {
      const char *exec;
      const char *readOnly;
      const char *shot;
      bool sensitive;
   } cases[] = {
      {"poweredOn", "0", "zeli-vm-settings-memory-running", false},
      {"poweredOff", "1", "zeli-vm-settings-memory-read-only", false},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.shot);
      // Set before the dialog is opened, so that the page is built with this state.
      server->SetAll({{V1("ryx/readOnlyCfg"), c.readOnly}});
      SetExecState(c.exec);
      ui::vmSettings::Dlg *dlg = Open();
      ASSERT_NE(dlg, nullptr);
      VMListOpt *memory = VMListCtl_GetPage(dlg->GetHardwareList(), 0);
      ASSERT_TRUE(GTK_CHECK_TYPE(memory, VMConfigMemory_GetType()));
      EXPECT_EQ((bool)GTK_WIDGET_IS_SENSITIVE(GTK_WIDGET(memory)), c.sensitive);
      lui::MemCtl *ctl = VM_CONFIG_MEMORY(memory)->memCtl;
      // The host's range is loaded even though the user cannot change the value.
      EXPECT_TRUE(PumpUntil([&] { return (int)ctl->GetAdjustment().get_upper() == 2048; }));
      EXPECT_EQ(ctl->GetValue(), 256);
      uitest::Screenshot(GTK_WIDGET(dlg->Gtk::Window::gobj()), c.shot);
      // Closes the dialog so that the next case opens a new one with its own state.
      zelitest::Click(dlg, "Cancel");
   }
   // Puts both values back, as the last case leaves the configuration read-only.
   server->SetAll({{V1("ryx/readOnlyCfg"), "0"}});
   SetExecState("poweredOff");
}

/* A guest row of a family in a table of the scripted host. */
struct Guest {
   // Borrowed pointers. FamilyRows copies them into its rows, so they need to live only until it
   // returns.
   const char *key, *name;
   bool supported, is64;
};

/* The rows of family element fam of version v's table (families/#fam/), its guests numbered from first. */
peers::ValueList FamilyRows(int v, const std::string &fam, const std::string &key, const std::string &name,
                            const std::string &defaultGuest, const std::vector<Guest> &guests, int first = 1)
{
   // For version 8 and family element "1" the path ends in "cfgLimits/gosinfos/#8/families/#1/".
   std::string f = std::string(vmtest::kHost1) + "cfgLimits/gosinfos/#" + std::to_string(v) + "/families/#" + fam +
                   "/";
   peers::ValueList rows = {{f + "key", key}, {f + "name", name}, {f + "defaultGuest", defaultGuest}};
   // Starting above 1 adds guests to a family the server already has: with first set to 5 the new
   // row becomes "#5" and lower elements keep theirs.
   int g = first;
   for (const Guest &x : guests) {
      std::string gp = f + "guests/#" + std::to_string(g++) + "/";
      rows.push_back({gp + "key", x.key});
      rows.push_back({gp + "name", x.name});
      rows.push_back({gp + "supported", x.supported ? "1" : "0"});
      rows.push_back({gp + "is64Bit", x.is64 ? "1" : "0"});
   }
   return rows;
}

/* The guest selector on the scripted server's host, in a window of its own. */
struct Selector : VMViewWorld {
   ui::VM *vm = nullptr;
   GtkWidget *window = nullptr;
   // The keys from guestChanged in the order they came, so a test can check both the choice and
   // how often it was announced.
   std::vector<std::string> chosen;

   void TearDown() override
   {
      // The selector was made from the view's host, so it goes before the base fixture takes that
      // view down.
      if (window != nullptr) {
         gtk_widget_destroy(window);
      }
      VMViewWorld::TearDown();
   }

   ui::GosSelector *Make(const peers::ValueList &rows, int hwVersion)
   {
      // The tables have to be in place before the view is opened, because the selector reads them
      // through the view's host.
      server->SetAll(rows);
      EXPECT_TRUE(server->PumpIdle());
      vm = OpenView();
      // Managed, so the window that takes it in also destroys it; the returned pointer is valid as
      // long as that window.
      ui::GosSelector *s = Gtk::manage(new ui::GosSelector(vm->GetHost(), hwVersion));
      // Connected after the constructor, so the selection the selector starts with is not
      // recorded.
      s->guestChanged.connect([this](const cui::Host::GuestOSInfo &g) { chosen.push_back(g.key); });
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_default_size(GTK_WINDOW(window), 420, -1);
      gtk_container_set_border_width(GTK_CONTAINER(window), 10);
      gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(s->gobj()));
      s->show();
      uitest::ShowAndWait(window);
      return s;
   }

   static std::vector<std::string> Labels(ui::GosSelector *s)
   {
      std::vector<std::string> out;
      for (Gtk::RadioButton *b : s->GetFamilyButtons()) {
         // The mark tells labels with a keyboard shortcut from those whose underscores are shown
         // as they are.
         out.push_back(b->get_label() + (b->get_use_underline() ? " (mnemonic)" : ""));
      }
      return out;
   }
};

TEST_F(Selector, FamiliesAndVersionsOfAHardwareVersion)
{
   // Version 7 gets eleven families; version 8 a guest version 7 lacks.
   peers::ValueList rows;
   // Elements in the array's order: #3 to #9, then #9a and #9b.
   const char *const elements[] = {"3", "4", "5", "6", "7", "8", "9", "9a", "9b"};
   for (int i = 0; i < 9; i++) {
      // For i = 0 this gives fam3 with the guest fam3guest, and for i = 8 fam11 with fam11guest.
      // The string has to stay alive for the next line, whose record points into it.
      std::string k = "fam" + std::to_string(i + 3), key = k + "guest";
      Guest g = {key.c_str(), "G", true, false};
      peers::ValueList more = FamilyRows(7, elements[i], k, "Family_" + std::to_string(i + 3), key, {g});
      rows.insert(rows.end(), more.begin(), more.end());
   }
   peers::ValueList fedora = FamilyRows(8, "1", "linux", "Linux", "otherlinux", {{"fedora", "Fedora", true, false}}, 5);
   rows.insert(rows.end(), fedora.begin(), fedora.end());
   ui::GosSelector *s = Make(rows, 7);

   std::vector<std::string> labels = Labels(s);
   // The nine families added here and the two the server already lists.
   ASSERT_EQ(labels.size(), 11u);
   EXPECT_EQ(labels[0], "_1. Linux (mnemonic)");
   // In a label with a shortcut a single underscore would mark the next letter, so the one from
   // the name is doubled.
   EXPECT_EQ(labels[2], "_3. Family__3 (mnemonic)") << "a name's own underscore is no mnemonic";
   EXPECT_EQ(labels[8], "_9. Family__9 (mnemonic)");
   // Without a shortcut the number is left out too, and the underscore needs no doubling.
   EXPECT_EQ(labels[9], "Family_10") << "no key chooses the tenth";
   EXPECT_EQ(labels[10], "Family_11");
   EXPECT_EQ(s->GetGuest().key, "otherlinux") << "the default family's default guest";
   s->SelectFamily("windows");
   EXPECT_EQ(chosen, std::vector<std::string>{"winxp"}) << "once, after the list was filled";
   s->SelectFamily("linux");

   // The same version again changes nothing.
   Gtk::RadioButton *first = s->GetFamilyButtons()[0];
   chosen.clear();
   s->SetHwVersion(7);
   // The same button object shows that the list was not rebuilt, which equal labels alone would
   // not prove.
   EXPECT_EQ(s->GetFamilyButtons()[0], first);
   EXPECT_TRUE(chosen.empty());

   // A guest both tables list survives the change; one only the old table lists gives the defaults.
   s->SelectFamily("linux");
   s->SelectGuest("ubuntu");
   s->SetHwVersion(8);
   EXPECT_EQ(Labels(s).size(), 2u);
   EXPECT_EQ(s->GetGuest().key, "ubuntu");
   // The key is carried over, but the name comes from the new table.
   EXPECT_EQ(s->GetGuest().name, "Ubuntu 8");
   s->SelectGuest("fedora");
   // Fedora was added to version 8 only, so going back cannot keep it.
   s->SetHwVersion(7);
   EXPECT_EQ(s->GetGuest().key, "otherlinux");

   // Selecting the guest that is selected already emits nothing.
   chosen.clear();
   s->SetGuest(s->GetGuest());
   EXPECT_TRUE(chosen.empty());
   // Unknown keys change nothing.
   s->SelectFamily("nosuchfamily");
   s->SelectGuest("nosuchguest");
   EXPECT_EQ(s->GetGuest().key, "otherlinux");
   EXPECT_TRUE(chosen.empty());
}

TEST_F(Selector, SixtyFourBitWarningAndAnUnsupportedDefault)
{
   // Added as guest 5 of the existing Linux family, so its other guests, such as ubuntu, remain
   // available.
   peers::ValueList rows = FamilyRows(8, "1", "linux", "Linux", "otherlinux",
                                      {{"otherlinux-64", "Other Linux 64-bit", true, true}}, 5);
   // The family's default guest is marked as unsupported, while another guest of the same family
   // is supported.
   peers::ValueList other = FamilyRows(8, "3", "other", "Other", "darwin",
                                       {{"darwin", "Darwin", false, false}, {"other", "Other", true, false}});
   rows.insert(rows.end(), other.begin(), other.end());
   ui::GosSelector *s = Make(rows, 8);
   for (bool supports : {false, true}) {
      SCOPED_TRACE(supports ? "a 64-bit host" : "a host without 64-bit support");
      // The host's capability changes while the selector is open, so the warning must follow the
      // current value and not the one from construction.
      server->SetAll({{std::string(vmtest::kHost1) + "info/supports64Bit", supports ? "1" : "0"}});
      EXPECT_TRUE(server->PumpIdle());
      s->SelectGuest("otherlinux-64");
      EXPECT_EQ(s->GetGuest().key, "otherlinux-64");
      EXPECT_EQ((bool)s->GetWarning().get_visible(), !supports);
      if (!supports) {
         uitest::Screenshot(window, "zeli-guest-selector-64-bit-warning");
      }
      // Leaves the 64-bit guest in each round, so that selecting it in the next round is a real
      // change.
      s->SelectGuest("ubuntu");
      EXPECT_FALSE(s->GetWarning().get_visible());
   }

   chosen.clear();
   s->SelectFamily("other");
   EXPECT_EQ(s->GetGuest().key, "") << "the unsupported default is not offered";
   // Only the supported guest is listed. The selector does not choose it in place of the missing
   // default, so the key is empty and nothing is announced.
   EXPECT_EQ(s->GetVersionCombo().get_model()->children().size(), 1u);
   EXPECT_TRUE(chosen.empty());
}

/* The General page in the settings dialog of the scripted server's first VM. */
struct GeneralPage : HardwarePages {
   VMListOpt *page = nullptr;

   // Set in the constructor, since Open reads the flag when it builds the device rows.
   GeneralPage() { withCpu = false; }

   /* An "other" row in both tables, for a guest the tables do not know. */
   static peers::ValueList OtherRows()
   {
      peers::ValueList rows;
      for (int v : {7, 8}) {
         peers::ValueList r = FamilyRows(v, "3", "other", "Other", "other", {{"other", "Other", true, false}});
         rows.insert(rows.end(), r.begin(), r.end());
      }
      return rows;
   }

   // Returns null if the dialog did not open, its options list is empty or the first entry is
   // another kind of page; the tests assert on that before they go on.
   VMConfigGeneral *OpenGeneral(const peers::ValueList &more = {})
   {
      peers::ValueList rows = OtherRows();
      rows.insert(rows.end(), more.begin(), more.end());
      ui::vmSettings::Dlg *dlg = Open(rows);
      if (dlg == nullptr || VMListCtl_GetCount(dlg->GetOptionsList()) == 0) {
         return nullptr;
      }
      page = VMListCtl_GetPage(dlg->GetOptionsList(), 0);
      if (!GTK_CHECK_TYPE(page, VMConfigGeneral_GetType())) {
         return nullptr;
      }
      // Shown, as the user opens it: only a page once shown is asked to save.
      uitest::ForEachWidget(GTK_WIDGET(dlg->Gtk::Window::gobj()), [](GtkWidget *x) {
         if (GTK_IS_NOTEBOOK(x)) {
            gtk_notebook_set_current_page(GTK_NOTEBOOK(x), 1);
         }
      });
      VMListCtl_Select(dlg->GetOptionsList(), 0);
      EXPECT_TRUE(PumpUntil([&] { return page->realized; }));
      return VM_CONFIG_GENERAL(page);
   }

   /* A value of the dialog's copy. */
   std::string Copy(const std::string &rel)
   {
      // Reads through the dialog's own context and request path, so it shows what a save put into
      // the pending copy before OK sends it to the server.
      ui::vmSettings::Dlg *dlg = vm->GetSettingsDlg();
      char buf[2048] = "";
      TarnRet r = ZELITarn_GetF(dlg->GetCtx(), buf, sizeof buf, "%s%s", dlg->GetRequest(), rel.c_str());
      return r < 0 ? "<error>" : buf;
   }
   // Changes the copy behind the page's back; the page shows the new value only after another
   // load.
   void SetCopy(const std::string &rel, const std::string &value)
   {
      ui::vmSettings::Dlg *dlg = vm->GetSettingsDlg();
      ASSERT_EQ(ZELITarn_SetF(dlg->GetCtx(), value.c_str(), "%s%s", dlg->GetRequest(), rel.c_str()), 0);
   }
   static std::string Text(GtkWidget *entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }
};

TEST_F(GeneralPage, TheWorkingDirectoryShownAbsoluteAndStoredRelativeOnlyInside)
{
   VMConfigGeneral *g = OpenGeneral();
   ASSERT_NE(g, nullptr);
   EXPECT_EQ(Text(g->nameEntry), "Mail");
   EXPECT_EQ(ListSummary(page), "Mail");
   EXPECT_EQ(g->gosSelector->GetGuest().key, "otherlinux");
   EXPECT_EQ(g->repeatableResume, nullptr) << "the host has the snapshot capability";
   // A null in the typed column saves the page untouched, which checks that showing a relative
   // directory as absolute does not change what is stored. The last row shares the characters
   // "/vms/vm1" with the VM's directory without being inside it, so a plain prefix comparison
   // would wrongly shorten it.
   const struct {
      const char *stored, *shown, *typed, *saved;
   } cases[] = {
      {"", "/vms/vm1/", nullptr, ""},
      {"snaps", "/vms/vm1/snaps", nullptr, "snaps"},
      {"/elsewhere/dir", "/elsewhere/dir", nullptr, "/elsewhere/dir"},
      {"", "/vms/vm1/", "/vms/vm1/sub/x", "sub/x"},
      {"", "/vms/vm1/", "/vms/vm10/x", "/vms/vm10/x"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.stored);
      SetCopy("val/opt/redoLogDir/", c.stored);
      ASSERT_EQ(VMListOpt_Load(page), 0);
      EXPECT_EQ(Text(g->workDirEntry), c.shown);
      if (c.typed != nullptr) {
         gtk_entry_set_text(GTK_ENTRY(g->workDirEntry), c.typed);
      }
      EXPECT_GE(VMListOpt_Save(page), 0);
      EXPECT_EQ(Copy("val/opt/redoLogDir/"), c.saved);
   }

   gtk_entry_set_text(GTK_ENTRY(g->nameEntry), "Renamed");
   // Choosing the family also chooses its default guest, which is why "winxp" is sent below.
   g->gosSelector->SelectFamily("windows");
   zelitest::Click(vm->GetSettingsDlg(), "OK");
   EXPECT_TRUE(PumpUntil([&] { return vm->GetSettingsDlg() == nullptr; }));
   std::vector<peers::SeenOp> sent = CfgCommands();
   ASSERT_EQ(sent.size(), 1u);
   EXPECT_EQ(Value(sent[0], "val/name/"), "Renamed");
   EXPECT_EQ(Value(sent[0], "val/guestOS/"), "winxp");
   // The control for this value was not created, so the value must not appear in the command.
   EXPECT_EQ(Value(sent[0], "val/opt/legacyRepeatableResume/"), "<none>");
}

TEST_F(GeneralPage, AnUnknownGuestIsToldOnceAndResetOnlyAtSave)
{
   VMConfigGeneral *g = OpenGeneral({{V1("ryx/cfgState/val/guestOS"), "nosuchos"}});
   ASSERT_NE(g, nullptr);
   const std::string text =
      "The virtual machine has an unknown guest OS type 'nosuchos'. The type has been reset to 'Other'.";
   // The message is looked up as a real window, because anyBox has to stay empty until TearDown.
   GtkWidget *box = nullptr;
   EXPECT_TRUE(PumpUntil([&] {
      GList *all = gtk_window_list_toplevels();
      for (GList *l = all; l != nullptr && box == nullptr; l = l->next) {
         GtkWidget *w = GTK_WIDGET(l->data);
         uitest::ForEachWidget(w, [&](GtkWidget *x) {
            // Visibility is tested on the window and the text on the label inside it; the whole
            // text has to match.
            if (GTK_WIDGET_VISIBLE(w) && GTK_IS_LABEL(x) && text == gtk_label_get_text(GTK_LABEL(x))) {
               box = w;
            }
         });
      }
      // Frees the list only; the windows in it are not owned by the caller.
      g_list_free(all);
      return box != nullptr;
   }));
   ASSERT_NE(box, nullptr);
   EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(box)), GTK_WINDOW(vm->GetSettingsDlg()->Gtk::Window::gobj()));
   GtkWidget *ok = dlgtest::FindButtonIn(box, "OK");
   ASSERT_NE(ok, nullptr);
   gtk_button_clicked(GTK_BUTTON(ok));
   EXPECT_EQ(g->gosSelector->GetGuest().key, "other");
   // The selector already shows the replacement, so cancelling at this point would leave the VM's
   // guest as it was.
   EXPECT_EQ(Copy("val/guestOS/"), "nosuchos") << "nothing written before the save";
   ASSERT_GE(VMListOpt_Save(page), 0);
   EXPECT_EQ(Copy("val/guestOS/"), "other");
}

TEST_F(GeneralPage, SnapshotCapabilityAndPowerState)
{
   // The snapshot capability decides the label and whether the resume option exists; the power
   // state decides whether the guest and the directory can be edited. The second row differs from
   // the first in the capability alone, the third in the power state alone.
   const struct {
      const char *snapshot, *exec;
      bool resume, editable;
      const char *label;
   } cases[] = {
      {"1", "poweredOff", false, true, "Suspend files and snapshots will be stored here."},
      {"0", "poweredOff", true, true, "The REDO log (undoable and nonpersistent disks)\nwill be stored here."},
      {"1", "poweredOn", false, false, "Suspend files and snapshots will be stored here."},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << "snapshot " << c.snapshot << " " << c.exec);
      server->SetAll({{std::string(vmtest::kHost1) + "remoteCaps/snapshot", c.snapshot}});
      SetExecState(c.exec);
      VMConfigGeneral *g = OpenGeneral({{V1("ryx/cfgState/val/opt/legacyRepeatableResume"), "1"}});
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(g->repeatableResume != nullptr, c.resume);
      bool found = false;
      // The label has no member on the page, so it is searched for by its full text; an earlier
      // match is kept while the walk goes on.
      uitest::ForEachWidget(GTK_WIDGET(g), [&](GtkWidget *x) {
         found = found || (GTK_IS_LABEL(x) && std::string(gtk_label_get_text(GTK_LABEL(x))) == c.label);
      });
      EXPECT_TRUE(found) << c.label;
      // Outside the table because it holds in the running case too: the name can be changed at any
      // power state tried here.
      EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(g->nameEntry));
      EXPECT_EQ((bool)GTK_WIDGET_IS_SENSITIVE(GTK_WIDGET(g->gosSelector->gobj())), c.editable);
      EXPECT_EQ((bool)GTK_WIDGET_IS_SENSITIVE(g->workDirEntry), c.editable);
      // Entered in the second case only. The box starts ticked because the entry was seeded with
      // "1", and clearing it has to store "0".
      if (g->repeatableResume != nullptr) {
         EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(g->repeatableResume)));
         gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(g->repeatableResume), FALSE);
         ASSERT_GE(VMListOpt_Save(page), 0);
         EXPECT_EQ(Copy("val/opt/legacyRepeatableResume/"), "0");
      }
      if (std::string(c.exec) == "poweredOff") {
         // The suffix keeps the two pictures of the powered-off cases apart.
         uitest::Screenshot(GTK_WIDGET(vm->GetSettingsDlg()->Gtk::Window::gobj()),
                            std::string("zeli-vm-settings-general") + (c.resume ? "-repeatable-resume" : ""));
      }
      // Drops the edits and closes the dialog, so the next case opens with its own capability and
      // power state.
      zelitest::Click(vm->GetSettingsDlg(), "Cancel");
   }
   // Restores the capability and the power state that the cases changed.
   server->SetAll({{std::string(vmtest::kHost1) + "remoteCaps/snapshot", "1"}});
   SetExecState("poweredOff");
}

} // namespace
