#include "view/reparenter.h"
#include "viewTest.h"

#include <memory>

extern "C" {
unsigned long gdk_x11_drawable_get_xid(GdkDrawable *drawable);
int XQueryTree(_XDisplay *dpy, unsigned long w, unsigned long *root, unsigned long *parent,
               unsigned long **children, unsigned int *n);
int XFree(void *data);
}

namespace {

class ReparenterTest : public viewtest::ViewTest {};

unsigned long Xid(GdkWindow *w)
{
   return gdk_x11_drawable_get_xid(GDK_DRAWABLE(w));
}

unsigned long Xid(Gtk::Widget &w)
{
   return Xid(w.get_window()->gobj());
}

// The window's parent as the X server has it; 0 when there is no such window.
unsigned long XParent(unsigned long xid)
{
   _XDisplay *dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
   unsigned long root = 0, parent = 0, *kids = nullptr;
   unsigned int n = 0;
   gdk_error_trap_push();
   int ok = XQueryTree(dpy, xid, &root, &parent, &kids, &n);
   bool failed = gdk_error_trap_pop() != 0;
   if (kids != nullptr) {
      XFree(kids);
   }
   return ok != 0 && !failed ? parent : 0;
}

/*
 * With client-side windows a GDK window need not have an X window: a native
 * one is an X child of the nearest GDK ancestor that has one.
 */
unsigned long XidOfNativeParent(GdkWindow *w)
{
   GdkWindow *p = gdk_window_get_parent(w);
   while (p != nullptr && !gdk_window_has_native(p)) {
      p = gdk_window_get_parent(p);
   }
   return p != nullptr ? Xid(p) : 0;
}

bool Shown(GdkWindow *w)
{
   viewtest::Drain();
   return gdk_window_is_visible(w);
}

enum class Target { SameWindow, OtherWindow, UnshownWindow };

struct MoveCase {
   const char *what;
   Target target;
};

/*
 * An entry with a text, a selection and a name moves into an event box (a
 * window of its own, so the new parent window can be read): its X window is the one
 * it had, now a child of the box's, and what it held is still there.  It
 * stays hidden until the move's slot runs, or until its new window is shown.
 */
TEST_F(ReparenterTest, KeepsTheWindowAndStateOfTheMovedWidget)
{
   const MoveCase cases[] = {
      {"within one window", Target::SameWindow},
      {"into another window", Target::OtherWindow},
      {"into a window not shown yet", Target::UnshownWindow},
   };
   for (const MoveCase &c : cases) {
      SCOPED_TRACE(c.what);
      Gtk::Window first, second;
      Gtk::VBox box;
      Gtk::EventBox here, there;
      Gtk::Entry entry;
      first.add(box);
      box.pack_start(here);
      (c.target == Target::SameWindow ? static_cast<Gtk::Container &>(box) : second).add(there);
      here.add(entry);
      entry.set_name("moved");
      entry.set_text("keep this text");
      ASSERT_TRUE(viewtest::ShowAndWait(first));
      if (c.target == Target::OtherWindow) {
         ASSERT_TRUE(viewtest::ShowAndWait(second));
      }
      entry.select_region(5, 9); // after the focus on showing selected all
      GdkWindow *win = entry.get_window()->gobj();
      unsigned long xid = Xid(win);
      ASSERT_EQ(here.get_window()->gobj(), gdk_window_get_parent(win));
      ASSERT_EQ(XidOfNativeParent(win), XParent(xid));

      view::Reparenter reparenter(entry);
      sigc::slot<void> reveal = reparenter.Reparent(there);

      EXPECT_EQ(&there, entry.get_parent());
      ASSERT_TRUE(entry.get_window());
      EXPECT_EQ(win, entry.get_window()->gobj());
      EXPECT_EQ(there.get_window()->gobj(), gdk_window_get_parent(win));
      EXPECT_EQ(XidOfNativeParent(win), XParent(xid));
      EXPECT_EQ("keep this text", entry.get_text());
      int start = 0, end = 0;
      EXPECT_TRUE(entry.get_selection_bounds(start, end));
      EXPECT_EQ(5, start);
      EXPECT_EQ(9, end);
      EXPECT_EQ("moved", entry.get_name());
      EXPECT_EQ(nullptr, here.get_child());
      if (c.target == Target::UnshownWindow) {
         EXPECT_FALSE(entry.is_mapped());
         second.show_all();
         ASSERT_TRUE(viewtest::PumpUntil([&] { return entry.is_mapped(); }));
         EXPECT_TRUE(Shown(win));
         EXPECT_EQ(xid, Xid(entry));
      } else {
         EXPECT_TRUE(entry.is_mapped());
         EXPECT_FALSE(Shown(win));
         reveal();
         EXPECT_TRUE(Shown(win));
      }
      if (c.target == Target::OtherWindow) {
         viewtest::Screenshot(second, "reparenter-other-window");
      }
      first.hide();
      second.hide();
   }
}

/*
 * Moved there and back: the window is still the first one, and only the
 * latest move's slot shows it.  A slot outliving its reparenter or its
 * widget does nothing.
 */
TEST_F(ReparenterTest, OnlyTheLatestMoveRevealsTheWidget)
{
   Gtk::Window window;
   Gtk::HBox box;
   Gtk::EventBox left, right;
   window.add(box);
   box.pack_start(left);
   box.pack_start(right);
   auto area = std::make_unique<Gtk::DrawingArea>();
   area->set_size_request(40, 40);
   left.add(*area);
   ASSERT_TRUE(viewtest::ShowAndWait(window));
   GdkWindow *win = area->get_window()->gobj();
   unsigned long xid = Xid(win);

   auto reparenter = std::make_unique<view::Reparenter>(*area);
   sigc::slot<void> toRight = reparenter->Reparent(right);
   sigc::slot<void> toLeft = reparenter->Reparent(left);
   EXPECT_EQ(&left, area->get_parent());
   EXPECT_EQ(xid, Xid(*area));
   EXPECT_EQ(left.get_window()->gobj(), gdk_window_get_parent(win));
   EXPECT_EQ(XidOfNativeParent(win), XParent(xid));
   toRight();
   EXPECT_FALSE(Shown(win));
   toLeft();
   EXPECT_TRUE(Shown(win));

   // Already in place: nothing moves or hides.
   sigc::slot<void> none = reparenter->Reparent(left);
   EXPECT_TRUE(none.empty());
   EXPECT_TRUE(Shown(win));

   sigc::slot<void> late = reparenter->Reparent(right);
   reparenter.reset();
   late();
   EXPECT_FALSE(Shown(win));

   view::Reparenter second(*area);
   sigc::slot<void> orphan = second.Reparent(left);
   bool finalized = false;
   g_object_weak_ref(G_OBJECT(area->gobj()), [](gpointer f, GObject *) { *static_cast<bool *>(f) = true; },
                     &finalized);
   area.reset();
   ASSERT_TRUE(finalized);
   orphan();
   EXPECT_EQ(nullptr, left.get_child());
}

int criticals = 0;

void CountCritical(const gchar *, GLogLevelFlags, const gchar *, gpointer)
{
   criticals++;
}

/*
 * A move GTK cannot make (into a full one-child container, or into the
 * widget itself) is refused before the widget leaves its place: it keeps
 * its parent and its window.
 */
TEST_F(ReparenterTest, RefusesAMoveThatWouldLoseTheWidget)
{
   Gtk::Window window;
   Gtk::VBox box;
   Gtk::EventBox moved, full;
   Gtk::HBox inner;
   Gtk::Label occupant("occupant");
   window.add(box);
   box.pack_start(moved);
   box.pack_start(full);
   moved.add(inner);
   full.add(occupant);
   ASSERT_TRUE(viewtest::ShowAndWait(window));
   unsigned long xid = Xid(moved);

   view::Reparenter reparenter(moved);
   struct {
      const char *what;
      Gtk::Container *target;
   } refused[] = {{"full", &full}, {"inside", &inner}};
   for (const auto &r : refused) {
      SCOPED_TRACE(r.what);
      criticals = 0;
      guint handler = g_log_set_handler(nullptr, G_LOG_LEVEL_CRITICAL, CountCritical, nullptr);
      sigc::slot<void> slot = reparenter.Reparent(*r.target);
      g_log_remove_handler(nullptr, handler);
      EXPECT_EQ(1, criticals);
      EXPECT_TRUE(slot.empty());
      EXPECT_EQ(&box, moved.get_parent());
      EXPECT_EQ(xid, Xid(moved));
      EXPECT_TRUE(Shown(moved.get_window()->gobj()));
      EXPECT_EQ(&occupant, full.get_child());
   }
}

} // namespace
