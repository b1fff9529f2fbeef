/*
 * The wizard window and its page views on the test display: a wizard of
 * two pages (the first with an entry) and a progress page of three
 * stages, driven through its named buttons and keys.  Escape is Cancel
 * until the stages are done and Close after; the forward button becomes
 * the default without taking the focus from an entry; a wizard that
 * finishes at once goes after its answer; the progress page shown again
 * has one set of rows.
 */
#include <gdk/gdkkeysyms.h>

#include <stdexcept>

#include "zeliLinux/tests/hostsTest.h"
#include "cui/prefs.h"
#include "lui/imageRegistry.h"
#include "zeliLinux/wizard/page.h"
#include "zeliLinux/wizard/progressPage.h"
#include "zeliLinux/wizard/wizard.h"

namespace {

using cui::wizard::DoneSlot;

class WizWinTestWizard : public ui::wizard::Wizard {
public:
   ui::wizard::Page *first = nullptr;
   ui::wizard::Page *last = nullptr;
   ui::wizard::ProgressPage *progress = nullptr;
   Gtk::Entry *entry = nullptr;
   bool *gone;

   /* With withProgress, Finish runs on the progress page; pages 1 makes a one-page wizard. */
   WizWinTestWizard(bool *goneFlag, int pages, bool withProgress)
      : Wizard("@&!*@*@(title.test.wizard)Test Wizard"), gone(goneFlag)
   {
      Init();
      first = new ui::wizard::Page("@&!*@*@(t.name)Name the Virtual Machine",
                                   "@&!*@*@(t.nameSub)What name would you like to use for this "
                                   "virtual machine?");
      entry = Gtk::manage(new Gtk::Entry);
      entry->set_name("wizWinEntry");
      entry->show();
      first->Add(*entry);
      std::vector<cui::wizard::Page *> list{first};
      if (pages > 1) {
         last = new ui::wizard::Page("@&!*@*@(t.ready)Ready to Create", "");
         first->SetNextPage(last);
         list.push_back(last);
      }
      if (withProgress) {
         progress = new ui::wizard::ProgressPage("@&!*@*@(t.progress)Creating",
                                                 "@&!*@*@(t.progressSub)Please wait.");
         progress->startedSignal.connect([this] {
            progress->SetStages({"@&!*@*@(s.dir)Making the folder",
                                 "@&!*@*@(s.disk)Creating the disk",
                                 "@&!*@*@(s.reg)Registering the virtual machine"});
         });
         list.push_back(progress);
      }
      Start(list, 0);
   }
   ~WizWinTestWizard() override { *gone = true; }

   cui::wizard::Page *GetProgressPage() override { return progress; }

protected:
   void LoadDefaults() override {}
};

struct WizardWindow : ::testing::Test {
   WizWinTestWizard *w = nullptr;
   bool gone = false;
   int finished = 0, cancelled = 0;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      cuitest::AppCtx() = zelitest::TheConsole().ctx;
      zelitest::UseBuildPixmaps();
   }
   void TearDown() override
   {
      if (w != nullptr && !gone) {
         delete w;
      }
      cuitest::AppCtx() = tarn::CtxRef();
   }

   void Open(int pages, bool withProgress)
   {
      w = new WizWinTestWizard(&gone, pages, withProgress);
      w->finishedSignal.connect([this] { finished++; });
      w->cancelledSignal.connect([this] { cancelled++; });
      w->OnFirstShow();
      w->show();
      uitest::PumpUntil([this] { return w->is_mapped() && w->get_window() && w->get_window()->is_viewable(); });
      uitest::Drain();
   }
   GtkWidget *Window() { return GTK_WIDGET(w->gobj()); }
   GtkWidget *Find(const char *name)
   {
      GtkWidget *found = uitest::FindByName(Window(), name);
      EXPECT_NE(found, nullptr) << name;
      return found;
   }
   Gtk::Button *Button(const char *name) { return dynamic_cast<Gtk::Button *>(Glib::wrap(Find(name))); }
   void Click(const char *name) { Button(name)->clicked(); }
   bool Shown(const char *name) { return GTK_WIDGET_VISIBLE(Find(name)); }
   bool Sensitive(const char *name) { return GTK_WIDGET_IS_SENSITIVE(Find(name)); }
   void Escape()
   {
      GdkEvent *ev = uitest::NewKeyEvent(Window()->window, GDK_KEY_PRESS, GDK_Escape, 0);
      gtk_widget_event(Window(), ev);
      gdk_event_free(ev);
   }
   /* Rows packed in the progress page's content box, by name. */
   std::vector<std::string> ContentRows()
   {
      std::vector<std::string> names;
      GtkWidget *content = uitest::FindByName(GTK_WIDGET(w->progress->gobj()), "wizardPageContent");
      for (GtkWidget *c : uitest::ChildrenOf(content)) {
         names.push_back(gtk_widget_get_name(c));
      }
      return names;
   }
   std::string Text(const char *name) { return gtk_label_get_text(GTK_LABEL(Find(name))); }
};

TEST_F(WizardWindow, EscapeCancelsAnOrdinaryPage)
{
   Open(2, true);
   EXPECT_TRUE(Shown("wizardBack") && !Sensitive("wizardBack"));
   EXPECT_TRUE(Shown("wizardNext") && Shown("wizardCancel"));
   EXPECT_FALSE(Shown("wizardFinish") || Shown("wizardClose"));
   Escape();
   // An activated button is clicked once its pressed look has been shown.
   EXPECT_TRUE(uitest::PumpUntil([this] { return gone; }, 2000));
   EXPECT_EQ(cancelled, 1);
}

TEST_F(WizardWindow, EscapeIsCancelWhileStagesRunAndCloseOnceTheyAreDone)
{
   Open(2, true);
   Click("wizardNext");
   Click("wizardFinish");
   Gtk::Notebook *book = dynamic_cast<Gtk::Notebook *>(Glib::wrap(Find("wizardNotebook")));
   EXPECT_EQ(book->get_current_page(), 2);
   EXPECT_TRUE(Shown("wizardClose") && !Sensitive("wizardClose"));
   EXPECT_FALSE(Shown("wizardNext") || Shown("wizardFinish"));
   // Running: Cancel is the cancel widget but may not be pressed; nothing is activated.
   EXPECT_EQ(w->GetVmDlg()->cancelWidget, Find("wizardCancel"));
   Escape();
   EXPECT_EQ(GTK_BUTTON(Find("wizardCancel"))->activate_timeout, 0u);
   for (int i = 0; i < 3; i++) {
      w->progress->NextStage();
   }
   EXPECT_TRUE(Sensitive("wizardClose"));
   EXPECT_TRUE(Shown("wizardCancel") && !Sensitive("wizardCancel"));
   EXPECT_TRUE(GTK_WIDGET_HAS_DEFAULT(Find("wizardClose")));
   EXPECT_EQ(w->GetVmDlg()->cancelWidget, Find("wizardClose"));
   Escape();
   EXPECT_TRUE(uitest::PumpUntil([this] { return gone; }, 2000));
   EXPECT_EQ(finished, 1);
   EXPECT_EQ(cancelled, 0);
}

TEST_F(WizardWindow, EscapeCancelsAfterAFailedStage)
{
   Open(1, true);
   Click("wizardFinish");
   w->progress->NextStage();
   w->progress->FailStage(std::runtime_error("The disk is full."));
   EXPECT_TRUE(Shown("wizardErrorRow"));
   EXPECT_EQ(Text("wizardErrorLabel"), "The disk is full.");
   EXPECT_TRUE(Sensitive("wizardCancel") && !Sensitive("wizardClose"));
   uitest::Screenshot(Window(), "wizard-progress-failed");
   Escape();
   // An activated button is clicked once its pressed look has been shown.
   EXPECT_TRUE(uitest::PumpUntil([this] { return gone; }, 2000));
   EXPECT_EQ(cancelled, 1);
}

TEST_F(WizardWindow, TheProgressPageShownAgainHasOneSetOfRows)
{
   Open(1, true);
   Click("wizardFinish");
   w->progress->FailStage(std::runtime_error("no"));
   // The concrete wizard starts its stages over: SetStages runs again from startedSignal.
   w->progress->OnShow();
   EXPECT_EQ(ContentRows(), (std::vector<std::string>{"wizardStage0", "wizardStage1",
                                                      "wizardStage2", "wizardErrorRow"}));
   EXPECT_FALSE(Shown("wizardErrorRow"));
   // The active stage in bold, the others plain.
   EXPECT_EQ(std::string(gtk_label_get_label(GTK_LABEL(Find("wizardStageLabel0")))),
             "<span weight='bold'>Making the folder</span>");
   EXPECT_EQ(std::string(gtk_label_get_label(GTK_LABEL(Find("wizardStageLabel1")))),
             "Creating the disk");
}

TEST_F(WizardWindow, TheForwardButtonBecomesTheDefaultWithoutTakingTheEntrysFocus)
{
   Open(2, false);
   w->entry->grab_focus();
   w->first->SetCanGoForward(false);
   EXPECT_FALSE(Sensitive("wizardNext"));
   w->first->SetCanGoForward(true);
   EXPECT_TRUE(GTK_WIDGET_HAS_DEFAULT(Find("wizardNext")));
   EXPECT_EQ(w->get_focus(), w->entry);

   // Enter in the entry: the page it is on goes, and the focus leaves it for Finish.
   Click("wizardNext");
   EXPECT_TRUE(GTK_WIDGET_HAS_DEFAULT(Find("wizardFinish")));
   EXPECT_EQ(w->get_focus(), Button("wizardFinish"));
   // From a button, the focus goes to the forward button shown.
   Click("wizardBack");
   EXPECT_EQ(w->GetCurrentPage(), w->first);
   EXPECT_EQ(w->get_focus(), Button("wizardNext"));
   EXPECT_TRUE(GTK_WIDGET_HAS_DEFAULT(Find("wizardNext")));
}

TEST_F(WizardWindow, AOneStepFinishHidesTheWindowAndDeletesItAfterTheAnswer)
{
   Open(1, false);
   Click("wizardFinish");
   EXPECT_EQ(finished, 1);
   EXPECT_FALSE(gone) << "not inside its own answer";
   EXPECT_FALSE(w->is_visible());
   EXPECT_TRUE(uitest::PumpUntil([this] { return gone; }, 2000));
}

TEST_F(WizardWindow, APageHasItsHeaderAndSideImages)
{
   Open(2, false);
   EXPECT_EQ(Text("wizardPageTitle"), "Name the Virtual Machine");
   EXPECT_NE(uitest::FindByName(GTK_WIDGET(w->first->gobj()), "wizardPageSubtitle"), nullptr);
   EXPECT_EQ(uitest::FindByName(GTK_WIDGET(w->last->gobj()), "wizardPageSubtitle"), nullptr)
      << "an empty subtitle has no row";
   for (const char *image : {"wizardHeaderImage", "wizardSideImage"}) {
      GtkWidget *found = uitest::FindByName(GTK_WIDGET(w->first->gobj()), image);
      ASSERT_NE(found, nullptr) << image;
      EXPECT_GT(found->allocation.width, 1) << image;
   }
   EXPECT_EQ(w->get_title(), "Test Wizard");
   uitest::Screenshot(Window(), "wizard-page");
}

/* The picture at the middle of a border image: the registry's own pixbuf. */
GdkPixbuf *WizWinMiddlePicture(GtkWidget *borderImage)
{
   GdkPixbuf *found = nullptr;
   uitest::ForEachWidget(borderImage, [&found](GtkWidget *c) {
      if (GTK_IS_IMAGE(c) && gtk_image_get_storage_type(GTK_IMAGE(c)) == GTK_IMAGE_PIXBUF &&
          found == nullptr) {
         GdkPixbuf *p = gtk_image_get_pixbuf(GTK_IMAGE(c));
         for (const char *name : {"side-dv.xpm", "side-server-console.png", "wizard-add-hardware.xpm"}) {
            if (p == lui::pixbuf::registry::File(name).Get()->gobj()) {
               found = p;
            }
         }
      }
   });
   return found;
}

TEST_F(WizardWindow, TheSidePictureFollowsTheConsoleMode)
{
   cui::Prefs *prefs = cui::GetPrefs();
   bool wasConsole = prefs->IsConsoleMode();
   const struct {
      cui::Prefs::Mode mode;
      const char *side;
   } cases[] = {
      {cui::Prefs::MODE_DRAVEL, "side-dv.xpm"},
      {cui::Prefs::MODE_CONSOLE, "side-server-console.png"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.side);
      prefs->SetMode(c.mode);
      Open(1, false);
      GtkWidget *page = GTK_WIDGET(w->first->gobj());
      EXPECT_EQ(WizWinMiddlePicture(uitest::FindByName(page, "wizardSideImage")),
                lui::pixbuf::registry::File(c.side).Get()->gobj());
      EXPECT_EQ(WizWinMiddlePicture(uitest::FindByName(page, "wizardHeaderImage")),
                lui::pixbuf::registry::File("wizard-add-hardware.xpm").Get()->gobj());
      delete w;
      w = nullptr;
      gone = false;
   }
   prefs->SetMode(wasConsole ? cui::Prefs::MODE_CONSOLE : cui::Prefs::MODE_DRAVEL);
}

} // namespace
