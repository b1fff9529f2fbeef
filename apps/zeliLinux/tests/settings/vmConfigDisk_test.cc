/*
 * The virtual disk page against the stand-in server and the local host
 * services, its advanced control and the disk size text.
 */
#include <stdint.h>

#include <fstream>
#include <functional>
#include <string>

#include "../../../../tests/peers/peerUtil.h"
#include "../../../lib/cui/tests/hostTest.h"
#include "disklib/diskLib.h"
#include "zeliLinux/tests/diskPageTest.h"
#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/tests/pageWidgetsTest.h"
#include "zeliLinux/tests/settingsTest.h"
#include "zeliLinux/settings/vmConfigDisk.h"
#include "zeliLinux/settings/zeliMsg.h"

namespace {

TEST(DiskSizeText, UnitBoundaries)
{
   // KB and MB are cut down to whole units while GB gets one decimal, so one byte short of 1MB
   // reads 1023KB and one byte short of 1GB reads 1023MB. There is no larger unit: 8ULL << 40 is
   // 8192 times 2^30 and stays in GB.
   const struct {
      uint64_t bytes;
      const char *text;
   } kSizes[] = {
      {0, "0KB"},
      {500, "0KB"},
      {1023, "0KB"},
      {1024, "1KB"},
      {(1ULL << 20) - 1, "1023KB"},
      {1ULL << 20, "1MB"},
      {(1ULL << 30) - 1, "1023MB"},
      {1ULL << 30, "1.0GB"},
      {(1ULL << 30) + (1ULL << 29), "1.5GB"},
      {8ULL << 40, "8192.0GB"},
      {UINT64_MAX, "17179869184.0GB"},
   };
   for (const auto &s : kSizes) {
      char buf[64];
      VMConfigDisk_FormatSize(s.bytes, buf, sizeof buf);
      EXPECT_STREQ(buf, s.text) << s.bytes;
   }
   // Four bytes hold three characters and the terminator, so "1.0GB" comes out as "1.0".
   char small[4];
   VMConfigDisk_FormatSize(1ULL << 30, small, sizeof small);
   EXPECT_STREQ(small, "1.0") << "cut to the buffer";
}

// Counts the OK and Cancel signals of the control. The handlers return intptr_t and take the
// object first because VSlot_New binds them to this fixture.
struct AdvancedDisk : zelitest::PageWidgets {
   int oks = 0, cancels = 0;
   static intptr_t OnOk(AdvancedDisk *self) { return ++self->oks; }
   static intptr_t OnCancel(AdvancedDisk *self) { return ++self->cancels; }
};

TEST_F(AdvancedDisk, DialogKeepsTheChoicesAndOnlyHides)
{
   GtkWidget *parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
   uitest::ShowAndWait(parent);
   // The control is never packed into a container here, so the test takes its own reference and
   // sinks the floating one. That reference keeps ctl valid until the unref at the end.
   GtkWidget *w = VMAdvancedCtl_New(ZELITARN_BUS_SCSI, FALSE, FALSE);
   gtk_object_sink(GTK_OBJECT(g_object_ref(w)));
   VMAdvancedCtl *ctl = VM_ADVANCED_CTL(w);
   VSignal_Connect(VMAdvancedCtl_GetOkSignal(ctl), VSlot_New(this, VSLOT_FN(OnOk)));
   VSignal_Connect(VMAdvancedCtl_GetCancelSignal(ctl), VSlot_New(this, VSLOT_FN(OnCancel)));
   ZELIDevNode node = {0, 2, ZELITARN_BUS_SCSI, ZELITARN_SUBCLASS_DISK};
   VMAdvancedCtl_SetNode(ctl, &node);
   // Without a mode name the control has no mode to report; setting one, as the next call does, is
   // what turns HasMode true.
   EXPECT_FALSE(VMAdvancedCtl_HasMode(ctl));
   VMAdvancedCtl_SetModeName(ctl, "independent-nonpersistent");
   EXPECT_TRUE(VMAdvancedCtl_HasMode(ctl));
   VMAdvancedCtl_SetWriteCacheDisabled(ctl, TRUE);

   VMAdvancedCtl_ShowDialog(ctl, parent);
   ASSERT_NE(ctl->dialog, nullptr);
   // Positions and allocations are only meaningful once the dialog is mapped, so the geometry
   // checks further down depend on this wait.
   EXPECT_TRUE(uitest::PumpUntil([&] { return GTK_WIDGET_MAPPED(ctl->dialog); }));
   EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(ctl->dialog)), "Advanced Hard Disk Options");
   EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(ctl->dialog)));
   uitest::Screenshot(ctl->dialog, "advanced-hard-disk-options");
   // Nothing of the dialog lies outside it.
   for (GtkWidget *part : {ctl->nodeCtl, ctl->modeCtl, ctl->writeCacheCheck}) {
      int x = 0, y = 0;
      // The part's origin is translated to dialog coordinates first, because an allocation alone
      // is not relative to the dialog. Origin plus size must then stay within the dialog's own
      // size.
      zelitest::PositionIn(part, ctl->dialog, &x, &y);
      EXPECT_LE(y + part->allocation.height, ctl->dialog->allocation.height);
      EXPECT_LE(x + part->allocation.width, ctl->dialog->allocation.width);
   }

   GtkWidget *cancel = VM_DLG(ctl->dialog)->cancelWidget;
   ASSERT_NE(cancel, nullptr);
   // Clicking the dialog's button must both raise the control's cancel signal, once, and hide the
   // dialog without destroying it, since ctl->dialog is used again afterwards.
   gtk_button_clicked(GTK_BUTTON(cancel));
   EXPECT_EQ(cancels, 1);
   EXPECT_FALSE(GTK_WIDGET_VISIBLE(ctl->dialog));
   // Cancel reverts nothing: the page reads the controls when it saves.
   EXPECT_EQ(VMAdvancedCtl_GetNode(ctl)->unit, 2);
   EXPECT_STREQ(VMAdvancedCtl_GetModeName(ctl), "independent-nonpersistent");
   EXPECT_TRUE(VMAdvancedCtl_GetWriteCacheDisabled(ctl));

   // The pointer is remembered before the second show, so equality proves the hidden dialog was
   // reused with its controls and their values.
   GtkWidget *dialog = ctl->dialog;
   VMAdvancedCtl_ShowDialog(ctl, parent);
   EXPECT_EQ(ctl->dialog, dialog) << "made once";
   // Destroying makes the widget let go of what it holds; the unref then drops the reference taken
   // at the start. ctl must not be used after this.
   gtk_widget_destroy(w);
   g_object_unref(w);
   gtk_widget_destroy(parent);
}

TEST_F(AdvancedDisk, HiddenModeAndLockedIndependent)
{
   // The second argument hides the mode control, the third locks the disk as independent. A hidden
   // mode control still answers with a name, here "persistent", so a caller cannot take a name as
   // a sign that the user could choose one.
   GtkWidget *w = VMAdvancedCtl_New(ZELITARN_BUS_IDE, TRUE, FALSE);
   ShowIn(w);
   VMAdvancedCtl *ctl = VM_ADVANCED_CTL(w);
   EXPECT_FALSE(GTK_WIDGET_VISIBLE(ctl->modeCtl));
   EXPECT_EQ(VMNodeCtl_GetBus(VM_NODE_CTL(ctl->nodeCtl)), ZELITARN_BUS_IDE);
   EXPECT_STREQ(VMAdvancedCtl_GetModeName(ctl), "persistent");

   // Not shown in a window, so it needs the same reference and sink as a control without a
   // container.
   GtkWidget *locked = VMAdvancedCtl_New(ZELITARN_BUS_SCSI, FALSE, TRUE);
   gtk_object_sink(GTK_OBJECT(g_object_ref(locked)));
   EXPECT_STREQ(VMAdvancedCtl_GetModeName(VM_ADVANCED_CTL(locked)), "undoable") << "normal is undoable";
   gtk_widget_destroy(locked);
   g_object_unref(locked);
}

using zelitest::InLoop;

/* The page on VM 1 of the stand-in server, whose util owners answer getDiskInfo. */
struct DiskPage : diskpagetest::DiskPageWorld {
   // Ends in a slash, so Disk and Read append relative keys directly.
   static constexpr const char *kDev = "/vm/#1/ryx/cfgState/val/dev/#1/";
   // Belongs to the window Open packs it in, and is dead once that window is destroyed; the next
   // Open sets it again.
   VMConfigDisk *page = nullptr;
   // Number of loaded signals since the page was opened. A test that opens several pages has to
   // reset it itself.
   int loadedCount = 0;

   /* A SCSI disk at 0:0 with the stored mode and flat flag; the VM's configuration version. */
   void Disk(const std::string &mode, int cfgVersion = 8, bool snapshotCap = true, peers::ValueList more = {})
   {
      // d is the device entry and c its SCSI part; the controller index and the unit both 0 agree
      // with the key scsi0:0.
      std::string d = kDev, c = d + "class/scsiDev/";
      peers::ValueList rows = {
         {"/vm/#1/ryx/cfgVersion", std::to_string(cfgVersion)},
         {"/host2/#1/remoteCaps/snapshot", snapshotCap ? "1" : "0"},
         {d + "class", "scsiDev"},
         {d + "present", "1"},
         {d + "key", "scsi0:0"},
         {c + "ctlrIx", "0"},
         {c + "ix", "0"},
         {c + "subclass", "disk"},
         {c + "subclass/disk/file", "vm1.rydk"},
         {c + "subclass/disk/mode", mode},
         {c + "subclass/disk/hostif", "file"},
         {c + "subclass/disk/hostif/file/flat", "0"},
      };
      // Extra rows follow the standard ones and carry full paths, so a test can describe a second
      // device or the VM itself, not only this disk.
      rows.insert(rows.end(), more.begin(), more.end());
      server->SetAll(rows);
      ASSERT_TRUE(server->PumpIdle());
   }
   static intptr_t OnLoaded(DiskPage *self) { return ++self->loadedCount; }
   /* The page in a shown window, loaded inside the dialog's kind of transaction; waits for its disk information. */
   void Open(bool wait = true)
   {
      // The transaction stays open when Open returns, so a test that opens another page must first
      // end it, as the loop over sizes does.
      ASSERT_EQ(Tarn_BeginTransaction(ctx), 0);
      GtkWidget *w = VMConfigDisk_New(ctx, vm, kDev);
      ASSERT_NE(w, nullptr);
      page = VM_CONFIG_DISK(w);
      // Connected before the load, so that the signal of the load itself is counted too.
      VSignal_Connect(page->base.base.loaded, VSlot_New(this, VSLOT_FN(OnLoaded)));
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_container_set_border_width(GTK_CONTAINER(window), 10);
      gtk_window_set_default_size(GTK_WINDOW(window), 420, 460);
      gtk_container_add(GTK_CONTAINER(window), w);
      uitest::ShowAndWait(window);
      ASSERT_GE(VMListOpt_Load(&page->base.base), 0);
      if (wait) {
         // infoPending only says that the request has ended, not that it succeeded; tests that
         // need the information check page->diskInfo as well.
         EXPECT_TRUE(PumpUntil([&] { return !page->infoPending; }));
      }
   }
   std::string Text(GtkWidget *label) { return gtk_label_get_text(GTK_LABEL(label)); }
   // The row as "name | summary". Both buffers must have the same size because GetListData
   // receives a single size for the two.
   std::string Summary()
   {
      char name[256], summary[256];
      const char *stock = nullptr;
      EXPECT_GE(VMListOpt_GetListData(&page->base.base, name, summary, sizeof name, &stock), 0);
      EXPECT_STREQ(stock, "zeli_dev_hd");
      return std::string(name) + " | " + summary;
   }
   // A failed read comes back as its code in angle brackets, for example "<-1>", so it cannot be
   // mistaken for a key holding an empty value. It uses the ctx on which Open began the
   // transaction.
   std::string Read(const std::string &rel)
   {
      char buf[1024] = "";
      TarnRet r = Tarn_Get(ctx, (std::string(kDev) + rel).c_str(), buf, sizeof buf);
      return r < 0 ? "<" + std::to_string(r) + ">" : buf;
   }
   // The page is insensitive for as long as a defragmentation runs, so turning sensitive again is
   // how the tests notice its end.
   bool Sensitive() { return GTK_WIDGET_SENSITIVE(GTK_WIDGET(page)); }
};

TEST_F(DiskPage, SizesAtUnitBoundariesAndTheRow)
{
   // The texts are in the order used, capacity, free, unlike the numbers before them. In the first
   // case 1048575 used bytes give 1023KB, a capacity of 1073741824 gives 1.0GB and 1048576 free
   // bytes give 1MB. The flat flag picks the preallocation sentence, mono the one about files, and
   // the row's suffix comes from the flat flag or an independent mode.
   const struct {
      const char *capacity, *used, *free, *flat, *mono, *mode;
      const char *texts[3];
      const char *prealloc, *split, *summary;
   } kCases[] = {
      {"1073741824", "1048575", "1048576", "1", "1", "persistent", {"1023KB", "1.0GB", "1MB"},
       "Disk space is preallocated for this virtual disk.", "Virtual disk contents are stored in a single file.",
       "Hard Disk (SCSI 0:0) | 1.0GB (Pre-allocated)"},
      {"1073741823", "500", "0", "0", "0", "independent-persistent", {"0KB", "1023MB", "0KB"},
       "Disk space is not preallocated for this virtual disk.",
       "Virtual disk contents are stored in one or more\nfiles up to 2 GB each.",
       "Hard Disk (SCSI 0:0) | 1023MB (Persistent)"},
      {"8589934592", "1024", "1073741824", "0", "1", "independent-nonpersistent", {"1KB", "8.0GB", "1.0GB"},
       "Disk space is not preallocated for this virtual disk.", "Virtual disk contents are stored in a single file.",
       "Hard Disk (SCSI 0:0) | 8.0GB (Non-persistent)"},
   };
   for (const auto &c : kCases) {
      Disk(c.mode);
      // Scripted before Open because loading the page is what sends getDiskInfo.
      server->ScriptCommands(kDisks, peers::Script().Done({{"hwVersion/", "7"},
                                                           {"capacity/", c.capacity},
                                                           {"ctlrType/", "scsi"},
                                                           {"hostif/", "file"},
                                                           {"hostif/file/flat/", c.flat},
                                                           {"hostif/file/mono/", c.mono},
                                                           {"hostif/file/freeSpace/", c.free},
                                                           {"hostif/file/spaceUsed/", c.used}}));
      Open();
      ASSERT_NE(page->diskInfo, nullptr) << c.capacity;
      EXPECT_EQ(Text(page->usedLabel), c.texts[0]);
      EXPECT_EQ(Text(page->capacityLabel), c.texts[1]);
      EXPECT_EQ(Text(page->freeLabel), c.texts[2]);
      EXPECT_EQ(Text(page->preallocLabel), c.prealloc);
      EXPECT_EQ(Text(page->splitLabel), c.split);
      EXPECT_EQ(Summary(), c.summary);
      EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(page->fileEntry)), std::string("vm1.rydk"));
      EXPECT_EQ(loadedCount, 2) << "after the load and after the disk information";
      // The stored name is relative, yet the command carries it joined to the VM's directory:
      // vm1.rydk becomes /vms/vm1/vm1.rydk.
      EXPECT_EQ(server->Seen().back().values.at("op/getDiskInfo/in/file/"), "/vms/vm1/vm1.rydk");
      // Destroying the window takes the page with it. The pointer, the transaction and the counter
      // are then reset so the next case starts as the first did.
      gtk_widget_destroy(window);
      window = nullptr;
      Tarn_EndTransaction(ctx, FALSE);
      loadedCount = 0;
   }
   EXPECT_EQ(boxes->texts, std::vector<std::string>{});
}

TEST_F(DiskPage, ScreenshotsOfThePageAndItsAdvancedOptions)
{
   Disk("persistent");
   Open();
   uitest::Screenshot(window, "virtual-disk-page");
   // Every part of the page lies inside the window, none on top of another.
   int lastBottom = -1;
   // Listed from top to bottom: each widget must begin no higher than the previous one ended. A
   // width above 1 shows that GTK really laid it out, as an unallocated widget has a width of 1.
   for (GtkWidget *w : {page->fileEntry, page->capacityLabel, page->defragButton, page->splitLabel}) {
      int x = 0, y = 0;
      zelitest::PositionIn(w, window, &x, &y);
      EXPECT_GT(w->allocation.width, 1);
      EXPECT_LE(x + w->allocation.width, window->allocation.width);
      EXPECT_LE(y + w->allocation.height, window->allocation.height);
      EXPECT_GE(y, lastBottom);
      lastBottom = y + w->allocation.height;
   }
   GtkRequisition req;
   // An allocation narrower than the label's own request would clip its text, even if it lies
   // inside the window.
   gtk_widget_size_request(page->splitLabel, &req);
   EXPECT_GE(page->splitLabel->allocation.width, req.width) << "not cut off";
   VMAdvancedCtl *adv = VM_ADVANCED_CTL(page->advancedCtl);
   VMAdvancedCtl_ShowDialog(adv, window);
   ASSERT_TRUE(PumpUntil([&] { return GTK_WIDGET_MAPPED(adv->dialog); }));
   uitest::Screenshot(adv->dialog, "advanced-hard-disk-options-of-page");
   EXPECT_EQ(VMNodeCtl_GetNode(VM_NODE_CTL(adv->nodeCtl))->ctlr, 0);
   gtk_button_clicked(GTK_BUTTON(VM_DLG(adv->dialog)->cancelWidget));
}

TEST_F(DiskPage, AnOccupiedNodeWarnsWithTheOtherDevicesKey)
{
   const std::string d2 = "/vm/#1/ryx/cfgState/val/dev/#2/";
   // The second device is a CD-ROM, so the conflict is about the SCSI node and not about two
   // disks.
   Disk("persistent", 8, true,
        {{d2 + "class", "scsiDev"}, {d2 + "present", "1"}, {d2 + "key", "scsi0:1"},
         {d2 + "class/scsiDev/ctlrIx", "0"}, {d2 + "class/scsiDev/ix", "1"},
         {d2 + "class/scsiDev/subclass", "cdrom"}});
   Open();
   VMAdvancedCtl *adv = VM_ADVANCED_CTL(page->advancedCtl);
   GtkWidget *combo = VM_NODE_CTL(adv->nodeCtl)->scsiCombo;
   int before = loadedCount;
   // Typing into the combo's entry takes the same path as picking a node. The warning is not
   // expected at once, hence the pumping after it.
   gtk_entry_set_text(GTK_ENTRY(GTK_COMBO(combo)->entry), "SCSI 0:1");
   EXPECT_TRUE(PumpUntil([&] { return !boxes->texts.empty(); }));
   // Names the other device by its stored key, scsi0:1, and not by the "SCSI 0:1" text of the
   // combo.
   const std::string warning =
      "You have selected a virtual device node which is currently occupied by scsi0:1.  If you save the config "
      "editor in this state, you will lose the current device.\n\nPlease change the virtual device node for either "
      "the current device or scsi0:1";
   EXPECT_TRUE(boxes->Saw(warning));
   boxes->texts.clear();
   gtk_entry_set_text(GTK_ENTRY(GTK_COMBO(combo)->entry), "SCSI 0:2");
   // Two node changes since the count was taken, first to 0:1 and then to 0:2, each raising loaded
   // once. The occupied node is therefore shown in the row as well, despite its warning.
   EXPECT_EQ(loadedCount, before + 2) << "each change shows the new node in the row";
   EXPECT_NE(Summary().find("Hard Disk (SCSI 0:2)"), std::string::npos);
   // A warning would only arrive from the main loop, so checking for none means something only
   // after the loop has been drained.
   uitest::Drain();
   EXPECT_EQ(boxes->texts, std::vector<std::string>{}) << "a free node: no warning";
}

TEST_F(DiskPage, DefragmentEndings)
{
   const std::string kDone = "Disk defragmentation complete.";
   const std::string kStale = "The defragmentation ended without an answer from the host.";
   // Each case is one way the operation can end. Error -1 shows the host's text, while error -48
   // and a canceled operation show nothing, and a stale one gets the page's own message. The table
   // keeps bare pointers into kDone and kStale, so those strings must outlive it.
   const struct {
      const char *what;
      peers::Script script;
      bool cancel;
      const char *box;   /* null: none */
   } kCases[] = {
      {"done", peers::Script().Progress(40).Done(), false, kDone.c_str()},
      {"error", peers::Script().Progress(10).Error(-1, "The disk is locked"), false, "The disk is locked"},
      {"cancelled by the host", peers::Script().Error(-48, "Operation cancelled"), false, nullptr},
      {"canceled", peers::Script().Progress(5).Canceled(), false, nullptr},
      {"stale", peers::Script().Progress(5).Stale(), false, kStale.c_str()},
      {"cancel", peers::Script().CancelEnds().Progress(10).Progress(20).Progress(30).Done(), true, nullptr},
   };
   Disk("persistent");
   Open();
   // An ASSERT inside the lambda leaves only the lambda, so the remaining cases still run.
   for (const auto &c : kCases) InLoop([&] {
      boxes->texts.clear();
      // Replaces the previous case's script, and must come before the command is sent.
      server->ScriptCommands(kDisks, c.script);
      VMConfigDisk_Defragment(page);
      EXPECT_FALSE(Sensitive()) << c.what;
      if (c.cancel) {
         // Also stops waiting if the operation ends before a progress dialog appears; the next
         // check then fails at once with the case's name instead of the wait running out.
         ASSERT_TRUE(PumpUntil([&] { return page->progressDlg != nullptr || Sensitive(); })) << c.what;
         ASSERT_NE(page->progressDlg, nullptr) << c.what;
         GtkWidget *cancel = nullptr;
         // Takes the first button found in the dialog as the cancel button.
         uitest::ForEachWidget(page->progressDlg, [&](GtkWidget *x) {
            if (GTK_IS_BUTTON(x) && cancel == nullptr) {
               cancel = x;
            }
         });
         ASSERT_NE(cancel, nullptr);
         gtk_button_clicked(GTK_BUTTON(cancel));
      }
      EXPECT_TRUE(PumpUntil([&] { return Sensitive(); })) << c.what;
      EXPECT_EQ(page->progressDlg, nullptr) << c.what;
      // Lets a late message box arrive before the texts are compared, which matters most for the
      // endings that expect none.
      uitest::Drain();
      peers::SeenOp op = server->Seen().back();
      EXPECT_EQ(op.op, "defragmentDisk");
      EXPECT_EQ(op.values.at("op/defragmentDisk/in/file/"), "/vms/vm1/vm1.rydk");
      EXPECT_EQ(op.values.at("op/defragmentDisk/in/node/"), "scsi0:0");
      EXPECT_EQ(op.values.at("op/defragmentDisk/in/cfgFile/"), "/vms/vm1/vm1.ryx");
      EXPECT_EQ(op.values.at("op/defragmentDisk/in/vmPath/"), "/vm/#1/");
      std::vector<std::string> shown;
      for (const std::string &t : boxes->texts) {
         // The recorded texts also include those of the progress dialog, so its label and anything
         // mentioning Cancel are left out, and only the box about the ending is compared.
         if (t != "Running defrag on virtual disk..." && t.find("Cancel") == std::string::npos) {
            shown.push_back(t);
         }
      }
      EXPECT_EQ(shown, c.box != nullptr ? std::vector<std::string>{c.box} : std::vector<std::string>{}) << c.what;
   });
   boxes->texts.clear();
}

TEST_F(DiskPage, AnOldVMKeepsItsStoredModeAndFlatFlag)
{
   // Configuration version 6 instead of the default 8 is what makes this an old VM.
   Disk("undoable", 6);
   // Not waiting leaves the information request unanswered, which is the state the save below
   // needs.
   Open(false);
   // Saved before the disk information came: the stored flat flag stands.
   ASSERT_EQ(page->diskInfo, nullptr);
   ASSERT_GE(VMListOpt_Save(&page->base.base), 0);
   EXPECT_EQ(Read("class/scsiDev/subclass/disk/mode/"), "undoable");
   EXPECT_EQ(Read("class/scsiDev/subclass/disk/hostif/file/flat/"), "0");
   EXPECT_EQ(Read("class/scsiDev/subclass/disk/file/"), "vm1.rydk");
   // From here on the page has its answer, and the legacy presentation is checked: a note on the
   // mode, no defragmenting and no mode choice in the advanced options.
   EXPECT_TRUE(PumpUntil([&] { return !page->infoPending; }));
   EXPECT_NE(Text(page->legacyModeLabel).find("legacy undoable mode"), std::string::npos);
   EXPECT_FALSE(GTK_WIDGET_SENSITIVE(page->defragButton));
   EXPECT_FALSE(GTK_WIDGET_VISIBLE(VM_ADVANCED_CTL(page->advancedCtl)->modeCtl));

   // Empty file: refused with the page's own text.
   gtk_entry_set_text(GTK_ENTRY(page->fileEntry), "");
   // The save must return a negative code; the message is looked for separately because it may
   // only show up while the loop runs.
   EXPECT_LT(VMListOpt_Save(&page->base.base), 0);
   EXPECT_TRUE(PumpUntil([&] { return boxes->Saw("Unable to save virtual disk: Please specify the disk file."); }));
   boxes->texts.clear();
}

TEST_F(DiskPage, AHostWithoutSnapshotsShowsTheLegacyModes)
{
   // The false clears the host's snapshot capability while the VM keeps version 8, so the host
   // alone decides on this layout.
   Disk("nonpersistent", 8, false);
   Open();
   ASSERT_NE(page->modeCtl, nullptr);
   EXPECT_EQ(VMModeCtl_GetMode(VM_MODE_CTL(page->modeCtl)), VM_MODE_NONPERSISTENT);
   EXPECT_FALSE(GTK_WIDGET_VISIBLE(page->diskInfoFrame));
   EXPECT_TRUE(GTK_WIDGET_VISIBLE(page->advancedCtl)) << "on the page itself";
   uitest::Screenshot(window, "virtual-disk-page-without-snapshots");
   EXPECT_EQ(Summary(), "Hard Disk (SCSI 0:0) | 4.0GB (Nonpersistent)");
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(VM_MODE_CTL(page->modeCtl)->undoable), TRUE);
   ASSERT_GE(VMListOpt_Save(&page->base.base), 0);
   EXPECT_EQ(Read("class/scsiDev/subclass/disk/mode/"), "undoable");
   EXPECT_EQ(Read("class/scsiDev/subclass/disk/hostif/file/flat/"), "0") << "the disk information's";
}

/* The stand-in's VM with its disk on this machine, the local host services the current host. */
struct LocalDiskPage : DiskPage {
   peers::TempDir dir;

   // The base set-up comes first because it provides the ctx whose current host is switched here.
   // The configuration file names its disk relatively, so the disk has to be created in the same
   // directory.
   void SetUp() override
   {
      DiskPage::SetUp();
      ASSERT_TRUE(DiskLib_Init());   // as the console starts it
      ASSERT_EQ(ZELITarn_AppSetCurrentHost(ctx, hosttest::TheConsole().localRoot.c_str()), 0);
      std::ofstream(dir / "vm.ryx") << "config.version = \"8\"\nscsi0.present = \"TRUE\"\n"
                                       "scsi0:0.present = \"TRUE\"\nscsi0:0.fileName = \"vm1.rydk\"\n";
   }
};

TEST_F(LocalDiskPage, LoadsAndDefragmentsARealSparseDisk)
{
   // Collects how the creation ended. The slots point at this local object, so it must live until
   // they are freed.
   struct Made {
      int done = 0, failed = 0;
      std::string failure;
      static intptr_t OnDone(Made *m) { return ++m->done; }
      static intptr_t OnProgress(Made *, intptr_t) { return 0; }
      static intptr_t OnFail(Made *m, const char *text) { return m->failure = text, ++m->failed; }
   } made;
   VSlot *slots[] = {VSlot_New(&made, VSLOT_FN(Made::OnDone)), VSlot_New(&made, VSLOT_FN(Made::OnProgress)),
                     VSlot_New(&made, VSLOT_FN(Made::OnFail))};
   char *msg = nullptr;
   // 64 times 2^20 is 67108864 bytes, which the page later shows as 64MB.
   const int64_t kCapacity = int64_t(64) << 20;
   ASSERT_EQ(ZELIGtkTarn_CreateDisk(ctx, (dir / "vm1.rydk").c_str(), "scsi", "lsilogic", kCapacity, FALSE, TRUE, 0,
                                    slots[0], slots[1], slots[2], &msg),
             0)
      << (msg != nullptr ? msg : "");
   // Waits for either ending, so a failure is reported with its text instead of running into the
   // timeout.
   ASSERT_TRUE(PumpUntil([&] { return made.done + made.failed > 0; }));
   // Freed only after an ending was signalled, since the running creation still calls them.
   for (VSlot *sl : slots) {
      VSlot_Free(sl);
   }
   ASSERT_EQ(made.done, 1) << made.failure;

   // Points the VM at the configuration in the temporary directory, so that the relative vm1.rydk
   // resolves to the disk just made.
   Disk("persistent", 8, true, {{"/vm/#1/cfgPath", dir / "vm.ryx"}});
   Open();
   ASSERT_NE(page->diskInfo, nullptr) << ::testing::PrintToString(boxes->texts);
   EXPECT_EQ(page->diskInfo->capacity, kCapacity);
   EXPECT_EQ(Text(page->capacityLabel), "64MB");
   EXPECT_EQ(Text(page->preallocLabel), "Disk space is not preallocated for this virtual disk.");
   EXPECT_EQ(Text(page->splitLabel), "Virtual disk contents are stored in a single file.");
   // A persistent disk that is not preallocated gets no suffix in parentheses.
   EXPECT_EQ(Summary(), "Hard Disk (SCSI 0:0) | 64MB");

   InLoop([&] {
      VMConfigDisk_Defragment(page);
      EXPECT_FALSE(Sensitive());
      EXPECT_TRUE(PumpUntil([&] { return Sensitive(); }));
      uitest::Drain();
   });
   EXPECT_TRUE(boxes->Saw("Disk defragmentation complete.")) << ::testing::PrintToString(boxes->texts) << log.Text();
   boxes->texts.clear();
}

} // namespace
