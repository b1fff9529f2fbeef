/*
 * ui::Prefs: the console's preference object, cui::Prefs with what only
 * the GTK console has: whether each of its three toolbars is shown and
 * the toolbars' style, below /user/prefState/val/zeli/view/toolbars/.
 * Values are read when asked for and changed through preference requests
 * (a request that finds the state busy is sent again with the same value);
 * the signals follow the value itself, so they fire for every change,
 * whoever made it.  A Tarn failure or a stored style outside the five
 * texts is an internal error.  Main loop only.
 */
#ifndef QARSEN_ZELILINUX_PREFS_H
#define QARSEN_ZELILINUX_PREFS_H

#include <sigc++/sigc++.h>

#include "cui/prefs.h"
#include "tarnxx/tarn.h"

namespace ui {

class Prefs : public cui::Prefs {
public:
   enum Toolbar { TOOLBAR_POWER = 0, TOOLBAR_SNAPSHOT = 1, TOOLBAR_VIEW = 2 };
   /* 0 to 3 are GTK's toolbar styles in GTK's order; DEFAULT leaves the desktop's. */
   enum ToolbarStyle {
      TOOLBAR_ICONS = 0,
      TOOLBAR_TEXT = 1,
      TOOLBAR_BOTH = 2,
      TOOLBAR_SELECTIVE_TEXT = 3,
      TOOLBAR_DEFAULT = 4,
   };

   /* Needs the application context (cui::SetCtx). */
   Prefs();
   ~Prefs() override;

   /* Any of the three visibility values changed; read all three. */
   sigc::signal<void> toolbarsChanged;
   sigc::signal<void> toolbarStyleChanged;

   bool IsToolbarVisible(int toolbar) const;
   void SetToolbarVisible(int toolbar, bool visible);
   int GetToolbarStyle() const;
   void SetToolbarStyle(int style);

   /* "power/", "snapshot/", "view/"; another index is a programming error. */
   static const char *GetToolbarName(int toolbar);

private:
   tarn::CtxRef ctx;   // current path /user/prefState/
};

} // namespace ui

#endif
