/*
 * The change-host dialog on the test display, with the host-model tests'
 * preferences: the values it is given come back on Connect with what the
 * preferences keep of them, the remote-only form, and the Connect button
 * that only a missing host name blocks.
 */
#include "hostsTest.h"
#include "cui/prefs.h"
#include "zeliLinux/chgHostDlg.h"

namespace {

using hosttest::TheConsole;
using ui::ChgHostDlg;

// Fixture around one dialog on the console's shared context. Each test drives the widgets by name
// and then reads what the dialog signalled, not the dialog itself, because ending it destroys it.
struct ChgHostWorld : ::testing::Test {
   ChgHostDlg *dlg = nullptr;
   // Set by the dialog's destroyed signal. From then on dlg dangles, so neither Find, Connect,
   // Host nor Window may be used.
   bool gone = false;
   // Copies of what Connect emitted, which can still be read once the dialog is gone.
   std::vector<ChgHostDlg::Values> heard;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      // Set before the dialog is built and dropped in TearDown only after it is deleted, so the
      // dialog never outlives the context.
      cuitest::AppCtx() = TheConsole().ctx;
      zelitest::UseBuildPixmaps();
      dlg = new ChgHostDlg();
      dlg->set_title("Connect to Host");
      dlg->destroyed.connect([this] { gone = true; });
      dlg->connectSignal.connect([this](const ChgHostDlg::Values &v) { heard.push_back(v); });
   }
   void TearDown() override
   {
      // A dialog that ended by itself must not be deleted twice. If SetUp stopped before creating
      // one, dlg is still null and the delete does nothing.
      if (!gone) {
         delete dlg;
      }
      cuitest::AppCtx() = tarn::CtxRef();
   }

   GtkWidget *Window() { return GTK_WIDGET(dlg->gobj()); }
   template <class T>
   T *Find(const char *name)
   {
      // A missing name records a failure but does not stop the test, and null is returned. A
      // widget of another type also gives null, through the cast.
      GtkWidget *w = uitest::FindByName(Window(), name);
      EXPECT_NE(w, nullptr) << name;
      return w != nullptr ? dynamic_cast<T *>(Glib::wrap(w)) : nullptr;
   }
   Gtk::Button *Connect() { return Find<Gtk::Button>("chgHostConnect"); }
   Gtk::Entry *Host() { return Find<Gtk::Entry>("chgHostHost"); }

   /* As its dialog manager shows it: first-show sizing, then mapped and drawn (no show_all). */
   void Show()
   {
      dlg->OnFirstShow();
      dlg->show();
      // get_window() is tested before it is used because a window has none until it is realized.
      uitest::PumpUntil([this] { return dlg->is_mapped() && dlg->get_window() && dlg->get_window()->is_viewable(); });
      uitest::Drain();
   }

   // Runs the main loop until done holds or the limit passes, so a preference that never arrives
   // fails the test instead of hanging it.
   bool Settle(const std::function<bool()> &done) { return uitest::PumpUntil(done, 5000); }
};

TEST_F(ChgHostWorld, ValuesComeBackOnConnectAndTheHostIsRemembered)
{
   cui::Prefs *prefs = cui::GetPrefs();
   ChgHostDlg::Values in;
   in.remote = true;
   in.host = "server-1.example:902";
   in.user = "root";
   in.password = "s3cret";
   dlg->SetValues(in);
   Show();
   EXPECT_TRUE(Find<Gtk::RadioButton>("chgHostRemote")->get_active());
   EXPECT_TRUE(Connect()->is_sensitive());
   EXPECT_TRUE(Connect()->is_focus()) << "every field filled: the focus is on Connect";
   uitest::Screenshot(Window(), "chgHostDlg");

   Connect()->clicked();
   // An ASSERT, since heard[0] below would read past the end of an empty vector.
   ASSERT_EQ(heard.size(), 1u);
   EXPECT_TRUE(heard[0].remote);
   EXPECT_EQ(heard[0].host, "server-1.example:902") << "host:port as typed";
   EXPECT_EQ(heard[0].user, "root");
   EXPECT_EQ(heard[0].password, "s3cret");
   EXPECT_TRUE(gone) << "Connect ends the dialog";

   // The preferences keep the choice and the host with its user, never the password.
   ASSERT_TRUE(Settle([&] {
      // Polled through the main loop; the list is tested for emptiness before its first entry is
      // read.
      cui::Prefs::MruList mru = prefs->GetMruDestinations();
      return prefs->IsRemoteConnection() && !mru.empty() && mru[0].first == "server-1.example:902";
   }));
   EXPECT_EQ(prefs->GetMruDestinations()[0].second, "root");
   std::string saved = peers::ReadFile(TheConsole().home / ".qarsen/preferences");
   EXPECT_EQ(saved.find("s3cret"), std::string::npos) << saved;

   // The next dialog starts from them: remote, the recent host and its user.
   ChgHostDlg next;
   // Find searches only the fixture's dialog, so the lookups in this second one are spelled out.
   EXPECT_TRUE(dynamic_cast<Gtk::RadioButton *>(Glib::wrap(uitest::FindByName(GTK_WIDGET(next.gobj()),
                                                                              "chgHostRemote")))
                  ->get_active());
   EXPECT_EQ(dynamic_cast<Gtk::Entry *>(Glib::wrap(uitest::FindByName(GTK_WIDGET(next.gobj()), "chgHostHost")))
                ->get_text(),
             "server-1.example:902");
   EXPECT_EQ(dynamic_cast<Gtk::Entry *>(Glib::wrap(uitest::FindByName(GTK_WIDGET(next.gobj()), "chgHostUser")))
                ->get_text(),
             "root");
   // The preferences are shared by the tests, and the remote-only test requires a local connection
   // type at its start.
   prefs->SetConnectionType(false);
   ASSERT_TRUE(Settle([&] { return !prefs->IsRemoteConnection(); }));
}

TEST_F(ChgHostWorld, OnlyAMissingHostNameBlocksConnect)
{
   Gtk::RadioButton *local = Find<Gtk::RadioButton>("chgHostLocal");
   Gtk::RadioButton *remote = Find<Gtk::RadioButton>("chgHostRemote");
   Show();
   remote->set_active(true);
   Host()->set_text("");
   Find<Gtk::Entry>("chgHostUser")->set_text("");
   // Taken after the switch to remote and the clearing of the fields, so the loop below measures
   // typing alone.
   Gtk::Widget *focused = dlg->get_focus();
   // The user stays empty throughout, so the host alone decides: "" blocks, "h" allows, and the
   // second "" shows that the button is blocked again.
   const struct {
      const char *host;
      bool sensitive;
   } cases[] = {{"", false}, {"h", true}, {"", false}};
   for (const auto &c : cases) {
      Host()->set_text(c.host);
      EXPECT_EQ(Connect()->is_sensitive(), c.sensitive) << "host \"" << c.host << "\"";
   }
   EXPECT_EQ(dlg->get_focus(), focused) << "typing leaves the focus where it is";
   // Local: whatever the fields hold.
   local->set_active(true);
   EXPECT_TRUE(Connect()->is_sensitive());
   remote->set_active(true);
   EXPECT_FALSE(Connect()->is_sensitive());
   // Going back to remote with an empty host puts the focus on the field that blocks Connect.
   EXPECT_TRUE(Host()->is_focus());

   local->set_active(true);
   Connect()->clicked();
   ASSERT_EQ(heard.size(), 1u);
   EXPECT_FALSE(heard[0].remote);
   EXPECT_EQ(heard[0].host, "");
   EXPECT_EQ(heard[0].password, "");
}

TEST_F(ChgHostWorld, RemoteOnlyHidesTheChoiceAndRecordsNoConnectionType)
{
   cui::Prefs *prefs = cui::GetPrefs();
   // Without this starting state, the last expectation could not show that Connect left the type
   // alone.
   ASSERT_FALSE(prefs->IsRemoteConnection());
   dlg->SetRemoteOnly();
   // A new dialog starts with the most recent host, which an earlier test may have left.
   Host()->set_text("");
   Show();
   EXPECT_FALSE(Find<Gtk::RadioButton>("chgHostLocal")->is_visible());
   EXPECT_FALSE(Find<Gtk::RadioButton>("chgHostRemote")->is_visible());
   EXPECT_TRUE(Find<Gtk::RadioButton>("chgHostRemote")->get_active());
   EXPECT_FALSE(Connect()->is_sensitive());
   EXPECT_TRUE(Host()->is_sensitive()) << "the remote fields stay usable";
   uitest::Screenshot(Window(), "chgHostDlgRemoteOnly");

   Host()->set_text("host-2");
   EXPECT_TRUE(Connect()->is_sensitive());
   Connect()->clicked();
   ASSERT_EQ(heard.size(), 1u);
   EXPECT_TRUE(heard[0].remote);
   EXPECT_EQ(heard[0].host, "host-2");
   // Waiting for the host to be recorded first means the connection type is checked after the
   // click has taken effect, not too early.
   ASSERT_TRUE(Settle([&] {
      cui::Prefs::MruList mru = prefs->GetMruDestinations();
      return !mru.empty() && mru[0].first == "host-2";
   }));
   EXPECT_FALSE(prefs->IsRemoteConnection());
}

TEST_F(ChgHostWorld, CancelEmitsAndRecordsNothing)
{
   Show();
   Find<Gtk::RadioButton>("chgHostRemote")->set_active(true);
   // A filled host leaves Connect usable, so there is something that could be recorded by mistake.
   Host()->set_text("never");
   size_t before = cui::GetPrefs()->GetMruDestinations().size();
   // Escape activates the dialog's cancel widget.
   GdkEvent *ev = gdk_event_new(GDK_KEY_PRESS);
   // gdk_event_free drops a reference on the event's window, so the event needs one of its own.
   ev->key.window = GDK_WINDOW(g_object_ref(dlg->get_window()->gobj()));
   ev->key.keyval = GDK_Escape;
   ev->key.time = GDK_CURRENT_TIME;
   GtkWidget *window = Window();
   // Handling the key may destroy the dialog, so the widget is kept alive until the call returns.
   g_object_ref(window);
   EXPECT_TRUE(gtk_widget_event(window, ev));
   g_object_unref(window);
   gdk_event_free(ev);
   // An activated button is clicked once its pressed look has been shown.
   EXPECT_TRUE(uitest::PumpUntil([this] { return gone; }, 2000));
   EXPECT_TRUE(heard.empty());
   // Lets pending work finish, so a late write to the recent hosts would show in the count.
   uitest::Drain();
   EXPECT_EQ(cui::GetPrefs()->GetMruDestinations().size(), before);
}

} // namespace
