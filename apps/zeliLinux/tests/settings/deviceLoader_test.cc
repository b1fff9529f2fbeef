/*
 * One settings page per device entry: the order by ix, the entries that
 * get no page, and a load that writes nothing to the tree it reads.
 */
#include "../../../../tests/peers/mainLoop.h"
#include "zeliLinux/tests/settingsTest.h"
#include "zeliLinux/settings/vmConfigNIC.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/tests/settings/zeliTarnTest.h"

namespace {

using settingstest::AsTest;
using settingstest::TestPageAs;

/* The paths below a subtree that a change wrote. */
struct Writes {
   std::vector<std::string> paths;
   // Runs as a callback: data is the Writes handed to Tarn_RegisterCallback, and updates is a
   // linked list, so one call can add several paths. Each path is copied into a string of its own.
   static void Record(void *, void *data, TarnUpdate *updates)
   {
      for (TarnUpdate *u = updates; u != nullptr; u = u->next) {
         static_cast<Writes *>(data)->paths.push_back(u->path);
      }
   }
};

// A list control, a VM and the page types a load can pick from, on top of the test database. Tests
// write entries with Entry or Set and read the result through Loaded.
struct DeviceLoader : zelitarntest::TarnDbTest {
   VMListCtl *list = nullptr;
   ZELIVm *vm = nullptr;
   std::vector<std::unique_ptr<TestPageAs>> types;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      TarnDbTest::SetUp();
      CurrentHost("linux");
      Set({{std::string(zelitarntest::kVM) + "host", zelitarntest::kHost},
           {std::string(zelitarntest::kVM) + "ryx/cfgVersion", "8"},
           {std::string(zelitarntest::kHost) + "setup/product/uiVersion", "6"}});
      list = VM_LIST_CTL(VMListCtl_New());
      // A new widget's reference is floating; sinking it gives the fixture one of its own, so list
      // stays valid through gtk_widget_destroy until TearDown's g_object_unref.
      g_object_ref_sink(list);
      vm = ZELIVm_New(zelitarntest::kVM, "Loaded", nullptr);
      for (const char *t : {"VMConfigMemory", "VMConfigCPU", "VMConfigMouse", "VMConfigDisk", "VMConfigCDROM",
                            "VMConfigFloppy"}) {
         types.emplace_back(new TestPageAs(t));
      }
   }
   void TearDown() override
   {
      types.clear();
      // TearDown runs even when SetUp stopped early, and list is then still null.
      if (list != nullptr) {
         gtk_widget_destroy(GTK_WIDGET(list));
         g_object_unref(list);
      }
      ZELIVm_Free(vm);
      TarnDbTest::TearDown();
   }

   // Dev(2) is kVal followed by "dev/#2/"; the trailing slash lets callers append a key name
   // directly.
   std::string Dev(int key) { return std::string(zelitarntest::kVal) + "dev/#" + std::to_string(key) + "/"; }

   // Entry(2, "memory", 0) stores class "memory", ix "0", present "1" and key "memory2". An absent
   // device gets present "0" instead of a missing key.
   void Entry(int key, const std::string &cls, int ix, bool present = true)
   {
      std::string d = Dev(key);
      Set({{d + "class", cls}, {d + "ix", std::to_string(ix)}, {d + "present", present ? "1" : "0"},
           {d + "key", cls + std::to_string(key)}});
   }

   /* The loaded pages' device paths, in list order. */
   std::vector<std::string> Loaded()
   {
      // Checks go along with the collecting: the load's return code, then the context and VM of
      // each page. They are EXPECTs because an ASSERT cannot be used in a function that returns a
      // value.
      EXPECT_EQ(ZELIGtkTarn_LoadDevList(ctx, vm, zelitarntest::kVal, list), TARN_S_FALSE);
      std::vector<std::string> out;
      for (int i = 0; i < VMListCtl_GetCount(list); i++) {
         VMConfigApplet *a = VM_CONFIG_APPLET(VMListCtl_GetPage(list, i));
         EXPECT_EQ(a->ctx, ctx);
         EXPECT_EQ(a->node, vm);
         out.push_back(a->dev);
      }
      return out;
   }
};

TEST_F(DeviceLoader, PagesComeInIxOrderEqualIxInReverseKeyOrder)
{
   Entry(1, "floppy", 2);
   Entry(2, "memory", 0);
   Entry(3, "floppy", 1);
   Entry(4, "floppy", 1);
   Entry(5, "floppy", 3, false);
   // Key 2 has ix 0 and leads; keys 4 and 3 share ix 1, so the higher key goes first; key 1
   // follows with ix 2. Key 5 has ix 3 but is not present and gets no page.
   EXPECT_EQ(Loaded(), (std::vector<std::string>{Dev(2), Dev(4), Dev(3), Dev(1)}));
   VMListOpt *memory = VMListCtl_GetPage(list, 0);
   EXPECT_STREQ(VMListOpt_GetHelp(memory), "configvm_memory.htm");
   // A second load starts from an empty list.
   EXPECT_EQ(Loaded().size(), 4u);
}

TEST_F(DeviceLoader, EntriesThatGetNoPage)
{
   peers::LogCapture log;
   const struct {
      const char *what;
      std::function<void()> setUp;
      std::string cls;
      bool page;
      int logLines;   /* of "ZELIGtkTarn_LoadDevice" */
   } cases[] = {
      {"vcpu of version 8", [] {}, "vcpu", true, 0},
      {"vcpu of version 7", [this] { Set(std::string(zelitarntest::kVM) + "ryx/cfgVersion", "7"); }, "vcpu", false, 1},
      {"mouse on linux", [] {}, "mouse", true, 0},
      {"mouse on win32", [this] { Set(std::string(zelitarntest::kHost) + "info/os/type/", "win32"); }, "mouse",
       false, 0},
      {"mouse on a legacy host", [this] { Set(std::string(zelitarntest::kHost) + "setup/product/uiVersion", "5"); }, "mouse",
       false, 0},
      {"a class without a registered page", [] { VMPage_Register("VMConfigNIC", nullptr); }, "nic", false, 1},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      // Put back the three keys the cases change before setUp changes one. Otherwise version 7
      // from the second case would still hold for the mouse cases.
      Set(std::string(zelitarntest::kVM) + "ryx/cfgVersion", "8");
      Set(std::string(zelitarntest::kHost) + "info/os/type/", "linux");
      Set(std::string(zelitarntest::kHost) + "setup/product/uiVersion", "6");
      c.setUp();
      // Drops the previous case's entry, so the page count can only be 1 or 0.
      Tarn_Unset(ctx, (std::string(zelitarntest::kVal) + "dev/").c_str());
      Entry(1, c.cls, 0);
      // The capture spans the whole table, so a case's own lines are the difference between two
      // counts.
      int before = log.Count("ZELIGtkTarn_LoadDevice");
      EXPECT_EQ(Loaded().size(), c.page ? 1u : 0u);
      EXPECT_EQ(log.Count("ZELIGtkTarn_LoadDevice") - before, c.logLines) << log.Text();
   }
   EXPECT_EQ(log.Count("unhandled device class nic"), 1);
   // The last case registered a null constructor for this type; put the real one back so that it
   // does not outlast the test.
   VMPage_Register("VMConfigNIC", VMConfigNIC_New);
}

TEST_F(DeviceLoader, DisksByBackingAndNothingWritten)
{
   // Entries with their node implied (no subclass or index keys): a load must not write them out.
   Set({{Dev(1) + "class", "ideDev"}, {Dev(1) + "present", "1"}, {Dev(1) + "class/ideDev/subclass", "disk"},
        {Dev(1) + "class/ideDev/subclass/disk/hostif", "file"}});
   Set({{Dev(2) + "class", "scsiDev"}, {Dev(2) + "present", "1"}, {Dev(2) + "class/scsiDev/subclass", "cdrom"}});
   // A physical disk, whose page has its own type.
   Set({{Dev(3) + "class", "scsiDev"}, {Dev(3) + "present", "1"}, {Dev(3) + "class/scsiDev/subclass", "disk"},
        {Dev(3) + "class/scsiDev/subclass/disk/hostif", "device"}});
   // The watcher is registered before the load and processed after it, so a write made by Loaded
   // would show up in writes. No transaction is open here that could hold such a write back.
   TarnCtx *watcher = nullptr;
   ASSERT_EQ(Tarn_AllocCtx(db, &watcher), 0);
   Writes writes;
   Tarn_SetCtxParam(watcher, TARN_P_CALLBACK_FN, (uintptr_t)Writes::Record);
   ASSERT_EQ(Tarn_RegisterCallback(watcher, zelitarntest::kVM, TARN_CB_RECURSIVE | TARN_CB_UPDATES, &writes), 0);
   std::vector<std::string> pages = Loaded();
   Tarn_ProcessCallbacks(watcher);
   EXPECT_EQ(writes.paths, std::vector<std::string>{}) << "outside a transaction too";
   Tarn_FreeCtx(watcher);
   ASSERT_EQ(pages.size(), 3u);
   // All without ix: in reverse key order.
   EXPECT_STREQ(G_OBJECT_TYPE_NAME(VMListCtl_GetPage(list, 0)), "VMConfigPDisk");
   // Page 0 is entry 3, the disk with hostif "device": another widget type, but the same help page
   // as the file-backed disk of entry 1 at index 2. The CD-ROM of entry 2 sits between them.
   EXPECT_STREQ(VMListOpt_GetHelp(VMListCtl_GetPage(list, 0)), "configvm_virtualdisk.htm");
   EXPECT_STREQ(VMListOpt_GetHelp(VMListCtl_GetPage(list, 1)), "devices_cdrom.htm");
   EXPECT_STREQ(VMListOpt_GetHelp(VMListCtl_GetPage(list, 2)), "configvm_virtualdisk.htm");
}

} // namespace
