/*
 * What the view library's tests share: GTK and gtkmm on the display that
 * scripts/test starts (a test skips without one), a main-loop pump that
 * blocks on events until a condition holds or a deadline passes, and PNG
 * screenshots under the build tree.
 */
#ifndef QARSEN_VIEW_TESTS_VIEWTEST_H
#define QARSEN_VIEW_TESTS_VIEWTEST_H

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

// Not our leaks: font configuration keeps its caches for the life of the
// process; gtkmm's wrapper of a C container leaves a small quark list
// behind.  Matching the latter needs stacks unwound through the system
// libraries.
extern "C" __attribute__((weak)) const char *__lsan_default_suppressions()
{
   return "leak:libfontconfig.so\nleak:Gtk::Object::disconnect_cpp_wrapper\n";
}
extern "C" __attribute__((weak)) const char *__asan_default_options()
{
   return "fast_unwind_on_malloc=0";
}

namespace viewtest {

// GTK once per process; false without a display.
inline bool Init()
{
   static int state = -1;
   if (state < 0) {
      state = getenv("DISPLAY") != nullptr && gtk_init_check(nullptr, nullptr) ? 1 : 0;
      if (state == 1) {
         Gtk::Main::init_gtkmm_internals();
      }
   }
   return state == 1;
}

#define VIEWTEST_REQUIRE_DISPLAY()                                \
   do {                                                           \
      if (!viewtest::Init()) {                                    \
         GTEST_SKIP() << "no display (scripts/test starts Xvfb)"; \
      }                                                           \
   } while (0)

/*
 * Runs the loop, blocking for each next event, until cond holds or ms have
 * passed (a timer of the loop's own ends the wait); what cond says then.
 */
template <typename F>
bool PumpUntil(F cond, int ms = 3000)
{
   bool expired = false;
   guint timer = g_timeout_add(ms, [](gpointer p) -> gboolean {
      *static_cast<bool *>(p) = true;
      return FALSE;
   }, &expired);
   while (!cond() && !expired) {
      g_main_context_iteration(nullptr, TRUE);
   }
   if (!expired) {
      g_source_remove(timer);
   }
   return cond();
}

// Runs what is pending (resizes, exposes) without waiting.
inline void Drain()
{
   for (int i = 0; i < 3; i++) {
      gdk_flush();
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      gdk_window_process_all_updates();
   }
   gdk_flush();
}

// Shows a toplevel and waits until the server has mapped it.
inline bool ShowAndWait(Gtk::Window &window)
{
   window.show_all();
   bool ok = PumpUntil([&window] {
      return window.is_mapped() && window.get_window() && window.get_window()->is_viewable();
   });
   Drain();
   return ok;
}

// Saves the window as <build tree>/screenshots/<name>.png; returns the path.
inline std::string Screenshot(Gtk::Window &window, const std::string &name)
{
   Drain();
   const char *bin = getenv("QARSEN_TEST_BINDIR");
   std::string dir = std::string(bin != nullptr ? bin : ".") + "/screenshots";
   mkdir(dir.c_str(), 0755);
   std::string path = dir + "/" + name + ".png";
   GtkWidget *w = GTK_WIDGET(window.gobj());
   GdkPixbuf *pb = gdk_pixbuf_get_from_drawable(nullptr, w->window, nullptr, 0, 0, 0, 0,
                                                w->allocation.width, w->allocation.height);
   EXPECT_NE(nullptr, pb);
   if (pb != nullptr) {
      EXPECT_TRUE(gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr));
      g_object_unref(pb);
   }
   return path;
}

// Fixture base: skips without a display.
class ViewTest : public ::testing::Test {
protected:
   void SetUp() override { VIEWTEST_REQUIRE_DISPLAY(); }
};

} // namespace viewtest

#endif
