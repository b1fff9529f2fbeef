/*
 * The console user's preferences, as far as the model needs them so far:
 * the application mode.  One instance per process, made by the shell and
 * published with cui::SetPrefs.
 */
#ifndef QARSEN_CUI_PREFS_H
#define QARSEN_CUI_PREFS_H

#include <sigc++/sigc++.h>

#include "tarnxx/tarn.h"

namespace cui {

class Prefs : public sigc::trackable {
public:
   /* Needs the application context (cui::SetCtx). */
   Prefs();
   virtual ~Prefs();
   Prefs(const Prefs &) = delete;
   Prefs &operator=(const Prefs &) = delete;

   /*
    * True when /appdata/Qarsen/zeli/mode/ is "console".  The tree is the
    * console's own, so a Tarn failure here is an internal error.
    */
   bool IsConsoleMode() const;

private:
   tarn::CtxRef ctx;   /* current path /user/prefState/ */
};

}  // namespace cui

#endif
