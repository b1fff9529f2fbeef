/*
 * The removable devices: the path entry, the connection control, the
 * CD-ROM, floppy, serial and parallel port pages over a settings
 * command's copy of a VM's configuration, and the floppy, port and CD-ROM
 * roads of the add-hardware wizard; blank images made by the console's
 * own host services, raw access answered by the scripted server.
 */
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "../../../../tests/peers/serverTrees.h"
#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/tests/settingsTest.h"
#include "zeliLinux/shell/app.h"
#include "zeliLinux/settings/vmCdromPage.h"
#include "zeliLinux/settings/vmConfigCdrom.h"
#include "zeliLinux/settings/vmConfigFloppy.h"
#include "zeliLinux/settings/vmConfigParallel.h"
#include "zeliLinux/settings/vmConfigSerial.h"
#include "zeliLinux/settings/vmConnectionCtl.h"
#include "zeliLinux/settings/vmFileCtl.h"
#include "zeliLinux/settings/vmFloppyImagePage.h"
#include "zeliLinux/settings/vmFloppyMediaPage.h"
#include "zeliLinux/settings/vmFloppyPhysicalPage.h"
#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/vmParallelPortPage.h"
#include "zeliLinux/settings/vmSerialPortPage.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/tests/settings/zeliTarnTest.h"

namespace {

using settingstest::BoxCatcher;
using zelitarntest::kHost;
using zelitarntest::kVal;
using zelitarntest::kVM;

const char kNoAutoDetect[] = "This device cannot be set to auto detect while the virtual machine is powered on.";
const char kClientWarning[] = "Client devices must be connected manually after powering on the virtual machine.";

/* The first visible file chooser among the toplevels, or NULL. */
GtkWidget *OpenChooser()
{
   GtkWidget *found = nullptr;
   GList *all = gtk_window_list_toplevels();
   for (GList *l = all; l != nullptr; l = l->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && GTK_WIDGET_VISIBLE(l->data)) {
         found = GTK_WIDGET(l->data);
      }
   }
   // Only the list belongs to the caller. The toplevels in it carry no extra reference, so the
   // chooser returned is borrowed and is gone once it has been answered and destroyed.
   g_list_free(all);
   return found;
}

/* The text of the chooser's name entry (the proposed name of a save chooser). */
std::string ProposedName(GtkWidget *chooser)
{
   // The marker doubles as the "not found yet" state: the first visible entry replaces it and
   // later ones are passed over. An entry that is there but empty gives "", which stays distinct
   // from no entry at all.
   std::string name = "<none>";
   uitest::ForEachWidget(chooser, [&](GtkWidget *w) {
      if (GTK_IS_ENTRY(w) && GTK_WIDGET_VISIBLE(w) && name == "<none>") {
         name = gtk_entry_get_text(GTK_ENTRY(w));
      }
   });
   return name;
}

std::string Folder(GtkWidget *chooser)
{
   // GTK hands out a newly allocated string, or null when the chooser has no local folder; null
   // becomes a marker so that a failed comparison can still be printed.
   gchar *f = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
   std::string s = f != nullptr ? f : "<none>";
   g_free(f);
   return s;
}

/*
 * The stand-in server's host rows as the current (and local) host, a VM
 * on it whose configuration lies in /vms/a/, and the settings command's
 * copy of the VM's configuration, in the open transaction of the
 * dialog's context.
 */
struct Removable : zelitarntest::TarnDbTest {
   ZELIVm *vm = nullptr;
   // Root of the settings command's input, ending in a slash. Begin replaces it, so a path built
   // from an earlier value belongs to an earlier copy.
   std::string input;
   // The window that Shown opened last. TearDown destroys whatever is left here, so a test that
   // destroys it itself sets it back to null or shows another one.
   GtkWidget *window = nullptr;
   std::unique_ptr<BoxCatcher> boxes;

   void SetUp() override
   {
      // Without a display the test is skipped from here and the rest of the set-up does not run.
      // TearDown still does, which is why it checks its pointers for null.
      UITEST_REQUIRE_DISPLAY();
      zelitest::UseBuildPixmaps();
      TarnDbTest::SetUp();
      ASSERT_TRUE(peers::FillHostDetails(ctx, peers::ServerTrees{}));
      CurrentHost("linux");
      Set("/appdata/Qarsen/zeli/localHost/", kHost);
      const std::string v = kVM;
      // The tests start from a VM that is powered off, so a save adds no remDev element unless
      // Power("poweredOn") is called first. The folder of cfgPath is what relative file names are
      // resolved against.
      Set({{v + "ryx/hwVersion/", "4"}, {v + "cfgPath/", "/vms/a/a.ryx"}, {v + "ryx/execState/val/", "poweredOff"}});
      vm = ZELIVm_New(kVM, "a", nullptr);
      boxes.reset(new BoxCatcher);
   }
   void TearDown() override
   {
      if (window != nullptr) {
         gtk_widget_destroy(window);
      }
      // Work queued by the destroyed widgets runs now, while the VM, the context and the box
      // catcher it may reach still exist. The window goes first for the same reason: its pages use
      // vm and ctx.
      uitest::Drain();
      boxes.reset();
      if (vm != nullptr) {
         ZELIVm_Free(vm);
      }
      // A test may leave the copy of its last Begin open; it is given up here. Tests that ended
      // their own have nothing left to end.
      if (ctx != nullptr && Tarn_InTransaction(ctx) == 0) {
         Tarn_EndTransaction(ctx, FALSE);
      }
      TarnDbTest::TearDown();
   }

   // Entry n of the stored configuration, whereas Begin returns the path of the same entry in the
   // copy. Stored entries are filled in before Begin so that the copy starts out with them.
   static std::string Dev(int n) { return std::string(kVal) + "dev/#" + std::to_string(n) + "/"; }
   void Power(const char *state) { Set(std::string(kVM) + "ryx/execState/val/", state); }

   /* The copy's entry n. */
   std::string Begin(int n)
   {
      // The command's own path is not kept; the tests need only its input. n may name an entry
      // that is not stored yet: Begin(3) gives the wizard tests the path of the device they are
      // about to add. Before another Begin, the transaction opened by the first has to be ended.
      char cmd[TARN_PATH_SIZE] = "", in[TARN_PATH_SIZE] = "";
      EXPECT_EQ(ZELITarn_CreateSetCfgStateCmd(ctx, kVM, cmd, in), 0);
      input = in;
      return input + "val/dev/#" + std::to_string(n) + "/";
   }
   /* A value of the copy, read through the dialog's context. */
   std::string In(const std::string &path)
   {
      char buf[1024] = "";
      // The answer has three forms: a negative result becomes its number in angle brackets, 1
      // means the path holds no value, and otherwise the value itself is returned. Tests can
      // therefore expect "<unset>" like any other value, and an error shows up in the failure
      // text.
      TarnRet r = Tarn_Get(ctx, path.c_str(), buf, sizeof buf);
      return r < 0 ? "<" + std::to_string(r) + ">" : r == 1 ? "<unset>" : std::string(buf);
   }
   /* The keys of the command's remDev elements. */
   std::vector<std::string> RemDevs()
   {
      std::vector<std::string> keys;
      char elem[TARN_PATH_SIZE] = "";
      // The walk starts from the bare "#/" and moves on from each element it finds. The first
      // answer other than 0 ends it, so a command without elements gives an empty vector.
      std::string at = input + "remDev/#/";
      while (Tarn_GetNextSibling(ctx, at.c_str(), elem) == 0) {
         keys.push_back(In(std::string(elem) + "key/"));
         at = elem;
      }
      return keys;
   }

   // Stores floppy drive n; its key counts from 0, so entry 1 is "floppy0". value is a file path
   // for the host interface "image" and a device name otherwise.
   void Floppy(int n, const std::string &hostif, const std::string &value, bool autodetect = false)
   {
      std::string d = Dev(n);
      // Parents come before what lies below them: class before class/floppy/, and hostif before
      // the branch it selects.
      Set({{d + "class/", "floppy"},
           {d + "present/", "1"},
           {d + "key/", "floppy" + std::to_string(n - 1)},
           {d + "media/", "removable"},
           {d + "class/floppy/hostif/", hostif},
           {d + (hostif == "image" ? "class/floppy/hostif/image/filePath/" : "class/floppy/hostif/device/hostdev/"),
            value}});
      // The flag lives in the device branch, which an image does not have, so it is written only
      // after hostif has been set to "device".
      if (hostif == "device") {
         Set(d + "class/floppy/hostif/device/autodetect/", autodetect ? "1" : "0");
      }
   }
   // Stores an IDE CD-ROM drive as entry n. The node goes both into the key and into the two index
   // values: controller 1, unit 0 gives the key "ide1:0" with ctlrIx 1 and ix 0.
   void Cdrom(int n, int ctlr, int unit, const std::string &hostif, const std::string &value, bool autodetect = false)
   {
      std::string d = Dev(n), c = d + "class/ideDev/";
      Set({{d + "class/", "ideDev"},
           {d + "present/", "1"},
           {d + "key/", "ide" + std::to_string(ctlr) + ":" + std::to_string(unit)},
           {d + "media/", "removable"},
           {c + "subclass/", "cdrom"},
           {c + "ctlrIx/", std::to_string(ctlr)},
           {c + "ix/", std::to_string(unit)},
           {c + "subclass/cdrom/hostif/", hostif},
           {c + (hostif == "image" ? "subclass/cdrom/hostif/image/filePath/" : "subclass/cdrom/hostif/device/hostdev/"),
            value}});
      if (hostif == "device") {
         Set(c + "subclass/cdrom/hostif/device/autodetect/", autodetect ? "1" : "0");
      }
   }

   /* In a shown window of its own. */
   GtkWidget *Shown(GtkWidget *w)
   {
      // The member is overwritten without a look at its old value, so a test that shows several
      // pages destroys the previous window before it comes here again.
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_container_set_border_width(GTK_CONTAINER(window), 10);
      gtk_container_add(GTK_CONTAINER(window), w);
      uitest::ShowAndWait(window);
      return w;
   }
   /* A settings page, shown as the dialog shows it (so that save runs its hook). */
   VMListOpt *Show(GtkWidget *page)
   {
      Shown(page);
      VM_LIST_OPT(page)->realized = TRUE;
      return VM_LIST_OPT(page);
   }
   // Boxes are caught from the main loop, so the text may arrive only after the call that caused
   // it. Caught texts pile up in boxes->texts; loops clear them after each round, or an earlier
   // box would satisfy a later SawBox and fail a later NoBox.
   bool SawBox(const std::string &text) { return uitest::PumpUntil([&] { return boxes->Saw(text); }, 1000); }
   /* No box within a few main-loop turns (the catcher looks every 2 ms). */
   bool NoBox()
   {
      // The condition is never met, so the main loop runs for the whole time allowed and a late
      // box still has its chance to appear.
      uitest::PumpUntil([] { return false; }, 30);
      return boxes->texts.empty();
   }
};

TEST_F(Removable, PathEntryProposesTheLastComponentAndBrowsesLocallyUnbound)
{
   Set("/appdata/Qarsen/zeli/localHost/", "/host2/#2/");   // the current host is another machine
   GtkWidget *w = Shown(VMFileCtl_New("Floppy Image", "Browse for Floppy Image", GTK_FILE_CHOOSER_ACTION_SAVE));
   VMFileCtl *ctl = VM_FILE_CTL(w);
   GtkFileFilter *filter = gtk_file_filter_new();
   // The same filter object is added and then made the current one; the chooser must show that
   // very object, which the pointer comparison below checks.
   VMFileCtl_AddFilter(ctl, filter);
   VMFileCtl_SetFilter(ctl, filter);
   peers::TempDir dir;
   const std::string file = dir / "disk.img";
   VMFileCtl_SetText(ctl, file.c_str());
   gtk_button_clicked(GTK_BUTTON(ctl->browse));
   GtkWidget *chooser = OpenChooser();
   ASSERT_NE(chooser, nullptr) << "unbound: the local chooser whatever the current host";
   // The entry holds a full path, but a save chooser takes folder and name apart, so only the last
   // component may be proposed.
   EXPECT_EQ(ProposedName(chooser), "disk.img");
   EXPECT_EQ(gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser)), filter);
   uitest::Screenshot(chooser, "vmFileCtl-save");
   gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
   EXPECT_EQ(std::string(VMFileCtl_GetText(ctl)), file) << "Cancel keeps the entry";
}

TEST_F(Removable, AutoDetectRefusedWhilePoweredOnUnlessLoadedSo)
{
   const struct {
      const char *power;
      const char *loaded;
      bool refused;
   } cases[] = {
      {"poweredOn", "/dev/fd0", true},
      {"poweredOff", "/dev/fd0", false},
      {"suspended", "/dev/fd0", false},
      {"poweredOn", "Auto detect", false},
   };
   for (const auto &c : cases) {
      Power(c.power);
      GtkWidget *w = VMConnectionCtl_New(ctx, vm, VMCONNECTION_FLOPPY);
      Shown(w);
      VMConnectionCtl *ctl = VM_CONNECTION_CTL(w);
      VMConnectionCtl_SetMode(ctl, 0);
      // Setting the device from code stands for loading the stored value. Making a row of the
      // combo active afterwards stands for the user's choice, and that is the step that may be
      // refused.
      VMConnectionCtl_SetDevice(ctl, c.loaded);
      gtk_combo_box_set_active(GTK_COMBO_BOX(ctl->deviceCombo), 0);   // the list's "Auto detect"
      std::string what = std::string(c.power) + " loaded " + c.loaded;
      if (c.refused) {
         EXPECT_TRUE(SawBox(kNoAutoDetect)) << what;
         // A refusal also puts the old device back: powered on with /dev/fd0 loaded, choosing
         // "Auto detect" leaves /dev/fd0 in the control. When "Auto detect" was loaded, choosing
         // it again is no change and needs no box. A suspended VM counts as not powered on.
         EXPECT_STREQ(VMConnectionCtl_GetDevice(ctl), c.loaded) << what;
      } else {
         EXPECT_TRUE(NoBox()) << what;
         EXPECT_STREQ(VMConnectionCtl_GetDevice(ctl), "Auto detect") << what;
      }
      boxes->texts.clear();
      gtk_widget_destroy(window);
      window = nullptr;
   }
}

TEST_F(Removable, ClientWarningSwallowedOnceAndTheListFollowsTheLocation)
{
   // The host's capability is set before the control is built, so that the control finds it when
   // it offers the client location.
   Set(std::string(kHost) + "remoteCaps/remoteCDROM/", "1");
   GtkWidget *w = Shown(VMConnectionCtl_New(ctx, vm, VMCONNECTION_CDROM));
   VMConnectionCtl *ctl = VM_CONNECTION_CTL(w);
   GtkTreeModel *model = gtk_combo_box_get_model(GTK_COMBO_BOX(ctl->deviceCombo));
   EXPECT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 2) << "Auto detect and /dev/hdc";
   VMConnectionCtl_SetLocationClient(ctl, TRUE, TRUE);
   EXPECT_TRUE(VMConnectionCtl_GetLocationClient(ctl));
   EXPECT_TRUE(NoBox()) << "the loaded client location warns nothing";
   EXPECT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 2) << "the local host's drives";
   // Going back to the host uses up nothing and warns of nothing; it only makes the next click on
   // the client radio a real change. That click must warn, because the silence granted to the
   // loaded location holds for one change only.
   gtk_button_clicked(GTK_BUTTON(ctl->hostRadio));
   EXPECT_FALSE(VMConnectionCtl_GetLocationClient(ctl));
   gtk_button_clicked(GTK_BUTTON(ctl->clientRadio));
   EXPECT_TRUE(SawBox(kClientWarning)) << "a switch by hand warns";
   VMConnectionCtl_SetMode(ctl, 1);
   // The client radio is still the chosen one here. The answer also depends on the mode, so a
   // caller asking about an image gets FALSE whatever the radios say.
   EXPECT_FALSE(VMConnectionCtl_GetLocationClient(ctl)) << "an image is on no location";
   uitest::Screenshot(window, "vmConnectionCtl-cdrom");
}

TEST_F(Removable, BrowseAndCreateStartWhereTheEntryOrTheVMsFolderSays)
{
   peers::TempDir dir;
   const std::string folder = dir.path + "/";
   const struct {
      bool create;
      std::string text;
      std::string folder;   /* where the chooser starts */
      const char *name;     /* proposed (save chooser only) */
   } cases[] = {
      {false, "x.flp", dir.path, nullptr},
      {false, "", dir.path, nullptr},
      {true, "new.flp", dir.path, "new.flp"},
      {true, dir / "sub.flp", dir.path, "sub.flp"},
   };
   // One control serves all the rows, so each round also shows that a cancelled chooser leaves
   // nothing behind for the next.
   GtkWidget *w = Shown(VMConnectionCtl_New(ctx, vm, VMCONNECTION_FLOPPY));
   VMConnectionCtl *ctl = VM_CONNECTION_CTL(w);
   // The default folder is handed over with its trailing slash, while the chooser reports its
   // folder without one; the rows therefore compare with dir.path.
   VMConnectionCtl_SetDefaultDir(ctl, folder.c_str());
   VMConnectionCtl_SetMode(ctl, 1);
   for (const auto &c : cases) {
      // A bare name such as "x.flp", or no text, starts the chooser in the default folder. A full
      // path starts it in its own folder, and for Create its last part becomes the proposed name:
      // dir / "sub.flp" gives "sub.flp".
      VMConnectionCtl_SetPath(ctl, c.text.c_str());
      GtkWidget *button = nullptr;
      // The control offers no member for these buttons here, so they are found by the name that
      // assistive tools see; a changed label has to be changed here too.
      uitest::ForEachWidget(w, [&](GtkWidget *b) {
         if (GTK_IS_BUTTON(b) && uitest::AccessibleName(b) == (c.create ? "Create..." : "Browse...")) {
            button = b;
         }
      });
      ASSERT_NE(button, nullptr);
      gtk_button_clicked(GTK_BUTTON(button));
      GtkWidget *chooser = OpenChooser();
      ASSERT_NE(chooser, nullptr) << c.text;
      // The file chooser changes its folder asynchronously, so the main loop must run before the
      // folder can be compared.
      EXPECT_TRUE(uitest::PumpUntil([&] { return Folder(chooser) == c.folder; })) << c.text << ": " << Folder(chooser);
      if (c.name != nullptr) {
         EXPECT_EQ(ProposedName(chooser), c.name) << c.text;
      }
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
      uitest::Drain();
   }
   // The path goes to the field of the mode that is on when it is set.
   VMConnectionCtl_SetPath(ctl, "/vms/f.flp");
   VMConnectionCtl_SetMode(ctl, 0);
   EXPECT_STREQ(VMConnectionCtl_GetPath(ctl), "");
   VMConnectionCtl_SetMode(ctl, 1);
   EXPECT_STREQ(VMConnectionCtl_GetPath(ctl), "/vms/f.flp");
}

TEST_F(Removable, FloppySaveAddsOneRemovableElementOnlyWhenPoweredOn)
{
   Floppy(1, "device", "/dev/fd0");
   const struct {
      const char *power;
      int remDevs;
   } cases[] = {{"poweredOn", 1}, {"poweredOff", 0}, {"suspended", 0}};
   for (const auto &c : cases) {
      Power(c.power);
      std::string dev = Begin(1);
      VMListOpt *page = Show(VMConfigFloppy_New(ctx, vm, dev.c_str()));
      ASSERT_EQ(VMListOpt_Load(page), 0) << c.power;
      EXPECT_EQ(VMListOpt_Save(page), 0) << c.power << " (nothing changed)";
      // The vector is built from a count and one value: a count of 1 expects exactly {"floppy0"}
      // and 0 expects no element. Number and key are checked together.
      EXPECT_EQ(RemDevs(), std::vector<std::string>(c.remDevs, "floppy0")) << c.power;
      gtk_widget_destroy(window);
      window = nullptr;
      // Ending the transaction with FALSE gives up the copy. The next round begins a new one from
      // the stored configuration, so an element added while powered on cannot be counted again.
      Tarn_EndTransaction(ctx, FALSE);
   }
}

TEST_F(Removable, FloppyAutoDetectIsStoredAsTheDeviceTooAndTheRowShowsStoredValues)
{
   Floppy(1, "device", "/dev/fd0");
   Floppy(2, "image", "/vms/a/boot.flp");
   std::string dev = Begin(1);
   VMListOpt *page = Show(VMConfigFloppy_New(ctx, vm, dev.c_str()));
   ASSERT_EQ(VMListOpt_Load(page), 0);
   VMConfigFloppy *f = VM_CONFIG_FLOPPY(page);
   uitest::Screenshot(window, "vmConfigFloppy");
   VMConnectionCtl_SetDevice(f->connCtl, "Auto detect");
   ASSERT_EQ(VMListOpt_Save(page), 0);
   EXPECT_EQ(In(dev + "class/floppy/hostif/device/autodetect/"), "1");
   EXPECT_EQ(In(dev + "class/floppy/hostif/device/hostdev/"), "Auto detect");
   gtk_widget_destroy(window);

   // The transaction is still open and dev still points into the same copy, so the new page loads
   // what the first one has just saved.
   page = Show(VMConfigFloppy_New(ctx, vm, dev.c_str()));
   ASSERT_EQ(VMListOpt_Load(page), 0);
   EXPECT_STREQ(VMConnectionCtl_GetDevice(VM_CONFIG_FLOPPY(page)->connCtl), "Auto detect");
   gtk_widget_destroy(window);

   std::string image = input + "val/dev/#2/";
   page = Show(VMConfigFloppy_New(ctx, vm, image.c_str()));
   ASSERT_EQ(VMListOpt_Load(page), 0);
   // The control is changed but not saved. The row has to go on showing the stored path, since it
   // describes the configuration and not the edit in progress.
   VMConnectionCtl_SetFile(VM_CONFIG_FLOPPY(page)->connCtl, "/vms/a/other.flp");
   char name[256] = "", summary[256] = "";
   const char *stock = nullptr;
   // One size is passed for both texts, so the two buffers must be equally large.
   ASSERT_EQ(VMListOpt_GetListData(page, name, summary, sizeof name, &stock), 0);
   EXPECT_STREQ(name, "Floppy Drive");
   EXPECT_STREQ(summary, "Using file /vms/a/boot.flp") << "the stored path until saved";
   EXPECT_STREQ(stock, "zeli_dev_floppy");
}

TEST_F(Removable, EmptyPathsAreRefused)
{
   Floppy(1, "device", "");
   Cdrom(2, 1, 0, "device", "");
   const struct {
      int n;
      int mode;
      const char *text;
   } cases[] = {
      {1, 0, "Unable to save floppy device: Please specify the floppy drive."},
      {1, 1, "Unable to save floppy device: Please specify the floppy image file."},
      {2, 0, "Unable to save CD-ROM device: Please specify the CD-ROM drive."},
      {2, 1, "Unable to save CD-ROM device: Please specify the ISO image file."},
   };
   for (const auto &c : cases) {
      std::string dev = Begin(c.n);
      GtkWidget *w = c.n == 1 ? VMConfigFloppy_New(ctx, vm, dev.c_str()) : VMConfigCDROM_New(ctx, vm, dev.c_str());
      VMListOpt *page = Show(w);
      ASSERT_EQ(VMListOpt_Load(page), 0);
      VMConnectionCtl *conn = c.n == 1 ? VM_CONFIG_FLOPPY(page)->connCtl : VM_CONFIG_CDROM(page)->connCtl;
      // Both entries are stored as devices without a name. Mode 0 thus meets the empty device
      // field, and mode 1 meets a file field that was not filled by the load.
      VMConnectionCtl_SetMode(conn, c.mode);
      EXPECT_LT(VMListOpt_Save(page), 0) << c.text;
      EXPECT_TRUE(SawBox(c.text)) << c.text;
      boxes->texts.clear();
      gtk_widget_destroy(window);
      window = nullptr;
      Tarn_EndTransaction(ctx, FALSE);
   }
}

/* A write refused in mid-save ends it: what would follow is not written, and the refusal is the answer. */
TEST_F(Removable, ARefusedWriteStopsTheFloppySave)
{
   Floppy(1, "device", "/dev/fd0");
   Set(Dev(1) + "media/", "");   // not removable: its start-connected key cannot be set
   std::string dev = Begin(1);
   VMListOpt *page = Show(VMConfigFloppy_New(ctx, vm, dev.c_str()));
   ASSERT_EQ(VMListOpt_Load(page), 0);
   VMConfigFloppy *f = VM_CONFIG_FLOPPY(page);
   VMConnectionCtl_SetMode(f->connCtl, 1);
   VMConnectionCtl_SetFile(f->connCtl, "/vms/a/new.flp");
   // The result of the save is kept because the text of the box is derived from it: the page has
   // to report the very error that stopped it.
   int ret = VMListOpt_Save(page);
   EXPECT_LT(ret, 0);
   EXPECT_TRUE(SawBox("Unable to save floppy device: " + std::string(Tarn_GetErrorText(ret)) + "."));
   // Mode 1 was chosen, yet the interface still reads "device". The start-connected key must
   // therefore be tried before hostif is written; with the order turned round, the entry would be
   // left half changed.
   EXPECT_EQ(In(dev + "class/floppy/hostif/"), "device") << "nothing written after the refusal";
}

TEST_F(Removable, CdromRowsLoadsAndSaves)
{
   Cdrom(1, 1, 0, "device", "/dev/hdc", true);
   // Raw access and "Legacy emulation" are opposites: raw 0 loads as a ticked check button and
   // must come back as 0.
   Set(Dev(1) + "class/ideDev/subclass/cdrom/hostif/device/raw/", "0");
   Cdrom(2, 0, 1, "image", "/isos/a.iso");
   std::string dev = Begin(1);
   VMListOpt *page = Show(VMConfigCDROM_New(ctx, vm, dev.c_str()));
   ASSERT_EQ(VMListOpt_Load(page), 0);
   VMConfigCDROM *cd = VM_CONFIG_CDROM(page);
   char name[256] = "", summary[256] = "";
   const char *stock = nullptr;
   ASSERT_EQ(VMListOpt_GetListData(page, name, summary, sizeof name, &stock), 0);
   EXPECT_STREQ(name, "DVD/CD-ROM (IDE 1:0)");
   // The entry holds the name /dev/hdc and the flag autodetect 1. The flag wins in the row, so the
   // name is not shown.
   EXPECT_STREQ(summary, "Auto detect");
   EXPECT_STREQ(stock, "zeli_dev_cd");
   uitest::Screenshot(window, "vmConfigCdrom");

   // The client location clears and locks "Connect at power on"; the host one frees it again.
   VMStatusCtl_SetConnectAtPowerOn(cd->statusCtl, TRUE);
   VMConnectionCtl_SetLocationClient(cd->connCtl, TRUE, TRUE);
   EXPECT_FALSE(VMStatusCtl_GetConnectAtPowerOn(cd->statusCtl));
   VMConnectionCtl_SetLocationClient(cd->connCtl, FALSE, FALSE);
   VMStatusCtl_SetConnectAtPowerOn(cd->statusCtl, TRUE);
   EXPECT_TRUE(VMStatusCtl_GetConnectAtPowerOn(cd->statusCtl));

   ASSERT_EQ(VMListOpt_Save(page), 0);
   const std::string c = dev + "class/ideDev/subclass/cdrom/hostif/";
   EXPECT_EQ(In(c), "device");
   EXPECT_EQ(In(c + "device/autodetect/"), "1");
   // This differs from the floppy page, which writes "Auto detect" into hostdev as well. Here only
   // the flag says so and the old name survives the save.
   EXPECT_EQ(In(c + "device/hostdev/"), "/dev/hdc") << "left as stored";
   EXPECT_EQ(In(c + "device/raw/"), "0") << "Legacy emulation stays on";
   // The value is the one set after the location went back to the host. Had the lock of the client
   // location remained, the status control would still be off and this would read "0".
   EXPECT_EQ(In(dev + "media/removable/startConnected/"), "1");
   gtk_widget_destroy(window);

   std::string image = input + "val/dev/#2/";
   page = Show(VMConfigCDROM_New(ctx, vm, image.c_str()));
   ASSERT_EQ(VMListOpt_Load(page), 0);
   EXPECT_EQ(VMConnectionCtl_GetMode(VM_CONFIG_CDROM(page)->connCtl), 1);
   EXPECT_TRUE(VMConnectionCtl_GetDeviceCheck(VM_CONFIG_CDROM(page)->connCtl))
       << "an image loads with Legacy emulation";
}

/* A serial port of the copy's entry n (unit 0), with more keys below the entry. */
void SerialPort(Removable *t, int n, const char *cls, const std::vector<std::pair<std::string, std::string>> &keys)
{
   std::string d = Removable::Dev(n);
   t->Set({{d + "class/", cls},
           {d + "present/", "1"},
           {d + "key/", std::string(cls) + "0"},
           {d + "media/", "removable"},
           {d + "class/" + cls + "/ix/", "0"}});
   // The keys are written one at a time in the order given, so a caller lists hostif before the
   // keys of the branch it selects.
   for (const auto &k : keys) {
      t->Set(d + k.first, k.second);
   }
}

// Returns the name of the page's row and hands its second text back through summary. The result
// code is only expected, not asserted, so on failure both texts can come back empty.
std::string ListName(VMListOpt *page, std::string *summary)
{
   char name[256] = "", text[256] = "";
   const char *stock = nullptr;
   EXPECT_GE(VMListOpt_GetListData(page, name, text, sizeof name, &stock), 0);
   *summary = text;
   return name;
}

/* A folder where a file is wanted is refused by its own box; a file in it, or a relative name, is not. */
TEST_F(Removable, AFolderIsRefusedWhereAFileIsWanted)
{
   peers::TempDir dir;
   // The folder and the file are both reachable by a full path and by a name relative to the VM's
   // folder, since cfgPath is moved into the same temporary folder below.
   ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
   // Files that are there: a CD-ROM's image that is not is asked about (below).
   peers::WriteFile(dir / "sub/out", "");
   peers::WriteFile(dir / "out", "");
   Set(std::string(kVM) + "cfgPath/", dir / "a.ryx");
   Floppy(1, "device", "/dev/fd0");
   Cdrom(2, 1, 0, "device", "/dev/hdc");
   SerialPort(this, 3, "serial", {{"class/serial/hostif/", "device"}, {"class/serial/hostif/device/hostdev/", "/dev/ttyS0"}});
   SerialPort(this, 4, "parallel",
              {{"class/parallel/hostif/", "device"}, {"class/parallel/hostif/device/hostdev/", "/dev/parport0"}});
   const struct {
      int n;
      GtkWidget *(*make)(TarnCtx *, ZELIVm *, const char *);
      const char *wanted;
      const char *pathKey;
   } pages[] = {
      {1, VMConfigFloppy_New, "a floppy image file", "class/floppy/hostif/image/filePath/"},
      {2, VMConfigCDROM_New, "an ISO image file", "class/ideDev/subclass/cdrom/hostif/image/filePath/"},
      {3, VMConfigSerial_New, "a file for the serial port's output", "class/serial/hostif/file/filePath/"},
      {4, VMConfigParallel_New, "a file for the parallel port's output", "class/parallel/hostif/file/filePath/"},
   };
   for (const auto &p : pages) {
      // Absolute and relative (in the VM's folder) folders, then files.
      for (const std::string &path : {dir / "sub", std::string("sub"), dir / "sub/out", std::string("out")}) {
         SCOPED_TRACE(p.wanted + (" " + path));
         // Of the four paths two are folders, dir / "sub" and "sub", and two are files, dir /
         // "sub/out" and "out". Both ways of writing a path must lead to the same decision.
         bool folder = path == dir / "sub" || path == "sub";
         std::string dev = Begin(p.n);
         VMListOpt *page = Show(p.make(ctx, vm, dev.c_str()));
         ASSERT_EQ(VMListOpt_Load(page), 0);
         VMConnectionCtl *conn = nullptr;
         // The four page types keep their connection control in different structures. Searching
         // the widget tree lets one loop body serve them all; the first control found is taken.
         uitest::ForEachWidget(GTK_WIDGET(page), [&](GtkWidget *w) {
            if (conn == nullptr && VM_IS_CONNECTION_CTL(w)) {
               conn = VM_CONNECTION_CTL(w);
            }
         });
         ASSERT_NE(conn, nullptr);
         VMConnectionCtl_SetMode(conn, 1);
         VMConnectionCtl_SetFile(conn, path.c_str());
         if (folder) {
            EXPECT_LT(VMListOpt_Save(page), 0);
            EXPECT_TRUE(SawBox("\"" + path + "\" is a folder. Please choose " + p.wanted + "."));
            // The entry was stored with a device, so its file path cannot equal path unless this
            // save wrote it.
            EXPECT_NE(In(dev + p.pathKey), path) << "nothing written";
         } else {
            EXPECT_EQ(VMListOpt_Save(page), 0);
            EXPECT_EQ(In(dev + p.pathKey), path);
            EXPECT_TRUE(NoBox());
         }
         boxes->texts.clear();
         gtk_widget_destroy(window);
         window = nullptr;
         Tarn_EndTransaction(ctx, FALSE);
      }
   }
}

/* An image that is not there is said at the save: OK keeps it (it may be made later), Cancel stays to correct it. */
TEST_F(Removable, AMissingImageIsAskedAboutAtTheSave)
{
   peers::TempDir dir;
   peers::WriteFile(dir / "there.iso", "");
   Set(std::string(kVM) + "cfgPath/", dir / "a.ryx");
   const std::string pathKey = "class/ideDev/subclass/cdrom/hostif/image/filePath/";
   const struct {
      std::string path;
      const char *answer;   // nullptr: no question
      bool saved;
   } cases[] = {
      {dir / "there.iso", nullptr, true},
      {"there.iso", nullptr, true},   // in the VM's folder
      {dir / "missing.iso", "OK", true},
      {"missing.iso", "OK", true},
      {dir / "missing.iso", "Cancel", false},
      {dir / "gone/missing.iso", "Cancel", false},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.path + " " + (c.answer != nullptr ? c.answer : "-"));
      // The stored image is set again in each round. A refused save then leaves "there.iso" with
      // its full path in the copy, which differs from the missing names that are refused.
      Cdrom(2, 1, 0, "image", dir / "there.iso");
      std::string dev = Begin(2);
      VMListOpt *page = Show(VMConfigCDROM_New(ctx, vm, dev.c_str()));
      ASSERT_EQ(VMListOpt_Load(page), 0);
      VMConnectionCtl_SetFile(VM_CONFIG_CDROM(page)->connCtl, c.path.c_str());
      // The answer has to be in place before the save, because the save asks its question and
      // waits for the reply before it returns. "OK" is only a filler in the rounds where no
      // question is expected.
      boxes->answer = c.answer != nullptr ? c.answer : "OK";
      int ret = VMListOpt_Save(page);
      EXPECT_EQ(ret >= 0, c.saved) << ret;
      if (c.answer != nullptr) {
         EXPECT_TRUE(SawBox("The ISO image \"" + c.path + "\" does not exist. Do you want to use it anyway?"));
      } else {
         EXPECT_TRUE(NoBox());
      }
      // One comparison covers both outcomes: the typed path is stored exactly when the save went
      // through. It is stored as typed, so "there.iso" stays relative although the file was looked
      // up in the VM's folder.
      EXPECT_EQ(In(dev + pathKey) == c.path, c.saved) << In(dev + pathKey);
      boxes->texts.clear();
      gtk_widget_destroy(window);
      window = nullptr;
      Tarn_EndTransaction(ctx, FALSE);
   }
}

TEST_F(Removable, SerialPortLoadsAndSavesByItsHostInterface)
{
   const std::string h = "class/serial/hostif/";
   // Older configurations may still hold a command port, which this schema no longer offers.
   TarnSchemaInfo info = {};
   info.flags = 1;
   info.dataType = TARN_TYPE_NONE;
   // The key is added in two places, in the VM's stored configuration and in the input of the
   // settings command. The copy can take over the value only if both trees know it.
   for (const char *at : {"/vm/#/ryx/cfgState/val/", "/vm/#/cmd/##/op/setCfgState/in/val/"}) {
      ASSERT_GE(Tarn_AddSchema(db, (std::string(at) + "dev/#/class/serial/hostif/command/").c_str(), &info), 0) << at;
   }
   const struct {
      const char *what;
      std::vector<std::pair<std::string, std::string>> stored;
      int mode;
      const char *path;
      // What the control returns for a pipe: end is 1 for "server" and 0 for "client"; peer is 1
      // when tryNoRxLoss is "1", an application, and 0 for a VM.
      int end, peer;   /* -1: not a pipe */
      std::vector<std::pair<std::string, std::string>> saved;
      const char *summary;
   } cases[] = {
      {"command", {{h, "command"}}, 1, "/dev/null", -1, -1, {{h, "file"}, {h + "file/filePath/", "/dev/null"}},
       "Using file /dev/null"},
      {"pipe, server, application",
       {{h, "pipe"}, {h + "pipe/filePath/", "/tmp/p"}, {h + "pipe/endPoint/", "server"}, {h + "pipe/tryNoRxLoss/", "1"}},
       2, "/tmp/p", 1, 1,
       {{h, "pipe"}, {h + "pipe/filePath/", "/tmp/p"}, {h + "pipe/endPoint/", "server"}, {h + "pipe/tryNoRxLoss/", "1"}},
       "Using pipe /tmp/p"},
      {"pipe, client, VM",
       {{h, "pipe"}, {h + "pipe/filePath/", "/tmp/q"}, {h + "pipe/endPoint/", "client"}, {h + "pipe/tryNoRxLoss/", "0"}},
       2, "/tmp/q", 0, 0, {{h + "pipe/endPoint/", "client"}, {h + "pipe/tryNoRxLoss/", "0"}}, "Using pipe /tmp/q"},
      {"auto detect", {{h, "device"}, {h + "device/hostdev/", "/dev/ttyS0"}, {h + "device/autodetect/", "1"}}, 0,
       "Auto detect", -1, -1, {{h, "device"}, {h + "device/hostdev/", "Auto detect"}, {h + "device/autodetect/", "1"}},
       "Auto detect"},
   };
   for (const auto &c : cases) {
      SerialPort(this, 1, "serial", c.stored);
      std::string dev = Begin(1);
      VMListOpt *page = Show(VMConfigSerial_New(ctx, vm, dev.c_str()));
      ASSERT_EQ(VMListOpt_Load(page), 0) << c.what;
      VMConnectionCtl *conn = VM_CONFIG_SERIAL(page)->connCtl;
      // A stored "command" has no mode of its own and loads as a file on /dev/null. Saving it
      // unchanged turns the entry into a file, so the old interface does not outlive a save.
      EXPECT_EQ(VMConnectionCtl_GetMode(conn), c.mode) << c.what;
      EXPECT_STREQ(VMConnectionCtl_GetPath(conn), c.path) << c.what;
      if (c.end >= 0) {
         EXPECT_EQ(VMConnectionCtl_GetPipeEnd(conn), c.end) << c.what;
         EXPECT_EQ(VMConnectionCtl_GetPipePeer(conn), c.peer) << c.what;
      }
      ASSERT_EQ(VMListOpt_Save(page), 0) << c.what;
      // Only the listed keys are compared. For auto detect they show the name being rewritten:
      // /dev/ttyS0 is loaded with the flag at 1, and "Auto detect" is saved as hostdev next to the
      // flag.
      for (const auto &k : c.saved) {
         EXPECT_EQ(In(dev + k.first), k.second) << c.what << ": " << k.first;
      }
      std::string summary;
      // Units count from 0 and the names shown from 1, so unit 0 is "Serial Port 1".
      EXPECT_EQ(ListName(page, &summary), "Serial Port 1") << c.what;
      EXPECT_EQ(summary, c.summary) << c.what;
      gtk_widget_destroy(window);
      window = nullptr;
      Tarn_EndTransaction(ctx, FALSE);
   }

   // A pipe switched to a file; "Yield CPU on poll" is saved in every mode.
   SerialPort(this, 1, "serial", {{h, "pipe"}, {h + "pipe/filePath/", "/tmp/p"}});
   std::string dev = Begin(1);
   VMListOpt *page = Show(VMConfigSerial_New(ctx, vm, dev.c_str()));
   ASSERT_EQ(VMListOpt_Load(page), 0);
   VMConfigSerial *serial = VM_CONFIG_SERIAL(page);
   // The mode comes before the path, because the path goes to the field of the mode that is on.
   VMConnectionCtl_SetMode(serial->connCtl, 1);
   VMConnectionCtl_SetPath(serial->connCtl, "/tmp/out.txt");
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(serial->yieldCheck), TRUE);
   uitest::Screenshot(window, "vmConfigSerial");
   ASSERT_EQ(VMListOpt_Save(page), 0);
   EXPECT_EQ(In(dev + h), "file");
   EXPECT_EQ(In(dev + h + "file/filePath/"), "/tmp/out.txt");
   EXPECT_EQ(In(dev + "class/serial/yieldCpuOnPoll/"), "1");
}

TEST_F(Removable, ParallelBidirectionalModeOnlyOnLegacyUIHosts)
{
   const std::string h = "class/parallel/hostif/";
   for (bool legacy : {true, false}) {
      // Version 5 is taken as a legacy host and 6 is not. It is set before the page is built, and
      // the page must agree with itself on it when loading and when saving.
      Set(std::string(kHost) + "setup/product/uiVersion/", legacy ? "5" : "6");
      SerialPort(this, 1, "parallel",
                 {{h, "device"},
                  {h + "device/hostdev/", "/dev/parport0"},
                  {h + "device/autodetect/", "0"},
                  {h + "device/bidirectional", "1"}});
      std::string dev = Begin(1);
      VMListOpt *page = Show(VMConfigParallel_New(ctx, vm, dev.c_str()));
      ASSERT_EQ(VMListOpt_Load(page), 0);
      VMConnectionCtl *conn = VM_CONFIG_PARALLEL(page)->connCtl;
      // The stored flag is "1" in both rounds. On the newer host the check reads FALSE all the
      // same, because the value is not taken from the entry.
      EXPECT_EQ(VMConnectionCtl_GetDeviceCheck(conn), legacy) << "shown and read on a legacy host only";
      VMConnectionCtl_SetDeviceCheck(conn, FALSE);
      ASSERT_EQ(VMListOpt_Save(page), 0);
      // The check is off in both rounds. The legacy host gets "0", while the newer one keeps its
      // "1": a setting that the user cannot see must not be changed by a save.
      EXPECT_EQ(In(dev + h + "device/bidirectional"), legacy ? "0" : "1") << "written on a legacy host only";
      EXPECT_EQ(In(dev + "class/"), "parallel");
      EXPECT_EQ(In(dev + h), "device");
      EXPECT_EQ(In(dev + h + "device/hostdev/"), "/dev/parport0");
      gtk_widget_destroy(window);
      window = nullptr;
      Tarn_EndTransaction(ctx, FALSE);
   }
}

/* Back from a file to a device: the device's flags follow the host interface, or they could not be written. */
TEST_F(Removable, ParallelPortSwitchesBetweenFileAndDeviceAndAutoDetectShowsInTheRow)
{
   const std::string h = "class/parallel/hostif/";
   SerialPort(this, 1, "parallel", {{h, "device"}, {h + "device/hostdev/", "/dev/parport0"}, {h + "device/autodetect/", "0"}});
   std::string dev = Begin(1);
   VMListOpt *page = Show(VMConfigParallel_New(ctx, vm, dev.c_str()));
   ASSERT_EQ(VMListOpt_Load(page), 0);
   VMConnectionCtl *conn = VM_CONFIG_PARALLEL(page)->connCtl;
   VMConnectionCtl_SetMode(conn, 1);
   VMConnectionCtl_SetPath(conn, "/tmp/lp.txt");
   // The page is saved twice in one transaction without a load in between, so the second save has
   // to cope with the entry as the first one left it.
   ASSERT_EQ(VMListOpt_Save(page), 0);
   EXPECT_EQ(In(dev + h), "file");
   EXPECT_EQ(In(dev + h + "file/filePath/"), "/tmp/lp.txt");
   std::string summary;
   EXPECT_EQ(ListName(page, &summary), "Parallel Port 1");
   EXPECT_EQ(summary, "Using file /tmp/lp.txt");

   // At this point the entry is a file and has no device branch to write to. hostif has to become
   // "device" first, and the flag and the name can follow.
   VMConnectionCtl_SetMode(conn, 0);
   VMConnectionCtl_SetPath(conn, "Auto detect");
   ASSERT_EQ(VMListOpt_Save(page), 0);
   EXPECT_EQ(In(dev + h + "device/autodetect/"), "1");
   EXPECT_EQ(In(dev + h + "device/hostdev/"), "Auto detect");
   ListName(page, &summary);
   EXPECT_EQ(summary, "Auto detect");
}

TEST_F(Removable, PortPagesRefuseAnEmptyPathAndMarkTheirPortWhileRunning)
{
   SerialPort(this, 1, "serial", {{"class/serial/hostif/", "pipe"}, {"class/serial/hostif/pipe/filePath/", "/tmp/p"}});
   SerialPort(this, 2, "parallel", {{"class/parallel/hostif/", "file"}, {"class/parallel/hostif/file/filePath/", "/tmp/l"}});
   const struct {
      int n;
      int mode;
      const char *text;
   } cases[] = {
      {1, 0, "Unable to save serial port device: Please specify the physical serial port."},
      {1, 2, "Unable to save serial port device: Please specify the named pipe."},
      {2, 0, "Unable to save parallel port device: Please specify the physical parallel port."},
      {2, 1, "Unable to save parallel port device: Please specify the output file."},
   };
   for (const auto &c : cases) {
      std::string dev = Begin(c.n);
      GtkWidget *w = c.n == 1 ? VMConfigSerial_New(ctx, vm, dev.c_str()) : VMConfigParallel_New(ctx, vm, dev.c_str());
      VMListOpt *page = Show(w);
      ASSERT_EQ(VMListOpt_Load(page), 0);
      VMConnectionCtl *conn = c.n == 1 ? VM_CONFIG_SERIAL(page)->connCtl : VM_CONFIG_PARALLEL(page)->connCtl;
      VMConnectionCtl_SetMode(conn, c.mode);
      // The mode is set first, so the empty text lands in the field that the save will check. With
      // the order reversed, the field of the loaded mode would be cleared instead.
      VMConnectionCtl_SetPath(conn, "");
      EXPECT_LT(VMListOpt_Save(page), 0) << c.text;
      EXPECT_TRUE(SawBox(c.text)) << c.text;
      boxes->texts.clear();
      gtk_widget_destroy(window);
      window = nullptr;
      Tarn_EndTransaction(ctx, FALSE);
   }

   // The refusals above ran with the VM off. From here a plain load and save must leave one remDev
   // element that carries the key of the port, although nothing was changed.
   Power("poweredOn");
   for (int n : {1, 2}) {
      std::string dev = Begin(n);
      VMListOpt *page =
         Show(n == 1 ? VMConfigSerial_New(ctx, vm, dev.c_str()) : VMConfigParallel_New(ctx, vm, dev.c_str()));
      ASSERT_EQ(VMListOpt_Load(page), 0);
      ASSERT_EQ(VMListOpt_Save(page), 0);
      EXPECT_EQ(RemDevs(), std::vector<std::string>{n == 1 ? "serial0" : "parallel0"});
      gtk_widget_destroy(window);
      window = nullptr;
      Tarn_EndTransaction(ctx, FALSE);
   }
}

/* The floppy pages of the wizard on the copy's new entry #3; their context comes from the owner's slot. */
struct FloppyWizard : Removable {
   // The wizard pages do not own a context: they ask alloc for one and give it back through free.
   // Both slots are held by the fixture, which passes itself to them as the bound argument.
   VSlot *alloc = nullptr, *free = nullptr;
   std::string dev;
   std::vector<VMWizardPage *> pages;

   // The pages get the fixture's own context, so what they write goes into the open copy and can
   // be read back with In.
   static intptr_t OnAlloc(FloppyWizard *t) { return (intptr_t)t->ctx; }
   // Nothing is freed: the context belongs to the base fixture, which still needs it after a page
   // has handed it back.
   static intptr_t OnFree(TarnCtx *, FloppyWizard *) { return 0; }
   void SetUp() override
   {
      Removable::SetUp();
      // A skip in the base set-up returns only from that function. Without this check the code
      // below would go on with a context that was not made.
      if (IsSkipped()) {
         return;
      }
      alloc = VSlot_NewCallback(VSLOT_FN(OnAlloc));
      VSlot_Bind(alloc, 1, (intptr_t)this);
      // The fixture takes its own reference, so that the slots outlast the pages that use them
      // until TearDown drops it.
      VSlot_Ref(alloc);
      free = VSlot_NewCallback(VSLOT_FN(OnFree));
      VSlot_Bind(free, 1, (intptr_t)this);
      VSlot_Ref(free);
      Floppy(1, "device", "/dev/fd0");
      // Entry 2 is left free for the tests; the new device is entry 3. Tests that need more stored
      // entries end this transaction first and begin again.
      dev = Begin(3);
   }
   void TearDown() override
   {
      // The pages are released while their slots and the context still exist. The slots are made
      // together, so the check of alloc stands for both.
      for (VMWizardPage *p : pages) {
         VMWizardPage_Release(p);
      }
      pages.clear();
      if (alloc != nullptr) {
         VSlot_Unref(alloc);
         VSlot_Unref(free);
      }
      Removable::TearDown();
   }
   // Remembers a page for TearDown and returns it, so the call can wrap a constructor. Pages
   // obtained with VMWizardPage_Next or VMWizardPage_Advanced are not passed here; the tests only
   // borrow those.
   VMWizardPage *Keep(VMWizardPage *p)
   {
      pages.push_back(p);
      return p;
   }
   GtkWidget *EntryOf(VMFloppyPhysicalPage *p) { return gtk_bin_get_child(GTK_BIN(p->combo)); }
};

TEST_F(FloppyWizard, TheMediaPageKeepsItsNextPageByChoice)
{
   VMFloppyMediaPage *media =
       reinterpret_cast<VMFloppyMediaPage *>(Keep(VMFloppyMediaPage_New(alloc, free, vm, dev.c_str())));
   VMWizardPage *first = &media->page.page;
   gtk_button_clicked(GTK_BUTTON(media->radios[1]));
   VMWizardPage *image = VMWizardPage_Next(first);
   ASSERT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(image, VMFloppyImagePage_GetType()));
   EXPECT_FALSE(reinterpret_cast<VMFloppyImagePage *>(image)->blank);
   EXPECT_EQ(image->back, first);
   VMFileCtl_SetText(reinterpret_cast<VMFloppyImagePage *>(image)->fileCtl, "/vms/a/typed.flp");
   // The radio has not changed since the last Next, so the page made then must come back as the
   // same object; otherwise a user who steps back and forth would lose the typed file name.
   EXPECT_EQ(VMWizardPage_Next(first), image) << "the same choice keeps the page and what was typed";
   gtk_button_clicked(GTK_BUTTON(media->radios[2]));
   VMWizardPage *blank = VMWizardPage_Next(first);
   ASSERT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(blank, VMFloppyImagePage_GetType()));
   EXPECT_TRUE(reinterpret_cast<VMFloppyImagePage *>(blank)->blank);
   // The blank image is a file still to be made, hence a save chooser, while the page for an
   // existing image has blank off. Both choices use one page type, and only this flag tells them
   // apart.
   EXPECT_EQ(reinterpret_cast<VMFloppyImagePage *>(blank)->fileCtl->action, GTK_FILE_CHOOSER_ACTION_SAVE);
   gtk_button_clicked(GTK_BUTTON(media->radios[0]));
   EXPECT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(VMWizardPage_Next(first), VMFloppyPhysicalPage_GetType()));
}

TEST_F(FloppyWizard, ThePhysicalPageNeedsANameAndAFreeIndex)
{
   // Both floppy indices taken: the host allows two.
   Tarn_EndTransaction(ctx, FALSE);
   Set({{Dev(2) + "class/", "floppy"}, {Dev(2) + "present/", "1"}, {Dev(2) + "class/floppy/ix/", "1"},
        {Dev(1) + "class/floppy/ix/", "0"}});
   dev = Begin(3);
   const struct {
      const char *name;
      bool full;
      const char *box;   /* null: finished */
   } cases[] = {
      {"", false, "Error saving new floppy device: no host device specified."},
      {"/dev/fd0", true, "Error saving new floppy device: no free index."},
      {"Auto detect", false, nullptr},
   };
   for (const auto &c : cases) {
      // The copy's second drive is switched on and off instead of being stored anew. With present
      // 0 its index 1 is free again; with 1 both indices are taken and the page must refuse.
      Set(input + "val/dev/#2/present/", c.full ? "1" : "0");
      VMFloppyPhysicalPage *p =
          reinterpret_cast<VMFloppyPhysicalPage *>(Keep(VMFloppyPhysicalPage_New(alloc, free, vm, dev.c_str())));
      Shown(GTK_WIDGET(p));
      EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(EntryOf(p))), "/dev/fd0") << "the first real device is chosen";
      // Replaces the preselected device. In the first round a free index is there, so the box can
      // only be about the missing name.
      gtk_entry_set_text(GTK_ENTRY(EntryOf(p)), c.name);
      gboolean done = VMWizardPage_OnFinish(&p->page.page);
      EXPECT_EQ(done, c.box == nullptr) << c.name;
      if (c.box != nullptr) {
         EXPECT_TRUE(SawBox(c.box)) << c.name;
      } else {
         EXPECT_EQ(In(dev + "class/"), "floppy");
         // Drive 1 holds index 0 and drive 2 is not present in this round, so 1 is the lowest
         // index left.
         EXPECT_EQ(In(dev + "class/floppy/ix/"), "1");
         EXPECT_EQ(In(dev + "media/"), "removable");
         EXPECT_EQ(In(dev + "media/removable/startConnected/"), "1");
         EXPECT_EQ(In(dev + "class/floppy/hostif/"), "device");
         EXPECT_EQ(In(dev + "class/floppy/hostif/device/hostdev/"), "Auto detect");
         EXPECT_EQ(In(dev + "class/floppy/hostif/device/autodetect/"), "1");
      }
      boxes->texts.clear();
      gtk_widget_destroy(window);
      window = nullptr;
   }
}

/* The image page on the console's own host services: the host makes the blank image. */
struct LocalFloppy : ::testing::Test {
   peers::TempDir dir;
   TarnCtx *ctx = nullptr;
   ZELIVm *vm = nullptr;
   VSlot *alloc = nullptr, *free = nullptr;
   std::unique_ptr<BoxCatcher> boxes;
   GtkWidget *window = nullptr;
   // The device entry lies in a tree of the test's own, so the same path serves in each round and
   // has to be cleared after each.
   const std::string dev = "/appdata/Qarsen/zeliTest/val/dev/#1/";

   static intptr_t OnAlloc(LocalFloppy *t) { return (intptr_t)t->ctx; }
   static intptr_t OnFree(TarnCtx *, LocalFloppy *) { return 0; }
   // Counts a call and answers 0. The bound counter comes after the signal's own arguments: goNext
   // brings none, while finishFailed brings a text that OnFailed ignores.
   static intptr_t OnGoNext(int *n) { return ++*n, 0; }
   static intptr_t OnFailed(const char *, int *n) { return ++*n, 0; }

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      zelitest::UseBuildPixmaps();
      hosttest::Console &console = hosttest::TheConsole();
      ASSERT_EQ(Tarn_AllocCtx(console.db, &ctx), 0);
      // Ties the context to the GTK main loop, so that the host's answers arrive while a test
      // pumps that loop.
      ASSERT_EQ(Tarn_PollRegister(ctx, peers::GtkPoll()), 0);
      TarnSchemaInfo info = {};
      info.flags = 1;
      info.dataType = TARN_TYPE_STR;
      // The two host paths must be known to the schema before they can be set a few lines further
      // on.
      ASSERT_GE(Tarn_AddSchema(console.db, "/appdata/Qarsen/zeli/currentHost/", &info), 0);
      ASSERT_GE(Tarn_AddSchema(console.db, "/appdata/Qarsen/zeli/localHost/", &info), 0);
      ASSERT_EQ(ZELITarn_AppSetCurrentHost(ctx, console.localRoot.c_str()), 0);
      ASSERT_EQ(Tarn_Set(ctx, "/appdata/Qarsen/zeli/localHost/", console.localRoot.c_str()), 0);
      // A device entry of the wizard's shape, outside any VM the host services keep.
      const struct {
         const char *path;
         TarnDataType type;
      } kSchema[] = {
         {"", TARN_TYPE_NONE}, {"val/", TARN_TYPE_NONE}, {"val/dev/", TARN_TYPE_NONE},
         {"val/dev/#/", TARN_TYPE_NONE}, {"val/dev/#/present/", TARN_TYPE_STR}, {"val/dev/#/class/", TARN_TYPE_STR},
         {"val/dev/#/class/floppy/", TARN_TYPE_NONE}, {"val/dev/#/class/floppy/ix/", TARN_TYPE_STR},
         {"val/dev/#/class/floppy/hostif/", TARN_TYPE_STR}, {"val/dev/#/class/floppy/hostif/image/", TARN_TYPE_NONE},
         {"val/dev/#/class/floppy/hostif/image/filePath/", TARN_TYPE_STR}, {"val/dev/#/media/", TARN_TYPE_STR},
         {"val/dev/#/media/removable/", TARN_TYPE_NONE}, {"val/dev/#/media/removable/startConnected/", TARN_TYPE_STR},
      };
      // The rows name parents before their children. One info is reused and only its type changes:
      // nodes that merely group others have none, the rest hold strings.
      for (const auto &k : kSchema) {
         info.dataType = k.type;
         ASSERT_GE(Tarn_AddSchema(console.db, (std::string("/appdata/Qarsen/zeliTest/") + k.path).c_str(), &info), 0)
            << k.path;
      }
      vm = ZELIVm_New("/appdata/Qarsen/zeliTest/", "a", nullptr);
      alloc = VSlot_NewCallback(VSLOT_FN(OnAlloc));
      VSlot_Bind(alloc, 1, (intptr_t)this);
      VSlot_Ref(alloc);
      free = VSlot_NewCallback(VSLOT_FN(OnFree));
      VSlot_Bind(free, 1, (intptr_t)this);
      VSlot_Ref(free);
      boxes.reset(new BoxCatcher);
   }
   void TearDown() override
   {
      // The window and its page go first, then the slots and the VM they use, and the context
      // last.
      if (window != nullptr) {
         gtk_widget_destroy(window);
      }
      uitest::Drain();
      boxes.reset();
      if (alloc != nullptr) {
         VSlot_Unref(alloc);
         VSlot_Unref(free);
      }
      if (vm != nullptr) {
         ZELIVm_Free(vm);
      }
      // The database belongs to the shared console and outlives this fixture, so the entry is
      // removed through the context before the context is freed.
      if (ctx != nullptr) {
         (void)ZELITarn_UnsetF(ctx, "/appdata/Qarsen/zeliTest/val/dev/#1/");
         Tarn_FreeCtx(ctx);
      }
      peers::PumpMainIdle();
   }
   std::string Get(const std::string &path)
   {
      char buf[1024] = "";
      TarnRet r = Tarn_Get(ctx, path.c_str(), buf, sizeof buf);
      return r < 0 ? "<" + std::to_string(r) + ">" : r == 1 ? "<unset>" : std::string(buf);
   }
};

TEST_F(LocalFloppy, ABlankImageIsMadeByTheHostOrTheEntryLosesItsClass)
{
   const struct {
      std::string file;
      bool made;
   } cases[] = {{dir / "blank.flp", true}, {dir / "missing/blank.flp", false}};
   for (const auto &c : cases) {
      VMWizardPage *page = VMFloppyImagePage_New(alloc, free, vm, dev.c_str(), TRUE);
      VMFloppyImagePage *image = reinterpret_cast<VMFloppyImagePage *>(page);
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(page));
      uitest::ShowAndWait(window);
      int next = 0, failed = 0;
      VSlot *onNext = VSlot_NewCallback(VSLOT_FN(OnGoNext));
      // Exactly one of the two counters should move: goNext reports success and finishFailed
      // reports a failure, each once the host has answered.
      VSlot_Bind(onNext, 1, (intptr_t)&next);
      VSignal_Connect(page->goNext, onNext);
      VSlot *onFailed = VSlot_NewCallback(VSLOT_FN(OnFailed));
      VSlot_Bind(onFailed, 1, (intptr_t)&failed);
      VSignal_Connect(page->finishFailed, onFailed);
      EXPECT_TRUE(VMWizardPage_Enter(page));
      VMFileCtl_SetText(image->fileCtl, c.file.c_str());
      // FALSE alone does not mean a refusal here. Together with finishPending it says that the
      // host has been asked and that the result will come through one of the two signals.
      EXPECT_FALSE(VMWizardPage_OnFinish(page)) << "pending until the host answers";
      EXPECT_TRUE(page->finishPending);
      // Waiting on the sum ends the wait for either outcome, so a wrong one fails quickly at the
      // next line instead of running into the time limit.
      ASSERT_TRUE(uitest::PumpUntil([&] { return next + failed > 0; })) << c.file;
      EXPECT_EQ(next, c.made ? 1 : 0) << c.file;
      EXPECT_FALSE(page->finishPending);
      EXPECT_EQ(image->progressDlg, nullptr) << "no progress window left";
      struct stat st;
      if (c.made) {
         ASSERT_EQ(stat(c.file.c_str(), &st), 0);
         EXPECT_EQ(st.st_size, 1474560);
         EXPECT_EQ(Get(dev + "class/"), "floppy");
         EXPECT_EQ(Get(dev + "class/floppy/hostif/image/filePath/"), c.file);
      } else {
         // Only the start of the text is compared, since the rest depends on the error that the
         // host reports for the missing folder.
         EXPECT_TRUE(uitest::PumpUntil([&] {
            for (const std::string &t : boxes->texts) {
               if (t.rfind("Error creating blank floppy image: ", 0) == 0) {
                  return true;
               }
            }
            return false;
         }));
         // A failed creation has to take back the class and the media it had written, or the
         // settings would keep a drive whose image does not exist.
         EXPECT_EQ(Get(dev + "class/"), "<unset>");
         EXPECT_EQ(Get(dev + "media/"), "<unset>");
      }
      gtk_widget_destroy(window);
      window = nullptr;
      // The page was returned with a reference for the test, so it outlives its window and is
      // released on its own.
      VMWizardPage_Release(page);
      boxes->texts.clear();
      (void)ZELITarn_UnsetF(ctx, "%s", dev.c_str());
   }
}

/* The port and CD-ROM roads of the wizard, on the copy's new entry #3 (the floppy of #1 is no port). */
using PortWizard = FloppyWizard;

intptr_t Count(int *n)
{
   return ++*n, 0;
}

/* The counter of a page signal, connected for the page's life. */
void CountOn(VSignal *signal, int *n)
{
   // The counter is bound as the only argument, so this fits the page signals that pass nothing of
   // their own, such as nextOn and noPermission.
   VSlot *slot = VSlot_NewCallback(VSLOT_FN(Count));
   VSlot_Bind(slot, 1, (intptr_t)n);
   VSignal_Connect(signal, slot);
}

GtkWidget *ComboEntry(GtkWidget *combo)
{
   return gtk_bin_get_child(GTK_BIN(combo));
}

void Choose(GtkWidget *radio)
{
   // GTK switches off the other button of the group itself and tells the page through the usual
   // signal, just as with a click.
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radio), TRUE);
}

TEST_F(PortWizard, SerialPortRoadsWriteThePortFromTheirWidgets)
{
   // The copy made in SetUp does not contain a serial port. It is given up so that unit 0 can be
   // stored first and each round can begin its own copy.
   Tarn_EndTransaction(ctx, FALSE);
   SerialPort(this, 2, "serial", {});
   const std::string h = "class/serial/hostif/";
   const struct {
      int kind;
      const char *name;
      // These are rows, not the values that VMConnectionCtl_GetPipeEnd returns: in the wizard row
      // 0 is the server and row 1 the client, while the settings page's control answers 1 for the
      // server.
      int end, peer;   /* combo rows of the pipe page */
      // For auto detect the wizard sets only the flag and leaves hostdev unset. The settings page,
      // in contrast, stores the name "Auto detect" there as well.
      std::vector<std::pair<std::string, std::string>> written;
   } cases[] = {
      {0, "Auto detect", 0, 0, {{h, "device"}, {h + "device/autodetect/", "1"}, {h + "device/hostdev/", "<unset>"}}},
      {0, "/dev/ttyS1", 0, 0, {{h, "device"}, {h + "device/autodetect/", "0"}, {h + "device/hostdev/", "/dev/ttyS1"}}},
      {1, "/tmp/com.txt", 0, 0, {{h, "file"}, {h + "file/filePath/", "/tmp/com.txt"}}},
      {2, "/tmp/p", 0, 1, {{h, "pipe"}, {h + "pipe/filePath/", "/tmp/p"}, {h + "pipe/endPoint/", "server"},
                           {h + "pipe/tryNoRxLoss/", "1"}}},
      {2, "/tmp/q", 1, 0, {{h, "pipe"}, {h + "pipe/endPoint/", "client"}, {h + "pipe/tryNoRxLoss/", "0"}}},
   };
   for (const auto &c : cases) {
      dev = Begin(3);
      VMSerialPortPage *choice = reinterpret_cast<VMSerialPortPage *>(Keep(VMSerialPortPage_New(alloc, free, vm, dev.c_str())));
      Choose(choice->radios[c.kind]);
      // The type of the page that follows depends on the radio, so the casts below must go by
      // c.kind in the same order as the radios.
      VMWizardPage *last = VMWizardPage_Next(&choice->page.page);
      ASSERT_NE(last, nullptr);
      EXPECT_EQ(last->back, &choice->page.page);
      Shown(GTK_WIDGET(last));
      if (c.kind == 0) {
         VMSerialPortDevicePage *p = reinterpret_cast<VMSerialPortDevicePage *>(last);
         EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(ComboEntry(p->combo))), "/dev/ttyS0") << "the first real port";
         gtk_entry_set_text(GTK_ENTRY(ComboEntry(p->combo)), c.name);
      } else if (c.kind == 1) {
         gtk_entry_set_text(GTK_ENTRY(reinterpret_cast<VMSerialPortFilePage *>(last)->entry), c.name);
      } else {
         VMSerialPortPipePage *p = reinterpret_cast<VMSerialPortPipePage *>(last);
         gtk_entry_set_text(GTK_ENTRY(p->entry), c.name);
         gtk_combo_box_set_active(GTK_COMBO_BOX(p->endCombo), c.end);
         gtk_combo_box_set_active(GTK_COMBO_BOX(p->peerCombo), c.peer);
         if (c.peer == 1) {
            uitest::Screenshot(window, "vmSerialPortPipePage");
         }
      }
      EXPECT_TRUE(VMWizardPage_OnFinish(last)) << c.name;
      EXPECT_EQ(In(dev + "class/"), "serial") << c.name;
      // Entry 2 uses unit 0, so the new port gets 1. It is 1 again in each round because the
      // transaction of the round before was ended without keeping its port.
      EXPECT_EQ(In(dev + "class/serial/ix/"), "1") << "the lowest free unit";
      EXPECT_EQ(In(dev + "media/removable/startConnected/"), "1");
      EXPECT_EQ(In(dev + "class/serial/yieldCpuOnPoll/"), "0") << "off when finished from the last page";
      for (const auto &k : c.written) {
         EXPECT_EQ(In(dev + k.first), k.second) << c.name << ": " << k.first;
      }
      EXPECT_TRUE(NoBox()) << c.name;
      gtk_widget_destroy(window);
      window = nullptr;
      Tarn_EndTransaction(ctx, FALSE);
   }
}

TEST_F(PortWizard, TheLastPagesShowFinishOffWhileTheEntryIsEmpty)
{
   const struct {
      const char *what;
      VMConfigPageNewFn make;
      bool advanced;
   } cases[] = {
      {"serial file", VMSerialPortFilePage_New, true},
      {"serial pipe", VMSerialPortPipePage_New, true},
      {"parallel file", VMParallelPortFilePage_New, false},
   };
   for (const auto &c : cases) {
      VMWizardPage *page = Keep(c.make(alloc, free, vm, dev.c_str()));
      Shown(GTK_WIDGET(page));
      // A last page: its button is Finish, not yet pressable.
      EXPECT_TRUE(VMWizardPage_IsFinish(page)) << c.what;
      EXPECT_FALSE(VMWizardPage_HasFinish(page)) << c.what;
      EXPECT_FALSE(VMWizardPage_HasAdvanced(page)) << c.what;
      // The counters are connected after the page has been shown, so whatever was signalled while
      // it was built is not counted.
      int nextOn = 0, nextOff = 0, advancedOn = 0, advancedOff = 0;
      CountOn(page->nextOn, &nextOn);
      CountOn(page->nextOff, &nextOff);
      CountOn(page->advancedOn, &advancedOn);
      CountOn(page->advancedOff, &advancedOff);
      GtkWidget *entry = nullptr;
      uitest::ForEachWidget(GTK_WIDGET(page), [&](GtkWidget *w) {
         // The pipe page also has combo boxes. An entry that is the child of a combo is passed
         // over, so the one found is the path entry.
         if (GTK_IS_ENTRY(w) && entry == nullptr && gtk_widget_get_parent(w) != nullptr &&
             !GTK_IS_COMBO_BOX(gtk_widget_get_parent(w))) {
            entry = w;
         }
      });
      ASSERT_NE(entry, nullptr) << c.what;
      gtk_entry_set_text(GTK_ENTRY(entry), "/tmp/out");
      EXPECT_TRUE(VMWizardPage_IsFinish(page)) << c.what;
      EXPECT_TRUE(VMWizardPage_HasFinish(page)) << c.what;
      EXPECT_EQ(VMWizardPage_HasAdvanced(page), c.advanced) << c.what;
      // Emptying the entry takes Finish away again, and Advanced with it where the page has one.
      gtk_entry_set_text(GTK_ENTRY(entry), "");
      EXPECT_FALSE(VMWizardPage_HasFinish(page)) << c.what;
      // One filling and one emptying must give one signal each. The signals thus mark a change of
      // state, and a page that sent them for every edit or sent none would fail here.
      EXPECT_EQ(nextOn, 1) << c.what;
      EXPECT_EQ(nextOff, 1) << c.what;
      EXPECT_EQ(advancedOn, c.advanced ? 1 : 0) << c.what;
      EXPECT_EQ(advancedOff, c.advanced ? 1 : 0) << c.what;
      gtk_widget_destroy(window);
      window = nullptr;
   }
}

/* Every unit taken: a box, nothing written, and the wizard stays on the page. */
TEST_F(PortWizard, APortWithoutAFreeUnitWritesNothing)
{
   Tarn_EndTransaction(ctx, FALSE);
   // Entries 2 to 5 become serial ports with units 0 to 3, and entries 6 to 8 parallel ports with
   // units 0 to 2. Entry 9 is then the first free one for the new device.
   for (int i = 0; i < 4; i++) {
      std::string d = Dev(2 + i);
      Set({{d + "class/", "serial"}, {d + "present/", "1"}, {d + "class/serial/ix/", std::to_string(i)}});
      if (i < 3) {
         d = Dev(6 + i);
         Set({{d + "class/", "parallel"}, {d + "present/", "1"}, {d + "class/parallel/ix/", std::to_string(i)}});
      }
   }
   dev = Begin(9);
   const struct {
      VMConfigPageNewFn make;
      const char *box;
   } cases[] = {
      {VMSerialPortDevicePage_New, "Unable to save serial port device: no free index."},
      {VMSerialPortPipePage_New, "Unable to save serial port device: no free index."},
      {VMParallelPortDevicePage_New, "VMParallelPortDevicePageOnFinish: no free index"},
      {VMParallelPortFilePage_New, "VMParallelPortFilePageOnFinish: no free index"},
   };
   for (const auto &c : cases) {
      // Read before the page is made and compared after the refusal, so the check holds whatever
      // the entry contained to begin with.
      std::string before = In(dev + "class/");
      VMWizardPage *page = Keep(c.make(alloc, free, vm, dev.c_str()));
      Shown(GTK_WIDGET(page));
      // Pages that start with an empty path would be refused for that first. Filling only the
      // empty entries leaves the preselected device names alone and lets the search for a free
      // unit be the reason.
      uitest::ForEachWidget(GTK_WIDGET(page), [](GtkWidget *w) {
         if (GTK_IS_ENTRY(w) && gtk_entry_get_text(GTK_ENTRY(w))[0] == '\0') {
            gtk_entry_set_text(GTK_ENTRY(w), "/tmp/out");
         }
      });
      int noPermission = 0;
      CountOn(page->noPermission, &noPermission);
      EXPECT_FALSE(VMWizardPage_OnFinish(page)) << c.box;
      EXPECT_TRUE(SawBox(c.box)) << c.box;
      EXPECT_EQ(In(dev + "class/"), before) << c.box;
      EXPECT_EQ(In(dev + "media/"), "<unset>") << c.box;
      // Having no free unit is not a matter of rights, so the signal for missing permission must
      // stay silent.
      EXPECT_EQ(noPermission, 0);
      boxes->texts.clear();
      gtk_widget_destroy(window);
      window = nullptr;
   }
}

/* A host without ports of the kind leaves the entry empty: Finish says what the settings dialog's OK would. */
TEST_F(PortWizard, AHostPortWithoutANameIsRefusedAtTheFinish)
{
   const struct {
      VMConfigPageNewFn make;
      const char *box;
   } cases[] = {
      {VMSerialPortDevicePage_New, "Unable to save serial port device: Please specify the physical serial port."},
      {VMParallelPortDevicePage_New, "Unable to save parallel port device: Please specify the physical parallel port."},
   };
   for (const auto &c : cases) {
      VMWizardPage *page = Keep(c.make(alloc, free, vm, dev.c_str()));
      Shown(GTK_WIDGET(page));
      // Clears the port that the page chose by itself, which leaves it as it would look on a host
      // that has none.
      uitest::ForEachWidget(GTK_WIDGET(page), [](GtkWidget *w) {
         if (GTK_IS_ENTRY(w)) {
            gtk_entry_set_text(GTK_ENTRY(w), "");
         }
      });
      // Unlike the file and pipe pages, a device page keeps Finish pressable while its entry is
      // empty. The name is checked only when Finish is pressed, hence the box.
      EXPECT_TRUE(VMWizardPage_HasFinish(page)) << c.box;
      int noPermission = 0;
      CountOn(page->noPermission, &noPermission);
      EXPECT_FALSE(VMWizardPage_OnFinish(page)) << c.box;
      EXPECT_TRUE(SawBox(c.box)) << c.box;
      // The refusal has to come before the first write, because an entry with a class but no
      // device would already count as a port.
      EXPECT_EQ(In(dev + "class/"), "<unset>") << c.box;
      EXPECT_EQ(In(dev + "media/"), "<unset>") << c.box;
      EXPECT_EQ(noPermission, 0);
      boxes->texts.clear();
      gtk_widget_destroy(window);
      window = nullptr;
   }
}

TEST_F(PortWizard, FinishingFromAdvancedSavesTheLatestValues)
{
   VMSerialPortFilePage *file = reinterpret_cast<VMSerialPortFilePage *>(Keep(VMSerialPortFilePage_New(alloc, free, vm, dev.c_str())));
   Shown(GTK_WIDGET(file));
   gtk_entry_set_text(GTK_ENTRY(file->entry), "/tmp/a.txt");
   VMWizardPage *advanced = VMWizardPage_Advanced(&file->page.page);
   ASSERT_NE(advanced, nullptr);
   EXPECT_EQ(advanced->back, &file->page.page);
   // The Advanced page was made while the entry said a.txt. The finish below must write b.txt, so
   // the text may not be frozen at the moment that page is created.
   gtk_entry_set_text(GTK_ENTRY(file->entry), "/tmp/b.txt");
   EXPECT_EQ(VMWizardPage_Advanced(&file->page.page), advanced) << "kept";
   VMSerialPortAdvancedPage *adv = reinterpret_cast<VMSerialPortAdvancedPage *>(advanced);
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(adv->yieldCheck), TRUE);
   // Finish is pressed on the second page, yet the file comes from the first and the yield setting
   // from this one: both pages' values have to be written in one go.
   EXPECT_TRUE(VMWizardPage_OnFinish(advanced));
   EXPECT_EQ(In(dev + "class/serial/hostif/"), "file");
   EXPECT_EQ(In(dev + "class/serial/hostif/file/filePath/"), "/tmp/b.txt");
   EXPECT_EQ(In(dev + "class/serial/yieldCpuOnPoll/"), "1");
}

TEST_F(PortWizard, ParallelPortRoadsWriteThePort)
{
   const std::string h = "class/parallel/hostif/";
   const struct {
      int kind;
      const char *name;
      std::vector<std::pair<std::string, std::string>> written;
   } cases[] = {
      {0, "Auto detect", {{h, "device"}, {h + "device/autodetect/", "1"}, {h + "device/hostdev/", "<unset>"}}},
      {0, "/dev/parport1", {{h, "device"}, {h + "device/autodetect/", "0"}, {h + "device/hostdev/", "/dev/parport1"}}},
      {1, "/tmp/lp.txt", {{h, "file"}, {h + "file/filePath/", "/tmp/lp.txt"}}},
   };
   for (const auto &c : cases) {
      VMParallelPortPage *choice =
         reinterpret_cast<VMParallelPortPage *>(Keep(VMParallelPortPage_New(alloc, free, vm, dev.c_str())));
      Choose(choice->radios[c.kind]);
      VMWizardPage *last = VMWizardPage_Next(&choice->page.page);
      ASSERT_NE(last, nullptr);
      Shown(GTK_WIDGET(last));
      // The device page keeps its entry inside a combo box and the file page has a plain one; the
      // cast follows the radio chosen above.
      GtkWidget *entry = c.kind == 0 ? ComboEntry(reinterpret_cast<VMParallelPortDevicePage *>(last)->combo)
                                     : reinterpret_cast<VMParallelPortFilePage *>(last)->entry;
      gtk_entry_set_text(GTK_ENTRY(entry), c.name);
      EXPECT_TRUE(VMWizardPage_OnFinish(last)) << c.name;
      EXPECT_EQ(In(dev + "class/"), "parallel");
      // The copy has a floppy drive but no parallel port, so the lowest unit is 0, and it is so in
      // each round.
      EXPECT_EQ(In(dev + "class/parallel/ix/"), "0");
      for (const auto &k : c.written) {
         EXPECT_EQ(In(dev + k.first), k.second) << c.name << ": " << k.first;
      }
      gtk_widget_destroy(window);
      window = nullptr;
      // The first round uses the copy made in SetUp, so the change to a new copy comes at the end
      // of the loop. The port just added is given up with the old one.
      Tarn_EndTransaction(ctx, FALSE);
      dev = Begin(3);
   }
}

TEST_F(PortWizard, TheCdromConnectionPageBuildsAFreshPageOnEveryNext)
{
   VMCDROMConnectionPage *choice =
      reinterpret_cast<VMCDROMConnectionPage *>(Keep(VMCDROMConnectionPage_New(alloc, free, vm, dev.c_str())));
   // No radio has been touched yet, so this is the road that the page offers by default.
   VMWizardPage *first = VMWizardPage_Next(&choice->page.page);
   ASSERT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(first, VMCDROMDevicePage_GetType()));
   GtkWidget *entry = ComboEntry(reinterpret_cast<VMCDROMDevicePage *>(first)->combo);
   EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "/dev/hdc");
   gtk_entry_set_text(GTK_ENTRY(entry), "/dev/typed");
   // The media page of the floppy wizard keeps its next page while the choice stays the same; this
   // one does not. A caller must use the page returned last and not hold on to an earlier one.
   VMWizardPage *second = VMWizardPage_Next(&choice->page.page);
   ASSERT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(second, VMCDROMDevicePage_GetType()));
   EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(ComboEntry(reinterpret_cast<VMCDROMDevicePage *>(second)->combo))),
                "/dev/hdc")
      << "what was typed before is not kept";
   Choose(choice->radios[1]);
   VMWizardPage *image = VMWizardPage_Next(&choice->page.page);
   EXPECT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(image, VMCDROMImagePage_GetType()));
   EXPECT_EQ(image->back, &choice->page.page);
}

/* An image lands on the first free IDE node, else on SCSI; the Advanced page writes the node chosen there. */
TEST_F(PortWizard, CdromImagesLandOnTheFirstFreeNodeOrTheChosenOne)
{
   peers::TempDir isos;
   const std::string image = isos / "a.iso";
   peers::WriteFile(image, "");
   const struct {
      bool ideFull;
      bool advanced;
      const char *cls;
      const char *ctlr, *unit;
   } cases[] = {
      {false, false, "ideDev", "0", "0"},
      {true, false, "scsiDev", "0", "0"},
      {false, true, "ideDev", "0", "0"},
   };
   for (const auto &c : cases) {
      Tarn_EndTransaction(ctx, FALSE);
      // No room on IDE: a host without IDE nodes (a drive at 0:0 has indexes that read as unset).
      Set(std::string(kHost) + "cfgLimits/dev/ideDev/maxCtlr/", c.ideFull ? "0" : "2");
      // The stored drive sits on IDE 0:1, so node 0:0 is free and is the first to be found. Only
      // when the host offers no IDE controller does the drive land on SCSI 0:0.
      Cdrom(2, 0, 1, "image", "/isos/x.iso");
      dev = Begin(3);
      VMCDROMImagePage *page = reinterpret_cast<VMCDROMImagePage *>(Keep(VMCDROMImagePage_New(alloc, free, vm, dev.c_str())));
      Shown(GTK_WIDGET(page));
      EXPECT_TRUE(VMWizardPage_Enter(&page->page.page));
      VMFileCtl_SetText(page->fileCtl, image.c_str());
      // The page on which Finish is pressed: the image page itself, or the Advanced page reached
      // from it.
      VMWizardPage *finisher = &page->page.page;
      if (c.advanced) {
         finisher = VMWizardPage_Advanced(&page->page.page);
         ASSERT_NE(finisher, nullptr);
         VMCDROMNodePage *node = reinterpret_cast<VMCDROMNodePage *>(finisher);
         EXPECT_FALSE(GTK_WIDGET_VISIBLE(node->legacyCheck)) << "no Legacy emulation for an image";
         ASSERT_NE(VMNodeCtl_GetNode(node->nodeCtl), nullptr);
         // The node control must already stand on the free IDE node when the page opens, because
         // the test finishes without touching it and still expects IDE 0:0.
         EXPECT_EQ(VMNodeCtl_GetNode(node->nodeCtl)->bus, ZELITARN_BUS_IDE);
      }
      EXPECT_TRUE(VMWizardPage_OnFinish(finisher));
      const std::string k = dev + "class/" + c.cls + "/";
      EXPECT_EQ(In(dev + "class/"), c.cls);
      EXPECT_EQ(In(k + "ctlrIx/"), c.ctlr);
      EXPECT_EQ(In(k + "ix/"), c.unit);
      EXPECT_EQ(In(k + "subclass/"), "cdrom");
      EXPECT_EQ(In(k + "subclass/cdrom/hostif/"), "image");
      EXPECT_EQ(In(k + "subclass/cdrom/hostif/image/filePath/"), image);
      EXPECT_EQ(In(dev + "media/removable/startConnected/"), "1");
      EXPECT_TRUE(NoBox());
      gtk_widget_destroy(window);
      window = nullptr;
   }

   // A new page starts without a file name. Finishing it must be refused with a box; the rounds
   // above gave a name before they finished.
   VMCDROMImagePage *page = reinterpret_cast<VMCDROMImagePage *>(Keep(VMCDROMImagePage_New(alloc, free, vm, dev.c_str())));
   Shown(GTK_WIDGET(page));
   EXPECT_FALSE(VMWizardPage_OnFinish(&page->page.page));
   EXPECT_TRUE(SawBox("You need to specify an image file"));
}

/* Finishing on an image that is not there asks first, from the image page and from its Advanced page alike. */
TEST_F(PortWizard, AMissingImageIsAskedAboutAtTheFinish)
{
   const std::string image = "/no/such/folder/cd.iso";
   for (bool advanced : {false, true}) {
      for (const char *answer : {"Cancel", "OK"}) {
         SCOPED_TRACE(std::string(advanced ? "Advanced " : "") + answer);
         // The new copy removes what the round before wrote. Without it the image stored after
         // "OK" would still be there when "Cancel" is checked.
         Tarn_EndTransaction(ctx, FALSE);
         dev = Begin(3);
         VMCDROMImagePage *page =
            reinterpret_cast<VMCDROMImagePage *>(Keep(VMCDROMImagePage_New(alloc, free, vm, dev.c_str())));
         Shown(GTK_WIDGET(page));
         EXPECT_TRUE(VMWizardPage_Enter(&page->page.page));
         VMFileCtl_SetText(page->fileCtl, image.c_str());
         VMWizardPage *finisher = advanced ? VMWizardPage_Advanced(&page->page.page) : &page->page.page;
         ASSERT_NE(finisher, nullptr);
         // Set before the finish, since the question is answered while VMWizardPage_OnFinish is
         // still running and decides its result.
         boxes->answer = answer;
         bool goOn = std::string(answer) == "OK";
         EXPECT_EQ(VMWizardPage_OnFinish(finisher), goOn);
         EXPECT_TRUE(SawBox("The ISO image \"" + image + "\" does not exist. Do you want to use it anyway?"));
         // The path is looked up below the IDE class because the first free node is an IDE one.
         // After "Cancel" it must not hold the image, after "OK" it must.
         EXPECT_EQ(In(dev + "class/ideDev/subclass/cdrom/hostif/image/filePath/") == image, goOn) << "written";
         boxes->texts.clear();
         gtk_widget_destroy(window);
         window = nullptr;
      }
   }
}

/*
 * The CD-ROM device road with raw access answered by the scripted
 * server's util owners (a script answers 0), for the mounted VM /vm/#1/,
 * on an entry of a tree of the test's own.
 */
struct CdromRaw : hosttest::HostWorld {
   TarnCtx *ctx = nullptr;
   ZELIVm *vm = nullptr;
   VSlot *alloc = nullptr, *free = nullptr;
   std::unique_ptr<BoxCatcher> boxes;
   GtkWidget *window = nullptr;
   std::vector<VMWizardPage *> pages;
   const std::string dev = "/appdata/Qarsen/zeliCdTest/val/dev/#1/";

   static intptr_t OnAlloc(CdromRaw *t) { return (intptr_t)t->ctx; }
   static intptr_t OnFree(TarnCtx *, CdromRaw *) { return 0; }

   peers::ScriptedServerOptions Options() override
   {
      // The base's options are taken over and two are added, so that the server answers the util
      // commands and has the details of the VM that the test names.
      peers::ScriptedServerOptions o = HostWorld::Options();
      o.utilOwners = true;
      o.vmDetails = true;
      return o;
   }
   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      zelitest::UseBuildPixmaps();
      HostWorld::SetUp();
      TarnDb *db = hosttest::TheConsole().db;
      TarnSchemaInfo info = {};
      info.flags = 1;
      info.dataType = TARN_TYPE_STR;
      ASSERT_GE(Tarn_AddSchema(db, "/appdata/Qarsen/zeli/currentHost/", &info), 0);
      std::vector<std::pair<std::string, TarnDataType>> schema = {
         {"", TARN_TYPE_NONE}, {"val/", TARN_TYPE_NONE}, {"val/dev/", TARN_TYPE_NONE}, {"val/dev/#/", TARN_TYPE_NONE},
         {"val/dev/#/present/", TARN_TYPE_STR}, {"val/dev/#/class/", TARN_TYPE_STR},
         {"val/dev/#/media/", TARN_TYPE_STR}, {"val/dev/#/media/removable/", TARN_TYPE_NONE},
         {"val/dev/#/media/removable/startConnected/", TARN_TYPE_STR},
      };
      // The page may place the drive on either bus, so both classes get the same set of keys.
      for (const char *cls : {"ideDev", "scsiDev"}) {
         const std::string c = std::string("val/dev/#/class/") + cls + "/";
         const std::string h = c + "subclass/cdrom/hostif/";
         for (const auto &k : std::vector<std::pair<std::string, TarnDataType>>{
                 {c, TARN_TYPE_NONE}, {c + "ctlrIx/", TARN_TYPE_STR}, {c + "ix/", TARN_TYPE_STR},
                 {c + "subclass/", TARN_TYPE_STR}, {c + "subclass/cdrom/", TARN_TYPE_NONE}, {h, TARN_TYPE_STR},
                 {h + "device/", TARN_TYPE_NONE}, {h + "device/hostdev/", TARN_TYPE_STR},
                 {h + "device/autodetect/", TARN_TYPE_STR}, {h + "device/raw/", TARN_TYPE_STR},
                 {h + "image/", TARN_TYPE_NONE}, {h + "image/filePath/", TARN_TYPE_STR}}) {
            schema.push_back(k);
         }
      }
      // The list was filled from the top down, so each path finds its parent already in the
      // schema.
      for (const auto &k : schema) {
         info.dataType = k.second;
         ASSERT_GE(Tarn_AddSchema(db, ("/appdata/Qarsen/zeliCdTest/" + k.first).c_str(), &info), 0) << k.first;
      }
      ASSERT_EQ(Tarn_AllocCtx(db, &ctx), 0);
      ASSERT_EQ(Tarn_PollRegister(ctx, peers::GtkPoll()), 0);
      // While this context waits for an answer it runs the main loop. The scripted server is
      // served from that same loop, so a wait that blocked it would never see its answer.
      ASSERT_GE(Tarn_SetCtxParam(ctx, TARN_P_WAIT_CB_FN, (uintptr_t)&ui::MainLoopWait), 0);
      ASSERT_EQ(ZELITarn_AppSetCurrentHost(ctx, "/host2/#1/"), 0);
      vm = ZELIVm_New("/vm/#1/", "a", nullptr);
      alloc = VSlot_NewCallback(VSLOT_FN(OnAlloc));
      VSlot_Bind(alloc, 1, (intptr_t)this);
      VSlot_Ref(alloc);
      free = VSlot_NewCallback(VSLOT_FN(OnFree));
      VSlot_Bind(free, 1, (intptr_t)this);
      VSlot_Ref(free);
      boxes.reset(new BoxCatcher);
   }
   void TearDown() override
   {
      if (window != nullptr) {
         gtk_widget_destroy(window);
      }
      // The window is already gone here, and the pages are released before the slots and the
      // context they were built with.
      for (VMWizardPage *p : pages) {
         VMWizardPage_Release(p);
      }
      uitest::Drain();
      boxes.reset();
      if (alloc != nullptr) {
         VSlot_Unref(alloc);
         VSlot_Unref(free);
      }
      if (vm != nullptr) {
         ZELIVm_Free(vm);
      }
      if (ctx != nullptr) {
         // The server stops answering from the main loop first. The entry and the current host are
         // then cleared, because they lie in the shared console's database, and the context is
         // freed before the base takes its world down.
         server->ServeFromMainLoop(false);
         (void)ZELITarn_UnsetF(ctx, "%s", dev.c_str());
         (void)ZELITarn_AppSetCurrentHost(ctx, "");
         Tarn_FreeCtx(ctx);
      }
      HostWorld::TearDown();
   }
   std::string Get(const std::string &path)
   {
      char buf[1024] = "";
      TarnRet r = Tarn_Get(ctx, path.c_str(), buf, sizeof buf);
      return r < 0 ? "<" + std::to_string(r) + ">" : r == 1 ? "<unset>" : std::string(buf);
   }
   /* A device page shown with name in its entry. */
   VMCDROMDevicePage *DevicePage(const char *name)
   {
      // Each call makes a new page. The old window is closed, but the old page stays in the list
      // until TearDown, so a test can use several in turn.
      VMWizardPage *p = VMCDROMDevicePage_New(alloc, free, vm, dev.c_str());
      pages.push_back(p);
      if (window != nullptr) {
         gtk_widget_destroy(window);
      }
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(p));
      uitest::ShowAndWait(window);
      VMCDROMDevicePage *page = reinterpret_cast<VMCDROMDevicePage *>(p);
      gtk_entry_set_text(GTK_ENTRY(ComboEntry(page->combo)), name);
      return page;
   }
   void HostSaysNoRaw(int times)
   {
      // Each script is one answer, so times has to match the number of commands expected. The test
      // queues two, for a round that opens the Advanced page and then finishes.
      for (int i = 0; i < times; i++) {
         server->ScriptCommands("/host2/#1/util/cdrom/cmd/", peers::Script().Done({{"rawSupport/", "0"}}));
      }
   }
};

TEST_F(CdromRaw, RawAccessByConfigurationVersionAndTheHostsAnswer)
{
   const std::string h = dev + "class/ideDev/subclass/cdrom/hostif/device/";
   const struct {
      const char *cfgVersion;
      bool hostSaysRaw;
      bool raw;
   } cases[] = {{"8", true, true}, {"8", false, false}, {"6", true, false}};
   for (const auto &c : cases) {
      ServerSet("/vm/#1/ryx/cfgVersion/", c.cfgVersion);
      // Answers are queued only for a host without raw access. In the other rounds the server's
      // own reply applies, which counts as raw access supported.
      if (!c.hostSaysRaw) {
         HostSaysNoRaw(2);
      }
      VMCDROMDevicePage *page = DevicePage("/dev/hdc");
      // The host answers while the page waits for it in a main loop of its own.
      server->ServeFromMainLoop(true);
      VMWizardPage *advanced = VMWizardPage_Advanced(&page->page.page);
      ASSERT_NE(advanced, nullptr);
      VMCDROMNodePage *node = reinterpret_cast<VMCDROMNodePage *>(advanced);
      EXPECT_TRUE(node->physical);
      // The check is the reverse of raw access. Version 8 with a willing host gives raw, hence
      // off; version 8 with a host that says no, and version 6 with one that says yes, both give
      // "Legacy emulation" on.
      EXPECT_EQ(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(node->legacyCheck)), !c.raw)
         << c.cfgVersion << (c.hostSaysRaw ? " raw" : " no raw");
      // Finish is pressed on the device page although its Advanced page exists, and raw must still
      // match what that page showed.
      EXPECT_TRUE(VMWizardPage_OnFinish(&page->page.page));
      server->ServeFromMainLoop(false);
      EXPECT_EQ(Get(h + "raw/"), c.raw ? "1" : "0") << c.cfgVersion << (c.hostSaysRaw ? " raw" : " no raw");
      EXPECT_EQ(Get(h + "autodetect/"), "0");
      EXPECT_EQ(Get(h + "hostdev/"), "/dev/hdc");
      EXPECT_EQ(Get(dev + "class/ideDev/subclass/"), "cdrom");
      (void)ZELITarn_UnsetF(ctx, "%s", dev.c_str());
   }
}

TEST_F(CdromRaw, AutoDetectIsAFlagOnTheDevicePageAndANameOnTheAdvancedPage)
{
   const std::string h = dev + "class/ideDev/subclass/cdrom/hostif/device/";
   for (bool fromAdvanced : {false, true}) {
      VMCDROMDevicePage *page = DevicePage("Auto detect");
      VMWizardPage *finisher = &page->page.page;
      // Opening the Advanced page and finishing may both ask the host, so the server has to be
      // answering before either of them.
      server->ServeFromMainLoop(true);
      if (fromAdvanced) {
         finisher = VMWizardPage_Advanced(finisher);
         ASSERT_NE(finisher, nullptr);
      }
      EXPECT_TRUE(VMWizardPage_OnFinish(finisher));
      server->ServeFromMainLoop(false);
      // The two roads store the same choice differently. From the device page the flag is 1 and
      // the name unset; from the Advanced page the text "Auto detect" is stored as the name and
      // the flag is not written. Code that reads such an entry has to know both forms.
      EXPECT_EQ(Get(h + "autodetect/"), fromAdvanced ? "<unset>" : "1");
      EXPECT_EQ(Get(h + "hostdev/"), fromAdvanced ? "Auto detect" : "<unset>");
      EXPECT_EQ(Get(dev + "class/ideDev/subclass/cdrom/hostif/"), "device");
      EXPECT_TRUE(boxes->texts.empty());
      (void)ZELITarn_UnsetF(ctx, "%s", dev.c_str());
   }
}

} // namespace
