/*
 * The screen widget against the display stand-in under the tests' X
 * server: publication, the window hand-over between toplevels, the guest
 * size, the keyboard hand-over and a colormap the display side gets wrong.
 */
#include "mksTest.h"

#include <errno.h>
#include <gdk/gdkx.h>

#include "gtkmks/vmScrolledMks.h"
#include "tarnLayout/cmd.h"
#include "tarnLayout/req.h"

namespace {

using mkstest::PixelAt;
using mkstest::StandIn;

struct VmMksWidget : ::testing::Test {
   StandIn vm;
   GtkWidget *window = nullptr;
   GtkWidget *mks = nullptr;
   int cooperating = 0;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      ASSERT_TRUE(vm.Start());
      mks = VmMks_New(vm.NewWidgetCtx());
      g_object_ref_sink(mks);
      mkstest::CountSignal(mks, "vm_cooperating_changed", &cooperating);
   }

   void TearDown() override
   {
      if (window != nullptr) {
         gtk_widget_destroy(window);
      }
      if (mks != nullptr) {
         g_object_unref(mks);
      }
      vm.Stop();
   }

   /* A toplevel of the given size holding the widget. */
   GtkWidget *Show(int width, int height)
   {
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_default_size(GTK_WINDOW(window), width, height);
      gtk_container_add(GTK_CONTAINER(window), mks);
      uitest::ShowAndWait(window);
      return window;
   }

   /* xwininfo's "Width", "Height", "Relative upper-left X" ... of the inner window. */
   std::string Geometry()
   {
      std::string info = mkstest::Shell("xwininfo -id " + std::to_string(VmMks_GetInnerXid(mks)));
      auto field = [&](const std::string &name) {
         size_t at = info.find(name + ":");
         return at == std::string::npos ? std::string("?")
                                        : std::to_string(atoi(info.c_str() + at + name.size() + 1));
      };
      return field("Relative upper-left X") + "," + field("Relative upper-left Y") + " " +
             field("Width") + "x" + field("Height");
   }
};

TEST_F(VmMksWidget, PublishesAtFirstRealizeIntoTheWindowTheStandInDraws)
{
   // present/ is "1" already: nothing is published before there is a window.
   EXPECT_FALSE(VmMks_IsPublished(mks));
   EXPECT_EQ(vm.Get("view/val/"), "0");
   Show(800, 600);
   ASSERT_TRUE(VmMks_IsPublished(mks));
   EXPECT_EQ(cooperating, 1);
   EXPECT_EQ(vm.Get("view/display/"), getenv("DISPLAY"));
   EXPECT_EQ(vm.Get("view/val/"), std::to_string(VmMks_GetInnerXid(mks)));
   ASSERT_TRUE(peers::PumpMainUntil([&] { return vm.Connected(); }, 3000));
   // A 640 x 480 guest centred in 800 x 600.
   EXPECT_EQ(Geometry(), "80,60 640x480");

   // The display side goes: withdrawn, and the user's records with it.
   ASSERT_TRUE(vm.Side("present 0"));
   ASSERT_TRUE(peers::PumpMainUntil([&] { return !VmMks_IsPublished(mks); }, 2000));
   EXPECT_EQ(cooperating, 2);
   EXPECT_EQ(vm.AuthCount(), 0);
}

TEST_F(VmMksWidget, AnotherToplevelKeepsTheWindowAndPublishesNothing)
{
   Show(700, 500);
   ASSERT_TRUE(VmMks_IsPublished(mks));
   gulong xid = VmMks_GetInnerXid(mks);
   std::string val = vm.Get("view/val/");
   // The stand-in's screen side connects in its own time; the move must not
   // make it connect again.
   ASSERT_TRUE(peers::PumpMainUntil([&] { return vm.Connected(); }, 3000));

   GtkWidget *other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
   gtk_window_set_default_size(GTK_WINDOW(other), 900, 700);
   gtk_container_remove(GTK_CONTAINER(window), mks);
   EXPECT_FALSE(GTK_WIDGET_REALIZED(mks));
   gtk_container_add(GTK_CONTAINER(other), mks);
   uitest::ShowAndWait(other);
   EXPECT_EQ(VmMks_GetInnerXid(mks), xid);
   EXPECT_EQ(vm.Get("view/val/"), val);
   EXPECT_EQ(cooperating, 1);
   EXPECT_EQ(Geometry(), "130,110 640x480") << mks->allocation.width << "x" << mks->allocation.height;
   EXPECT_EQ(mkstest::CountLines(vm.XLines(), "connected "), 1);
   gtk_widget_destroy(other);
}

TEST_F(VmMksWidget, AFrozenSizeIgnoresWindowSizeUntilThawed)
{
   Show(800, 600);
   GtkAdjustment *h = VmMks_GetHAdjustment(mks), *v = VmMks_GetVAdjustment(mks);
   VmMks_SetSizeFrozen(mks, TRUE);
   ASSERT_TRUE(vm.Side("windowSize/width 1024 windowSize/height 768"));
   EXPECT_EQ(h->upper, 640);
   EXPECT_EQ(v->upper, 480);
   VmMks_SetSizeFrozen(mks, FALSE);
   EXPECT_EQ(h->upper, 1024);
   EXPECT_EQ(v->upper, 768);
   EXPECT_EQ(h->page_size, 800);
   uitest::Drain();
   EXPECT_EQ(Geometry(), "0,0 1024x768");

   // Scrolled, then the allocation grows past the scroll position's room.
   gtk_adjustment_set_value(h, 100);
   uitest::Drain();
   EXPECT_EQ(Geometry(), "-100,0 1024x768");
   gtk_window_resize(GTK_WINDOW(window), 1000, 600);
   ASSERT_TRUE(uitest::PumpUntil([&] { return mks->allocation.width == 1000; }));
   uitest::Drain();
   EXPECT_EQ(h->value, 24);
   EXPECT_EQ(Geometry(), "-24,0 1024x768");
}

TEST_F(VmMksWidget, GrabOnKeyPressReplaysModifiersBeforeTheKeyAndLeavesShiftTabToGtk)
{
   vm.ctx["/user/prefState/val/mks/grabOnKeyPress/"] = tarn::Value(true);
   GtkWidget *box = gtk_vbox_new(FALSE, 0);
   GtkWidget *button = gtk_button_new_with_label("other");
   window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
   gtk_window_set_default_size(GTK_WINDOW(window), 700, 520);
   gtk_box_pack_start(GTK_BOX(box), mks, TRUE, TRUE, 0);
   gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
   gtk_container_add(GTK_CONTAINER(window), box);
   uitest::ShowAndWait(window);
   ASSERT_TRUE(peers::PumpMainUntil([&] { return vm.Connected(); }, 3000));
   // What GTK's own handling got: the keys the widget did not hand over.
   std::vector<guint> gtkKeys;
   g_signal_connect_after(mks, "key-press-event", G_CALLBACK(+[](GtkWidget *, GdkEventKey *ev, gpointer p) {
      static_cast<std::vector<guint> *>(p)->push_back(ev->keyval);
      return FALSE;
   }), &gtkKeys);
   gtk_widget_grab_focus(mks);
   // Keys go to the focus window, not to a window the display side selected them on under the pointer.
   ASSERT_EQ(system("xdotool mousemove 1270 1010"), 0);
   std::string id = std::to_string(GDK_WINDOW_XID(window->window));
   ASSERT_EQ(system(("xdotool windowfocus --sync " + id).c_str()), 0);
   ASSERT_TRUE(uitest::PumpUntil([&] { return gtk_widget_has_focus(mks); }));

   ASSERT_EQ(system("xdotool key --delay 0 ctrl+alt+a"), 0);
   ASSERT_TRUE(peers::PumpMainUntil([&] { return vm.Keys().size() >= 3; }, 3000));
   auto code = [](guint keyval) {
      GdkKeymapKey *keys = nullptr;
      gint n = 0;
      gdk_keymap_get_entries_for_keyval(gdk_keymap_get_default(), keyval, &keys, &n);
      int c = n > 0 ? (int)keys[0].keycode : -1;
      g_free(keys);
      return std::to_string(c);
   };
   std::vector<std::string> keys = vm.Keys();
   ASSERT_EQ(keys.size(), 3u);
   // Held modifiers replayed in key code order without state, then the letter itself.
   std::vector<std::string> held = {code(GDK_Control_L), code(GDK_Alt_L)};
   std::sort(held.begin(), held.end(), [](const std::string &a, const std::string &b) {
      return atoi(a.c_str()) < atoi(b.c_str());
   });
   EXPECT_EQ(keys[0], held[0] + " 0 1");
   EXPECT_EQ(keys[1], held[1] + " 0 1");
   EXPECT_EQ(keys[2].substr(0, keys[2].find(' ')), code(GDK_a));
   EXPECT_NE(keys[2].find(" 1", keys[2].find(' ') + 1), std::string::npos);   // with its state, sent
   EXPECT_EQ(std::count(gtkKeys.begin(), gtkKeys.end(), (guint)GDK_a), 0);
   EXPECT_EQ(std::count(gtkKeys.begin(), gtkKeys.end(), (guint)GDK_Control_L), 1);

   // Shift+Tab moves GTK's focus; the display program never sees the Tab.
   ASSERT_EQ(system("xdotool key --delay 0 shift+Tab"), 0);
   ASSERT_TRUE(uitest::PumpUntil([&] { return !gtk_widget_has_focus(mks); }));
   EXPECT_EQ(vm.Keys().size(), 3u);
   EXPECT_EQ(std::count(gtkKeys.begin(), gtkKeys.end(), (guint)GDK_ISO_Left_Tab), 1);

   // Tab alone goes to the display program.
   gtk_widget_grab_focus(mks);
   ASSERT_EQ(system("xdotool key --delay 0 Tab"), 0);
   ASSERT_TRUE(peers::PumpMainUntil([&] { return vm.Keys().size() >= 4; }, 3000));
   EXPECT_EQ(vm.Keys()[3].substr(0, vm.Keys()[3].find(' ')), code(GDK_Tab));
   EXPECT_TRUE(gtk_widget_has_focus(mks));
}

TEST_F(VmMksWidget, ABadColormapIsLoggedAndSurvived)
{
   peers::LogCapture log;
   Show(700, 500);
   ASSERT_TRUE(VmMks_IsPublished(mks));
   ASSERT_TRUE(vm.Side("colormap 123456789"));   // no colormap of this server
   ASSERT_TRUE(peers::PumpMainUntil([&] { return log.Count("colormap") > 0; }, 2000));
   // Still working: the next size is followed and the X connection is up.
   ASSERT_TRUE(vm.Side("windowSize/width 320"));
   ASSERT_TRUE(peers::PumpMainUntil([&] { return VmMks_GetHAdjustment(mks)->upper == 320; }, 2000));
   uitest::Drain();
   EXPECT_EQ(Geometry(), "190,10 320x480");
}

}  // namespace

namespace {

/*
 * An X server of its own that admits only the holders of one cookie.  The
 * screen runs in a child test process on that server, with an authority
 * file of that cookie: the stand-in, which never reads a file, can draw
 * only with what the widget published.
 */
struct CookieServer {
   peers::TempDir tmp;
   pid_t pid = -1;
   std::string display;
   std::string cookie;

   bool Start()
   {
      unsigned char raw[16];
      FILE *r = fopen("/dev/urandom", "rb");
      if (r == nullptr || fread(raw, 1, sizeof raw, r) != sizeof raw) {
         return false;
      }
      fclose(r);
      static const char d[] = "0123456789abcdef";
      for (unsigned char c : raw) {
         cookie += d[c >> 4];
         cookie += d[c & 15];
      }
      // The server takes every cookie of its file, whatever display number it names.
      std::string serverAuth = tmp / "server";
      if (system(("xauth -q -f " + serverAuth + " add :0 . " + cookie + " 2>/dev/null").c_str()) != 0) {
         return false;
      }
      // Servers starting at once can pick the same display number, and the
      // loser may name a number that another server holds: the answer
      // counts only once our cookie opens it.
      for (int attempt = 0; attempt < 5; attempt++) {
         if (Listen(serverAuth) && Admits()) {
            return true;
         }
         Stop();
      }
      return false;
   }

   bool Listen(const std::string &serverAuth)
   {
      int fds[2];
      if (pipe(fds) != 0) {
         return false;
      }
      pid = fork();
      if (pid == 0) {
         close(fds[0]);
         std::string fd = std::to_string(fds[1]);
         execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-auth", serverAuth.c_str(), "-nolisten",
                "tcp", "-screen", "0", "800x600x24", (char *)nullptr);
         _exit(127);
      }
      close(fds[1]);
      char buf[16] = "";
      ssize_t n;
      do {
         n = read(fds[0], buf, sizeof buf - 1);   // the number, once it listens
      } while (n < 0 && errno == EINTR);
      close(fds[0]);
      if (n <= 0) {
         return false;
      }
      display = ":" + std::to_string(atoi(buf));
      std::string clientAuth = tmp / "client";
      unlink(clientAuth.c_str());
      return system(("xauth -q -f " + clientAuth + " add " + display + " . " + cookie + " 2>/dev/null").c_str()) == 0;
   }

   bool Admits()
   {
      return waitpid(pid, nullptr, WNOHANG) == 0 &&
             system(("XAUTHORITY=" + (tmp / "client") + " xwininfo -root -display " + display +
                     " >/dev/null 2>&1").c_str()) == 0;
   }

   void Stop()
   {
      if (pid > 0) {
         kill(pid, SIGTERM);
         waitpid(pid, nullptr, 0);
         pid = -1;
      }
   }

   ~CookieServer() { Stop(); }
};

TEST(VmMksCookie, TheStandInDrawsWithOnlyThePublishedCookie)
{
   if (getenv("QARSEN_MKS_COOKIE_CHILD") != nullptr) {
      GTEST_SKIP() << "the child's own run";
   }
   CookieServer x;
   ASSERT_TRUE(x.Start());
   // Nobody else gets in.
   EXPECT_NE(system(("XAUTHORITY=/dev/null xwininfo -root -display " + x.display + " >/dev/null 2>&1").c_str()), 0);
   std::string cmd = "QARSEN_MKS_COOKIE_CHILD=1 DISPLAY=" + x.display + " XAUTHORITY=" + (x.tmp / "client") +
                     " /proc/" + std::to_string(getpid()) +
                     "/exe --gtest_filter=VmMksCookie.Child 2>&1";
   std::string out = mkstest::Shell(cmd);
   // Quoted with its marks disguised: the shard runner reads a test's result
   // from such marks wherever they stand in a line.
   std::string quoted;
   for (char c : out) {
      quoted += c == '[' ? '{' : c;
   }
   EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << quoted;
}

TEST(VmMksCookie, Child)
{
   if (getenv("QARSEN_MKS_COOKIE_CHILD") == nullptr) {
      GTEST_SKIP() << "run by TheStandInDrawsWithOnlyThePublishedCookie";
   }
   UITEST_REQUIRE_DISPLAY();
   StandIn vm;
   ASSERT_TRUE(vm.Start());
   GtkWidget *mks = VmMks_New(vm.NewWidgetCtx());
   GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
   gtk_window_set_default_size(GTK_WINDOW(window), 700, 500);
   gtk_container_add(GTK_CONTAINER(window), mks);
   uitest::ShowAndWait(window);
   ASSERT_TRUE(peers::PumpMainUntil([&] { return vm.Connected(); }, 3000)) << vm.XLines().size();
   EXPECT_EQ(vm.XLines()[0], "connected " + std::string(getenv("DISPLAY")) + " MIT-MAGIC-COOKIE-1");
   // The guest's colour in the middle of the inner window.
   ASSERT_TRUE(uitest::PumpUntil([&] {
      uitest::Drain();
      GdkPixbuf *pb = gdk_pixbuf_get_from_drawable(nullptr, window->window, nullptr, 350, 250, 0, 0, 1, 1);
      const guchar *p = pb != nullptr ? gdk_pixbuf_get_pixels(pb) : nullptr;
      bool ok = p != nullptr && p[0] == 0x2a && p[1] == 0x7f && p[2] == 0x62;
      if (pb != nullptr) {
         g_object_unref(pb);
      }
      return ok;
   }, 3000));
   gtk_widget_destroy(window);
   vm.Stop();
}

}  // namespace

namespace {

/* A 640 x 480 guest on one toplevel's pixels: x, y in the window. */
TEST_F(VmMksWidget, ScreenshotsOfTheFrameCentredAndScrolled)
{
   GtkWidget *scrolled = VmScrolledMks_New();
   gtk_container_add(GTK_CONTAINER(scrolled), mks);
   window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
   gtk_window_set_default_size(GTK_WINDOW(window), 760, 560);
   gtk_container_add(GTK_CONTAINER(window), scrolled);
   uitest::ShowAndWait(window);
   // The X focus, so that the frame shows its focus indicator whatever the pointer does.
   ASSERT_EQ(system(("xdotool windowfocus --sync " + std::to_string(GDK_WINDOW_XID(window->window))).c_str()), 0);
   gtk_widget_grab_focus(mks);
   ASSERT_TRUE(uitest::PumpUntil([&] { return gtk_widget_has_focus(mks); }));
   ASSERT_TRUE(peers::PumpMainUntil([&] { return vm.Connected(); }, 3000));
   // Centred: the guest's colour in the middle, the frame's own around it.
   ASSERT_TRUE(uitest::PumpUntil([&] {
      uitest::Drain();
      return PixelAt(window, 380, 280) == "2a7f62";
   }));
   EXPECT_NE(PixelAt(window, 30, 30), "2a7f62");
   EXPECT_NE(PixelAt(window, 730, 530), "2a7f62");
   EXPECT_FALSE(GTK_WIDGET_VISIBLE(VmScrolledMks_GetHScrollRow(scrolled)));
   uitest::Screenshot(window, "gtkmks-centred");

   // Smaller than the guest: both scrollbars, the guest from its corner.
   gtk_window_resize(GTK_WINDOW(window), 480, 360);
   ASSERT_TRUE(uitest::PumpUntil([&] { return scrolled->allocation.width == 480; }));
   ASSERT_TRUE(uitest::PumpUntil([&] {
      uitest::Drain();
      return GTK_WIDGET_VISIBLE(VmScrolledMks_GetHScrollRow(scrolled)) &&
             GTK_WIDGET_VISIBLE(VmScrolledMks_GetVScrollColumn(scrolled));
   }));
   gtk_adjustment_set_value(VmMks_GetHAdjustment(mks), 100);
   uitest::Drain();
   EXPECT_TRUE(gtk_widget_has_focus(mks));
   EXPECT_EQ(PixelAt(window, 20, 20), "2a7f62");
   uitest::Screenshot(window, "gtkmks-scrolled");
}

}  // namespace

namespace {

TEST_F(VmMksWidget, AGrantedGrabTakesTheFocus)
{
   GtkWidget *box = gtk_vbox_new(FALSE, 0);
   GtkWidget *button = gtk_button_new_with_label("other");
   window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
   gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(box), mks, TRUE, TRUE, 0);
   gtk_container_add(GTK_CONTAINER(window), box);
   uitest::ShowAndWait(window);
   gtk_widget_grab_focus(button);
   // The window is not the X focus here: GTK's own record of the focus widget is what changes.
   ASSERT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), button);
   int done = 0, failed = 0;
   tarnLayout::rpc::Req req = vm.mgr->NewReq("/vm/#1/mks/grabState/req/#/");
   req["val/"] = tarn::Value("grabbed");
   req->doneSignal.connect([&] { done++; });
   req->errorSignal.connect([&](const tarn::Error &) { failed++; });
   req->Invoke();
   ASSERT_TRUE(peers::PumpMainUntil([&] { return done + failed > 0; }, 3000))
      << "new: " << vm.Get("grabState/new/") << " ops: " << peers::ReadFile(vm.tmp / "ops");
   EXPECT_EQ(done, 1);
   ASSERT_TRUE(peers::PumpMainUntil([&] { return gtk_window_get_focus(GTK_WINDOW(window)) == mks; }, 2000));
   EXPECT_EQ(vm.Get("grabState/val/"), "grabbed");
}

}  // namespace

namespace {

/* The display side's answers to the console's commands, done and, on demand, error. */
TEST(VmMksStandIn, AnswersScaleAndWatermarkDoneOrError)
{
   StandIn vm;
   ASSERT_TRUE(vm.Start());
   int done = 0;
   std::vector<std::string> errors;
   auto send = [&](const std::string &op, const std::vector<std::pair<std::string, std::string>> &in) {
      tarnLayout::rpc::Cmd cmd = vm.mgr->NewCmd("/vm/#1/mks/cmd/##/", op);
      for (const auto &i : in) {
         cmd.In(i.first) = tarn::Value(i.second);
      }
      cmd->doneSignal.connect([&](const tarnLayout::rpc::Cmd &) { done++; });
      cmd->errorSignal.connect([&](const tarn::Error &e) { errors.push_back(e.what()); });
      cmd->Invoke();
   };
   send("setScale", {{"mode/", "scaleFactor"}, {"mode/scaleFactor/value/", "0.5"}});
   send("startWatermark", {{"delay/", "0"}});
   ASSERT_TRUE(peers::PumpMainUntil([&] { return done + (int)errors.size() == 2; }, 3000));
   EXPECT_EQ(done, 2);
   std::string ops = peers::ReadFile(vm.tmp / "ops");
   EXPECT_NE(ops.find("setScale mode=scaleFactor mode/scaleFactor/value=0.5"), std::string::npos) << ops;
   EXPECT_NE(ops.find("startWatermark delay=0"), std::string::npos) << ops;

   peers::WriteFile(vm.tmp / "answer", "error\n");
   send("setScale", {{"mode/", "targetWidth"}, {"mode/targetWidth/value/", "800"}});
   ASSERT_TRUE(peers::PumpMainUntil([&] { return !errors.empty(); }, 3000));
   EXPECT_EQ(errors, std::vector<std::string>{"The stand-in refuses it"});
   EXPECT_EQ(done, 2);
   vm.Stop();
}

}  // namespace
