/*
 * The change-host dialog on the test display, with the host-model tests'
 * preferences: the values it is given come back on Connect with what the
 * preferences keep of them, the remote-only form, and the Connect button
 * that only a missing host name blocks; what the save-destination
 * preferences let it record, the password nowhere in the user's tree, and
 * the banner as wide as the dialog.
 */
#include <algorithm>

#include "zeliLinux/tests/hostsTest.h"
#include "cui/prefs.h"
#include "zeliLinux/inventory/chgHostDlg.h"

namespace {

using hosttest::TheConsole;
using ui::ChgHostDlg;

// Each test gets one fresh dialog that is built but not yet shown. Its two signals feed the
// fixture: connectSignal appends to heard, destroyed sets gone. The dialog ends itself on Connect
// and on cancel, so after either of these dlg dangles and a test may only read heard and gone.
struct ChgHostWorld : ::testing::Test {
   ChgHostDlg *dlg = nullptr;
   bool gone = false;
   std::vector<ChgHostDlg::Values> heard;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      // The console's context is put in place before the dialog is constructed, and TearDown takes
      // it away only once the dialog has gone.
      cuitest::AppCtx() = TheConsole().ctx;
      zelitest::UseBuildPixmaps();
      dlg = new ChgHostDlg();
      dlg->set_title("Connect to Host");
      dlg->destroyed.connect([this] { gone = true; });
      // The values arrive by reference from a dialog that is about to end, so a copy is kept.
      dlg->connectSignal.connect([this](const ChgHostDlg::Values &v) { heard.push_back(v); });
   }
   void TearDown() override
   {
      // A dialog that ended itself has already been freed, and deleting it again would be a double
      // free. A test that deletes dlg by hand has to set gone as well.
      if (!gone) {
         delete dlg;
      }
      cuitest::AppCtx() = tarn::CtxRef();
   }

   GtkWidget *Window() { return GTK_WIDGET(dlg->gobj()); }
   // Looks a widget up by name below the dialog's window. A missing name fails the test and gives
   // null; a widget of another type gives null from the cast without a failure of its own.
   template <class T>
   T *Find(const char *name)
   {
      GtkWidget *w = uitest::FindByName(Window(), name);
      EXPECT_NE(w, nullptr) << name;
      return w != nullptr ? dynamic_cast<T *>(Glib::wrap(w)) : nullptr;
   }
   Gtk::Button *Connect() { return Find<Gtk::Button>("chgHostConnect"); }
   Gtk::Entry *Host() { return Find<Gtk::Entry>("chgHostHost"); }

   /* As its dialog manager shows it: first-show sizing, then mapped and drawn (no show_all). */
   void Show()
   {
      // Plain show() leaves the widgets that the dialog itself has hidden as they are. The
      // remote-only test depends on this, because show_all() would bring its two radio buttons
      // back.
      dlg->OnFirstShow();
      dlg->show();
      // Allocations, focus and screenshots mean something only once the window is really on the
      // display, so the loop runs until the window is viewable and then handles what is still
      // queued.
      uitest::PumpUntil([this] { return dlg->is_mapped() && dlg->get_window() && dlg->get_window()->is_viewable(); });
      uitest::Drain();
   }

   // Preference changes do not take effect within the call that asks for them. Tests therefore run
   // the main loop until the new value can be read back, for at most five seconds, and assert on
   // the result.
   bool Settle(const std::function<bool()> &done) { return uitest::PumpUntil(done, 5000); }
};

/* Every path below root whose value holds needle. */
void FindValue(TarnCtx *ctx, const std::string &root, const std::string &needle, std::vector<std::string> &found)
{
   char child[TARN_PATH_SIZE];
   // A depth-first walk. The same buffer is the input and output of the sibling step, so it must
   // still hold the current child when the recursion returns; each level has its own buffer for
   // that reason.
   for (TarnRet r = Tarn_GetFirstChild(ctx, root.c_str(), child); r == TARN_S_OK;
        r = Tarn_GetNextSibling(ctx, child, child)) {
      std::string path = child;
      // With the slash in place the schema test below sees one spelling only: "/user/x/#" becomes
      // "/user/x/#/", whose last three characters are "/#/", and it is skipped with everything
      // below it.
      if (path.back() != '/') {
         path += '/';
      }
      if (path.size() >= 3 && path.compare(path.size() - 3, 3, "/#/") == 0) {
         continue;   // the schema's element
      }
      // The value buffer is on the heap, since 64 KiB on the stack at every level of the recursion
      // would add up. A path whose read fails is not reported, but its children are still visited.
      std::vector<char> value(64 * 1024);
      if (Tarn_Get(ctx, path.c_str(), value.data(), (int32_t)value.size()) >= 0 &&
          std::string(value.data()).find(needle) != std::string::npos) {
         found.push_back(path);
      }
      FindValue(ctx, path, needle, found);
   }
}

TEST_F(ChgHostWorld, ValuesComeBackOnConnectAndTheHostIsRemembered)
{
   cui::Prefs *prefs = cui::GetPrefs();
   ChgHostDlg::Values in;
   in.remote = true;
   in.host = "server-1.example:902";
   in.user = "root";
   in.password = "s3cret";
   // The values are set before the dialog is shown, because the first focus depends on them: with
   // host, user and password all filled, it lands on Connect.
   dlg->SetValues(in);
   Show();
   EXPECT_TRUE(Find<Gtk::RadioButton>("chgHostRemote")->get_active());
   EXPECT_TRUE(Connect()->is_sensitive());
   EXPECT_TRUE(Connect()->is_focus()) << "every field filled: the focus is on Connect";
   uitest::Screenshot(Window(), "chgHostDlg");

   Connect()->clicked();
   ASSERT_EQ(heard.size(), 1u);
   EXPECT_TRUE(heard[0].remote);
   EXPECT_EQ(heard[0].host, "server-1.example:902") << "host:port as typed";
   EXPECT_EQ(heard[0].user, "root");
   EXPECT_EQ(heard[0].password, "s3cret");
   EXPECT_TRUE(gone) << "Connect ends the dialog";

   // The preferences keep the choice and the host with its user, never the password.
   ASSERT_TRUE(Settle([&] {
      // The list is read afresh on each pass, and its emptiness is tested before the first entry
      // is looked at, since there may be no destination at all until the request has been applied.
      cui::Prefs::MruList mru = prefs->GetMruDestinations();
      return prefs->IsRemoteConnection() && !mru.empty() && mru[0].first == "server-1.example:902";
   }));
   EXPECT_EQ(prefs->GetMruDestinations()[0].second, "root");
   std::string saved = peers::ReadFile(TheConsole().home / ".qarsen/preferences");
   EXPECT_EQ(saved.find("s3cret"), std::string::npos) << saved;

   // The next dialog starts from them: remote, the recent host and its user.
   ChgHostDlg next;
   EXPECT_TRUE(dynamic_cast<Gtk::RadioButton *>(Glib::wrap(uitest::FindByName(GTK_WIDGET(next.gobj()),
                                                                              "chgHostRemote")))
                  ->get_active());
   EXPECT_EQ(dynamic_cast<Gtk::Entry *>(Glib::wrap(uitest::FindByName(GTK_WIDGET(next.gobj()), "chgHostHost")))
                ->get_text(),
             "server-1.example:902");
   EXPECT_EQ(dynamic_cast<Gtk::Entry *>(Glib::wrap(uitest::FindByName(GTK_WIDGET(next.gobj()), "chgHostUser")))
                ->get_text(),
             "root");
   // The preferences outlive this test. The remote-only test starts by asserting that the
   // connection type is local, so the remote choice made here is undone and the change awaited.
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
   // The user name stays empty throughout the cases, which shows that it does not count: only the
   // host text switches the button.
   Find<Gtk::Entry>("chgHostUser")->set_text("");
   Gtk::Widget *focused = dlg->get_focus();
   // The first and last cases are the same on purpose. Going from "" to "h" and back to "" checks
   // that the button is enabled and also disabled again as the text changes.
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
   // Returning to remote with the host still empty blocks Connect again, and this time the focus
   // does move, to the field that needs filling.
   remote->set_active(true);
   EXPECT_FALSE(Connect()->is_sensitive());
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
   ASSERT_FALSE(prefs->IsRemoteConnection());
   dlg->SetRemoteOnly();
   // A new dialog fills in the most recent host from the preferences, so the field is cleared to
   // get the missing-name state whatever earlier tests recorded.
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
   // The host's arrival in the list is awaited before the connection type is checked. Checked
   // straight after the click, the type would still read as local even if a change to it were on
   // its way.
   ASSERT_TRUE(Settle([&] {
      cui::Prefs::MruList mru = prefs->GetMruDestinations();
      return !mru.empty() && mru[0].first == "host-2";
   }));
   EXPECT_FALSE(prefs->IsRemoteConnection());
}

TEST_F(ChgHostWorld, SaveDestinationPreferencesDecideWhatIsRecorded)
{
   cui::Prefs *prefs = cui::GetPrefs();
   // The user's own settings are kept aside, as the cases overwrite them, and are put back at the
   // end.
   const bool saveDest = prefs->GetSaveDest(), saveDestUser = prefs->GetSaveDestUser();
   // The owner applies the requests in order: once a later destination is in, an earlier one would be too.
   const struct {
      bool saveDest, saveDestUser;
      const char *host;
      bool recorded;
      const char *user;
   } cases[] = {{false, true, "unsaved-1", false, ""},
                {true, false, "userless-2", true, ""},
                {true, true, "with-user-3", true, "bob"}};
   // This test makes one dialog per case after setting the preferences, so the fixture's dialog is
   // dropped first and gone is set to keep TearDown away from it.
   delete dlg;
   gone = true;
   // Gives null for a host that was not recorded and a pointer to its user otherwise. This keeps
   // two outcomes apart: "unsaved-1" gives null, while "userless-2" gives a pointer to an empty
   // string.
   auto find = [&](const std::string &host) {
      cui::Prefs::MruList mru = prefs->GetMruDestinations();
      auto it = std::find_if(mru.begin(), mru.end(),
                             [&](const std::pair<std::string, std::string> &d) { return d.first == host; });
      return it != mru.end() ? std::unique_ptr<std::string>(new std::string(it->second)) : nullptr;
   };
   for (const auto &c : cases) {
      prefs->SetSaveDest(c.saveDest);
      prefs->SetSaveDestUser(c.saveDestUser);
      // Both settings must have taken effect before the dialog is made, or it could act on those
      // of the case before.
      ASSERT_TRUE(Settle([&] {
         return prefs->GetSaveDest() == c.saveDest && prefs->GetSaveDestUser() == c.saveDestUser;
      })) << c.host;
      ChgHostDlg *d = new ChgHostDlg();
      ChgHostDlg::Values in;
      in.remote = true;
      in.host = c.host;
      in.user = "bob";
      in.password = "pw";
      d->SetValues(in);
      Gtk::Button *connect =
         dynamic_cast<Gtk::Button *>(Glib::wrap(uitest::FindByName(GTK_WIDGET(d->gobj()), "chgHostConnect")));
      ASSERT_NE(connect, nullptr);
      connect->clicked();   // ends the dialog
      if (c.recorded) {
         EXPECT_TRUE(Settle([&] { return find(c.host) != nullptr; })) << c.host;
         std::unique_ptr<std::string> user = find(c.host);
         EXPECT_EQ(user ? *user : "<none>", c.user) << c.host;
      }
   }
   // An absence cannot be waited for, so "unsaved-1" is judged only here, after "with-user-3" has
   // been seen in the list.
   for (const auto &c : cases) {
      EXPECT_EQ(find(c.host) != nullptr, c.recorded) << c.host;
   }
   prefs->SetSaveDest(saveDest);
   prefs->SetSaveDestUser(saveDestUser);
   prefs->SetConnectionType(false);
   ASSERT_TRUE(Settle([&] {
      return prefs->GetSaveDest() == saveDest && prefs->GetSaveDestUser() == saveDestUser &&
             !prefs->IsRemoteConnection();
   }));
}

TEST_F(ChgHostWorld, ThePasswordIsNowhereInTheUsersTree)
{
   // An unusual string, so that a substring match anywhere in the tree can only come from this
   // dialog.
   const char secret[] = "pw-3c7e-unique";
   ChgHostDlg::Values in;
   in.remote = true;
   in.host = "secret-host";
   in.user = "carol";
   in.password = secret;
   dlg->SetValues(in);
   Connect()->clicked();
   ASSERT_EQ(heard.size(), 1u);
   EXPECT_EQ(heard[0].password, secret) << "the listener has it";
   // The recorded host shows that the dialog's requests have been applied; a walk made earlier
   // could miss what was still to be written.
   ASSERT_TRUE(Settle([] {
      cui::Prefs::MruList mru = cui::GetPrefs()->GetMruDestinations();
      return !mru.empty() && mru[0].first == "secret-host";
   }));
   std::vector<std::string> found;
   FindValue(TheConsole().ctx.GetTarnCtx(), "/user/", secret, found);
   EXPECT_TRUE(found.empty()) << found[0];
   // The same walk is repeated for a value that is known to be stored. Without it, a walk that
   // visited nothing would also find no password. FindValue appends to found and does not clear
   // it.
   FindValue(TheConsole().ctx.GetTarnCtx(), "/user/", "carol", found);
   EXPECT_FALSE(found.empty()) << "the walk reaches the recorded user name";
   cui::GetPrefs()->SetConnectionType(false);
   ASSERT_TRUE(Settle([] { return !cui::GetPrefs()->IsRemoteConnection(); }));
}

TEST_F(ChgHostWorld, TheBannerStretchesWithTheDialog)
{
   Show();
   Gtk::Widget *banner = Find<Gtk::Widget>("chgHostBanner");
   ASSERT_NE(banner, nullptr);
   Gtk::Widget *column = banner->get_parent();
   // The width the banner asks for, taken before the resize as the base for the growth check: 200
   // more pixels of dialog must give a banner of at least natural + 200.
   int natural = banner->size_request().width;
   EXPECT_EQ(banner->get_allocation().get_width(), column->get_allocation().get_width());
   int width = dlg->get_allocation().get_width();
   dlg->resize(width + 200, dlg->get_allocation().get_height());
   // The resize is only a request to the window manager, so the new allocation is awaited, and the
   // drain after it lets the layout finish before the widths are compared.
   ASSERT_TRUE(Settle([&] { return dlg->get_allocation().get_width() >= width + 200; }));
   uitest::Drain();
   EXPECT_EQ(banner->get_allocation().get_width(), column->get_allocation().get_width());
   EXPECT_GE(banner->get_allocation().get_width(), natural + 200) << "the right border takes the room";
   EXPECT_EQ(banner->get_allocation().get_height(), banner->size_request().height) << "only the width stretches";
}

TEST_F(ChgHostWorld, CancelEmitsAndRecordsNothing)
{
   Show();
   // Remote with a host name is a state that Connect would accept and record, so an empty heard
   // and an unchanged list are due to the cancel alone.
   Find<Gtk::RadioButton>("chgHostRemote")->set_active(true);
   Host()->set_text("never");
   size_t before = cui::GetPrefs()->GetMruDestinations().size();
   // Escape activates the dialog's cancel widget.
   GdkEvent *ev = gdk_event_new(GDK_KEY_PRESS);
   // gdk_event_free() drops a reference to the event's window, so the event is given one of its
   // own.
   ev->key.window = GDK_WINDOW(g_object_ref(dlg->get_window()->gobj()));
   ev->key.keyval = GDK_Escape;
   ev->key.time = GDK_CURRENT_TIME;
   GtkWidget *window = Window();
   // The key may end the dialog while the event is still being delivered; the extra reference
   // keeps the widget valid until gtk_widget_event() has returned.
   g_object_ref(window);
   EXPECT_TRUE(gtk_widget_event(window, ev));
   g_object_unref(window);
   gdk_event_free(ev);
   // An activated button is clicked once its pressed look has been shown.
   EXPECT_TRUE(uitest::PumpUntil([this] { return gone; }, 2000));
   EXPECT_TRUE(heard.empty());
   uitest::Drain();
   EXPECT_EQ(cui::GetPrefs()->GetMruDestinations().size(), before);
}

} // namespace
