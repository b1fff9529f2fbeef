/*
 * Dialog buttons under the real pointer: the X server's test extension
 * moves the pointer onto a button and presses it, so GTK sees the same
 * crossing, press and release events a user's click gives, and the
 * crossing it makes itself when the answer greys the dialog out.
 */
#include <gtest/gtest.h>

#include <string>

#include "lui/button.h"
#include "lui/dlg.h"
#include "lui/dlgMgr.h"
#include "lui/tests/dlgTest.h"
#include "view/tests/uiTest.h"

// Last, and their macros taken back: the test binary is built in batches.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {

using dlgtest::ChoiceDlg;

/* The display's one pointer, put back where it was at the end. */
class RealPointer {
public:
   RealPointer() : dpy(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()))
   {
      int event, error, major, minor;
      usable = XTestQueryExtension(dpy, &event, &error, &major, &minor);
      Window root, child;
      int wx, wy;
      unsigned int mask;
      XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &homeX, &homeY, &wx, &wy, &mask);
   }
   ~RealPointer()
   {
      XTestFakeMotionEvent(dpy, -1, homeX, homeY, CurrentTime);
      XFlush(dpy);
   }

   bool Usable() const { return usable; }

   /* Onto the middle of w; true once GTK has the pointer in w's window. */
   bool MoveOnto(GtkWidget *w)
   {
      gint ox = 0, oy = 0;
      gdk_window_get_origin(w->window, &ox, &oy);
      XTestFakeMotionEvent(dpy, -1, ox + w->allocation.x + w->allocation.width / 2,
                           oy + w->allocation.y + w->allocation.height / 2, CurrentTime);
      XFlush(dpy);
      // Another test's window on the same display may lie over ours: then the
      // pointer is not ours to click with.
      return uitest::PumpUntil([w] { return GTK_BUTTON(w)->in_button; }) &&
             gdk_window_at_pointer(nullptr, nullptr) != nullptr;
   }

   /* A press and a release of button 1 where the pointer is. */
   void Click()
   {
      XTestFakeButtonEvent(dpy, 1, 1, CurrentTime);
      XTestFakeButtonEvent(dpy, 1, 0, CurrentTime);
      XFlush(dpy);
   }

private:
   Display *dpy;
   bool usable = false;
   int homeX = 0, homeY = 0;
};

/* A dialog of its own, shown away from where the other tests' windows open. */
ChoiceDlg *ShowDialog()
{
   auto *dlg = new ChoiceDlg({"OK", "Cancel"}, 1, 0);
   dlg->move(900, 700);
   uitest::ShowAndWait(GTK_WIDGET(dlg->Gtk::Window::gobj()));
   gdk_window_raise(GTK_WIDGET(dlg->Gtk::Window::gobj())->window);
   uitest::Drain();
   return dlg;
}

} // namespace

TEST(LuiButton, AClickThatGreysTheDialogOutLeavesItWorking)
{
   UITEST_REQUIRE_DISPLAY();
   RealPointer pointer;
   if (!pointer.Usable()) {
      GTEST_SKIP() << "the X server has no test extension";
   }

   // Kept open: the answer greys the dialog out under the pointer, then
   // gives it back; the still pointer's next click is the button's again.
   ChoiceDlg *dlg = ShowDialog();
   GtkWidget *ok = dlgtest::FindButton(*dlg, "OK");
   ASSERT_NE(ok, nullptr);
   ASSERT_NE(dynamic_cast<lui::Button *>(Glib::wrap(ok)), nullptr);
   int answers = 0;
   bool greyInside = false;
   int result = cui::Dlg::STAY_OPEN;
   dlg->answered.connect([&] {
      answers++;
      greyInside = !dlg->Gtk::Window::is_sensitive();
      return result;
   });
   ASSERT_TRUE(pointer.MoveOnto(ok));
   uitest::Screenshot(GTK_WIDGET(dlg->Gtk::Window::gobj()), "lui-button-under-pointer");
   pointer.Click();
   ASSERT_TRUE(uitest::PumpUntil([&] { return answers == 1; }));
   EXPECT_TRUE(greyInside);
   uitest::Drain();
   EXPECT_TRUE(dlg->Gtk::Window::is_sensitive());
   EXPECT_TRUE(GTK_BUTTON(ok)->in_button) << "the button knows the pointer is on it";
   EXPECT_EQ(GTK_STATE_PRELIGHT, GTK_WIDGET_STATE(ok));

   pointer.Click();
   ASSERT_TRUE(uitest::PumpUntil([&] { return answers == 2; }));
   uitest::Drain();
   EXPECT_TRUE(dlg->Gtk::Window::is_sensitive());

   // Closed by its answer, as About's Close and an error box's OK are.
   bool gone = false;
   dlg->destroyed.connect([&gone] { gone = true; });
   result = cui::Dlg::CLOSE;
   pointer.Click();
   ASSERT_TRUE(uitest::PumpUntil([&] { return gone; }));
   EXPECT_EQ(3, answers);

   // Busy: grey until its owner gives it back, then the pointer's click counts again.
   dlg = ShowDialog();
   ok = dlgtest::FindButton(*dlg, "OK");
   answers = 0;
   result = cui::Dlg::BUSY;
   dlg->answered.connect([&] {
      answers++;
      return result;
   });
   ASSERT_TRUE(pointer.MoveOnto(ok));
   pointer.Click();
   ASSERT_TRUE(uitest::PumpUntil([&] { return answers == 1; }));
   uitest::Drain();
   EXPECT_FALSE(dlg->Gtk::Window::is_sensitive());
   dlg->Gtk::Window::set_sensitive(true);
   uitest::Drain();
   EXPECT_EQ(GTK_STATE_PRELIGHT, GTK_WIDGET_STATE(ok));
   result = cui::Dlg::STAY_OPEN;
   pointer.Click();
   EXPECT_TRUE(uitest::PumpUntil([&] { return answers == 2; }));
   delete dlg;
}

#include "../../../../tests/peers/x11Unmacro.h"
