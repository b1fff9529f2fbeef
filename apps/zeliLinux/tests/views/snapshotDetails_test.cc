/*
 * The snapshot details pane of a VM of the scripted server, in a window
 * that is a dialog manager as the manager window is: what it shows for a
 * snapshot, "You Are Here" and no node; when an edit goes to the model;
 * and the pictures, shown only for the node that asked for them.
 */
#include <stdlib.h>
#include <time.h>

#include <clocale>

#include "../../../lib/cui/tests/snapshotTest.h"
#include "zeliLinux/tests/vmViewTest.h"
#include "zeliLinux/views/snapshotDetails.h"
#include "zeliLinux/settings/vmScreenshot.h"
#include "zeliLinux/views/vmSummary.h"

namespace {

/* Notes what the pane hands to the VM view, then hands it on. */
struct NotedDetails : ui::snapshot::Details {
   using ui::snapshot::Details::Details;
   std::vector<std::string> commits;   // "name|description"

   // Notes the texts before passing them on, so a test can count the pane's commits apart from the
   // commands that reach the server.
   void Commit(const std::string &name, const std::string &description) override
   {
      commits.push_back(name + "|" + description);
      ui::snapshot::Details::Commit(name, description);
   }
};

/* The pane's window: a dialog, so a dialog manager, as the manager window is. */
struct PaneWindow : lui::DlgChoice {
   explicit PaneWindow(ui::VM &vm) : canvas("Snapshot tree"), details(vm)
   {
      details.show();
      canvas.set_can_focus(true);
      canvas.show();
      box.pack_start(canvas, false, false);
      box.pack_start(details, true, true);
      box.show();
      VmDlg_SetContents(GetVmDlg(), GTK_WIDGET(box.gobj()), 10);
      set_title("Snapshot Manager");
      set_default_size(640, 300);
      SetButtons({"Close"}, 0, 0);
   }

   Gtk::VBox box;
   Gtk::Button canvas;   // where the focus goes when it leaves the pane
   NotedDetails details;
};

// Gives the bytes of a one-colour PNG of the wanted size. The string is built with an explicit
// size because PNG data holds zero bytes, and the buffer that GdkPixbuf allocated is released with
// g_free after the copy.
std::string DetailsPicture(int width, int height)
{
   Glib::RefPtr<Gdk::Pixbuf> pb = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, width, height);
   pb->fill(0x406080ff);
   gchar *buffer = nullptr;
   gsize size = 0;
   pb->save_to_buffer(buffer, size, "png");
   std::string bytes(buffer, size);
   g_free(buffer);
   return bytes;
}

// One powered-off VM with two snapshots, "Clean install" and its child "Updated", which is the
// current one, shown in a PaneWindow. The nodes belong to the tree and are borrowed here.
struct ZeliSnapshotDetails : zelitest::VMViewWorld {
   ui::VM *vm = nullptr;
   std::unique_ptr<snaptest::FilledTree> tree;
   PaneWindow *window = nullptr;
   cui::Snapshot *clean = nullptr;
   cui::Snapshot *updated = nullptr;

   void SetUp() override
   {
      VMViewWorld::SetUp();
      // When the world did not start, the pointers stay null, which TearDown copes with: deleting
      // a null window and resetting an empty tree do nothing.
      if (!started) {
         return;
      }
      vm = OpenView();
      ServerSet(V1("ryx/cfgState/val/name"), "Mail");
      SetExecState("poweredOff");
      tree.reset(new snaptest::FilledTree(*this, vm));
      // createTime counts microseconds: 1700000000123456 is second 1700000000 and a fraction, the
      // value the title test hands to DateOf.
      clean = tree->Add(11, nullptr,
                        {{"displayName/", "Clean install"}, {"description/", "Before the mail server.\nNo updates."},
                         {"createTime/", "1700000000123456"}, {"type/", "poweredOff"}});
      // Created 86400 seconds, one day, after its parent. Its identifier 12 is what a picture
      // request for this snapshot has to carry.
      updated = tree->Add(12, clean,
                          {{"displayName/", "Updated"}, {"createTime/", "1700086400000000"}, {"type/", "poweredOff"}});
      tree->Current(updated);
      window = new PaneWindow(*vm);
      uitest::ShowAndWait(GTK_WIDGET(window->Gtk::Window::gobj()));
   }

   void TearDown() override
   {
      // The window goes first, because its pane was given the VM and nodes of the tree; the tree
      // goes next, as it was built on the world that is taken down last.
      delete window;
      tree.reset();
      VMViewWorld::TearDown();
   }

   ui::snapshot::Details &Pane() { return window->details; }
   std::string Title()
   {
      // Takes the frame's first child for its title label, so the pane has to keep a label in that
      // place.
      GtkWidget *title = uitest::ChildrenOf(GTK_WIDGET(Pane().GetFrame().gobj()))[0];
      return gtk_label_get_text(GTK_LABEL(title));
   }
   std::string Name() { return Pane().GetNameEntry().get_text(); }
   std::string Description() { return Pane().GetDescriptionView().get_buffer()->get_text(true); }
   // Expects the name and the description to be sensitive or insensitive together, so the one
   // result speaks for both fields.
   bool Editable()
   {
      bool name = Pane().GetNameEntry().is_sensitive(), description = Pane().GetDescriptionView().is_sensitive();
      EXPECT_EQ(name, description);
      return name && description;
   }
   std::vector<lui::Dlg *> Dlgs() { return zelitest::DlgsOf(*window); }
   std::string DlgTexts()
   {
      std::string out;
      for (lui::Dlg *d : Dlgs()) {
         for (const std::string &t : zelitest::TextsOf(d)) {
            out += t + "|";
         }
      }
      return out;
   }
   // Sends the field a made-up focus-out event, so the tests do not depend on a window manager
   // moving the real focus. The field has to be realized, since the event names its window.
   void FocusOut(Gtk::Widget &field)
   {
      GdkEvent *ev = gdk_event_new(GDK_FOCUS_CHANGE);
      ev->focus_change.in = FALSE;
      // gdk_event_free drops a reference to the event's window, so one is taken here; without it
      // the widget's own reference would be lost.
      ev->focus_change.window = GDK_WINDOW(g_object_ref(field.get_window()->gobj()));
      gtk_widget_event(GTK_WIDGET(field.gobj()), ev);
      gdk_event_free(ev);
   }
   /* The getScreenshot commands sent, of one type when given ("suspend", "snapshot"). */
   size_t ScreenshotCommands(const std::string &type = "")
   {
      size_t n = 0;
      for (const peers::SeenOp &s : snaptest::CommandsNamed(*server, "getScreenshot")) {
         // An empty `type` counts all the commands; otherwise a command without a type value, or
         // with another one, adds nothing.
         auto t = s.values.find("op/getScreenshot/in/type/");
         n += type.empty() || (t != s.values.end() && t->second == type);
      }
      return n;
   }
   // Scripts the server's answer to a command as a finished one carrying the picture. It has to be
   // called before the selection that asks for the picture.
   void ScriptPicture(const std::string &bytes)
   {
      gchar *b64 = g_base64_encode(reinterpret_cast<const guchar *>(bytes.data()), bytes.size());
      server->ScriptCommands(V1("cmd/"), peers::Script().Done({{"data/", b64}}));
      g_free(b64);
   }
   // True when the client waits for no answer and the server has nothing left to handle. Tests
   // that expect no picture or no dialog wait for this first, as the check would otherwise pass
   // merely because the answer had not come yet.
   bool CommandsOver() { return cui::GetRpcMgr()->GetNumPendingCmds() == 0 && server->PumpIdle(); }
};

/* What `date -d @t +%c` prints under TZ and LC_TIME. */
std::string DateOf(time_t t, const std::string &tz, const std::string &lcTime)
{
   // Asks a separate process for the expected text, so the pane's formatting is not checked
   // against itself. LC_ALL is removed because it would override LC_TIME.
   std::vector<std::string> argv = {"env", "-u", "LC_ALL", "TZ=" + tz, "LC_TIME=" + lcTime,
                                    "date", "-d", "@" + std::to_string((long long)t), "+%c"};
   std::string out;
   Glib::spawn_sync("", argv, Glib::SPAWN_SEARCH_PATH, sigc::slot<void>(), &out);
   // Cuts the newline that ends the output. If the command printed nothing the result is empty,
   // which the caller checks for.
   return out.substr(0, out.find('\n'));
}

/* The process's time zone and time locale for one scope. */
struct TimeSetting {
   TimeSetting(const char *tz, const char *lcTime)
   {
      const char *old = getenv("TZ");
      // An unset TZ means the system's zone while an empty one means UTC, so the two are told
      // apart and the destructor restores the right one.
      hadTz = old != nullptr;
      oldTz = old != nullptr ? old : "";
      // Copied into a string at once, because the text setlocale returns may be overwritten by the
      // next call.
      oldTime = setlocale(LC_TIME, nullptr);
      setenv("TZ", tz, 1);
      // The C library reads the changed TZ here; the destructor does the same after restoring it.
      tzset();
      EXPECT_NE(setlocale(LC_TIME, lcTime), nullptr) << lcTime;
   }
   ~TimeSetting()
   {
      if (hadTz) {
         setenv("TZ", oldTz.c_str(), 1);
      } else {
         unsetenv("TZ");
      }
      tzset();
      setlocale(LC_TIME, oldTime.c_str());
   }
   bool hadTz;
   std::string oldTz, oldTime;
};

TEST_F(ZeliSnapshotDetails, ASnapshotShowsItsLocalCreationTimeAndEditableFieldsThePseudoNodesNeither)
{
   EXPECT_EQ(Title(), "") << "no title before the first node";
   // Neither zone is a whole number of hours from UTC, and they fall on different days: 22:13:20
   // UTC is 03:58:20 the next day in the first and 18:43:20 the same day in the second. A title in
   // UTC or with a rounded offset would not match.
   for (const char *tz : {"Asia/Kathmandu", "America/St_Johns"}) {
      SCOPED_TRACE(tz);
      TimeSetting setting(tz, "C.UTF-8");
      Pane().SetSnapshot(clean);
      std::string date = DateOf(1700000000, tz, "C.UTF-8");
      ASSERT_FALSE(date.empty());
      EXPECT_EQ(Title(), "Snapshot created: " + date);
   }
   EXPECT_EQ(Name(), "Clean install");
   EXPECT_EQ(Description(), "Before the mail server.\nNo updates.");
   EXPECT_TRUE(Editable());
   EXPECT_TRUE(PumpUntil([&] { return CommandsOver(); }));
   EXPECT_TRUE(Dlgs().empty()) << "a snapshot without a picture is no error to show: " << DlgTexts();
   uitest::Screenshot(GTK_WIDGET(window->Gtk::Window::gobj()), "zeli-snapshot-details");

   struct {
      const char *what;
      cui::Snapshot *node;
   } neutral[] = {{"You Are Here", tree->YouAreHere()}, {"the root", tree->GetRoot()}, {"none or several", nullptr}};
   for (const auto &c : neutral) {
      SCOPED_TRACE(c.what);
      // Each round starts from a real snapshot, so the fields hold texts that the next selection
      // has to clear.
      Pane().SetSnapshot(updated);
      EXPECT_EQ(Name(), "Updated");
      Pane().SetSnapshot(c.node);
      EXPECT_EQ(Title(), "Snapshot Details");
      EXPECT_EQ(Name(), "");
      EXPECT_EQ(Description(), "");
      EXPECT_FALSE(Editable());
      EXPECT_FALSE(Pane().GetDescriptionView().CanUndo()) << "a shown text is no step to undo";
   }
   // SetUp left the VM powered off, so even "You Are Here" had no suspended screen to ask for.
   EXPECT_EQ(ScreenshotCommands("suspend"), 0u) << "a VM that is not suspended shows no picture";
   EXPECT_EQ(ScreenshotCommands("snapshot"), 0u) << "snapshots taken powered off have no screen to ask for";

   // One taken while the VM ran shows the picture it keeps of its screen.
   ServerSet(updated->GetPath() + "type/", "poweredOn");
   ScriptPicture(DetailsPicture(64, 40));
   Pane().SetSnapshot(updated);
   ASSERT_TRUE(PumpUntil([&] { return Pane().GetScreenshot() != nullptr; }));
   // Stops the test if there is no such command, because the next check indexes the list; 12 is
   // the identifier SetUp gave to "Updated".
   ASSERT_EQ(ScreenshotCommands("snapshot"), 1u);
   EXPECT_EQ(snaptest::CommandsNamed(*server, "getScreenshot")[0].values.at(
                "op/getScreenshot/in/type/snapshot/snapshotUID/"),
             "12");
}

TEST_F(ZeliSnapshotDetails, AnEditGoesOnceWhenTheFocusLeavesAfterAChange)
{
   Pane().SetSnapshot(clean);
   Gtk::Entry &name = Pane().GetNameEntry();
   view::UndoableTextView &description = Pane().GetDescriptionView();
   FocusOut(name);
   FocusOut(description);
   EXPECT_TRUE(window->details.commits.empty()) << "nothing changed";

   description.get_buffer()->insert(description.get_buffer()->end(), " Mail at two.");
   FocusOut(description);
   // A commit carries both fields, although just the description was edited.
   EXPECT_EQ(window->details.commits,
             std::vector<std::string>{"Clean install|Before the mail server.\nNo updates. Mail at two."});
   // The committed texts are now what the fields are compared with, so leaving either field again
   // sends nothing.
   FocusOut(description);
   FocusOut(name);
   EXPECT_EQ(window->details.commits.size(), 1u) << "the same change again is no change";
   EXPECT_TRUE(PumpUntil([&] { return snaptest::CommandsNamed(*server, "snapshotSetInfo").size() == 1; }))
      << "the change reaches the host";
   EXPECT_EQ(snaptest::CommandsNamed(*server, "snapshotSetInfo")[0].values.at("op/snapshotSetInfo/in/description/"),
             "Before the mail server.\nNo updates. Mail at two.");

   name.set_text("Clean");
   FocusOut(name);
   ASSERT_EQ(window->details.commits.size(), 2u);
   // The second commit still holds the description from the first one: the pane keeps its edited
   // text and does not fall back to the one the snapshot began with.
   EXPECT_EQ(window->details.commits[1], "Clean|Before the mail server.\nNo updates. Mail at two.");

   // Neither pseudo nodes nor an empty selection commit, whatever the fields hold.
   for (cui::Snapshot *n : {tree->YouAreHere(), static_cast<cui::Snapshot *>(nullptr)}) {
      Pane().SetSnapshot(n);
      // An insensitive entry refuses typing but still takes text set by code, so the field really
      // differs from what was shown when the focus leaves.
      name.set_text("typed while insensitive");
      FocusOut(name);
   }
   EXPECT_EQ(window->details.commits.size(), 2u);

   // Another node starts from its own texts.
   Pane().SetSnapshot(updated);
   // Selecting the snapshot replaced the text left over from the loop, so there is no difference
   // to commit, and the leftover does not become the name of "Updated".
   FocusOut(name);
   EXPECT_EQ(window->details.commits.size(), 2u);
}

TEST_F(ZeliSnapshotDetails, TheSuspendedVMsPictureIsShownScaledOnlyForTheNodeThatAskedForIt)
{
   SetExecState("suspended");
   // Scripted before the node is selected, as the selection itself sends the request.
   ScriptPicture(DetailsPicture(320, 200));
   Pane().SetSnapshot(tree->YouAreHere());
   ASSERT_TRUE(PumpUntil([&] { return Pane().GetScreenshot() != nullptr; }));
   GtkWidget *shot = GTK_WIDGET(Pane().GetScreenshot()->gobj());
   EXPECT_TRUE(VmScreenshot_IsScaled(shot));
   EXPECT_EQ(Pane().GetScreenshotArea().get_child(), Pane().GetScreenshot());
   // The picture is scaled to the room the widget is given, so the layout has to finish before the
   // shown size is read.
   uitest::Drain();
   GdkPixbuf *shown = VmScreenshot_GetShown(shot);
   ASSERT_NE(shown, nullptr);
   EXPECT_LE(gdk_pixbuf_get_width(shown), shot->allocation.width);
   EXPECT_LE(gdk_pixbuf_get_height(shown), shot->allocation.height);
   // The source is 320 by 200, a ratio of 1.6; the tolerance leaves room for sides rounded to
   // whole pixels.
   EXPECT_NEAR(double(gdk_pixbuf_get_width(shown)) / gdk_pixbuf_get_height(shown), 320.0 / 200, 0.05);
   uitest::Screenshot(GTK_WIDGET(window->Gtk::Window::gobj()), "zeli-snapshot-details-suspended");

   // Any other selection takes the picture away at once.
   Pane().SetSnapshot(nullptr);
   EXPECT_EQ(Pane().GetScreenshot(), nullptr);
   EXPECT_EQ(Pane().GetScreenshotArea().get_child(), nullptr);

   // An answer that comes after the selection moved on is dropped, a picture or a failure.
   const struct {
      const char *what;
      cui::Snapshot *next;
      bool fails;
   } late[] = {{"a picture, for a snapshot", clean, false},
               {"a picture, for none", nullptr, false},
               {"a failure, for a snapshot", updated, true}};
   for (const auto &c : late) {
      SCOPED_TRACE(c.what);
      // Earlier requests are in the count too, so each round expects one more than it found.
      size_t asked = ScreenshotCommands("suspend");
      if (c.fails) {
         server->ScriptCommands(V1("cmd/"), peers::Script().Error("The suspend file is gone"));
      } else {
         ScriptPicture(DetailsPicture(64, 40));
      }
      Pane().SetSnapshot(tree->YouAreHere());
      // Follows the first selection with no event handling between them, so the answer to the
      // first can arrive only after the pane has moved on. The snapshots used here were taken
      // powered off and bring no picture of their own.
      Pane().SetSnapshot(c.next);
      ASSERT_TRUE(PumpUntil([&] { return ScreenshotCommands("suspend") == asked + 1 && CommandsOver(); }));
      EXPECT_EQ(Pane().GetScreenshot(), nullptr);
      EXPECT_TRUE(Dlgs().empty()) << DlgTexts();
   }
}

TEST_F(ZeliSnapshotDetails, FailuresAndBadPicturesAreShownInTheWindowAndEmptyOnesAreNot)
{
   SetExecState("suspended");
   server->ScriptCommands(V1("cmd/"), peers::Script().Error("The suspend file is gone"));
   Pane().SetSnapshot(tree->YouAreHere());
   ASSERT_TRUE(PumpUntil([&] { return !Dlgs().empty(); }));
   EXPECT_EQ(Dlgs().size(), 1u);
   EXPECT_TRUE(zelitest::Shows(Dlgs()[0], "Error loading snapshot screenshot: The suspend file is gone."))
      << DlgTexts();
   // The dialog is closed before the next part, which expects to start with none open.
   zelitest::Click(Dlgs()[0], "OK");
   EXPECT_TRUE(PumpUntil([&] { return Dlgs().empty(); }));

   // One byte over the limit: 16777216 + 1 = 16777217, the number the message has to name.
   std::string tooMany(ui::VmSummary::kMaxScreenshotBytes + 1, '\0');
   // Gives the zeros the eight opening bytes of a PNG without changing the length, so it is the
   // size and not an unknown format that has the data refused.
   tooMany.replace(0, 8, std::string("\x89PNG\r\n\x1a\n", 8));
   const struct {
      const char *what;
      std::string bytes;
      const char *shown;   // the dialog's text; null: no dialog
   } cases[] = {
      {"empty", "", nullptr},
      {"not a picture", "GIF89a, not really", "Error loading screenshot: "},
      {"wider than a screen", DetailsPicture(ui::VmSummary::kMaxScreenshotSide + 1, 1),
       "Error loading screenshot: 4097 x 1 pixels is larger than a screen."},
      {"more bytes than a screen takes", tooMany,
       "Error loading screenshot: 16777217 bytes is more than a screen picture takes."},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      // Hands the bytes straight to the pane, so these cases need no server answer and the dialogs
      // can be looked at right after the call.
      Pane().OnScreenshotData(c.bytes);
      EXPECT_EQ(Pane().GetScreenshot(), nullptr);
      std::vector<lui::Dlg *> dlgs = Dlgs();
      if (c.shown == nullptr) {
         EXPECT_TRUE(dlgs.empty());
         continue;
      }
      ASSERT_EQ(dlgs.size(), 1u);
      // Looks for a part of the text, because the case that is not a picture fixes just the
      // opening words and leaves the loader's own reason open.
      EXPECT_NE(DlgTexts().find(c.shown), std::string::npos) << DlgTexts();
      zelitest::Click(dlgs[0], "OK");
      EXPECT_TRUE(PumpUntil([&] { return Dlgs().empty(); }));
   }
   // A good picture after the refused ones is still shown, so a failure leaves the pane usable.
   Pane().OnScreenshotData(DetailsPicture(40, 30));
   EXPECT_NE(Pane().GetScreenshot(), nullptr);
}

} // namespace
