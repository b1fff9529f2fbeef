/*
 * The main window's first geometry from the command line, the X resource
 * and the saved placement, and the monitors of a two-screen display; each
 * console run whole in a child process.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "zeliLinux/tests/shellTest.h"
#include "zeliLinux/settings/vmWindow.h"
#include "zeliLinux/shell/window.h"

// After the project's headers: X11's macros (Bool among them) would change them.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

using shelltest::Findings;
using shelltest::ShellSetup;

namespace {

struct Want {
   int width, height, x, y;
   unsigned flags;
};

std::string Placement(int left, int right, int top, int bottom)
{
   return "pref.placement.left = \"" + std::to_string(left) + "\"\npref.placement.right = \"" +
          std::to_string(right) + "\"\npref.placement.top = \"" + std::to_string(top) +
          "\"\npref.placement.bottom = \"" + std::to_string(bottom) + "\"\n";
}

/*
 * The window as it came up (no window manager moves it): its size, and its
 * position where one was given, a negative one from the far edge.
 */
shelltest::Body Expect(const Want &w)
{
   return [w](ui::App &app, Findings &f) {
      Gtk::Window *win = app.GetMainWindow();
      int width = 0, height = 0, x = 0, y = 0;
      win->get_size(width, height);
      win->get_window()->get_origin(x, y);
      f.Equal(w.width, width, "width");
      f.Equal(w.height, height, "height");
      if (w.flags & VM_WINDOW_X) {
         f.Equal((w.flags & VM_WINDOW_X_NEGATIVE) ? gdk_screen_width() - width - w.x : w.x, x, "x");
      }
      if (w.flags & VM_WINDOW_Y) {
         f.Equal((w.flags & VM_WINDOW_Y_NEGATIVE) ? gdk_screen_height() - height - w.y : w.y, y,
                 "y");
      }
   };
}

/* A display of its own, with resources of its own; stopped when the test ends. */
class OwnDisplay {
public:
   OwnDisplay()
   {
      int fds[2];
      if (pipe(fds) != 0) {
         return;
      }
      pid = fork();
      if (pid == 0) {
         close(fds[0]);
         std::string fd = std::to_string(fds[1]);
         // No reset when a client leaves: it would drop the resources.
         execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0",
                "1280x1024x24", (char *)nullptr);
         _exit(127);
      }
      close(fds[1]);
      // The server writes its display number once it accepts clients, the
      // number and its newline apart: a pipe closed between them kills it.
      std::string number;
      char c;
      while (read(fds[0], &c, 1) == 1 && c != '\n') {
         number += c;
      }
      close(fds[0]);
      if (!number.empty()) {
         name = ":" + number;
      }
   }
   ~OwnDisplay()
   {
      if (pid > 0) {
         kill(pid, SIGTERM);
         waitpid(pid, nullptr, 0);
      }
   }
   std::string name;

private:
   pid_t pid = -1;
};

} // namespace

namespace {

/* Each case is a console start of its own. */
struct GeometryCase {
   const char *what;
   std::vector<std::string> args;
   std::string prefs;
   Want want;
};

const unsigned kGeometrySize = VM_WINDOW_WIDTH | VM_WINDOW_HEIGHT;
const GeometryCase kGeometryCases[] = {
   {"nothing given", {}, "", {800, 600, 0, 0, kGeometrySize}},
   {"saved placement: its size, not its place", {}, Placement(100, 900, 50, 650),
    {800, 600, 0, 0, kGeometrySize}},
   {"a placement with left equal to right is none", {}, Placement(300, 300, 50, 650),
    {800, 600, 0, 0, kGeometrySize}},
   {"position only keeps the saved size", {"-geometry", "+10-20"}, Placement(0, 700, 0, 500),
    {700, 500, 10, 20, kGeometrySize | VM_WINDOW_X | VM_WINDOW_Y | VM_WINDOW_Y_NEGATIVE}},
   {"the command line's size wins", {"-geometry", "640x480"}, Placement(0, 700, 0, 500),
    {640, 480, 0, 0, kGeometrySize}},
};

struct AppGeometrySources : ::testing::TestWithParam<size_t> {};

TEST_P(AppGeometrySources, SizeAndPositionMergeTheirSources)
{
   const GeometryCase &c = kGeometryCases[GetParam()];
   SCOPED_TRACE(c.what);
   ShellSetup s;
   s.dravel = true;
   s.args = c.args;
   s.prefs = c.prefs;
   SHELL_TEST_RUN(s, Expect(c.want));
}

INSTANTIATE_TEST_SUITE_P(Cases, AppGeometrySources,
                         ::testing::Range<size_t>(0, sizeof kGeometryCases / sizeof kGeometryCases[0]));

} // namespace

TEST(AppGeometry, TheXResourceGivesWhatTheCommandLineLeaves)
{
   if (getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "no display (scripts/test starts Xvfb)";
   }
   // The console runs in a child that runs this test again: the display is
   // started once, by the parent, and named to the child.
   std::unique_ptr<OwnDisplay> display;
   const char *started = getenv("QARSEN_TEST_OWN_DISPLAY");
   std::string name = started != nullptr ? started : "";
   if (name.empty()) {
      display.reset(new OwnDisplay);
      name = display->name;
      ASSERT_FALSE(name.empty()) << "no Xvfb";
      std::string merge = "echo 'qarsen.Geometry: 700x500+30+40' | xrdb -display " + name +
                          " -merge";
      ASSERT_EQ(0, system(merge.c_str()));
      setenv("QARSEN_TEST_OWN_DISPLAY", name.c_str(), 1);
   }
   ShellSetup s;
   s.dravel = true;
   s.args = {"-geometry", "300x200"};
   s.env = {{"DISPLAY", name}};
   SHELL_TEST_RUN(s, [](ui::App &app, Findings &f) {
      // The command line's size, the resource's position.
      Expect({300, 200, 30, 40, VM_WINDOW_WIDTH | VM_WINDOW_HEIGHT | VM_WINDOW_X | VM_WINDOW_Y})(
         app, f);
      // The display's one screen, as its Xinerama reports it.
      Gdk::Rectangle r;
      ui::App::GetMonitorRect({100, 100, 400, 300}, r);
      f.Equal(1280, r.get_width(), "the screen");
   });
}

TEST(AppGeometry, TheMonitorShowingMostOfAWindow)
{
   // Two screens side by side.
   const std::vector<Gdk::Rectangle> two{Gdk::Rectangle(0, 0, 1280, 1024),
                                         Gdk::Rectangle(1280, 0, 1280, 1024)};
   const struct {
      ui::App::Geometry window;
      std::vector<Gdk::Rectangle> screens;
      int x, width;
   } cases[] = {
      {{1200, 0, 400, 300}, two, 1280, 1280},   // 80 on the first, 320 on the second
      {{100, 0, 400, 300}, two, 0, 1280},
      {{1180, 0, 200, 300}, two, 0, 1280},      // 100 on each: the first
      {{5000, 0, 10, 10}, two, 0, 2560},        // on neither: the whole screen
      {{100, 0, 400, 300}, {}, 0, 2560},        // no Xinerama
   };
   for (const auto &c : cases) {
      Gdk::Rectangle r = ui::PickMonitor(c.window, c.screens, 2560, 1024);
      EXPECT_EQ(c.x, r.get_x()) << c.window.x;
      EXPECT_EQ(c.width, r.get_width()) << c.window.x;
   }
}

namespace {

Display *mapWatch = nullptr;   // a connection of its own, watching the root's children map
bool mapChecked = false;
bool mappedOnServer = false;

/* Whether watch sees window mapped within a few seconds. */
bool SeesMapped(Display *watch, Window window)
{
   struct timespec start, now;
   clock_gettime(CLOCK_MONOTONIC, &start);
   for (;;) {
      while (XPending(watch) > 0) {
         XEvent ev;
         XNextEvent(watch, &ev);
         if (ev.type == MapNotify && ev.xmap.window == window) {
            return true;
         }
      }
      clock_gettime(CLOCK_MONOTONIC, &now);
      int left = 5000 - (int)((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
      struct pollfd p = {ConnectionNumber(watch), POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) {
         return false;
      }
   }
}

/* Due at every turn of the loop until the main window maps in GTK's eyes. */
gboolean CheckMapRequestIsOut(gpointer)
{
   ui::App *app = ui::App::Get();
   if (app == nullptr || app->GetMainWindow() == nullptr || !app->GetMainWindow()->get_mapped()) {
      return TRUE;
   }
   mapChecked = true;
   mappedOnServer =
      SeesMapped(mapWatch, GDK_WINDOW_XID(app->GetMainWindow()->get_window()->gobj()));
   return FALSE;
}

} // namespace

/*
 * The window's map request is at the server when the loop the window's
 * show waits in first runs what is due: held in the output buffer, it would
 * wait for all of that (here it would never come, the check holding the loop).
 */
TEST(AppGeometry, TheMapRequestIsOutBeforeTheLoopRunsWhatIsDue)
{
   ShellSetup s;
   s.dravel = true;
   s.before = [] {
      mapWatch = XOpenDisplay(nullptr);
      if (mapWatch == nullptr) {
         return;
      }
      XSelectInput(mapWatch, DefaultRootWindow(mapWatch), SubstructureNotifyMask);
      XSync(mapWatch, False);
      g_timeout_add(0, CheckMapRequestIsOut, nullptr);
   };
   SHELL_TEST_RUN(s, [](ui::App &, Findings &f) {
      f.Check(mapWatch != nullptr, "a second connection to the display");
      f.Check(mapChecked, "the check ran once the window was mapped");
      f.Check(mappedOnServer, "the server mapped the window before the loop ran what was due");
   });
}

#include "../../../../tests/peers/x11Unmacro.h"
