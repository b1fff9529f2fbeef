/*
 * The console user's preferences, as far as the model needs them so far:
 * the application mode and the console's hot key.  One instance per process, made by the shell and
 * published with cui::SetPrefs.
 */
#ifndef QARSEN_CUI_PREFS_H
#define QARSEN_CUI_PREFS_H

#include <string>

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

   /* The state of one modifier of the hot key, as val/mks/hotkey/ stores it. */
   enum KeyState { KEY_UP = 0, KEY_DOWN = 1, KEY_UNUSED = 2 };
   struct Hotkey {
      KeyState ctrl;
      KeyState alt;
      KeyState shift;
   };
   /* "up", "down" or "unused"; any other text is an internal error. */
   static KeyState ParseKeyState(const std::string &text);
   Hotkey GetHotkey() const;
   /* The modifiers held down, as "Shift+Ctrl+Alt" names them; "" for none. */
   std::string GetHotkeyText() const;

private:
   tarn::CtxRef ctx;   /* current path /user/prefState/ */
};

}  // namespace cui

#endif
