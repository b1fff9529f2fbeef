/*
 * The add-hardware wizard with pages of the test's own type, whose hooks
 * answer as each test sets them: leaving and entering pages, busy counts,
 * asynchronous finishes, the no-permission close; the page bases'
 * arguments; and the hardware type page's rows against the current host's
 * limits in a database of the test's, with the test type registered for
 * the rows' first pages.
 */
#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/tests/settings/zeliTarnTest.h"
#include "zeliLinux/settings/vmAddHardwarePage.h"
#include "zeliLinux/settings/vmwizard.h"
#include "zeliLinux/settings/zeliTarn.h"

#include <gdk/gdkkeysyms.h>

namespace {

/* A page whose hooks answer from its fields. */
struct TestPage {
   // Must stay the first member: GObject keeps the parent's instance at the start of the derived
   // one, and the casts between page types rely on the shared address.
   VMConfigPage base;
   gboolean enterResult;
   gboolean final;
   gboolean finishResult;
   gboolean pendOnFinish;   /* onFinish starts an asynchronous finish */
   int enters;
   int finishes;
   // Packed into the page, which owns it. Text typed here shows whether the wizard came back to
   // the same page object.
   GtkWidget *entry;
};

struct TestPageClass {
   // The parent's class comes first for the same reason as in the instance. The type adds no hooks
   // of its own and needs this struct for its size.
   VMConfigPageClass parentClass;
};

TestPage *AsTestPage(VMWizardPage *page)
{
   // An unchecked cast, valid only for pages made by TestPage_New.
   return reinterpret_cast<TestPage *>(page);
}

gboolean TestEnter(VMWizardPage *page)
{
   // Counted before the answer, so a refused entry counts too.
   AsTestPage(page)->enters++;
   return AsTestPage(page)->enterResult;
}

gboolean TestIsFinish(VMWizardPage *page)
{
   // A final page makes the wizard hide Next and offer Finish.
   return AsTestPage(page)->final;
}

gboolean TestHasFinish(VMWizardPage *)
{
   // A test page can finish at any time, so whether Finish is usable depends on the wizard's own
   // state.
   return TRUE;
}

gboolean TestOnFinish(VMWizardPage *page)
{
   TestPage *t = AsTestPage(page);
   t->finishes++;
   if (t->pendOnFinish) {
      // Set while the hook runs, so the wizard can tell two FALSE answers apart: with
      // finishPending it waits for goNext or finishFailed, without it the finish has failed.
      page->finishPending = TRUE;
   }
   return t->finishResult;
}

void TestClassInit(gpointer klass)
{
   // GObject has already copied the parent's hooks into this class. Four are replaced; getnext and
   // hasNext stay inherited, so Next follows the page's next field.
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->onEnter = TestEnter;
   page->isFinish = TestIsFinish;
   page->hasFinish = TestHasFinish;
   page->onFinish = TestOnFinish;
}

void TestInit(GTypeInstance *instance, gpointer)
{
   TestPage *t = reinterpret_cast<TestPage *>(instance);
   // The defaults make a page that can be entered, is not the last and finishes at once with
   // success. A test changes the fields it needs before opening the wizard.
   t->enterResult = TRUE;
   t->final = FALSE;
   t->finishResult = TRUE;
   t->pendOnFinish = FALSE;
   t->enters = t->finishes = 0;
   t->entry = gtk_entry_new();
   gtk_widget_show(t->entry);
   gtk_box_pack_start(GTK_BOX(t), t->entry, FALSE, FALSE, 0);
}

GtkType TestPage_GetType()
{
   // A type name can be registered once in a process, so the result is kept and later calls return
   // it.
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("ZeliTestPage"), sizeof(TestPage), sizeof(TestPageClass),
                          reinterpret_cast<GtkClassInitFunc>(TestClassInit),
                          reinterpret_cast<GtkObjectInitFunc>(TestInit), nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigPage_GetType(), &info);
   }
   return type;
}

VMWizardPage *TestPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   // The properties are set in the order given, so alloc has supplied the context by the time node
   // arrives. PageBasesHooksAndArguments covers the other order. The closing null ends the list.
   GtkWidget *w = gtk_widget_new(TestPage_GetType(), "VMWizardPage::title", "Test Page", "VMWizardPage::subtitle",
                                 "A page of the test's.", "VMConfigPage::alloc", alloc, "VMConfigPage::free", free,
                                 "VMConfigPage::node", node, "VMConfigPage::dev", dev, nullptr);
   // Takes over the floating reference, so the caller gets a page it owns and has to release or
   // hand to a wizard.
   g_object_ref_sink(w);
   return VM_WIZARD_PAGE(w);
}

/* Every first page type the type page offers, the disk road's first (it proposes a file name) aside. */
const char *const kFirstPages[] = {"VMCDROMConnectionPage", "VMFloppyMediaPage",  "NetTypePage",
                                   "VMSoundAdapterPage",    "VMUSBControllerPage", "VMSerialPortPage",
                                   "VMParallelPortPage",    "VMGenericSCSIPage"};

/* What the slots of the wizard's owner heard. */
struct WizardOwner {
   int finished = 0, cancelled = 0, allocs = 0, frees = 0;
   // OnAlloc hands out this same context for each call and makes none, so the counts of allocs and
   // frees show the pairing, not lifetimes.
   TarnCtx *ctx = nullptr;
   TarnCtx *freed = nullptr;
   std::vector<VSlot *> slots;

   static intptr_t OnFinished(WizardOwner *o) { return o->finished++, 0; }
   static intptr_t OnCancelled(WizardOwner *o) { return o->cancelled++, 0; }
   static intptr_t OnAlloc(WizardOwner *o) { return o->allocs++, (intptr_t)o->ctx; }
   // The context comes from the caller of the slot and the owner from the bound argument, which
   // follows it.
   static intptr_t OnFree(TarnCtx *ctx, WizardOwner *o) { return o->frees++, o->freed = ctx, 0; }

   // Makes a slot that calls fn with this owner. The extra reference keeps it valid for the test
   // even after a wizard or page has dropped its own, and the destructor gives it back. The
   // owner's address is bound, so the owner must not be copied or moved once a slot exists.
   VSlot *Slot(VSlotFn fn)
   {
      VSlot *s = VSlot_NewCallback(fn);
      VSlot_Bind(s, 1, (intptr_t)this);
      VSlot_Ref(s);
      slots.push_back(s);
      return s;
   }
   ~WizardOwner()
   {
      for (VSlot *s : slots) {
         VSlot_Unref(s);
      }
   }
};

struct WizardTest : zelitarntest::TarnDbTest {
   peers::LogCapture log;
   WizardOwner owner;
   VSlot *alloc = nullptr;
   VSlot *free = nullptr;
   ZELIVm *vm = nullptr;
   GtkWidget *widget = nullptr;   /* the wizard, null once it went */
   std::string dev = std::string(zelitarntest::kVal) + "dev/#9/";

   void SetUp() override
   {
      // The base goes first because it provides the context and the database. The owner needs the
      // context before any page calls alloc.
      TarnDbTest::SetUp();
      UITEST_REQUIRE_DISPLAY();
      zelitest::UseBuildPixmaps();
      CurrentHost("linux");
      owner.ctx = ctx;
      alloc = owner.Slot(VSLOT_FN(WizardOwner::OnAlloc));
      free = owner.Slot(VSLOT_FN(WizardOwner::OnFree));
      vm = ZELIVm_New(zelitarntest::kVM, "vm", nullptr);
   }
   void TearDown() override
   {
      // Null when the test has already closed the wizard, since the destroy handler clears the
      // pointer. Without that the window would be destroyed twice.
      if (widget != nullptr) {
         gtk_widget_destroy(widget);
      }
      uitest::Drain();   // the first page goes from an idle callback
      // A null maker takes a registration back. The names would otherwise stay registered for the
      // tests that follow.
      for (const char *name : kFirstPages) {
         VMConfigPage_Register(name, nullptr);
      }
      // Freed after the drain, as pages made with this node may live until then.
      ZELIVm_Free(vm);
      TarnDbTest::TearDown();
   }

   TestPage *NewPage() { return AsTestPage(TestPage_New(alloc, free, vm, dev.c_str())); }
   VMWizardPage *P(TestPage *t) { return &t->base.page; }
   // Valid only while widget is not null, so a test that closed the wizard checks widget itself.
   VMWizard *W() { return VM_WIZARD(widget); }

   /* A wizard on first, its outcome heard by the owner; shown inside a main loop, as the console shows it. */
   void Open(VMWizardPage *first)
   {
      widget = VMWizard_New("Add Hardware Wizard");
      // Sets widget to null when the window is destroyed. The tests use this to see that the
      // wizard closed, and TearDown to know whether anything is left.
      g_signal_connect(widget, "destroy", G_CALLBACK(gtk_widget_destroyed), &widget);
      VSignal_Connect(W()->finished, owner.Slot(VSLOT_FN(WizardOwner::OnFinished)));
      VSignal_Connect(W()->cancelled, owner.Slot(VSLOT_FN(WizardOwner::OnCancelled)));
      // The page and the outcome slots are in place before the wizard is shown, so nothing it
      // reports can be missed.
      VMWizard_SetFirstPage(W(), first);
      zelitest::InLoop([&] { VMWizard_SetParent(W(), nullptr, FALSE); });
      // The null check covers a wizard that went away before it was mapped.
      uitest::PumpUntil([&] { return widget != nullptr && GTK_WIDGET_MAPPED(widget); });
   }

   // The macro also looks at the parents, so a button in an insensitive window counts as
   // insensitive.
   bool Sensitive(GtkWidget *w) { return GTK_WIDGET_IS_SENSITIVE(w); }
   // Emits the signal whether or not the button is sensitive, which lets a test press a Back that
   // is off.
   void Click(GtkWidget *button) { gtk_button_clicked(GTK_BUTTON(button)); }
   void Escape()
   {
      GdkEvent *ev = uitest::NewKeyEvent(widget->window, GDK_KEY_PRESS, GDK_Escape, 0);
      gtk_widget_event(widget, ev);
      gdk_event_free(ev);
   }
};

TEST_F(WizardTest, PageBasesHooksAndArguments)
{
   // A plain config page: no Next target, no onEnter, the default side image.
   GtkWidget *w = gtk_widget_new(VMConfigPage_GetType(), nullptr);
   g_object_ref_sink(w);
   VMWizardPage *plain = VM_WIZARD_PAGE(w);
   EXPECT_FALSE(VMWizardPage_HasNext(plain));
   EXPECT_EQ(VMWizardPage_Next(plain), nullptr);
   EXPECT_TRUE(VMWizardPage_OnFinish(plain));
   // Without an onEnter hook the page is simply accepted, and visited is left alone because it
   // records that the hook ran.
   EXPECT_TRUE(VMWizardPage_Enter(plain));
   EXPECT_FALSE(plain->visited) << "no onEnter hook";
   GtkWidget *image = VMWizardPage_Image(plain);
   ASSERT_NE(image, nullptr) << "no watermark: the default picture";
   // The image comes with a floating reference. Sinking and then dropping it frees the widget,
   // which no container has taken.
   g_object_ref_sink(image);
   g_object_unref(image);
   GdkPixbuf *icon = VMWizardPage_IconPixbuf(plain);
   EXPECT_NE(icon, nullptr);
   g_object_unref(icon);

   // Node before alloc: the current path is set once alloc gives the context; a second alloc is not called.
   g_object_set(w, "VMWizardPage::title", "one", nullptr);
   g_object_set(w, "VMWizardPage::title", "two", nullptr);
   EXPECT_STREQ(plain->title, "two");
   g_object_set(w, "VMConfigPage::node", vm, nullptr);
   EXPECT_EQ(VM_CONFIG_PAGE(w)->ctx, nullptr);
   // Moves the context away from the VM's path first, so that finding kVM there afterwards can
   // only be the page's doing.
   ASSERT_EQ(Tarn_SetCurrentPath(ctx, "/"), 0);
   g_object_set(w, "VMConfigPage::alloc", alloc, nullptr);
   EXPECT_EQ(VM_CONFIG_PAGE(w)->ctx, ctx);
   char cur[TARN_PATH_SIZE] = "";
   ASSERT_EQ(Tarn_GetCurrentPath(ctx, cur), 0);
   EXPECT_STREQ(cur, zelitarntest::kVM);
   VSlot *other = VSlot_NewCallback(VSLOT_FN(WizardOwner::OnAlloc));
   VSlot_Bind(other, 1, (intptr_t)&owner);
   // The page already has a context, so the new alloc slot is stored without being called. free is
   // set here too, which gives the release at the end a way to return the context.
   g_object_set(w, "VMConfigPage::alloc", other, "VMConfigPage::free", free, nullptr);
   EXPECT_EQ(owner.allocs, 1);
   // VSlot_Ref returns the new count: the page's reference and this one. The latter is dropped at
   // once.
   EXPECT_EQ(VSlot_Ref(other), 2) << "the page holds one reference";
   VSlot_Unref(other);

   // A page whose onEnter says no still counts as visited.
   TestPage *t = NewPage();
   t->enterResult = FALSE;
   EXPECT_FALSE(VMWizardPage_Enter(P(t)));
   EXPECT_TRUE(P(t)->visited);

   // A hook a type left unset: warned, and the neutral answer.
   VMWizardPageClass *klass = VM_WIZARD_PAGE_CLASS(g_type_class_peek(TestPage_GetType()));
   // The page is its own next target. With the hooks in place Next and HasNext would find it, so
   // the null and FALSE below come from the missing hooks and not from a missing target.
   P(t)->next = P(t);
   auto getnext = klass->getnext;
   auto hasNext = klass->hasNext;
   klass->getnext = nullptr;
   klass->hasNext = nullptr;
   EXPECT_EQ(VMWizardPage_Next(P(t)), nullptr);
   EXPECT_FALSE(VMWizardPage_HasNext(P(t)));
   // The class is shared by all pages of the type, so the hooks have to be back before another
   // test makes one.
   klass->getnext = getnext;
   klass->hasNext = hasNext;
   EXPECT_EQ(log.Count("VMWizardPage_Next(): null class->getnext\n"), 1);
   EXPECT_EQ(log.Count("VMWizardPage_HasNext(): null class->hasNext\n"), 1);

   // Released, each page gives its context back through free.
   int frees = owner.frees;
   VMWizardPage_Release(plain);
   VMWizardPage_Release(P(t));
   EXPECT_EQ(owner.frees, frees + 2);
   EXPECT_EQ(owner.freed, ctx);
}

TEST_F(WizardTest, OnEnterFalseGoesBackAndBackNextReusePages)
{
   // The chain is a, b, c, linked both ways. c refuses to be entered, so it can be reached but
   // never stayed on.
   TestPage *a = NewPage(), *b = NewPage(), *c = NewPage();
   P(a)->next = P(b);
   P(b)->back = P(a);
   P(b)->next = P(c);
   P(c)->back = P(b);
   c->enterResult = FALSE;
   Open(P(a));
   EXPECT_EQ(W()->page, P(a));
   EXPECT_FALSE(Sensitive(W()->backButton));

   Click(W()->nextButton);
   ASSERT_EQ(W()->page, P(b));
   EXPECT_TRUE(Sensitive(W()->backButton));
   gtk_entry_set_text(GTK_ENTRY(b->entry), "typed");

   // c cannot be used: the wizard lands on its back page again, having entered c.
   Click(W()->nextButton);
   EXPECT_EQ(W()->page, P(b));
   EXPECT_EQ(c->enters, 1);
   EXPECT_TRUE(P(c)->visited);
   // Landing on a page again enters it again. b is entered from a, once more when c sends the
   // wizard back, and a third time after Back and Next.
   EXPECT_EQ(b->enters, 2);

   // Back and Next again: the same page object with what was typed, entered once more.
   Click(W()->backButton);
   EXPECT_EQ(W()->page, P(a));
   Click(W()->nextButton);
   EXPECT_EQ(W()->page, P(b));
   EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(b->entry)), "typed");
   EXPECT_EQ(b->enters, 3);

   // A first page has no previous page: Back is off, and pressed anyway it warns and stays.
   Click(W()->backButton);
   EXPECT_EQ(W()->page, P(a));
   EXPECT_FALSE(Sensitive(W()->backButton));
   Click(W()->backButton);
   EXPECT_EQ(W()->page, P(a));
   EXPECT_EQ(log.Count("VMWizardOnBack: unable to get a previous page\n"), 1);
   // The page's own goBack signal takes the same road as the button and must leave the first page
   // in place too.
   VSignal_Emit1(P(a)->goBack, 0);
   EXPECT_EQ(W()->page, P(a));
   EXPECT_EQ(owner.finished + owner.cancelled, 0);
   // Closed here and not in TearDown, so that b and c are released after the wizard that showed
   // them. They are still the test's to release; a was given to the wizard as its first page.
   gtk_widget_destroy(widget);
   VMWizardPage_Release(P(b));
   VMWizardPage_Release(P(c));
}

TEST_F(WizardTest, BusyKeepsCancelAndEscapeOffAndNeverCountsBelowZero)
{
   TestPage *a = NewPage();
   Open(P(a));
   // Two operations overlap, so the buttons may come back only after the second busyEnd.
   VSignal_Emit0(P(a)->busyBegin);
   VSignal_Emit0(P(a)->busyBegin);
   for (GtkWidget *b : {W()->cancelButton, W()->nextButton, W()->backButton, W()->advancedButton}) {
      EXPECT_FALSE(Sensitive(b));
   }
   Escape();
   uitest::Drain();
   EXPECT_NE(widget, nullptr) << "Escape while busy";
   EXPECT_EQ(owner.cancelled, 0);
   VSignal_Emit0(P(a)->busyEnd);
   EXPECT_FALSE(Sensitive(W()->cancelButton)) << "one still running";
   VSignal_Emit0(P(a)->busyEnd);
   EXPECT_TRUE(Sensitive(W()->cancelButton));
   EXPECT_TRUE(Sensitive(W()->nextButton));
   EXPECT_FALSE(Sensitive(W()->backButton)) << "the page has none";

   // A surplus busyEnd leaves the count at 0: the next busyBegin still disables.
   VSignal_Emit0(P(a)->busyEnd);
   EXPECT_EQ(W()->busy, 0);
   VSignal_Emit0(P(a)->busyBegin);
   EXPECT_FALSE(Sensitive(W()->cancelButton));
   VSignal_Emit0(P(a)->busyEnd);

   Escape();   // the cancel button's activation clicks it a moment later
   // The wizard closes itself on Escape. Exactly one cancelled and no finished may reach the
   // owner.
   EXPECT_TRUE(uitest::PumpUntil([&] { return widget == nullptr; }));
   EXPECT_EQ(owner.cancelled, 1);
   EXPECT_EQ(owner.finished, 0);
}

TEST_F(WizardTest, FinishWaitsForAnAsynchronousFinish)
{
   TestPage *a = NewPage();
   // Set before Open, since the wizard asks isFinish when it shows the page, and that decides
   // between Next and Finish.
   a->final = TRUE;
   a->finishResult = FALSE;
   Open(P(a));
   EXPECT_FALSE(GTK_WIDGET_VISIBLE(W()->nextButton));
   EXPECT_TRUE(Sensitive(W()->finishButton));

   // A synchronous failure: the page stays, usable at once.
   Click(W()->finishButton);
   EXPECT_TRUE(Sensitive(widget));
   EXPECT_EQ(W()->page, P(a));

   // Pending: insensitive until finishFailed, then until goNext, which finishes.
   a->pendOnFinish = TRUE;
   Click(W()->finishButton);
   EXPECT_FALSE(Sensitive(widget));
   VSignal_Emit1(P(a)->finishFailed, 0);
   EXPECT_TRUE(Sensitive(widget));
   Click(W()->finishButton);
   EXPECT_FALSE(Sensitive(widget));
   EXPECT_EQ(owner.finished, 0);
   // On the final page goNext completes the pending finish. It closes the wizard without calling
   // onFinish again, so the count stays at the three clicks.
   VSignal_Emit0(P(a)->goNext);
   EXPECT_EQ(widget, nullptr);
   EXPECT_EQ(owner.finished, 1);
   EXPECT_EQ(owner.cancelled, 0);
   EXPECT_EQ(a->finishes, 3);
}

TEST_F(WizardTest, NoPermissionShowsTheBoxAndEndsAsCancelled)
{
   TestPage *a = NewPage();
   Open(P(a));
   zelitest::InLoop([&] { VSignal_Emit0(P(a)->noPermission); });
   // The wizard has gone by the time the loop returns, but its message box is a window of its own
   // that outlives it. The test finds it by its label and destroys it.
   EXPECT_EQ(widget, nullptr);
   EXPECT_EQ(owner.cancelled, 1) << "the owner drops its entry and takes its buttons back";
   EXPECT_EQ(owner.finished, 0);
   GtkWidget *box =
      zelitest::WindowWithLabel([](const std::string &t) {
         return t == "You don't have the permission to execute this operation.";
      });
   ASSERT_NE(box, nullptr);
   gtk_widget_destroy(box);
}

/* The type page over the VM's configuration, with the test's page type for every row but the disk road's. */
struct TypePageTest : WizardTest {
   void SetUp() override
   {
      WizardTest::SetUp();
      // Registered after the base's SetUp and taken back by its TearDown. The hard disk's first
      // page is not in the list, so the type page has no row for it here.
      for (const char *name : kFirstPages) {
         VMConfigPage_Register(name, TestPage_New);
      }
   }
   void Limit(const std::string &cls, int max)
   {
      std::string l = std::string(zelitarntest::kHost) + "cfgLimits/dev/" + cls + "/";
      // Disks are limited by controllers times devices for each controller, other classes by one
      // number. Limit("scsiDev", 2) writes one controller with two places, which makes room for
      // two devices.
      if (cls == "ideDev" || cls == "scsiDev") {
         Set({{l + "maxCtlr/", "1"}, {l + "maxPerCtlr/", std::to_string(max)}});
      } else {
         Set(l + "max/", std::to_string(max));
      }
   }
   // Never reset within a test, so each Device call writes a new entry and the devices add up from
   // case to case.
   int devices = 0;
   void Device(const std::string &cls, bool present = true)
   {
      std::string d = std::string(zelitarntest::kVal) + "dev/#" + std::to_string(++devices) + "/";
      // A device with present at 0 stays in the tree but must not use up a place.
      Set({{d + "class/", cls}, {d + "present/", present ? "1" : "0"}});
   }

   std::vector<std::string> Rows(VMAddHardwarePage *page)
   {
      std::vector<std::string> names;
      GtkTreeModel *model = GTK_TREE_MODEL(page->store);
      GtkTreeIter iter;
      for (gboolean more = gtk_tree_model_get_iter_first(model, &iter); more;
           more = gtk_tree_model_iter_next(model, &iter)) {
         gchar *name = nullptr;
         // The model returns a copy of the string, which is freed once the vector has its own.
         gtk_tree_model_get(model, &iter, VMADDHW_COL_NAME, &name, -1);
         names.push_back(name);
         g_free(name);
      }
      return names;
   }
};

TEST_F(TypePageTest, RowsFollowTheLimits)
{
   const char *const classes[] = {"ideDev", "scsiDev", "floppy", "nic", "audio", "usbCtlr", "serial", "parallel"};
   for (const char *cls : classes) {
      Limit(cls, 1);
   }
   // Replaces the 1 set in the loop. The second free place on SCSI is what keeps the DVD/CD-ROM
   // row alive after IDE is full.
   Limit("scsiDev", 2);
   const struct {
      const char *what;
      std::vector<std::string> present;
      std::vector<std::string> rows;
   } cases[] = {
      {"room everywhere",
       {},
       {"DVD/CD-ROM Drive", "Floppy Drive", "Ethernet Adapter", "Sound Adapter", "USB Controller", "Serial Port",
        "Parallel Port", "Generic SCSI Device"}},
      {"IDE full, SCSI free", {"ideDev", "floppy", "nic"}, {"DVD/CD-ROM Drive", "Sound Adapter", "USB Controller",
                                                           "Serial Port", "Parallel Port", "Generic SCSI Device"}},
      {"IDE and SCSI full", {"scsiDev", "scsiDev", "audio", "usbCtlr", "serial", "parallel"}, {}},
   };
   // The devices of earlier cases stay. After the second case IDE, floppy and nic are at their
   // limit of 1, but the DVD/CD-ROM row remains because SCSI has room; the third case fills both
   // SCSI places and the remaining classes, and no row is left.
   for (const auto &c : cases) {
      for (const std::string &cls : c.present) {
         Device(cls);
      }
      // With a serial limit of 1 and no present port in the first two cases, their "Serial Port"
      // row shows that the absent entries are not counted.
      Device("serial", false);   // removed ones do not count
      VMWizardPage *page = VMAddHardwarePage_New(alloc, free, vm, dev.c_str());
      EXPECT_EQ(Rows(VM_ADD_HARDWARE_PAGE(page)), c.rows) << c.what;
      VMWizardPage_Release(page);
   }

   // A type whose first page is not registered is left out.
   Limit("parallel", 5);
   // Serial and parallel both get room, 5 against one present device. Only the serial page loses
   // its registration, so that alone explains the missing row.
   VMConfigPage_Register("VMSerialPortPage", nullptr);
   Set(std::string(zelitarntest::kHost) + "cfgLimits/dev/serial/max/", "5");
   VMWizardPage *page = VMAddHardwarePage_New(alloc, free, vm, dev.c_str());
   std::vector<std::string> rows = Rows(VM_ADD_HARDWARE_PAGE(page));
   // The message looks at the first row only when there is one, so a failure with no rows prints
   // safely.
   EXPECT_EQ(rows, std::vector<std::string>{"Parallel Port"}) << (rows.empty() ? "" : rows[0]);
   VMWizardPage_Release(page);
}

TEST_F(TypePageTest, FirstPageShowsTheTypesAndLeadsToTheChosenOne)
{
   VMWizardPage *first = VMAddHardwarePage_New(alloc, free, vm, dev.c_str());
   VMAddHardwarePage *page = VM_ADD_HARDWARE_PAGE(first);
   Open(first);
   // Asks for less than the content needs. GTK stops at the minimum size, which gives the
   // screenshot the smallest window.
   gtk_window_resize(GTK_WINDOW(widget), 1, 1);
   uitest::Drain();
   EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(W()->titleLabel)), "Hardware Type");
   EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(W()->subtitleLabel)), "What type of hardware do you want to install?");
   EXPECT_NE(W()->headerIcon, nullptr);
   EXPECT_EQ(W()->sideImage, nullptr) << "the type page has none";
   EXPECT_TRUE(Sensitive(W()->nextButton));
   EXPECT_FALSE(GTK_WIDGET_VISIBLE(page->fullBox));
   ASSERT_NE(page->shownExplanation, nullptr);
   uitest::Screenshot(widget, "addHardwareWizard_type");

   // One explanation at a time, the selected row's.
   GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(page->view));
   // Paths count from 0, so index 2 is the third row, and -1 ends the list.
   GtkTreePath *third = gtk_tree_path_new_from_indices(2, -1);
   gtk_tree_selection_select_path(selection, third);
   gtk_tree_path_free(third);
   int shown = 0;
   GList *kids = gtk_container_get_children(GTK_CONTAINER(page->listBox));
   // Starts after the first child of the box, which is not one of the explanations counted here.
   for (GList *l = kids->next; l != nullptr; l = l->next) {
      shown += GTK_WIDGET_VISIBLE(l->data) ? 1 : 0;
   }
   // Frees the list alone; the children still belong to the container.
   g_list_free(kids);
   EXPECT_EQ(shown, 1);

   // The type page makes the chosen row's first page on this click, links it back to itself and
   // passes on the device path.
   Click(W()->nextButton);
   VMWizardPage *chosen = W()->page;
   EXPECT_NE(chosen, first);
   EXPECT_EQ(chosen->back, first);
   EXPECT_NE(W()->sideImage, nullptr) << "a config page: the default picture";
   EXPECT_STREQ(VM_CONFIG_PAGE(chosen)->dev, dev.c_str());
   uitest::Screenshot(widget, "addHardwareWizard_page");
   Click(W()->backButton);
   // Going back and choosing the same row again must give the same page object, so what was typed
   // there would still be in it.
   Click(W()->nextButton);
   EXPECT_EQ(W()->page, chosen) << "the row's page is made once";
}

TEST_F(TypePageTest, AVMAtEveryMaximumShowsOnlyTheMessage)
{
   // One place and one present device for each class. IDE and SCSI are both full, so the rows that
   // could use either bus go as well.
   for (const char *cls : {"ideDev", "scsiDev", "floppy", "nic", "audio", "usbCtlr", "serial", "parallel"}) {
      Limit(cls, 1);
      Device(cls);
   }
   // As the settings dialog's Add opens it.
   zelitest::InLoop([&] {
      widget = VMWizard_OpenAddHardware(nullptr, alloc, free, vm, dev.c_str(),
                                        owner.Slot(VSLOT_FN(WizardOwner::OnFinished)),
                                        owner.Slot(VSLOT_FN(WizardOwner::OnCancelled)));
   });
   ASSERT_NE(widget, nullptr);
   // The wizard is made inside the call, so the handler that clears widget can be connected only
   // after it returns.
   g_signal_connect(widget, "destroy", G_CALLBACK(gtk_widget_destroyed), &widget);
   uitest::PumpUntil([&] { return GTK_WIDGET_MAPPED(widget); });
   EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(widget)), "Add Hardware Wizard");
   ASSERT_TRUE(VM_IS_ADD_HARDWARE_PAGE(W()->page));
   VMAddHardwarePage *page = VM_ADD_HARDWARE_PAGE(W()->page);
   EXPECT_TRUE(GTK_WIDGET_VISIBLE(page->fullBox));
   EXPECT_FALSE(GTK_WIDGET_VISIBLE(page->listBox));
   // With no row to choose there is nowhere to go, and Cancel is the way out.
   EXPECT_FALSE(Sensitive(W()->nextButton));
   uitest::Screenshot(widget, "addHardwareWizard_full");
   Click(W()->cancelButton);
   // Clicking Cancel directly closes the wizard within the call, so no pumping is needed here,
   // unlike after Escape.
   EXPECT_EQ(widget, nullptr);
   EXPECT_EQ(owner.cancelled, 1);
}

TEST_F(TypePageTest, AHardDiskRowWithoutADiskNameStays)
{
   // With this page registered the type page also offers the hard disk row, whose default file
   // name is looked up while the row is made.
   VMConfigPage_Register("VMDiskSelectPage", TestPage_New);
   VMWizardPage *first = nullptr;
   zelitest::InLoop([&] { first = VMAddHardwarePage_New(alloc, free, vm, dev.c_str()); });
   // Taken back as soon as the page is built: the name is not in kFirstPages, so TearDown would
   // leave it registered.
   VMConfigPage_Register("VMDiskSelectPage", nullptr);
   std::vector<std::string> rows = Rows(VM_ADD_HARDWARE_PAGE(first));
   // Stops the test before rows[0] is read from an empty list.
   ASSERT_FALSE(rows.empty());
   EXPECT_EQ(rows[0], "Hard Disk");
   GtkTreeIter iter;
   VMWizardPage *disk = nullptr;
   ASSERT_TRUE(gtk_tree_model_get_iter_first(GTK_TREE_MODEL(VM_ADD_HARDWARE_PAGE(first)->store), &iter));
   gtk_tree_model_get(GTK_TREE_MODEL(VM_ADD_HARDWARE_PAGE(first)->store), &iter, VMADDHW_COL_PAGE, &disk, -1);
   // The missing name does not cost the row its page: the page is there in the model, just without
   // a proposed file name.
   EXPECT_EQ(g_object_get_data(G_OBJECT(disk), "user_data"), nullptr) << "no default file name";
   // Said on the loop's next turn, once the page is in its window, not while it is being built.
   zelitest::InLoop([] {});
   GtkWidget *box =
      zelitest::WindowWithLabel([](const std::string &t) { return t.rfind("Unable to add row Hard Disk: ", 0) == 0; });
   ASSERT_NE(box, nullptr);
   gtk_widget_destroy(box);
   VMWizardPage_Release(first);
}

} // namespace
