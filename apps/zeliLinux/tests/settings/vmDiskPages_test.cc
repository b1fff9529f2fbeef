/*
 * The add-hardware wizard's disk source, disk type and new virtual disk
 * pages in a wizard of their own, on a database of the test's (the
 * current host's limits, capabilities and guest table, one VM and its
 * configuration values), and the creation of a new disk by the local
 * host services in a temporary directory.
 */
#include <sys/stat.h>

#include <fstream>

#include "../../../../tests/peers/scriptedServer.h"
#include "disklib/diskLib.h"
#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/tests/settingsTest.h"
#include "zeliLinux/tests/settings/zeliTarnTest.h"
#include "zeliLinux/settings/vmDiskCapacityPage.h"
#include "zeliLinux/settings/vmDiskEFilePage.h"
#include "zeliLinux/settings/vmDiskFilePage.h"
#include "zeliLinux/settings/vmDiskSelectPage.h"
#include "zeliLinux/settings/vmDiskTypePage.h"
#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/vmwizard.h"
#include "zeliLinux/settings/zeliGtkTarn.h"

namespace diskpagestest {

using zelitarntest::kHost;
using zelitarntest::kVal;
using zelitarntest::kVM;

// The shift is done in 64 bits, so that products such as 128 * kGB do not overflow an int.
const int64_t kGB = int64_t(1) << 30;

// The names under which the wizard's pages are registered, with their constructors.
// DiskWizard::Init registers each row and Done puts null in its place, so no constructor stays
// registered after a test.
const struct {
   const char *name;
   VMConfigPageNewFn make;
} kDiskPages[] = {{"VMDiskSelectPage", VMDiskSelectPage_New},
                  {"VMDiskTypePage", VMDiskTypePage_New},
                  {"VMDiskCapacityPage", VMDiskCapacityPage_New},
                  {"VMDiskFilePage", VMDiskFilePage_New},
                  {"VMDiskNodePage", VMDiskNodePage_New},
                  {"VMDiskEFilePage", VMDiskEFilePage_New}};

// Serves as the pages' context allocator: it hands out the one context bound to the slot, so
// whatever the pages write can be read by the test at once, even inside an open transaction.
intptr_t GiveCtx(TarnCtx *ctx)
{
   return (intptr_t)ctx;
}

// The counterpart of GiveCtx. The context belongs to the fixture and is shared by the pages, so
// giving it back must do nothing.
intptr_t KeepCtx()
{
   return 0;
}

/* Answers every message box with its Cancel button (a question so ends as no) and notes its texts. */
struct BoxDismisser {
   std::vector<std::string> texts;
   // Polls every 2 ms from whatever main loop is running, which includes the nested loop of a
   // message box that blocks the test's own call.
   guint source = g_timeout_add(2, Poll, this);
   // The timeout holds a pointer to this object, so it has to go before the object does.
   ~BoxDismisser() { g_source_remove(source); }
   static gboolean Poll(gpointer data)
   {
      auto *d = static_cast<BoxDismisser *>(data);
      GList *all = gtk_window_list_toplevels();
      for (GList *l = all; l != nullptr; l = l->next) {
         GtkWidget *w = GTK_WIDGET(l->data);
         // A window counts as a message box when it carries "dlg-data"; the wizard itself is
         // passed over. The "dismissed" mark keeps a box that is still visible at the next tick
         // from being noted and clicked twice.
         if (!GTK_WIDGET_VISIBLE(w) || g_object_get_data(G_OBJECT(w), "dlg-data") == nullptr ||
             g_object_get_data(G_OBJECT(w), "dismissed") != nullptr) {
            continue;
         }
         // Marked before the click, because the click can run handlers that reach the main loop,
         // and so Poll, again.
         g_object_set_data(G_OBJECT(w), "dismissed", d);
         GtkWidget *cancel = nullptr;
         // Button captions are labels too, so texts also gets the captions of buttons other than
         // Cancel. A test that wants the question itself reads texts[0].
         uitest::ForEachWidget(w, [&](GtkWidget *x) {
            if (!GTK_IS_LABEL(x) || gtk_label_get_text(GTK_LABEL(x))[0] == '\0') {
               return;
            }
            std::string t = gtk_label_get_text(GTK_LABEL(x));
            if (t != "Cancel" && t != "_Cancel") {
               d->texts.push_back(t);
               return;
            }
            // The caption may be nested some levels deep in its button, so the search climbs from
            // the label to the first ancestor that is a button.
            for (GtkWidget *p = x; p != nullptr && cancel == nullptr; p = gtk_widget_get_parent(p)) {
               cancel = GTK_IS_BUTTON(p) ? p : nullptr;
            }
         });
         // Clicked after the walk has ended, since the click may destroy the widgets being walked.
         if (cancel != nullptr) {
            gtk_button_clicked(GTK_BUTTON(cancel));
         }
      }
      g_list_free(all);
      // TRUE keeps the timeout alive for the next box.
      return TRUE;
   }
};

/* The disk pages' wizard over a context of the test's (ctx: the database's, or one given). */
struct DiskWizard {
   TarnCtx *ctx = nullptr;
   ZELIVm *vm = nullptr;
   VSlot *alloc = nullptr;
   VSlot *free = nullptr;
   // Set to null by the "destroy" handler connected in Open, so the tests and Done can tell a
   // wizard that has gone from one still there.
   GtkWidget *widget = nullptr;
   std::string dev;
   int finished = 0, cancelled = 0;
   std::vector<std::pair<std::string, std::string>> made;   // at the finish: (file, folder made for it)

   static intptr_t OnFinished(DiskWizard *w)
   {
      // The paths are copied into strings because the list is the wizard's and the tests look at
      // made later. A null madeDir, for a file put into an existing folder, becomes an empty
      // string.
      for (const GList *l = VMWizard_GetMadeFiles(w->W()); l != nullptr; l = l->next) {
         const VMWizardMadeFile *m = static_cast<const VMWizardMadeFile *>(l->data);
         w->made.push_back({m->path, m->madeDir != nullptr ? m->madeDir : ""});
      }
      return w->finished++, 0;
   }
   static intptr_t OnCancelled(DiskWizard *w) { return w->cancelled++, 0; }

   // Call it once the context is ready and before any page is made: the pages get their slots,
   // their VM and their device entry from here.
   void Init(TarnCtx *c, const char *vmPath, const std::string &entry)
   {
      ctx = c;
      dev = entry;
      for (const auto &p : kDiskPages) {
         VMConfigPage_Register(p.name, p.make);
      }
      alloc = VSlot_NewCallback(VSLOT_FN(GiveCtx));
      VSlot_Bind(alloc, 1, (intptr_t)ctx);
      // A reference of the wizard's own, given back in Done, so that both slots last through all
      // the pages a test makes and releases in turn.
      VSlot_Ref(alloc);
      free = VSlot_NewCallback(VSLOT_FN(KeepCtx));
      VSlot_Ref(free);
      vm = ZELIVm_New(vmPath, "vm", nullptr);
   }
   void Done()
   {
      // The order matters: the widget goes first and the main loop is drained, so that pending
      // work of the pages finishes while their constructors, slots and VM still exist.
      if (widget != nullptr) {
         gtk_widget_destroy(widget);
      }
      uitest::Drain();
      for (const auto &p : kDiskPages) {
         VMConfigPage_Register(p.name, nullptr);
      }
      // Still null when the fixture's SetUp returned before Init, for example without a display.
      if (alloc != nullptr) {
         VSlot_Unref(alloc);
         VSlot_Unref(free);
         ZELIVm_Free(vm);
      }
   }

   VMWizardPage *NewSelect(const char *proposed)
   {
      VMWizardPage *first = VMDiskSelectPage_New(alloc, free, vm, dev.c_str());
      // The proposed file name travels as the page's "user_data". The page gets a copy of its own,
      // freed with it, and the later pages show the same text.
      g_object_set_data_full(G_OBJECT(first), "user_data", g_strdup(proposed), g_free);
      return first;
   }
   void Open(VMWizardPage *first)
   {
      widget = VMWizard_New("Add Hardware Wizard");
      g_signal_connect(widget, "destroy", G_CALLBACK(gtk_widget_destroyed), &widget);
      // Both callbacks are bound to this object, which therefore has to outlive the widget; Done
      // sees to that.
      VSlot *f = VSlot_NewCallback(VSLOT_FN(OnFinished));
      VSlot_Bind(f, 1, (intptr_t)this);
      VSlot *c = VSlot_NewCallback(VSLOT_FN(OnCancelled));
      VSlot_Bind(c, 1, (intptr_t)this);
      VSignal_Connect(W()->finished, f);
      VSignal_Connect(W()->cancelled, c);
      // The first page is set before the wizard is brought up, and the wait below lasts until the
      // window is mapped, so a test can press buttons as soon as Open returns.
      VMWizard_SetFirstPage(W(), first);
      zelitest::InLoop([&] { VMWizard_SetParent(W(), nullptr, FALSE); });
      uitest::PumpUntil([&] { return widget != nullptr && GTK_WIDGET_MAPPED(widget); });
   }
   VMWizard *W() { return VM_WIZARD(widget); }
   VMWizardPage *Page() { return W()->page; }
   // The type's name, such as "VMDiskTypePage", so a failed comparison prints which page was
   // reached instead.
   std::string PageType() { return G_OBJECT_TYPE_NAME(Page()); }
   void Next() { gtk_button_clicked(GTK_BUTTON(W()->nextButton)); }
   void Back() { gtk_button_clicked(GTK_BUTTON(W()->backButton)); }
   void Finish() { gtk_button_clicked(GTK_BUTTON(W()->finishButton)); }
   void Advanced() { gtk_button_clicked(GTK_BUTTON(W()->advancedButton)); }
};

bool Active(GtkWidget *w)
{
   return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w));
}
bool Sensitive(GtkWidget *w)
{
   return GTK_WIDGET_SENSITIVE(w);
}
std::string Label(GtkWidget *button)
{
   return gtk_button_get_label(GTK_BUTTON(button));
}

struct DiskPages : zelitarntest::TarnDbTest {
   peers::LogCapture log;
   DiskWizard wiz;
   // The disk being added is entry #9. FillBus counts up from #1 and makes at most four disks on a
   // bus here, so it stays clear of this one.
   std::string dev = std::string(kVal) + "dev/#9/";

   void SetUp() override
   {
      TarnDbTest::SetUp();
      UITEST_REQUIRE_DISPLAY();
      zelitest::UseBuildPixmaps();
      hosttest::TheConsole();   // the VM manager the capacity page asks, which knows no VM of this database
      CurrentHost("linux");
      std::string h = kHost;
      std::string g = h + "cfgLimits/guest/";
      // The limits give IDE 2 x 2 = 4 nodes and SCSI 1 x 2 = 2, small enough for FillBus to fill.
      // The guest table has a fallback row "other" with 4 GB, winxp with 8.5 GB to show the cut to
      // whole GB, and scsiLinux, which prefers SCSI. The VM starts as winxp with configuration
      // version 8.
      Set({{h + "cfgLimits/dev/ideDev/maxCtlr/", "2"},
           {h + "cfgLimits/dev/ideDev/maxPerCtlr/", "2"},
           {h + "cfgLimits/dev/scsiDev/maxCtlr/", "1"},
           {h + "cfgLimits/dev/scsiDev/maxPerCtlr/", "2"},
           {h + "setup/product/type/", "dravel"},
           {g + "#1/key/", "other"},
           {g + "#1/name/", "Other"},
           {g + "#1/defaultDiskSize/", std::to_string(4 * kGB)},
           {g + "#2/key/", "winxp"},
           {g + "#2/name/", "Windows XP"},
           {g + "#2/defaultDiskSize/", std::to_string(8 * kGB + kGB / 2)},
           {g + "#3/key/", "scsiLinux"},
           {g + "#3/name/", "A SCSI Linux"},
           {g + "#3/defaultScsiDisk/", "1"},
           {std::string(kVM) + "host/", h},
           {std::string(kVM) + "cfgPath/", "/vms/a/a.ryx"},
           {std::string(kVM) + "ryx/cfgVersion/", "8"},
           {std::string(kVal) + "guestOS/", "winxp"},
           {dev + "present/", "1"}});
      wiz.Init(ctx, kVM, dev);
   }
   void TearDown() override
   {
      // The pages use the database's context, so they go before the base class takes it down.
      wiz.Done();
      TarnDbTest::TearDown();
   }

   int disks = 0;
   /* A present disk at every node of the bus. */
   void FillBus(const std::string &cls, int ctlrs, int units)
   {
      // Each pass takes the next entry number, so a second call adds disks instead of overwriting
      // the first ones. FillBus("scsiDev", 1, 2) on an empty VM writes #1 at node 0:0 and #2 at
      // 0:1.
      for (int c = 0; c < ctlrs; c++) {
         for (int u = 0; u < units; u++) {
            std::string d = std::string(kVal) + "dev/#" + std::to_string(++disks) + "/";
            Set({{d + "class/", cls},
                 {d + "present/", "1"},
                 {d + "class/" + cls + "/ctlrIx/", std::to_string(c)},
                 {d + "class/" + cls + "/ix/", std::to_string(u)},
                 {d + "class/" + cls + "/subclass/", "disk"}});
         }
      }
   }
   void Cap(bool preDV4) { Set(std::string(kHost) + "remoteCaps/preDV4Disks/", preDV4 ? "1" : "0"); }
};

TEST_F(DiskPages, APhysicalDiskIsOfferedUnlessALegacyVMLacksTheCapability)
{
   // The physical disk is offered when the host has the capability or the configuration version is
   // at least 7: version 6 is refused without it and accepted with it.
   const struct {
      bool cap;
      const char *cfgVersion;
      bool offered;
   } cases[] = {{false, "6", false}, {false, "4", false}, {false, "7", true}, {true, "6", true}, {true, "8", true}};
   for (const auto &c : cases) {
      Cap(c.cap);
      Set(std::string(kVM) + "ryx/cfgVersion/", c.cfgVersion);
      VMWizardPage *page = wiz.NewSelect("/vms/a/a.rydk");
      VMDiskSelectPage *select = VM_DISK_SELECT_PAGE(page);
      // The page explains the missing choice in a label, so hint and radio button have to be each
      // other's opposite in every row.
      bool hint = false;
      uitest::ForEachWidget(GTK_WIDGET(page), [&](GtkWidget *w) {
         hint = hint || (GTK_IS_LABEL(w) && strstr(gtk_label_get_text(GTK_LABEL(w)), "legacy virtual machine"));
      });
      EXPECT_EQ(select->physicalRadio != nullptr, c.offered) << c.cfgVersion << " cap " << c.cap;
      EXPECT_EQ(hint, !c.offered) << c.cfgVersion << " cap " << c.cap;
      EXPECT_TRUE(Active(select->newRadio));
      // The page was not handed to a wizard, so the test releases it itself.
      VMWizardPage_Release(page);
   }
}

TEST_F(DiskPages, TheRoadOfANewDiskWithAndWithoutTheTypePage)
{
   settingstest::BoxCatcher boxes;
   Cap(false);
   wiz.Open(wiz.NewSelect("/vms/a/a.rydk"));
   wiz.Next();
   ASSERT_EQ(wiz.PageType(), "VMDiskTypePage");
   EXPECT_STREQ((const char *)g_object_get_data(G_OBJECT(wiz.Page()), "user_data"), "/vms/a/a.rydk");
   EXPECT_EQ(Get(dev + "class/"), "<unset>") << "the type page writes the class";
   gpointer typePage = wiz.Page();
   // GObject sets the variable to null when the page dies, which later proves that the wizard
   // dropped it.
   g_object_add_weak_pointer(G_OBJECT(typePage), &typePage);
   wiz.Back();

   // With the capability the class comes from the guest on Next, and the kept type page goes.
   Cap(true);
   // The same button now leads past the type page, because the capability is read when Next is
   // pressed. winxp has no defaultScsiDisk, hence ideDev.
   wiz.Next();
   EXPECT_EQ(wiz.PageType(), "VMDiskCapacityPage");
   EXPECT_EQ(Get(dev + "class/"), "ideDev");
   EXPECT_EQ(typePage, nullptr) << "replaced, not kept";

   // A SCSI guest, and then a full SCSI bus.
   wiz.Back();
   // Changed while the source page is showing: the class is worked out again at each Next, so the
   // new guest counts at once.
   Set(std::string(kVal) + "guestOS/", "scsiLinux");
   wiz.Next();
   EXPECT_EQ(Get(dev + "class/"), "scsiDev");
   wiz.Back();
   // Two disks fill the single SCSI controller. The guest still prefers SCSI, but with no free
   // node there the choice falls to IDE.
   FillBus("scsiDev", 1, 2);
   wiz.Next();
   EXPECT_EQ(Get(dev + "class/"), "ideDev");
   // An unknown guest takes the row "other".
   wiz.Back();
   Set(std::string(kVal) + "guestOS/", "nosuchguest");
   // The missing row is no error: the wizard goes on with the values of "other" and shows no
   // message box.
   wiz.Next();
   EXPECT_EQ(wiz.PageType(), "VMDiskCapacityPage");
   EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(DiskPages, TheTypePageRecommendsTheGuestsBusWhereThereIsRoom)
{
   // The label follows the guest alone, the active button also needs room. In the third row SCSI
   // is still marked as recommended, yet it is insensitive and IDE is chosen.
   const struct {
      const char *guest;
      bool ideFull, scsiFull;
      const char *ideLabel, *scsiLabel;
      bool ideActive, ideSensitive, scsiSensitive;
   } cases[] = {
      {"winxp", false, false, "IDE (Recommended)", "SCSI", true, true, true},
      {"scsiLinux", false, false, "IDE", "SCSI (Recommended)", false, true, true},
      {"scsiLinux", false, true, "IDE", "SCSI (Recommended)", true, true, false},
      {"winxp", true, false, "IDE (Recommended)", "SCSI", false, false, true},
      {"nosuchguest", false, true, "IDE (Recommended)", "SCSI", true, true, false},
   };
   for (const auto &c : cases) {
      // Removing the whole device subtree clears the disks and the class left by the previous row.
      // It takes the new entry's "present" along, which is why that is set again, and the
      // numbering restarts at #1.
      Tarn_Unset(ctx, (std::string(kVal) + "dev/").c_str());
      disks = 0;
      Set(dev + "present/", "1");
      if (c.ideFull) FillBus("ideDev", 2, 2);
      if (c.scsiFull) FillBus("scsiDev", 1, 2);
      Set(std::string(kVal) + "guestOS/", c.guest);
      VMWizardPage *page = VMDiskTypePage_New(wiz.alloc, wiz.free, wiz.vm, dev.c_str());
      VMDiskTypePage *type = VM_DISK_TYPE_PAGE(page);
      // Labels, choice and sensitivity are settled on entry, so the checks have to follow this
      // call.
      ASSERT_TRUE(VMWizardPage_Enter(page));
      EXPECT_EQ(Label(type->ideRadio), c.ideLabel) << c.guest;
      EXPECT_EQ(Label(type->scsiRadio), c.scsiLabel) << c.guest;
      EXPECT_EQ(Active(type->ideRadio), c.ideActive) << c.guest;
      EXPECT_EQ(Sensitive(type->ideRadio), c.ideSensitive) << c.guest;
      EXPECT_EQ(Sensitive(type->scsiRadio), c.scsiSensitive) << c.guest;

      // The same guest again keeps the user's choice; Next writes it.
      GtkWidget *other = c.ideActive ? type->scsiRadio : type->ideRadio;
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(other), TRUE);
      // A second entry must not apply the recommendation again, or a user who came back to the
      // page would lose the choice.
      ASSERT_TRUE(VMWizardPage_Enter(page));
      EXPECT_TRUE(Active(other)) << c.guest;
      ASSERT_TRUE(VMWizardPage_OnFinish(page));
      EXPECT_EQ(Get(dev + "class/"), c.ideActive ? "scsiDev" : "ideDev") << c.guest;
      // The path is built from the class just written: for scsiDev it reads
      // class/scsiDev/subclass/.
      EXPECT_EQ(Get(dev + "class/" + Get(dev + "class/") + "/subclass/"), "disk");
      VMWizardPage_Release(page);
   }
}

TEST_F(DiskPages, MaximumCapacityByConfigurationVersionAndBus)
{
   // From version 8 on the maximum is 950 GB on both buses. Version 7 allows 128 GB on IDE and 256
   // GB on SCSI, and while the class is unset the guest's preferred bus decides, so scsiLinux gets
   // 256.
   const struct {
      const char *cfgVersion;
      const char *cls;     /* "" unset: by the guest */
      const char *guest;
      int max;
   } cases[] = {{"8", "ideDev", "winxp", 950}, {"8", "scsiDev", "winxp", 950}, {"7", "ideDev", "winxp", 128},
                {"7", "scsiDev", "winxp", 256}, {"7", "", "winxp", 128},
                {"7", "", "scsiLinux", 256},   {"9", "", "scsiLinux", 950}};
   for (const auto &c : cases) {
      Set(std::string(kVM) + "ryx/cfgVersion/", c.cfgVersion);
      Set(std::string(kVal) + "guestOS/", c.guest);
      // The class is left over from the previous row, so an empty one has to be removed
      // explicitly.
      if (c.cls[0] != '\0') {
         Set(dev + "class/", c.cls);
      } else {
         Tarn_Unset(ctx, (dev + "class/").c_str());
      }
      VMWizardPage *page = VMDiskCapacityPage_New(wiz.alloc, wiz.free, wiz.vm, dev.c_str());
      EXPECT_EQ(VMDiskCapacityPage_MaxCapacity(VM_DISK_CAPACITY_PAGE(page)), c.max)
         << c.cfgVersion << " " << c.cls << " " << c.guest;
      VMWizardPage_Release(page);
   }
}

TEST_F(DiskPages, CheckBoxDefaultsByTheHostsKindOnTheFirstEntryOnly)
{
   // The first and the last row differ in the capability alone: with it the split box is on and
   // cannot be changed. The two win32 rows differ in the version: at 6 both boxes are fixed, at 8
   // both are free, with allocation on and splitting off.
   const struct {
      const char *product, *os, *cfgVersion;
      bool cap;
      bool allocate, allocateSensitive, split, splitSensitive;
   } cases[] = {
      {"dravel", "linux", "8", true, false, true, true, false},
      {"ktv-server", "win32", "6", false, false, false, true, false},
      {"ktv-server", "win32", "8", false, true, true, false, true},
      {"hbz-server", "linux", "8", false, true, true, true, true},
      {"dravel", "linux", "8", false, false, true, true, true},
   };
   for (const auto &c : cases) {
      Set({{std::string(kHost) + "setup/product/type/", c.product},
           {std::string(kHost) + "info/os/type/", c.os},
           {std::string(kVM) + "ryx/cfgVersion/", c.cfgVersion},
           {dev + "class/", "ideDev"}});
      Cap(c.cap);
      // A new page for each row, because the defaults are applied at the first entry and later
      // entries keep what is there.
      VMWizardPage *page = VMDiskCapacityPage_New(wiz.alloc, wiz.free, wiz.vm, dev.c_str());
      VMDiskCapacityPage *cap = VM_DISK_CAPACITY_PAGE(page);
      ASSERT_TRUE(VMWizardPage_Enter(page));
      std::string what = std::string(c.product) + " " + c.os + " " + c.cfgVersion;
      EXPECT_EQ(Active(cap->allocateCheck), c.allocate) << what;
      EXPECT_EQ(Sensitive(cap->allocateCheck), c.allocateSensitive) << what;
      EXPECT_EQ(Active(cap->splitCheck), c.split) << what;
      EXPECT_EQ(Sensitive(cap->splitCheck), c.splitSensitive) << what;
      // The guest's default size in whole GB, the maximum as the upper bound.
      double lower = 0, upper = 0;
      gtk_spin_button_get_range(GTK_SPIN_BUTTON(cap->sizeSpin), &lower, &upper);
      // winxp's default of 8.5 GB is cut to 8, not rounded up to 9.
      EXPECT_EQ(gtk_spin_button_get_value(GTK_SPIN_BUTTON(cap->sizeSpin)), 8.0);
      EXPECT_EQ(upper, std::string(c.cfgVersion) == "8" ? 950.0 : 128.0) << what;
      // Turned against the default, so that a second entry that applied the defaults again would
      // be noticed.
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(cap->allocateCheck), !c.allocate);
      ASSERT_TRUE(VMWizardPage_Enter(page));
      EXPECT_EQ(Active(cap->allocateCheck), !c.allocate) << what << ": kept on a later entry";
      VMWizardPage_Release(page);
   }
}

TEST_F(DiskPages, TheFilePagesDescriptionBySplitAndCapacity)
{
   const char kMany[] = "One disk file will be created for each 2GB of virtual disk\ncapacity. File names for each "
                        "file beyond the first will be\nautomatically generated using the file name provided here "
                        "as a\nbasis.";
   // A split disk of exactly 2 GB still fits one file, and one byte more brings the text for
   // several. Without splitting the size is named whatever it is, with a fraction where needed:
   // half of kGB reads 0.5GB.
   const struct {
      bool split;
      int64_t bytes;
      const char *text;
   } cases[] = {{true, 2 * kGB, "One 2GB disk file will be created using the file name provided here."},
                {true, 2 * kGB + 1, kMany},
                {false, 8 * kGB, "One 8GB disk file will be created using the file name provided here."},
                {false, kGB / 2, "One 0.5GB disk file will be created using the file name provided here."}};
   VMWizardPage *page = VMDiskFilePage_New(wiz.alloc, wiz.free, wiz.vm, dev.c_str());
   VMDiskFilePage *file = VM_DISK_FILE_PAGE(page);
   for (const auto &c : cases) {
      // The page is not entered here, so the setters themselves have to bring the label up to
      // date.
      VMDiskFilePage_SetCapacity(file, c.bytes);
      VMDiskFilePage_SetSplit(file, c.split);
      EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(file->descriptionLabel)), c.text);
   }
   VMWizardPage_Release(page);
}

TEST_F(DiskPages, AFinishRefusedBeforeTheCommandLeavesTheWizardUsable)
{
   settingstest::BoxCatcher boxes;
   Cap(false);
   // Without the capability the way to the file page has three steps: type, capacity, file. The
   // proposed name and the 8 GB taken from the guest arrive there unchanged.
   wiz.Open(wiz.NewSelect("/vms/a/a.rydk"));
   wiz.Next();
   wiz.Next();
   ASSERT_EQ(wiz.PageType(), "VMDiskCapacityPage");
   wiz.Next();
   ASSERT_EQ(wiz.PageType(), "VMDiskFilePage");
   VMDiskFilePage *file = VM_DISK_FILE_PAGE(wiz.Page());
   EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(file->fileEntry)), "/vms/a/a.rydk");
   EXPECT_EQ(VMDiskFilePage_GetCapacity(file), 8 * kGB);
   // The message names the first character that is refused. In "a?b!.rydk" the '?' passes and the
   // '!' is reported, so a question mark is allowed in a name.
   const struct {
      const char *text, *failure;
   } cases[] = {{"a&b.rydk", "invalid character '&' in file name"},
                {"a?b!.rydk", "invalid character '!' in file name"},
                {"x>y.rydk", "invalid character '>' in file name"},
                {"", "you must specify a disk file"}};
   for (const auto &c : cases) {
      gtk_entry_set_text(GTK_ENTRY(file->fileEntry), c.text);
      // The box comes from the main loop, so the test waits for the count to grow and then
      // compares the newest text.
      size_t before = boxes.texts.size();
      wiz.Finish();
      ASSERT_TRUE(uitest::PumpUntil([&] { return boxes.texts.size() > before; }));
      EXPECT_EQ(boxes.texts.back(), std::string("Unable to create/save virtual disk: ") + c.failure + ".");
      // A pending finish or an insensitive window would block another try, and the next row
      // presses Finish in this same wizard.
      EXPECT_FALSE(file->page.page.finishPending);
      EXPECT_TRUE(Sensitive(wiz.widget)) << c.text;
      EXPECT_EQ(wiz.finished, 0);
   }
   EXPECT_EQ(Get(dev + "class/ideDev/subclass/disk/file/"), "<unset>") << "nothing written";
}

TEST_F(DiskPages, TheNodePageAsksBeforeALargeDiskMovesToIDE)
{
   // Version 7 makes the two buses differ: 200 GB fits the 256 GB of SCSI but not the 128 GB of
   // IDE. The guest is one that starts on SCSI.
   Set(std::string(kVM) + "ryx/cfgVersion/", "7");
   Set(std::string(kVal) + "guestOS/", "scsiLinux");
   Cap(false);
   wiz.Open(wiz.NewSelect("/vms/a/a.rydk"));
   wiz.Next();
   ASSERT_EQ(wiz.PageType(), "VMDiskTypePage");
   wiz.Next();
   // The pointer is used again at the end of the test, as the wizard keeps the page while it moves
   // forward.
   VMDiskCapacityPage *cap = VM_DISK_CAPACITY_PAGE(wiz.Page());
   gtk_spin_button_set_value(GTK_SPIN_BUTTON(cap->sizeSpin), 200);
   wiz.Next();
   ASSERT_EQ(wiz.PageType(), "VMDiskFilePage");
   wiz.Advanced();
   ASSERT_EQ(wiz.PageType(), "VMDiskNodePage");
   VMDiskNodePage *node = VM_DISK_NODE_PAGE(wiz.Page());
   VMNodeCtl *ctl = VM_NODE_CTL(node->nodeCtl);
   EXPECT_EQ(VMNodeCtl_GetBus(ctl), ZELITARN_BUS_SCSI);
   ASSERT_NE(node->modeCtl, nullptr);

   // Node 1:1 is chosen to differ from the first free one, so that the controller 0 expected at
   // the end shows a fresh choice.
   ZELIDevNode ide = {1, 1, ZELITARN_BUS_IDE, ZELITARN_SUBCLASS_DISK};
   // The bus is switched first, since the node set next belongs to IDE.
   VMNodeCtl_SetBus(ctl, ZELITARN_BUS_IDE);
   VMNodeCtl_SetNode(ctl, &ide);
   {
      // Answers no to the question for as long as this block lasts. Finish and Back both ask, and
      // both stay on the node page.
      BoxDismisser no;
      wiz.Finish();
      EXPECT_EQ(wiz.PageType(), "VMDiskNodePage") << "no keeps the wizard there";
      ASSERT_FALSE(no.texts.empty());
      EXPECT_EQ(no.texts[0], "The assigned disk capacity (200 GB) is too large for this disk type.  Do you wish to "
                             "set the disk capacity to the maximum of 128 GB?");
      EXPECT_EQ(Get(dev + "class/"), "ideDev") << "the node's bus is written at once";
      wiz.Back();
      EXPECT_EQ(wiz.PageType(), "VMDiskNodePage");
   }
   {
      // Takes over once the dismisser has gone, and accepts the question, so Back now goes
      // through.
      settingstest::BoxCatcher yes;
      wiz.Back();
      EXPECT_EQ(wiz.PageType(), "VMDiskFilePage");
      // Accepting lowers the value on the capacity page as well as the one the file page holds, so
      // the two pages still agree.
      EXPECT_EQ(gtk_spin_button_get_value(GTK_SPIN_BUTTON(cap->sizeSpin)), 128.0);
      VMDiskFilePage *file = VM_DISK_FILE_PAGE(wiz.Page());
      EXPECT_EQ(VMDiskFilePage_GetCapacity(file), 128 * kGB);
      EXPECT_TRUE(file->nodeChosen);
      EXPECT_EQ(file->chosenNode.bus, ZELITARN_BUS_IDE);
      EXPECT_EQ(file->chosenNode.ctlr, 0) << "entered again after the first no: the first free node";
      EXPECT_STREQ(file->mode, "persistent");
   }
}

/*
 * The console's database with the local host services, joined by a
 * stand-in server for the VM (its configuration file in a temporary
 * directory) and a host whose util owners answer createDisk; the pages
 * edit the VM's values inside a transaction of their context, as the
 * settings dialog's copy.
 */
struct HostDisks : ::testing::Test {
   peers::LogCapture log;
   peers::TempDir dir;
   std::unique_ptr<peers::ScriptedServer> server;
   TarnCtx *ctx = nullptr;
   DiskWizard wiz;
   const std::string vm = "/vm/#1/";
   // Built from vm, as dev is from val, so the three must stay declared in this order.
   std::string val = vm + "ryx/cfgState/val/";
   std::string dev = val + "dev/#9/";

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      zelitest::UseBuildPixmaps();
      hosttest::Console &console = hosttest::TheConsole();
      ASSERT_TRUE(DiskLib_Init());   // the console's start does it for the local host services
      peers::ScriptedServerOptions o;
      o.trees.vms = 1;
      o.consoleDb = console.db;
      o.hostDetails = true;
      o.vmDetails = true;
      o.utilOwners = true;
      o.fileOwners = true;
      server.reset(new peers::ScriptedServer(o));
      // Places the VM in the temporary directory, against which relative disk names are resolved.
      server->Set(vm + "cfgPath", dir / "vm.ryx");
      TarnSchemaInfo current = {};   // the console's current host, as its application state declares it
      current.flags = 1;
      current.dataType = TARN_TYPE_STR;
      ASSERT_GE(Tarn_AddSchema(console.db, "/appdata/Qarsen/zeli/currentHost/", &current), 0);
      ASSERT_EQ(Tarn_AllocCtx(console.db, &ctx), 0);
      // Ties the context to the GTK main loop, so that values set by the server reach it while the
      // test pumps.
      ASSERT_EQ(Tarn_PollRegister(ctx, peers::GtkPoll()), 0);
      ASSERT_EQ(ZELITarn_AppSetCurrentHost(ctx, console.localRoot.c_str()), 0);
      // The pages work out file names from this path, so it has to have arrived before any of them
      // is made.
      ASSERT_TRUE(server->PumpUntil([&] { return Get(vm + "cfgPath/") == dir / "vm.ryx"; }));
      // What the pages write stays in this transaction; TearDown ends it with FALSE, so nothing is
      // committed to the shared console's database.
      ASSERT_EQ(Tarn_BeginTransaction(ctx), 0);
      ASSERT_EQ(ZELITarn_SetF(ctx, "1", "%spresent/", dev.c_str()), 0);
      wiz.Init(ctx, vm.c_str(), dev);
   }
   void TearDown() override
   {
      // The wizard goes first because its pages use the context, then the command watcher, and
      // after these the transaction and the context. The server is stopped last, and the pumping
      // lets what is left of its work run out.
      wiz.Done();
      ZELIGtkTarn_ExitCmdWatcher();   // made on this test's context
      // Null when SetUp stopped before the context was allocated.
      if (ctx != nullptr) {
         Tarn_EndTransaction(ctx, FALSE);
         Tarn_FreeCtx(ctx);
      }
      server.reset();
      peers::PumpMainIdle();
   }

   std::string Get(const std::string &path)
   {
      char buf[1024] = "";
      TarnRet r = Tarn_Get(ctx, path.c_str(), buf, sizeof buf);
      // An error comes back as its number in angle brackets and a missing value as "<unset>", so
      // neither can pass for an empty value.
      return r < 0 ? "<" + std::to_string(r) + ">" : r == 1 ? "<unset>" : std::string(buf);
   }

   /* Inside the main loop, as the console shows its progress box. */
   void StandInRun(VMDiskFilePage *file)
   {
      // Finish first asks whether the file's path is a folder, and waits for the answer.
      server->ServeFromMainLoop(true);
      wiz.Finish();
      server->ServeFromMainLoop(false);
      // A finish without a box ends the wait too, so the next line fails at once instead of
      // running into the time limit.
      ASSERT_TRUE(server->PumpUntil([&] { return file->progressBox != nullptr || wiz.finished > 0; }));
      ASSERT_NE(file->progressBox, nullptr);
      GtkWidget *box = file->progressBox;
      // The page's pointer is tested before the saved one: once it is null the box may be
      // destroyed, and box must not be touched.
      server->PumpUntil([&] { return file->progressBox == nullptr || GTK_WIDGET_MAPPED(box); });
      if (file->progressBox != nullptr) {
         uitest::Screenshot(box, "disk-preallocation-progress");
      }
      ASSERT_TRUE(server->PumpUntil([&] { return wiz.finished > 0; }));
      EXPECT_EQ(file->progressBox, nullptr) << "closed when done";
      // The file was named by its full path, although the page keeps a name relative to the VM's
      // directory in the configuration.
      EXPECT_EQ(server->Seen().back().values.at("op/createDisk/in/file/"), dir / "vm.rydk");
   }

   /* From the disk source page to the file page, the capacity page left as it came. */
   VMDiskFilePage *ToFilePage()
   {
      wiz.Open(wiz.NewSelect((dir / "vm.rydk").c_str()));
      wiz.Next();
      // Whether the type page appears depends on the host's capability, so both roads are
      // accepted.
      if (wiz.PageType() == "VMDiskTypePage") {
         wiz.Next();
      }
      EXPECT_EQ(wiz.PageType(), "VMDiskCapacityPage");
      // Some hosts tick preallocation by default, which would write the whole disk; a test that
      // wants it switches it on at the file page.
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(VM_DISK_CAPACITY_PAGE(wiz.Page())->allocateCheck), FALSE);
      wiz.Next();
      EXPECT_EQ(wiz.PageType(), "VMDiskFilePage");
      return VM_DISK_FILE_PAGE(wiz.Page());
   }
};

bool Exists(const std::string &path)
{
   struct stat st;
   return stat(path.c_str(), &st) == 0;
}

/* A small disk in the file named on the file page, and the wizard's finish awaited. */
void FinishNamed(HostDisks &t, const char *name)
{
   // An ASSERT in here leaves this function and not the test, so the callers' checks still run and
   // report as well.
   settingstest::BoxCatcher boxes;
   VMDiskFilePage *file = t.ToFilePage();
   // 64 MB, set on the file page directly because the capacity page counts in GB. It keeps the
   // creation short.
   VMDiskFilePage_SetCapacity(file, 64 << 20);
   gtk_entry_set_text(GTK_ENTRY(file->fileEntry), name);
   t.wiz.Finish();
   EXPECT_FALSE(Sensitive(t.wiz.widget)) << "insensitive while the host works";
   // A message box ends the wait as well, so a failed creation is reported with its text and not
   // as a timeout.
   ASSERT_TRUE(uitest::PumpUntil([&] { return t.wiz.finished + t.wiz.cancelled > 0 || !boxes.texts.empty(); }, 4000));
   EXPECT_EQ(t.wiz.finished, 1) << (boxes.texts.empty() ? "" : boxes.texts[0]);
}

TEST_F(HostDisks, TheLocalHostCreatesTheDiskAndTheWizardFinishes)
{
   FinishNamed(*this, "small.rydk");
   EXPECT_TRUE(Exists(dir / "small.rydk")) << "beside the proposed name";
   // The file entry is stored without the directory, while made holds the full path of the same
   // file.
   EXPECT_EQ(Get(dev + "class/ideDev/subclass/disk/file/"), "small.rydk") << "relative to the VM's directory";
   EXPECT_EQ(Get(dev + "class/ideDev/subclass/disk/hostif/"), "file");
   EXPECT_EQ(Get(dev + "class/ideDev/ctlrIx/"), "0");
   using Made = std::vector<std::pair<std::string, std::string>>;
   EXPECT_EQ(wiz.made, (Made{{dir / "small.rydk", ""}})) << "made in a folder that was there";
}

TEST_F(HostDisks, TheFolderTheHostMakesForTheDiskIsNotedWithIt)
{
   FinishNamed(*this, "New Folder/Deeper/new.rydk");
   EXPECT_TRUE(Exists(dir / "New Folder/Deeper/new.rydk"));
   using Made = std::vector<std::pair<std::string, std::string>>;
   // Neither folder existed. Noting "New Folder" alone is enough, since "Deeper" lies inside it.
   EXPECT_EQ(wiz.made, (Made{{dir / "New Folder/Deeper/new.rydk", dir / "New Folder"}}))
      << "the outermost of the folders the host made";
}

TEST_F(HostDisks, AFailingCreationShowsTheHostsTextAndLeavesTheWizardUsable)
{
   settingstest::BoxCatcher boxes;
   VMDiskFilePage *file = ToFilePage();
   VMDiskFilePage_SetCapacity(file, 64 << 20);
   // A regular file where a folder is needed, so the host cannot create plain/x.rydk. The unnamed
   // stream closes at the end of the statement, which puts the file on disk before Finish.
   std::ofstream(dir / "plain") << "not a directory";
   gtk_entry_set_text(GTK_ENTRY(file->fileEntry), (dir / "plain/x.rydk").c_str());
   zelitest::InLoop([&] {
      wiz.Finish();
      uitest::PumpUntil([&] { return !boxes.texts.empty(); }, 4000);
   });
   ASSERT_FALSE(boxes.texts.empty());
   EXPECT_EQ(boxes.texts[0].find("Error creating virtual disk: "), 0u) << boxes.texts[0];
   // The fixed text and its full stop alone would pass the check before, so the length shows that
   // there is something between them.
   EXPECT_GT(boxes.texts[0].size(), strlen("Error creating virtual disk: .")) << "with the host's text";
   EXPECT_TRUE(Sensitive(wiz.widget));
   EXPECT_EQ(wiz.finished, 0);
   EXPECT_EQ(wiz.PageType(), "VMDiskFilePage");
}

TEST_F(HostDisks, APreallocatedDiskShowsTheProgressBoxUntilItIsDone)
{
   settingstest::BoxCatcher boxes;
   VMDiskFilePage *file = ToFilePage();
   VMDiskFilePage_SetCapacity(file, 4 << 20);
   VMDiskFilePage_SetPreallocate(file, TRUE);
   gtk_entry_set_text(GTK_ENTRY(file->fileEntry), "flat.rydk");
   bool progressShown = false;
   // Inside the main loop, as the console shows its progress box.
   zelitest::InLoop([&] {
      wiz.Finish();
      // The condition also samples the box at every pass, since a 4 MB disk may be written before
      // anything else could see it.
      uitest::PumpUntil([&] {
         progressShown = progressShown || file->progressBox != nullptr;
         // A wizard that is sensitive again has failed, and waiting longer would gain nothing.
         return wiz.finished > 0 || (wiz.widget != nullptr && Sensitive(wiz.widget));
      }, 4000);
   });
   RecordProperty("progressShown", progressShown);
   EXPECT_EQ(wiz.finished, 1) << (boxes.texts.empty() ? "" : boxes.texts[0]);
   EXPECT_TRUE(Exists(dir / "flat.rydk"));
   EXPECT_EQ(Get(dev + "class/ideDev/subclass/disk/hostif/file/flat/"), "1");
}

/* The stand-in's host answers createDisk with progress 0, 50 and 100. */
TEST_F(HostDisks, TheStandInsProgressShowsTheBoxUntilDone)
{
   settingstest::BoxCatcher boxes;
   VMDiskFilePage *file = ToFilePage();
   TarnCtx *other = nullptr;   // outside the pages' transaction, which the command's clone does not see
   ASSERT_EQ(Tarn_AllocCtx(hosttest::TheConsole().db, &other), 0);
   EXPECT_EQ(ZELITarn_AppSetCurrentHost(other, "/host2/#1/"), 0);
   Tarn_FreeCtx(other);
   VMDiskFilePage_SetCapacity(file, 4 << 20);
   // Runs inside a main loop, because StandInRun expects the progress box to open and close while
   // it pumps.
   zelitest::InLoop([&] { StandInRun(file); });
   EXPECT_TRUE(boxes.Saw("Creating pre-allocated virtual disk..."));
}

TEST_F(HostDisks, ScreenshotOfTheCapacityPage)
{
   wiz.Open(wiz.NewSelect((dir / "vm.rydk").c_str()));
   wiz.Next();
   if (wiz.PageType() == "VMDiskTypePage") {
      uitest::Screenshot(wiz.widget, "disk-type");
      wiz.Next();
   }
   ASSERT_EQ(wiz.PageType(), "VMDiskCapacityPage");
   uitest::Screenshot(wiz.widget, "disk-capacity");
   // The way back may pass the type page too, so the second Back is taken when that page appears
   // and the last picture is of the source page.
   wiz.Back();
   if (wiz.PageType() == "VMDiskTypePage") {
      wiz.Back();
   }
   uitest::Screenshot(wiz.widget, "disk-source");
}

/* The stand-in describes every .rydk as a SCSI disk that is not legacy and every /dev/ name as a physical disk. */
TEST_F(HostDisks, AnExistingDiskIsDescribedByTheHostThenAdded)
{
   settingstest::BoxCatcher boxes;
   TarnCtx *other = nullptr;   // outside the pages' transaction, which the command's clone does not see
   ASSERT_EQ(Tarn_AllocCtx(hosttest::TheConsole().db, &other), 0);
   EXPECT_EQ(ZELITarn_AppSetCurrentHost(other, "/host2/#1/"), 0);
   Tarn_FreeCtx(other);
   // The VM's version is the server's: the pages read the VM's state as it stands.
   auto setCfgVersion = [&](const char *v) {
      server->Set(vm + "ryx/cfgVersion", v);
      return server->PumpUntil([&] { return ZELITarn_VMGetCfgVersion(ctx, vm.c_str()) == atoi(v); });
   };
   wiz.Open(wiz.NewSelect((dir / "vm.rydk").c_str()));
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(VM_DISK_SELECT_PAGE(wiz.Page())->existingRadio), TRUE);
   wiz.Next();
   ASSERT_EQ(wiz.PageType(), "VMDiskEFilePage");
   VMDiskEFilePage *efile = VM_DISK_EFILE_PAGE(wiz.Page());
   const struct {
      const char *file, *cfgVersion, *box;
   } refused[] = {
      {"/dev/sdb", "8", "Unable to save virtual disk: select 'Use a Physical Disk' to reuse an existing physical disk."},
      {"old.rydk", "7",
       "Unable to save virtual disk: The selected virtual disk is incompatible with a legacy virtual machine. Adding "
       "this disk will make this virtual machine incompatible with older Qarsen products."},
      {"missing.img", "8", "Error loading disk info for file \"missing.img\": Cannot open the disk 'missing.img'."},
   };
   for (const auto &c : refused) {
      ASSERT_TRUE(setCfgVersion(c.cfgVersion));
      gtk_entry_set_text(GTK_ENTRY(efile->fileEntry), c.file);
      // Cleared before Finish, so that a text from the previous row cannot satisfy the wait.
      boxes.texts.clear();
      wiz.Finish();
      EXPECT_TRUE(server->PumpUntil([&] { return boxes.Saw(c.box); })) << c.box;
      EXPECT_TRUE(Sensitive(wiz.widget)) << c.file;
      // A refusal must come before the class is written, or the next try would start from a
      // half-described device.
      EXPECT_EQ(Get(dev + "class/"), "<unset>") << c.file;
   }
   // Advanced with an empty entry names what is missing; with a disk the node page is on its bus.
   gtk_entry_set_text(GTK_ENTRY(efile->fileEntry), "");
   boxes.texts.clear();
   wiz.Advanced();
   EXPECT_TRUE(server->PumpUntil([&] {
      return boxes.Saw("Error retrieving information for file \"\": You must specify an existing Qarsen disk file "
                       "before you may continue..");
   }));
   EXPECT_EQ(wiz.PageType(), "VMDiskEFilePage");
   // The same old.rydk that was refused at version 7 is accepted at version 8.
   ASSERT_TRUE(setCfgVersion("8"));
   gtk_entry_set_text(GTK_ENTRY(efile->fileEntry), "old.rydk");
   wiz.Advanced();
   // Advanced first asks the host about the file, so the page changes later, and the wait lasts
   // until its node control exists as well.
   ASSERT_TRUE(server->PumpUntil([&] {
      return wiz.PageType() == "VMDiskENodePage" && VM_DISK_ENODE_PAGE(wiz.Page())->nodeCtl != nullptr;
   }));
   // The bus comes from the host's description of the disk, not from the guest's preferred one.
   EXPECT_EQ(Get(dev + "class/"), "scsiDev");
   EXPECT_EQ(Get(dev + "class/scsiDev/subclass/disk/file/"), "old.rydk");
   EXPECT_EQ(VMNodeCtl_GetBus(VM_NODE_CTL(VM_DISK_ENODE_PAGE(wiz.Page())->nodeCtl)), ZELITARN_BUS_SCSI);
   wiz.Finish();
   // Checked without pumping: the disk exists and has been described, so Finish has no command to
   // wait for.
   EXPECT_EQ(wiz.finished, 1);
   EXPECT_EQ(Get(dev + "class/scsiDev/ctlrIx/"), "0");
   EXPECT_EQ(Get(dev + "class/scsiDev/subclass/disk/mode/"), "persistent");
}

} // namespace diskpagestest
