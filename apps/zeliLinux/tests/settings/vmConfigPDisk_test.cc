/*
 * The physical disk page and the wizard's physical disk pages against the
 * stand-in server.
 */
#include <string>

#include "../../../../tests/peers/peerUtil.h"
#include "../../../lib/cui/tests/hostTest.h"
#include "zeliLinux/tests/diskPageTest.h"
#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/tests/settingsTest.h"
#include "zeliLinux/settings/vmConfigPDisk.h"
#include "zeliLinux/settings/vmDiskDevicePage.h"
#include "zeliLinux/settings/vmDiskPage.h"
#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/zeliMsg.h"

namespace {

struct PDiskPage : diskpagetest::DiskPageWorld {
   // Ends in a slash, so that Disk and Read can append a relative path to it directly.
   static constexpr const char *kDev = "/vm/#1/ryx/cfgState/val/dev/#1/";
   VMConfigPDisk *page = nullptr;
   // Counts the page's loaded signal across one Open. Close sets it back to zero, so a test with
   // two rounds can compare plain numbers in each.
   int loadedCount = 0;
   /* An IDE disk at 0:1 backed by a host device through a descriptor. */
   void Disk(const std::string &mode, int cfgVersion, const std::string &writethru = "0")
   {
      // The declarators are initialised from left to right, so c can already be built from d.
      std::string d = kDev, c = d + "class/ideDev/";
      // The key and the two indices describe the same place: ide0:1 is controller 0, position 1,
      // and the page's row shows it as "IDE 0:1". The two arguments reach the mode and writethru
      // rows unchanged.
      server->SetAll({
         {"/vm/#1/ryx/cfgVersion", std::to_string(cfgVersion)},
         {d + "class", "ideDev"},
         {d + "present", "1"},
         {d + "key", "ide0:1"},
         {c + "ctlrIx", "0"},
         {c + "ix", "1"},
         {c + "subclass", "disk"},
         {c + "subclass/disk/file", "vm1-pd.rydk"},
         {c + "subclass/disk/mode", mode},
         {c + "subclass/disk/writethru", writethru},
         {c + "subclass/disk/hostif", "device"},
      });
      // An assertion in a helper like this one returns from the helper only; the calling test
      // carries on unless it checks for a fatal failure itself.
      ASSERT_TRUE(server->PumpIdle());
   }
   /* The answer of getDiskInfo: whole disk, or the given partitions. */
   void Answer(bool whole)
   {
      // The capacity is in bytes: 8589934592 is 8 x 1024 x 1024 x 1024, which the page shows as
      // 8.0GB. The access type decides whether the page builds a partition list at all.
      peers::ValueList v = {{"hwVersion/", "7"},           {"legacy/", "0"},
                            {"ctlrType/", "ide"},          {"capacity/", "8589934592"},
                            {"hostif/", "device"},         {"hostif/device/hostdev/", "/dev/sdb"},
                            {"hostif/device/accessType/", whole ? "wholeDisk" : "partition"}};
      if (!whole) {
         // The numbers fit together as sizes in bytes and starts in sectors of 512: 1073741824 /
         // 512 is 2097152, and 63 + 2097152 gives the second start, 2097215. One partition is
         // accessible and one is not, so both texts of the access column turn up.
         v.insert(v.end(), {{"hostif/device/accessType/partition/#1/accessible/", "1"},
                            {"hostif/device/accessType/partition/#1/start/", "63"},
                            {"hostif/device/accessType/partition/#1/size/", "1073741824"},
                            {"hostif/device/accessType/partition/#1/type/", "Linux"},
                            {"hostif/device/accessType/partition/#2/accessible/", "0"},
                            {"hostif/device/accessType/partition/#2/start/", "2097215"},
                            {"hostif/device/accessType/partition/#2/size/", "536870912"},
                            {"hostif/device/accessType/partition/#2/type/", "Linux swap"}});
      }
      // The script has to be in place before Open, since the load sends the query.
      server->ScriptCommands(kDisks, peers::Script().Done(v));
   }
   // The return value only satisfies the slot's signature; the tests look at the counter.
   static intptr_t OnLoaded(PDiskPage *self) { return ++self->loadedCount; }
   // Passing false returns while the host's answer is still outstanding, which lets a test look at
   // the page before the disk information arrives.
   void Open(bool wait = true)
   {
      // The transaction is opened before the page is created on the same context, and stays open
      // until Close.
      ASSERT_EQ(Tarn_BeginTransaction(ctx), 0);
      GtkWidget *w = VMConfigPDisk_New(ctx, vm, kDev);
      ASSERT_NE(w, nullptr);
      page = VM_CONFIG_PDISK(w);
      // Connected before the load, because the first loaded signal comes without waiting for the
      // host and would otherwise be missed.
      VSignal_Connect(page->base.base.loaded, VSlot_New(this, VSLOT_FN(OnLoaded)));
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_container_set_border_width(GTK_CONTAINER(window), 10);
      gtk_window_set_default_size(GTK_WINDOW(window), 420, 400);
      gtk_container_add(GTK_CONTAINER(window), w);
      uitest::ShowAndWait(window);
      // A result of zero or more does not mean that the disk information is there; infoPending
      // tells when that second step is over.
      ASSERT_GE(VMListOpt_Load(&page->base.base), 0);
      if (wait) {
         EXPECT_TRUE(PumpUntil([&] { return !page->infoPending; }));
      }
   }
   // Destroying the window destroys the page inside it, and this happens before the transaction it
   // works in ends. The page pointer is not reset, so it must not be used again until the next
   // Open.
   void Close()
   {
      gtk_widget_destroy(window);
      window = nullptr;
      Tarn_EndTransaction(ctx, FALSE);
      loadedCount = 0;
   }
   std::string Text(GtkWidget *label) { return gtk_label_get_text(GTK_LABEL(label)); }
   std::string Row()
   {
      // GetListData takes a single size for both buffers, so name and summary must be equally
      // long.
      char name[256], summary[256];
      const char *stock = nullptr;
      EXPECT_GE(VMListOpt_GetListData(&page->base.base, name, summary, sizeof name, &stock), 0);
      // Checked here so that each test reading a row checks the icon as well.
      EXPECT_STREQ(stock, "zeli_dev_hd");
      return std::string(name) + " | " + summary;
   }
   // A failed read comes back as its error number in angle brackets, which cannot be mistaken for
   // an expected value and shows up in the failure text.
   std::string Read(const std::string &rel)
   {
      char buf[1024] = "";
      TarnRet r = Tarn_Get(ctx, (std::string(kDev) + rel).c_str(), buf, sizeof buf);
      return r < 0 ? "<" + std::to_string(r) + ">" : buf;
   }
   std::string Cell(int row, int col)
   {
      gchar *t = nullptr;
      return gtk_clist_get_text(GTK_CLIST(page->partitionList), row, col, &t) ? t : "<none>";
   }
};

TEST_F(PDiskPage, WholeDeviceAndPartitionList)
{
   Disk("persistent", 8);
   Answer(true);
   // Does not wait, so the next check sees the row as it is before the answer is handled.
   Open(false);
   // The summary is a single blank at this stage; with the separator's own blank that makes two
   // after the bar.
   EXPECT_EQ(Row(), "Hard Disk (IDE 0:1) |  ") << "no disk information yet";
   ASSERT_TRUE(PumpUntil([&] { return !page->infoPending; }));
   ASSERT_NE(page->diskInfo, nullptr);
   EXPECT_EQ(Text(page->capacityLabel), "Capacity: 8.0GB");
   EXPECT_EQ(Text(page->deviceLabel), "Device name: /dev/sdb");
   // For a whole disk the list widget is not created, so the pointer itself tells the two forms
   // apart.
   EXPECT_EQ(page->partitionList, nullptr);
   EXPECT_EQ(Row(), "Hard Disk (IDE 0:1) | Using device /dev/sdb");
   EXPECT_EQ(loadedCount, 2) << "after the load and after the disk information";
   // The entry holds only "vm1-pd.rydk"; the page completes it with the VM's directory before
   // asking the host.
   EXPECT_EQ(server->Seen().back().values.at("op/getDiskInfo/in/file/"), "/vms/vm1/vm1-pd.rydk");
   Close();

   Disk("persistent", 8);
   Answer(false);
   Open();
   ASSERT_NE(page->partitionList, nullptr);
   ASSERT_EQ(GTK_CLIST(page->partitionList)->rows, 2);
   // Derived from Answer: accessible 1 reads "R/W" and 0 reads "no"; 1073741824 bytes give
   // "1.0GB", while 536870912 bytes, half of that, are shown in whole megabytes.
   const char *kCells[2][3] = {{"R/W", "1.0GB", "Linux"}, {"no", "512MB", "Linux swap"}};
   for (int r = 0; r < 2; r++) {
      for (int c = 0; c < 3; c++) {
         EXPECT_EQ(Cell(r, c), kCells[r][c]) << r << ":" << c;
      }
   }
   EXPECT_FALSE(GTK_WIDGET_CAN_FOCUS(page->partitionList));
   // Selects from code rather than with the mouse, so the check covers the list's selection mode
   // and not just its missing focus.
   gtk_clist_select_row(GTK_CLIST(page->partitionList), 0, 0);
   EXPECT_EQ(GTK_CLIST(page->partitionList)->selection, nullptr) << "rows cannot be selected";
   // With partitions the summary leaves out the device name that the whole-disk form shows.
   EXPECT_EQ(Row(), "Hard Disk (IDE 0:1) | Using partitions");
   uitest::Screenshot(window, "physical-disk-page");
   // Covers both rounds: neither of the two loads raised a message.
   EXPECT_EQ(boxes->texts, std::vector<std::string>{});

   // Saving writes the device form back with the chosen mode.
   ASSERT_GE(VMListOpt_Save(&page->base.base), 0);
   // Read inside the transaction that is still open, so this sees the page's own writes.
   EXPECT_EQ(Read("class/ideDev/subclass/disk/hostif/"), "device");
   EXPECT_EQ(Read("class/ideDev/subclass/disk/file/"), "vm1-pd.rydk");
   EXPECT_EQ(Read("class/ideDev/subclass/disk/mode/"), "persistent");
}

// Configuration version 6 makes the page treat the VM as legacy, where the first test used 8. Mode
// and write-through are given values other than Disk's usual ones, so a save that wrote defaults
// instead would be noticed.
TEST_F(PDiskPage, AnOldVMKeepsItsModeAndWriteThrough)
{
   Disk("undoable", 6, "1");
   Answer(true);
   Open();
   EXPECT_NE(Text(page->legacyModeLabel).find("You are using a legacy virtual machine."), std::string::npos);
   // The user cannot choose a mode here, so the save below has to carry over the stored one.
   EXPECT_FALSE(GTK_WIDGET_VISIBLE(VM_ADVANCED_CTL(page->advancedCtl)->modeCtl));
   ASSERT_GE(VMListOpt_Save(&page->base.base), 0);
   EXPECT_EQ(Read("class/ideDev/subclass/disk/mode/"), "undoable");
   EXPECT_EQ(Read("class/ideDev/subclass/disk/writethru/"), "1");

   // Empty file: refused with the page's own text.
   gtk_entry_set_text(GTK_ENTRY(page->fileEntry), "");
   // The refusal shows both as a negative result and as a box, whose text is the page's prefix
   // followed by the reason.
   EXPECT_LT(VMListOpt_Save(&page->base.base), 0);
   EXPECT_TRUE(PumpUntil([&] { return boxes->Saw("Unable to save physical disk: Please specify the disk file."); }));
   boxes->texts.clear();
}

TEST_F(PDiskPage, FailuresShowTheirTexts)
{
   // A descriptor the host cannot open: the host's text alone; the labels keep theirs.
   Disk("persistent", 8);
   server->ScriptCommands(kDisks, peers::Script().Error(TARN_E_FILE_NOT_FOUND, "Cannot open the disk"));
   // Open waits for infoPending to clear, so this also shows that a failed answer ends the wait
   // just as a good one does.
   Open();
   EXPECT_TRUE(PumpUntil([&] { return boxes->Saw("Cannot open the disk"); }));
   EXPECT_EQ(Text(page->capacityLabel), "Capacity: 0 Mb");
   EXPECT_EQ(Text(page->deviceLabel), "Device name: unknown");
   // Without disk information the summary falls back to the single blank seen before an answer.
   EXPECT_EQ(Row(), "Hard Disk (IDE 0:1) |  ");
   Close();
   boxes->texts.clear();

   // An entry that loses its class: the load fails, and still says it has loaded.
   Disk("persistent", 8);
   // Done by hand instead of through Open, because the class has to disappear between creating the
   // page and loading it, and because Open insists that the load succeeds.
   ASSERT_EQ(Tarn_BeginTransaction(ctx), 0);
   GtkWidget *w = VMConfigPDisk_New(ctx, vm, kDev);
   ASSERT_NE(w, nullptr);
   ASSERT_GE(Tarn_Unset(ctx, (std::string(kDev) + "class/").c_str()), 0);
   page = VM_CONFIG_PDISK(w);
   VSignal_Connect(page->base.base.loaded, VSlot_New(this, VSLOT_FN(OnLoaded)));
   window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
   gtk_container_add(GTK_CONTAINER(window), w);
   uitest::ShowAndWait(window);
   EXPECT_LT(VMListOpt_Load(&page->base.base), 0);
   // One signal instead of the two of a good load, since no disk information follows.
   EXPECT_EQ(loadedCount, 1);
   EXPECT_TRUE(PumpUntil([&] {
      for (const auto &t : boxes->texts) {
         // A search that may match only at position 0 is a test for the prefix; the reason after
         // it is left open.
         if (t.rfind("Error loading physical disk: ", 0) == 0) {
            return true;
         }
      }
      return false;
   }));
   boxes->texts.clear();
}

/* The wizard's pages on a new entry in the dialog's kind of transaction. */
struct PDiskWizardPages : PDiskPage {
   // Element 9 is separate from the element 1 that Disk fills, so the wizard starts from an entry
   // without a class.
   static constexpr const char *kNew = "/vm/#1/ryx/cfgState/val/dev/#9/";
   // The pair of slots through which the pages obtain and give back their context. The fixture
   // holds a reference of its own to both.
   VSlot *alloc = nullptr, *free = nullptr;
   // Holds what Make created; TearDown releases these pages.
   std::vector<VMWizardPage *> pages;
   // Maps type names to constructors. SetUp registers the whole table and TearDown walks the same
   // one to undo it, so a page added here is handled at both ends.
   const std::pair<const char *, VMConfigPageNewFn> kRoad[4] = {{"VMDiskDevicePage", VMDiskDevicePage_New},
                                                               {"VMDiskPartitionPage", VMDiskPartitionPage_New},
                                                               {"VMDiskPFilePage", VMDiskPFilePage_New},
                                                               {"VMDiskPNodePage", VMDiskPNodePage_New}};

   // Hands out the fixture's own context, bound in SetUp, instead of a new one. That is why
   // ReadNew can see what a page wrote within the transaction.
   static intptr_t GiveCtx(TarnCtx *c) { return (intptr_t)c; }
   // Does nothing, since the context belongs to the fixture and has to outlive the pages.
   static intptr_t KeepCtx() { return 0; }
   void SetUp() override
   {
      PDiskPage::SetUp();
      // A skip inside the base SetUp returns from that function only, so it has to be checked
      // again here before the server is touched.
      if (IsSkipped()) {
         return;
      }
      server->Set("/vm/#1/ryx/cfgVersion", "8");
      ASSERT_TRUE(server->PumpIdle());
      // The pages wait for the host's answers in a nested loop.
      server->ServeFromMainLoop(true);
      for (const auto &p : kRoad) {
         VMConfigPage_Register(p.first, p.second);
      }
      alloc = VSlot_NewCallback(VSLOT_FN(GiveCtx));
      VSlot_Bind(alloc, 1, (intptr_t)ctx);
      // Without this extra reference the slot's life would depend on the pages; TearDown gives it
      // back.
      VSlot_Ref(alloc);
      free = VSlot_NewCallback(VSLOT_FN(KeepCtx));
      VSlot_Ref(free);
      ASSERT_EQ(Tarn_BeginTransaction(ctx), 0);
      // Only the presence is written. The class stays empty until a page finishes, which the tests
      // use as proof that nothing was written too early.
      ASSERT_GE(ZELITarn_SetF(ctx, "1", "%spresent/", kNew), 0);
   }
   void TearDown() override
   {
      // The server is null if SetUp skipped before creating it.
      if (server != nullptr) {
         server->ServeFromMainLoop(false);
      }
      // The pages go before the slots they were made with.
      for (VMWizardPage *p : pages) {
         VMWizardPage_Release(p);
      }
      for (const auto &p : kRoad) {
         // A null constructor takes the registration back, so that it does not outlast the test.
         VMConfigPage_Register(p.first, nullptr);
      }
      // One check is enough for both: SetUp creates the two slots with no assertion between them,
      // so either both exist or neither does.
      if (alloc != nullptr) {
         VSlot_Unref(alloc);
         VSlot_Unref(free);
      }
      PDiskPage::TearDown();
   }
   // Accepts a constructor with these four parameters and records the page for TearDown. Pages
   // reached through Next or Advanced are not recorded here.
   template <typename F> VMWizardPage *Make(F make)
   {
      pages.push_back(make(alloc, free, vm, kNew));
      return pages.back();
   }
   // Counts over the whole life of the test, so a total that stays the same proves that nothing
   // new was asked.
   size_t Ops(const std::string &op)
   {
      size_t n = 0;
      for (const auto &s : server->Seen()) {
         n += s.op == op;
      }
      return n;
   }
   // Hides the base fixture's Cell, which reads the older list widget. The tick column holds a
   // gboolean and needs its own branch; the others are read as strings.
   std::string Cell(VMDiskPartitionPage *p, int row, int col)
   {
      GtkTreeIter it;
      if (!gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(p->store), &it, nullptr, row)) {
         return "<none>";
      }
      if (col == VMDISK_PART_CHECK) {
         gboolean on = FALSE;
         gtk_tree_model_get(GTK_TREE_MODEL(p->store), &it, col, &on, -1);
         return on ? "on" : "off";
      }
      gchar *t = nullptr;
      // The model returns a copy of the string, which has to be freed; a null string becomes an
      // empty one.
      gtk_tree_model_get(GTK_TREE_MODEL(p->store), &it, col, &t, -1);
      std::string s = t != nullptr ? t : "";
      g_free(t);
      return s;
   }
   // Changes the store directly, without going through the cell's toggle signal.
   void Tick(VMDiskPartitionPage *p, int row, bool on)
   {
      GtkTreeIter it;
      ASSERT_TRUE(gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(p->store), &it, nullptr, row));
      gtk_list_store_set(p->store, &it, VMDISK_PART_CHECK, on, -1);
   }
   std::string ReadNew(const std::string &rel)
   {
      char buf[1024] = "";
      TarnRet r = Tarn_Get(ctx, (std::string(kNew) + rel).c_str(), buf, sizeof buf);
      return r < 0 ? "<" + std::to_string(r) + ">" : buf;
   }
};

TEST_F(PDiskWizardPages, PartitionsReloadOnlyWhenTheDeviceChangesAndOneIsRequired)
{
   auto *page = VM_DISK_PARTITION_PAGE(Make(VMDiskPartitionPage_New));
   VMWizardPage *w = &page->page.page;
   VMDiskPartitionPage_SetDevice(page, "/dev/sdb");
   // The list can be checked right after this call, because the page does not return from it until
   // the host has answered.
   ASSERT_TRUE(VMWizardPage_Enter(w));
   ASSERT_EQ(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(page->store), nullptr), 3);
   const char *kRows[3][4] = {{"on", "Partition 0", "Linux", "1.0GB"},
                              {"on", "Partition 1", "Linux swap", "512MB"},
                              {"off", "Partition 2", "NTFS", "2.0GB"}};
   for (int r = 0; r < 3; r++) {
      for (int c = 0; c < 4; c++) {
         // The table starts at the tick column, which is column 1 of the store; column 0 is not
         // compared.
         EXPECT_EQ(Cell(page, r, c + 1), kRows[r][c]) << r << ":" << c;
      }
   }
   EXPECT_EQ(Ops("getDiskPartitions"), 1u);
   EXPECT_EQ(server->Seen().back().values.at("op/getDiskPartitions/in/hostdev/"), "/dev/sdb");

   // The same device again keeps the user's ticks and asks nothing.
   Tick(page, 0, false);
   VMDiskPartitionPage_SetDevice(page, "/dev/sdb");
   ASSERT_TRUE(VMWizardPage_Enter(w));
   EXPECT_EQ(Ops("getDiskPartitions"), 1u);
   EXPECT_EQ(Cell(page, 0, VMDISK_PART_CHECK), "off");
   EXPECT_TRUE(GTK_WIDGET_VISIBLE(page->scrolledList));

   // Nothing ticked: refused with the text, the page stays.
   Tick(page, 1, false);
   EXPECT_FALSE(VMWizardPage_OnFinish(w));
   EXPECT_TRUE(PumpUntil([&] { return boxes->Saw("Error: you must select at least one partition"); }));

   // Next hands the file page the ticks as the records' access, in row order.
   Tick(page, 2, true);
   EXPECT_TRUE(VMWizardPage_OnFinish(w));
   VMWizardPage *next = VMWizardPage_Next(w);
   ASSERT_NE(next, nullptr);
   ASSERT_STREQ(G_OBJECT_TYPE_NAME(next), "VMDiskPFilePage");
   GList *chosen = VM_DISK_PFILE_PAGE(next)->partitions;
   ASSERT_EQ(g_list_length(chosen), 3u);
   // The first record carries the cleared tick and the last one the newly set tick, the reverse of
   // what the host reported for both.
   EXPECT_FALSE(static_cast<ZELIPartition *>(chosen->data)->accessible);
   EXPECT_TRUE(static_cast<ZELIPartition *>(g_list_last(chosen)->data)->accessible);
   EXPECT_EQ(std::string(VM_DISK_PFILE_PAGE(next)->device), "/dev/sdb");

   // Another device reloads; one the host cannot open shows its text in place of the list.
   VMDiskPartitionPage_SetDevice(page, "/dev/sdc");
   ASSERT_TRUE(VMWizardPage_Enter(w));
   EXPECT_EQ(Ops("getDiskPartitions"), 2u);
   // On again although the user had cleared it: a new device brings the host's own values.
   EXPECT_EQ(Cell(page, 0, VMDISK_PART_CHECK), "on");
   VMDiskPartitionPage_SetDevice(page, "nodisk");
   // Entering succeeds even though the query fails; the error is part of the page and does not
   // block it.
   ASSERT_TRUE(VMWizardPage_Enter(w));
   EXPECT_FALSE(GTK_WIDGET_VISIBLE(page->scrolledList));
   EXPECT_TRUE(GTK_WIDGET_VISIBLE(page->errorBox));
   EXPECT_NE(std::string(gtk_label_get_text(GTK_LABEL(page->errorLabel))).find("nodisk"), std::string::npos);
   boxes->texts.clear();
}

TEST_F(PDiskWizardPages, TheDescriptorIsMadeThroughTheHostAndTheEntrySaved)
{
   auto *file = VM_DISK_PFILE_PAGE(Make(VMDiskPFilePage_New));
   VMWizardPage *w = &file->page.page;
   VMDiskPFilePage_SetDevice(file, "/dev/sdb");
   VMDiskPFilePage_SetProposedName(file, "/vms/vm1/vm1.rydk");
   diskpage::SetProposedName(w, "/vms/vm1/vm1.rydk");
   ASSERT_TRUE(VMWizardPage_Enter(w));
   // Each row sets both the name and the device, so a refusal cannot be left over from the row
   // before.
   const struct {
      const char *text, *device, *box;
   } kRefused[] = {
      {"", "/dev/sdb", "you must specify a disk file"},
      {"a;b?.rydk", "/dev/sdb", "invalid character ';' in file name"},
      {"pd.rydk", "/dev/nosuch", "Unable to determine the bus type of device /dev/nosuch"},
   };
   for (const auto &c : kRefused) {
      gtk_entry_set_text(GTK_ENTRY(file->fileEntry), c.text);
      VMDiskPFilePage_SetDevice(file, c.device);
      EXPECT_FALSE(VMWizardPage_OnFinish(w)) << c.text;
      EXPECT_TRUE(PumpUntil([&] { return boxes->Saw(c.box); })) << c.box;
   }
   // All three refusals, including the one for the bus type, come before the host is asked to
   // create anything.
   EXPECT_EQ(Ops("createDisk"), 0u);
   EXPECT_EQ(ReadNew("class/"), "") << "nothing written";

   // A bare name: the host is given it completed with the proposed name's directory, while the
   // entry stores it as typed.
   gtk_entry_set_text(GTK_ENTRY(file->fileEntry), "pd.rydk");
   VMDiskPFilePage_SetDevice(file, "/dev/sdb");
   ASSERT_TRUE(VMWizardPage_OnFinish(w));
   ASSERT_EQ(Ops("createDisk"), 1u);
   const auto &v = server->Seen().back().values;
   EXPECT_EQ(v.at("op/createDisk/in/file/"), "/vms/vm1/pd.rydk");
   EXPECT_EQ(v.at("op/createDisk/in/hostif/device/hostdev/"), "/dev/sdb");
   // The page was given a device but no partitions, which makes it the whole disk.
   EXPECT_EQ(v.at("op/createDisk/in/hostif/device/accessType/"), "wholeDisk");
   EXPECT_EQ(ReadNew("class/"), "scsiDev");
   EXPECT_EQ(ReadNew("class/scsiDev/subclass/disk/hostif/"), "device");
   EXPECT_EQ(ReadNew("class/scsiDev/subclass/disk/file/"), "pd.rydk");
   EXPECT_EQ(ReadNew("class/scsiDev/subclass/disk/writethru/"), "0");
   boxes->texts.clear();
}

TEST_F(PDiskWizardPages, TheDevicePageChecksTheBusAndKeepsAPageOfEachKind)
{
   VMWizardPage *w = Make(VMDiskDevicePage_New);
   auto *page = VM_DISK_DEVICE_PAGE(w);
   diskpage::SetProposedName(w, "/vms/vm1/vm1.rydk");
   // The combo box's child is its text entry, so a device that is not in the list can be typed.
   GtkEntry *entry = GTK_ENTRY(gtk_bin_get_child(GTK_BIN(page->deviceCombo)));
   gtk_entry_set_text(entry, "/dev/nosuch");
   EXPECT_FALSE(VMWizardPage_OnFinish(w));
   EXPECT_TRUE(PumpUntil([&] { return boxes->Saw("Unable to determine the bus type of device /dev/nosuch"); }));
   gtk_entry_set_text(entry, "/dev/sdb");
   EXPECT_TRUE(VMWizardPage_OnFinish(w));
   EXPECT_EQ(ReadNew("class/"), "") << "the check writes nothing";

   VMWizardPage *file = VMWizardPage_Next(w);
   ASSERT_STREQ(G_OBJECT_TYPE_NAME(file), "VMDiskPFilePage");
   // The proposed name set on the device page has been passed on to the page it created.
   EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(VM_DISK_PFILE_PAGE(file)->fileEntry)), "/vms/vm1/vm1.rydk");
   EXPECT_EQ(std::string(VM_DISK_PFILE_PAGE(file)->device), "/dev/sdb");
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->partitionsRadio), TRUE);
   VMWizardPage *parts = VMWizardPage_Next(w);
   ASSERT_STREQ(G_OBJECT_TYPE_NAME(parts), "VMDiskPartitionPage");
   EXPECT_EQ(parts->back, w);
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->wholeRadio), TRUE);
   // Compares pointers: the same object has to come back, so what the user typed there is kept.
   EXPECT_EQ(VMWizardPage_Next(w), file) << "the page of the other kind was kept";
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->partitionsRadio), TRUE);
   EXPECT_EQ(VMWizardPage_Next(w), parts);

   // Advanced from the file page: the node page, its first free SCSI node, and the mode written.
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->wholeRadio), TRUE);
   // Called for its effect: after the switch back, the file page is the device page's next page
   // again.
   VMWizardPage_Next(w);
   gtk_entry_set_text(GTK_ENTRY(VM_DISK_PFILE_PAGE(file)->fileEntry), "pd.rydk");
   VMWizardPage *nodePage = VMWizardPage_Advanced(file);
   ASSERT_STREQ(G_OBJECT_TYPE_NAME(nodePage), "VMDiskPNodePage");
   auto *pnode = VM_DISK_PNODE_PAGE(nodePage);
   // The node page receives the completed path, not the bare name that was typed.
   EXPECT_EQ(std::string(pnode->diskFile), "/vms/vm1/pd.rydk");
   ASSERT_TRUE(VMWizardPage_Enter(nodePage));
   const ZELIDevNode *node = VMNodeCtl_GetNode(VM_NODE_CTL(pnode->nodeCtl));
   ASSERT_NE(node, nullptr);
   EXPECT_EQ(node->bus, ZELITARN_BUS_SCSI);
   ASSERT_NE(pnode->modeCtl, nullptr);
   VMModeCtl_SetMode(VM_MODE_CTL(pnode->modeCtl),
                     VMModeCtl_ModeFromName(VM_MODE_CTL(pnode->modeCtl), "independent-nonpersistent"));
   ASSERT_TRUE(VMWizardPage_OnFinish(nodePage));
   // The single creation belongs to the finish just above; the earlier checks, page changes and
   // Advanced caused none.
   EXPECT_EQ(Ops("createDisk"), 1u);
   EXPECT_EQ(ReadNew("class/scsiDev/subclass/disk/hostif/"), "device");
   EXPECT_EQ(ReadNew("class/scsiDev/subclass/disk/mode/"), "independent-nonpersistent");
   boxes->texts.clear();
}

} // namespace
