/*
 * What the wizard views' tests share: a wizard window shown as a dialog
 * manager shows it, and its widgets by name.
 */
#ifndef QARSEN_ZELILINUX_TESTS_WIZARDVIEWTEST_H
#define QARSEN_ZELILINUX_TESTS_WIZARDVIEWTEST_H

#include "../../../lib/view/tests/uiTest.h"
#include "zeliLinux/wizard/wizard.h"

namespace wizardviewtest {

/* Shows the window and waits until it is drawn. */
inline void Show(ui::wizard::Wizard &w)
{
   w.OnFirstShow();
   w.show();
   uitest::PumpUntil([&w] { return w.is_mapped() && w.get_window() && w.get_window()->is_viewable(); });
   uitest::Drain();
}

/* The widget named name below the window; a missing one fails the test. */
inline GtkWidget *Find(ui::wizard::Wizard &w, const char *name)
{
   GtkWidget *found = uitest::FindByName(GTK_WIDGET(w.Gtk::Window::gobj()), name);
   EXPECT_NE(found, nullptr) << name;
   return found;
}

} // namespace wizardviewtest

#endif
