/*
 * ui::FitWindowable: how the main window asks a view whether the window
 * can be fitted to the view's content, and tells it to fit.
 */
#ifndef QARSEN_ZELILINUX_FITWINDOWABLE_H
#define QARSEN_ZELILINUX_FITWINDOWABLE_H

#include <sigc++/sigc++.h>

namespace ui {

class FitWindowable {
public:
   virtual ~FitWindowable() = default;

   virtual bool CanFitWindow() = 0;
   virtual void FitWindow(bool fit) = 0;

   /* The answer of CanFitWindow may have changed. */
   sigc::signal<void> fitChanged;
};

} // namespace ui

#endif
