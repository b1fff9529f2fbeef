/*
 * What the toolkit's UI tests share: GTK on scripts/test's Xvfb (a test
 * skips without a display), a loop pump to a deadline, widgets by name and
 * PNG screenshots under the build tree.
 */
#ifndef QARSEN_VIEW_TESTS_UITEST_H
#define QARSEN_VIEW_TESTS_UITEST_H

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm.h>

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

// Not our leaks: font configuration keeps its caches for the life of the
// process.  (The toolkit's own, gtkmm's mark on a finalized object's deleted
// wrapper and a theme icon's copied string, are ignored where they are made:
// apps/lib/lui/sanitizer/leakHooks.cc.)
extern "C" __attribute__((weak)) const char *__lsan_default_suppressions()
{
   return "leak:libfontconfig.so\n";
}

// Xlib's and the composite extension's calls, declared here: their headers'
// macros (None, Status, Bool) break the test files that include this one.
extern "C" {
struct _XDisplay;
_XDisplay *gdk_x11_display_get_xdisplay(GdkDisplay *display);
unsigned long gdk_x11_get_default_root_xwindow(void);
int XCompositeQueryExtension(_XDisplay *dpy, int *event, int *error);
int XCompositeQueryVersion(_XDisplay *dpy, int *major, int *minor);
void XCompositeRedirectSubwindows(_XDisplay *dpy, unsigned long window, int update);
int XSync(_XDisplay *dpy, int discard);
}

namespace uitest {

/*
 * GTK keeps its user files (the file chooser's settings, the recently-used
 * list) below the XDG directories, which GLib reads once per process: a UI
 * test process points them at a directory of its own, removed when it
 * ends, so that no test writes to the user's home.  The chooser's settings
 * directory is there from the start: a chooser that has to make it leaks
 * its name (g_build_filename, called from a GTK function without a symbol,
 * which no suppression can name narrowly).
 */
inline void UseOwnGtkUserDirs()
{
   static std::string root;
   static pid_t owner = 0;
   if (!root.empty()) {
      return;
   }
   char dir[] = "/tmp/qarsen-uitest-XXXXXX";
   if (mkdtemp(dir) == nullptr) {
      return;
   }
   root = dir;
   owner = getpid();
   for (const char *d : {"/config", "/config/gtk-2.0", "/data"}) {
      mkdir((root + d).c_str(), 0700);
   }
   setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
   setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
   atexit([] {
      // A death test's child leaves it to the parent.
      if (getpid() == owner) {
         nftw(root.c_str(), [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); },
              16, FTW_DEPTH | FTW_PHYS);
      }
   });
}

/*
 * Test processes share one X server and, without a window manager, place
 * their windows at the same corner: a window read back for its pixels would
 * show whatever another process drew over it.  Redirected, every top-level
 * window keeps its own contents off the screen, and reading it back reads
 * those (the redirection lasts while this process is connected).
 */
inline void KeepWindowContents()
{
   const int redirectAutomatic = 0;
   _XDisplay *dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
   int event = 0, error = 0, major = 0, minor = 2;
   if (XCompositeQueryExtension(dpy, &event, &error) && XCompositeQueryVersion(dpy, &major, &minor) &&
       (major > 0 || minor >= 2)) {
      XCompositeRedirectSubwindows(dpy, gdk_x11_get_default_root_xwindow(), redirectAutomatic);
      XSync(dpy, 0);
   }
}

// GTK once per process; false without a display.
inline bool Init()
{
   static int state = -1;
   if (state < 0) {
      UseOwnGtkUserDirs();
      state = getenv("DISPLAY") != nullptr && gtk_init_check(nullptr, nullptr) ? 1 : 0;
      if (state == 1) {
         Gtk::Main::init_gtkmm_internals();   // the C++ wrappers of GTK objects
         KeepWindowContents();
      }
   }
   return state == 1;
}

#define UITEST_REQUIRE_DISPLAY()                                  \
   do {                                                           \
      if (!uitest::Init()) {                                      \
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

// Lets pending work (resizes, exposes) run out.
inline void Drain()
{
   gdk_flush();
   for (int i = 0; i < 3; i++) {
      while (gtk_events_pending()) {
         gtk_main_iteration_do(FALSE);
      }
      gdk_window_process_all_updates();
      gdk_flush();
   }
}

// Shows a toplevel and waits until it is mapped and drawn.
inline void ShowAndWait(GtkWidget *window)
{
   gtk_widget_show_all(window);
   PumpUntil([window] { return GTK_WIDGET_MAPPED(window) && window->window != nullptr &&
                               gdk_window_is_viewable(window->window); });
   Drain();
}

/* Calls fn on root and every widget below it, parents first. */
inline void ForEachWidget(GtkWidget *root, const std::function<void(GtkWidget *)> &fn)
{
   fn(root);
   if (GTK_IS_CONTAINER(root)) {
      GList *kids = gtk_container_get_children(GTK_CONTAINER(root));
      for (GList *l = kids; l != nullptr; l = l->next) {
         ForEachWidget(GTK_WIDGET(l->data), fn);
      }
      g_list_free(kids);
   }
}

/* The children of a container, in its order. */
inline std::vector<GtkWidget *> ChildrenOf(GtkWidget *container)
{
   std::vector<GtkWidget *> out;
   GList *kids = gtk_container_get_children(GTK_CONTAINER(container));
   for (GList *l = kids; l != nullptr; l = l->next) {
      out.push_back(GTK_WIDGET(l->data));
   }
   g_list_free(kids);
   return out;
}

inline GtkWidget *FindByName(GtkWidget *root, const char *name)
{
   if (g_strcmp0(gtk_widget_get_name(root), name) == 0) {
      return root;
   }
   if (!GTK_IS_CONTAINER(root)) {
      return nullptr;
   }
   GtkWidget *found = nullptr;
   GList *kids = gtk_container_get_children(GTK_CONTAINER(root));
   for (GList *l = kids; l != nullptr && found == nullptr; l = l->next) {
      found = FindByName(GTK_WIDGET(l->data), name);
   }
   g_list_free(kids);
   return found;
}

/* The name the accessibility layer gives w ("" for none), as a screen reader reads it. */
inline std::string AccessibleName(GtkWidget *w)
{
   const char *name = atk_object_get_name(gtk_widget_get_accessible(w));
   return name != nullptr ? name : "";
}

// Saves the window as build-tree/screenshots/<name>.png; returns the path.
inline std::string Screenshot(GtkWidget *window, const std::string &name)
{
   Drain();
   const char *bin = getenv("QARSEN_TEST_BINDIR");
   std::string dir = std::string(bin != nullptr ? bin : ".") + "/screenshots";
   mkdir(dir.c_str(), 0755);
   std::string path = dir + "/" + name + ".png";
   int w = window->allocation.width, h = window->allocation.height;
   GdkPixbuf *pb = gdk_pixbuf_get_from_drawable(nullptr, window->window, nullptr, 0, 0, 0, 0, w, h);
   EXPECT_NE(nullptr, pb);
   if (pb != nullptr) {
      EXPECT_TRUE(gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr));
      g_object_unref(pb);
   }
   return path;
}

// A key event as the X server would send it to win, keycode and group from the keymap; the caller frees it.
inline GdkEvent *NewKeyEvent(GdkWindow *win, GdkEventType type, guint keyval, guint state)
{
   GdkKeymapKey *keys = nullptr;
   gint n = 0;
   gdk_keymap_get_entries_for_keyval(gdk_keymap_get_default(), keyval, &keys, &n);
   GdkEvent *ev = gdk_event_new(type);
   ev->key.window = GDK_WINDOW(g_object_ref(win));
   ev->key.send_event = TRUE;
   ev->key.time = GDK_CURRENT_TIME;
   ev->key.keyval = keyval;
   ev->key.state = state;
   ev->key.hardware_keycode = n > 0 ? keys[0].keycode : 0;
   ev->key.group = n > 0 ? keys[0].group : 0;
   g_free(keys);
   return ev;
}

// A button-1 press, motion and release over a widget's input window.
inline void SendPointer(GtkWidget *w, GdkWindow *win, GdkEventType type, double x, double y)
{
   GdkEvent *ev = gdk_event_new(type);
   if (type == GDK_MOTION_NOTIFY) {
      ev->motion.window = GDK_WINDOW(g_object_ref(win));
      ev->motion.x = x;
      ev->motion.y = y;
      ev->motion.state = GDK_BUTTON1_MASK;
      ev->motion.time = GDK_CURRENT_TIME;
      ev->motion.device = gdk_device_get_core_pointer();
   } else {
      ev->button.window = GDK_WINDOW(g_object_ref(win));
      ev->button.x = x;
      ev->button.y = y;
      ev->button.button = 1;
      ev->button.time = GDK_CURRENT_TIME;
      ev->button.device = gdk_device_get_core_pointer();
      if (type == GDK_BUTTON_RELEASE) {
         ev->button.state = GDK_BUTTON1_MASK;
      }
   }
   gtk_widget_event(w, ev);
   gdk_event_free(ev);
}

} // namespace uitest

#endif
