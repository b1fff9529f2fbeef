/*
 * What the view library's tests add to the toolkit's shared UI test
 * support (uiTest.h): its helpers on gtkmm windows and a fixture base.
 */
#ifndef QARSEN_VIEW_TESTS_VIEWTEST_H
#define QARSEN_VIEW_TESTS_VIEWTEST_H

#include <gtkmm.h>

#include <string>

#include "uiTest.h"

namespace viewtest {

using uitest::Drain;
using uitest::Init;
using uitest::PumpUntil;

#define VIEWTEST_REQUIRE_DISPLAY() UITEST_REQUIRE_DISPLAY()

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
   return uitest::Screenshot(GTK_WIDGET(window.gobj()), name);
}

// Fixture base: skips without a display.
class ViewTest : public ::testing::Test {
protected:
   void SetUp() override { VIEWTEST_REQUIRE_DISPLAY(); }
};

} // namespace viewtest

#endif
