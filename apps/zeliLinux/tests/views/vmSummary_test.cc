/*
 * The summary page of a VM of the scripted server: its rows until and
 * after the model's signals, the legacy text by host (and the status bar's
 * upgrade request on the same states), the suspend-time
 * picture with its scale mode and the checks on the server's bytes, and
 * its device list.
 */
#include "zeliLinux/tests/vmViewTest.h"
#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/tests/settingsTest.h"
#include "zeliLinux/tests/views/summaryTest.h"
#include "../../../lib/cui/tests/vmEditTarnTest.h"
#include "lui/tests/luiTest.h"
#include "lui/utils.h"
#include "zeliLinux/settings/vmDevList.h"
#include "zeliLinux/settings/vmScreenshot.h"
#include "zeliLinux/settings/vmSettingsDlg.h"
#include "zeliLinux/settings/vmStatus.h"
#include "zeliLinux/views/vmSummary.h"

namespace {

using namespace summarytest;

/* A picture as the server would send it; empty format: PNG. */
std::string ServerPicture(int width, int height, const char *format = "png")
{
   // There is no alpha channel, so the last byte of the fill colour has no effect.
   Glib::RefPtr<Gdk::Pixbuf> pb = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, width, height);
   pb->fill(0x3060a0ff);
   gchar *buffer = nullptr;
   gsize size = 0;
   pb->save_to_buffer(buffer, size, format);
   // Built with its length because image data contains zero bytes; the buffer is GLib's and goes
   // back through g_free().
   std::string bytes(buffer, size);
   g_free(buffer);
   return bytes;
}

// The CRC that PNG puts after each chunk, computed bit by bit from the low end. The factor 0u -
// (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is applied
// without a branch. The nine characters "123456789" give 0xcbf43926.
uint32_t PngCrc32(const std::string &bytes)
{
   uint32_t crc = 0xffffffffu;
   for (unsigned char c : bytes) {
      crc ^= c;
      for (int k = 0; k < 8; k++) {
         crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
      }
   }
   return ~crc;
}

// PNG stores its integers with the high byte first: 13 becomes 00 00 00 0d. Listing the characters
// keeps the zero bytes, which a C string would end at.
std::string BigEndian32(uint32_t v)
{
   return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

/* The start of a PNG whose header claims width x height pixels. */
std::string PngHeaderOf(uint32_t width, uint32_t height)
{
   // Width and height take four bytes each and the five that follow are bit depth 8, colour type 2
   // (RGB) and three zeros, together the 13 bytes announced as the chunk's length. The explicit 5
   // keeps the zeros in the string.
   std::string ihdr = "IHDR" + BigEndian32(width) + BigEndian32(height) + std::string("\x08\x02\x00\x00\x00", 5);
   // The checksum covers the chunk's type and data but not its length. It has to be right, so that
   // a refusal is about the claimed size and not about a damaged header.
   return std::string("\x89PNG\r\n\x1a\n", 8) + BigEndian32(13) + ihdr + BigEndian32(PngCrc32(ihdr));
}

// The widget must be realized, since the events need its GdkWindow. They are delivered
// synchronously, so the effect of the click can be checked as soon as this returns.
void ClickScreenshot(GtkWidget *w)
{
   for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent *ev = gdk_event_new(type);
      // gdk_event_free() drops a reference on the event's window, so the event has to be given one
      // of its own.
      ev->button.window = GDK_WINDOW(g_object_ref(w->window));
      ev->button.button = 1;
      ev->button.x = 2;
      ev->button.y = 2;
      gtk_widget_event(w, ev);
      gdk_event_free(ev);
   }
}

// The window owns the page, which is a managed child; page is therefore only valid until the
// window is reset or replaced.
struct ZeliVmSummary : zelitest::VMViewWorld {
   std::unique_ptr<Gtk::Window> window;
   ui::VM *vm = nullptr;
   ui::VmSummary *page = nullptr;

   void SetUp() override
   {
      VMViewWorld::SetUp();
      // A fatal assertion in the base class returns from its SetUp() only, so a world that did not
      // start has to be caught here before the VM is opened.
      if (!started) {
         return;
      }
      zelitest::UseBuildPixmaps();
      // The static initializer runs once per process however many tests use the fixture, with GTK
      // initialized before the icons are registered.
      static bool registered = (luitest::InitGtk(), lui::RegisterStockIcons(), true);
      (void)registered;
      vm = OpenView();
   }

   void TearDown() override
   {
      // The window goes first because its page shows a VM that belongs to the world being taken
      // down next.
      window.reset();
      VMViewWorld::TearDown();
   }

   // Returns only when the window is on screen, so the widgets have the allocations that scaling
   // and clicking depend on. Calling it again destroys the previous page along with its window.
   Parts NewPage()
   {
      window.reset(new Gtk::Window);
      window->set_default_size(760, 520);
      page = Gtk::manage(new ui::VmSummary(vm));
      page->show();
      window->add(*page);
      uitest::ShowAndWait(GTK_WIDGET(window->gobj()));
      return Parts(*page);
   }

   // Null while no picture is shown. Ask again after each change, since a new picture comes in a
   // new widget.
   GtkWidget *Shot() { return page->GetScreenshot() != nullptr ? GTK_WIDGET(page->GetScreenshot()->gobj()) : nullptr; }

   // Queues the picture, base64-encoded, as the reply to the next command. Call it before
   // suspending the VM, because that state change is what makes the page ask.
   void ScriptPicture(const std::string &bytes)
   {
      gchar *b64 = g_base64_encode(reinterpret_cast<const guchar *>(bytes.data()), bytes.size());
      server->ScriptCommands(V1("cmd/"), peers::Script().Done({{"data/", b64}}));
      g_free(b64);
   }
};

TEST_F(ZeliVmSummary, RowsShowTheLoadedVMAtOnceThenFollowTheModel)
{
   // The manager opens loaded VMs only: their values are there before any change.
   ServerSet(V1("ryx/cfgState/val/name"), "Mail server");
   // A version of 0 or more shows that the VM's values are loaded, so the page is tested on its
   // first fill and not on a later signal.
   ASSERT_GE(vm->GetCfgVersion(), 0);
   Parts p = NewPage();
   EXPECT_EQ(HeaderText(p.title), "Mail server");
   EXPECT_EQ(ValueOf(p.info, "State:"), "Powered Off");
   EXPECT_EQ(ValueOf(p.info, "Guest OS:"), vm->GetGuestOSName());
   EXPECT_NE(ValueOf(p.info, "Version:"), "XXX");
   EXPECT_EQ(ValueOf(p.info, "Configuration file:"), vm->GetCfgPath());
   // "<no row>" is what ValueOf() gives for a missing row, so a VM that is no clone has no such
   // row at all, not an empty one.
   EXPECT_EQ(ValueOf(p.info, "Clone of:"), "<no row>");
   EXPECT_EQ(CommandsOf(p.commands),
             (std::vector<std::string>{"PowerOnAction", "VMSettingsAction", "VMCloneAction"}));
   EXPECT_EQ(SectionsOf(p.column0), (std::vector<std::string>{"Commands", "Notes"}));
   EXPECT_EQ(SectionsOf(p.column1), (std::vector<std::string>{"Devices"}));

   ServerSet(V1("ryx/cfgState/val/name"), "Mail");
   EXPECT_EQ(HeaderText(p.title), "Mail");
   SetExecState("poweredOn");
   EXPECT_EQ(ValueOf(p.info, "State:"), "Powered On");
   SetExecState("poweredOff");
   EXPECT_EQ(ValueOf(p.info, "State:"), "Powered Off");

   // A configuration version 7: legacy on a current host, current on a legacy one.
   cui::Host *host = vm->GetHost();
   // Put together from the host's own name and version, so the expected text holds for whatever
   // the scripted host reports.
   std::string legacy = "Legacy virtual machine for " + host->GetProductName() + " " + host->GetProductVersion(false);
   struct Case {
      const char *uiVersion, *cfgVersion, *text;
   } cases[] = {
      {"6", "7", legacy.c_str()},
      {"6", "8", "Current virtual machine"},
      {"5", "7", "Current virtual machine"},
   };
   // Version 7 appears under both host generations: it is legacy with uiVersion 6 and current with
   // 5, so the configuration version alone cannot decide the text.
   for (const Case &c : cases) {
      SCOPED_TRACE(c.uiVersion + std::string(" ") + c.cfgVersion);
      ServerSet(std::string(vmtest::kHost1) + "setup/product/uiVersion", c.uiVersion);
      ServerSet(V1("ryx/cfgVersion"), c.cfgVersion == std::string("7") ? "7" : "8");
      // Emitted by hand because a change of the host's uiVersion alone does not refresh the row.
      vm->cfgVersionChangedSignal.emit();
      EXPECT_EQ(ValueOf(p.info, "Version:"), c.text);
      EXPECT_EQ(ValueOf(p.info, "Guest OS:"), vm->GetGuestOSName());
   }
}

TEST_F(ZeliVmSummary, TheVersionRowAndTheStatusBarFollowOneRule)
{
   Parts p = NewPage();
   // The status bar's line, made as the VM view makes it.
   TarnCtx *statusCtx = nullptr;
   ASSERT_GE(Tarn_CloneCtx(hosttest::TheConsole().ctx.GetTarnCtx(),
                           TARN_CLONE_USER | TARN_CLONE_CURPATH | TARN_CLONE_POLL, &statusCtx), 0);
   GtkWidget *status = VmStatus_New(statusCtx, vm->GetPath().c_str());
   gtk_widget_show(status);
   Gtk::Window bar;
   gtk_container_add(GTK_CONTAINER(bar.gobj()), status);
   uitest::ShowAndWait(GTK_WIDGET(bar.gobj()));
   // Compares the whole line, so another message in the status bar does not count as the request.
   auto asksForUpgrade = [&] {
      return std::string(VmStatus_GetText(VM_STATUS(status))) == "You should upgrade your virtual machine.";
   };
   cui::Host *host = vm->GetHost();
   const std::string legacy = "Legacy virtual machine for " + host->GetProductName() + " " +
                              host->GetProductVersion(false);

   // With uiVersion 6, either configuration version 7 or hardware version 3 is enough to be
   // outdated, and hardware 4 is the lowest here that is not. With uiVersion 5 neither matters, as
   // the row 5, 7, 3 shows.
   const struct {
      const char *uiVersion, *cfgVersion, *hwVersion;
      bool outdated;
   } states[] = {
      {"6", "8", "8", false},
      {"6", "7", "8", true},
      {"6", "8", "3", true},    // old hardware in a current configuration
      {"6", "8", "4", false},
      {"5", "7", "3", false},   // on an older server generation its VMs are its own
      {"5", "8", "8", false},
      {"6", "7", "3", true},
   };
   for (const auto &st : states) {
      SCOPED_TRACE(std::string(st.uiVersion) + " " + st.cfgVersion + " " + st.hwVersion);
      ServerSet(std::string(vmtest::kHost1) + "setup/product/uiVersion", st.uiVersion);
      ServerSet(V1("ryx/cfgVersion"), st.cfgVersion);
      ServerSet(V1("ryx/hwVersion"), st.hwVersion);
      // Neither watches the host's generation (it stays while the host is connected): a
      // change each does watch makes it read the whole picture again.
      ServerSet(V1("ryx/cfgState/val/opt/disableAcceleration"), "1");
      // Back to "0", so that setting "1" is a real change again in the next round.
      ServerSet(V1("ryx/cfgState/val/opt/disableAcceleration"), "0");
      // This signal refreshes the summary page; the toggled option above does the same for the
      // status bar.
      vm->cfgVersionChangedSignal.emit();
      EXPECT_EQ(ValueOf(p.info, "Version:"), st.outdated ? legacy : "Current virtual machine");
      EXPECT_EQ(asksForUpgrade(), st.outdated);
   }

   // The hardware upgraded alone: both follow at once.
   ServerSet(std::string(vmtest::kHost1) + "setup/product/uiVersion", "6");
   // The table ended on configuration 7 with hardware 3. Raising the configuration to 8 leaves the
   // hardware as the only reason to be outdated.
   ServerSet(V1("ryx/cfgVersion"), "8");
   ServerSet(V1("ryx/hwVersion"), "3");
   // No signal is emitted by hand from here on: the changed hardware version has to reach the row
   // and the status bar by itself.
   ASSERT_TRUE(PumpUntil([&] { return ValueOf(p.info, "Version:") == legacy; }));
   EXPECT_TRUE(asksForUpgrade());
   ServerSet(V1("ryx/hwVersion"), "4");
   EXPECT_TRUE(PumpUntil([&] { return ValueOf(p.info, "Version:") == "Current virtual machine"; }));
   EXPECT_FALSE(asksForUpgrade());
   ServerSet(V1("ryx/hwVersion"), "8");
}

TEST_F(ZeliVmSummary, TheSuspendPictureComesGoesAndKeepsItsScaleMode)
{
   Parts p = NewPage();
   std::string png = ServerPicture(320, 200);
   // Scripted before the state changes, because the request goes out as soon as the VM is
   // suspended.
   ScriptPicture(png);
   SetExecState("suspended");
   EXPECT_EQ(ValueOf(p.info, "State:"), "Suspended");
   ASSERT_TRUE(PumpUntil([&] { return Shot() != nullptr; }));
   EXPECT_EQ(SectionsOf(p.column1), (std::vector<std::string>{"Devices", "Screenshot"}));
   EXPECT_TRUE(VmScreenshot_IsScaled(Shot()));
   EXPECT_EQ(PackingOf(Shot()), ui::Summary::PACK_EXPAND | ui::Summary::PACK_FILL);
   EXPECT_EQ(PackingOf(p.column1), ui::Summary::PACK_EXPAND | ui::Summary::PACK_FILL);
   // The picture is scaled to its allocation, so the pending layout has to be finished before the
   // shown size is read.
   uitest::Drain();
   GdkPixbuf *shown = VmScreenshot_GetShown(Shot());
   ASSERT_NE(shown, nullptr);
   EXPECT_LE(gdk_pixbuf_get_width(shown), Shot()->allocation.width);
   // 320 by 200 is a ratio of 1.6; the tolerance allows for scaled sides being rounded to whole
   // pixels.
   EXPECT_NEAR(double(gdk_pixbuf_get_width(shown)) / gdk_pixbuf_get_height(shown), 320.0 / 200, 0.05);
   uitest::Screenshot(GTK_WIDGET(window->gobj()), "zeli-vm-summary-suspended");

   // A click: natural size, and the section and column stop expanding.
   ClickScreenshot(Shot());
   ASSERT_NE(Shot(), nullptr);
   EXPECT_FALSE(VmScreenshot_IsScaled(Shot()));
   EXPECT_EQ(PackingOf(Shot()), ui::Summary::PACK_FILL);
   EXPECT_EQ(PackingOf(p.column1), ui::Summary::PACK_FILL);
   EXPECT_EQ(SectionsOf(p.column1), (std::vector<std::string>{"Devices", "Screenshot"}));
   uitest::Drain();
   // At natural size the shown width is the source's 320, whatever room the column has.
   EXPECT_EQ(gdk_pixbuf_get_width(VmScreenshot_GetShown(Shot())), 320);

   // A second picture replaces the first in the mode chosen last.
   GtkWidget *first = Shot();
   // Handed to the page directly, with no request. The smaller picture must come up unscaled, as
   // the click left it, and must not add a second Screenshot section.
   page->LoadScreenshot(ServerPicture(160, 100));
   EXPECT_NE(Shot(), first);
   EXPECT_FALSE(VmScreenshot_IsScaled(Shot()));
   EXPECT_EQ(SectionsOf(p.column1), (std::vector<std::string>{"Devices", "Screenshot"}));

   // Running again: the picture goes at the state change.
   SetExecState("poweredOn");
   // Checked without waiting for a further reply: leaving the suspended state is enough to remove
   // the picture.
   EXPECT_EQ(Shot(), nullptr);
   EXPECT_EQ(SectionsOf(p.column1), (std::vector<std::string>{"Devices"}));
   EXPECT_EQ(PackingOf(p.column1), ui::Summary::PACK_FILL);
}

/*
 * The picture is the suspended screen's: the answer to a suspended VM's
 * request that arrives once the VM runs again, or is off, is not shown
 * over its new state.
 */
TEST_F(ZeliVmSummary, APictureArrivingAfterTheSuspendEndedIsNotShown)
{
   Parts p = NewPage();
   for (const char *now : {"poweredOn", "poweredOff"}) {
      SCOPED_TRACE(now);
      SetExecState("suspended");
      SetExecState(now);
      // Plays the late answer: the request belongs to the suspended state, but the VM has already
      // moved on when the bytes arrive.
      page->LoadScreenshot(ServerPicture(320, 200));
      EXPECT_EQ(Shot(), nullptr);
      EXPECT_EQ(SectionsOf(p.column1), (std::vector<std::string>{"Devices"}));
   }
}

TEST_F(ZeliVmSummary, OnlyAPngOfAScreensSizeIsShown)
{
   NewPage();
   SetExecState("suspended");
   // One byte over the limit, starting with a genuine PNG signature so that the signature is not
   // what gets it refused. Eight bytes replace eight, which keeps the length.
   std::string tooMany(ui::VmSummary::kMaxScreenshotBytes + 1, '\0');
   tooMany.replace(0, 8, std::string("\x89PNG\r\n\x1a\n", 8));
   struct Case {
      const char *what;
      std::string bytes;
      bool logged;
   } cases[] = {
      {"empty", "", false},
      {"not a picture", "GIF89a but not really", true},
      {"another format", ServerPicture(32, 32, "bmp"), true},
      {"a header beyond any screen", PngHeaderOf(100000, 100000), true},
      {"too many bytes", tooMany, true},
   };
   // Each refusal logs exactly one line, except for empty bytes, which mean that there is no
   // picture and are not an error. The log keeps growing over the cases, hence the difference.
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      int before = log.Count("VmSummaryLoadScreenshot: failed to load image");
      page->LoadScreenshot(c.bytes);
      EXPECT_EQ(Shot(), nullptr);
      EXPECT_EQ(log.Count("VmSummaryLoadScreenshot: failed to load image") - before, c.logged ? 1 : 0);
   }
   // The limit itself is still allowed. A height of 8 keeps the picture small in bytes, so only
   // its width is put to the test.
   page->LoadScreenshot(ServerPicture(ui::VmSummary::kMaxScreenshotSide, 8));
   EXPECT_NE(Shot(), nullptr) << "a picture as wide as the limit is shown";
}

/* Every device class's page as the test page; memory pages counted, one per rebuild of a list. */
struct LivePages {
   std::vector<std::unique_ptr<settingstest::TestPageAs>> types;
   VMPageNewFn memory = nullptr;
   // The counter is static because NewMemory() is registered as a plain function pointer and has
   // no object to keep it in.
   static int &Made()
   {
      static int n = 0;
      return n;
   }
   static GtkWidget *NewMemory(TarnCtx *ctx, ZELIVm *vm, const char *dev)
   {
      Made()++;
      return settingstest::TestPage_New(ctx, vm, dev);
   }
   LivePages()
   {
      for (const char *t : {"VMConfigMemory", "VMConfigCPU", "VMConfigMouse", "VMConfigDisk", "VMConfigCDROM",
                            "VMConfigFloppy", "VMConfigSCSI", "VMConfigUSB", "VMConfigNIC", "VMConfigVideo",
                            "VMConfigAudio", "VMConfigSerial", "VMConfigParallel"}) {
         types.emplace_back(new settingstest::TestPageAs(t));
      }
      // Registered after the loop, which has just set up the plain test page for the same type; in
      // the other order the counting version would be the one replaced.
      VMPage_Register("VMConfigMemory", NewMemory);
      // The count outlives a test, so each new LivePages starts it from zero.
      Made() = 0;
   }
};

TEST_F(ZeliVmSummary, TheDeviceListShowsTheDevicesAndARowOpensTheirSettings)
{
   // The page types have to be registered before NewPage(), since the list creates a page for each
   // device while it is being built.
   LivePages pages;
   for (const auto &r : edittarntest::DeviceRows()) {
      server->Set(V1("ryx/cfgState/val/" + r.first), r.second);
   }
   EXPECT_TRUE(server->PumpIdle());
   NewPage();
   VMListCtl *list = VM_LIST_CTL(page->GetDeviceList()->gobj());
   EXPECT_FALSE(gtk_tree_view_get_headers_visible(GTK_TREE_VIEW(list->tree)));
   EXPECT_FALSE(GTK_WIDGET_VISIBLE(list->notebook)) << "no page area";
   EXPECT_GE(VMListCtl_GetCount(list), 8);
   EXPECT_TRUE(VMListCtl_AllLoaded(list)) << "the pages' loaded signals filled the rows";
   uitest::Screenshot(GTK_WIDGET(window->gobj()), "zeli-vm-summary-devices");

   // The third row: activated, the settings open at its device.
   VMListCtl_Select(list, 2);
   char key[32] = "";
   // The expected key comes from the row's own page, so the test does not depend on which device
   // happens to be third.
   ASSERT_EQ(ZELITarn_DevGetKey(hosttest::TheConsole().ctx.GetTarnCtx(),
                                VM_CONFIG_APPLET(VMListCtl_GetPage(list, 2))->dev, key, sizeof key),
             0);
   vm->SetDlgMgr(&shell->window);   // settings are a window's dialog
   // The -1 ends the list of indices; the path is the top-level row 2, counted from zero.
   GtkTreePath *third = gtk_tree_path_new_from_indices(2, -1);
   gtk_tree_view_row_activated(GTK_TREE_VIEW(list->tree), third, gtk_tree_view_get_column(GTK_TREE_VIEW(list->tree), 0));
   gtk_tree_path_free(third);
   ASSERT_NE(vm->GetSettingsDlg(), nullptr);
   EXPECT_EQ(vm->GetSettingsDlg()->GetSelectedDevice(), key);
   // Without this, an empty key and an empty selection would pass the comparison above as equal.
   EXPECT_STRNE(key, "");
   // The dialog goes before the VM is handed back to the console's dialog manager, because it was
   // opened under the shell window's.
   delete vm->GetSettingsDlg();
   vm->SetDlgMgr(&hosttest::TheConsole().dlgs);
}

TEST_F(ZeliVmSummary, TheLiveListFollowsTheVMAndRebuildsOncePerBurst)
{
   LivePages pages;
   // A single memory device, so each rebuild of the list makes exactly one memory page and the
   // counter equals the number of rebuilds.
   peers::ValueList rows = {{V1("ryx/cfgState/val/dev/#1/class"), "memory"},
                            {V1("ryx/cfgState/val/dev/#1/key"), "memsize"}};
   for (int i = 1; i <= 10; i++) {
      rows.push_back({V1("ryx/remDev/#" + std::to_string(i) + "/key"), "ethernet" + std::to_string(i)});
   }
   server->SetAll(rows);
   EXPECT_TRUE(server->PumpIdle());
   // The list reads only: a write below the VM's configuration or its devices would be refused and logged.
   server->Deny(TARN_ACTION_SET, V1("ryx/cfgState/"));
   server->Deny(TARN_ACTION_SET, V1("ryx/remDev/"));
   NewPage();
   VMListCtl *list = VM_LIST_CTL(page->GetDeviceList()->gobj());
   ASSERT_EQ(VMListCtl_GetCount(list), 1);
   EXPECT_EQ(LivePages::Made(), 1);

   server->SetAll({{V1("ryx/cfgState/val/dev/#2/class"), "vcpu"}, {V1("ryx/cfgState/val/dev/#2/key"), "vcpu"}});
   EXPECT_TRUE(PumpUntil([&] { return VMListCtl_GetCount(list) == 2; })) << "a new device, without the user";

   // Taken after the second device has appeared, so the rebuild it caused is not counted with the
   // bursts.
   int before = LivePages::Made();
   for (const char *state : {"connected", "disconnected"}) {
      peers::ValueList burst;
      for (int i = 1; i <= 10; i++) {
         burst.push_back({V1("ryx/remDev/#" + std::to_string(i) + "/connectState/val"), state});
      }
      server->SetAll(burst);
      EXPECT_TRUE(server->PumpIdle());
      // Waits until the main loop has nothing left to do, so a rebuild put off by the first burst
      // is finished before the second one starts; otherwise the two could merge into one.
      EXPECT_TRUE(PumpUntil([&] { return !g_main_context_pending(nullptr); }));
   }
   // Two bursts make twenty changes in all: a list rebuilt at each change would give 20 here, not
   // 2.
   EXPECT_EQ(LivePages::Made() - before, 2) << "one rebuild per burst of ten changes";
   EXPECT_EQ(VMListCtl_GetCount(list), 2);
   EXPECT_EQ(log.Count(Tarn_GetErrorText(-37)), 0) << log.Text();
}

} // namespace
