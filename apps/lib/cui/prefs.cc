/*
 * The console user's preferences.
 */
#include "cui/prefs.h"

#include "cui/cui.h"
#include "misc/panic.h"

namespace cui {

Prefs::Prefs()
   : ctx(NewCtx())
{
   try {
      ctx->SetCurrentPath("/user/prefState/");
   } catch (const tarn::Error &) {
      NOT_IMPLEMENTED();
   }
}

Prefs::~Prefs()
{
}

bool
Prefs::IsConsoleMode() const
{
   try {
      return ctx["/appdata/Qarsen/zeli/mode/"] == "console";
   } catch (const tarn::Error &) {
      NOT_IMPLEMENTED();
   }
}

Prefs::KeyState
Prefs::ParseKeyState(const std::string &text)
{
   if (text == "up") {
      return KEY_UP;
   }
   if (text == "down") {
      return KEY_DOWN;
   }
   if (text == "unused") {
      return KEY_UNUSED;
   }
   NOT_IMPLEMENTED();
}

/* The tree types the three keys, so a stored text always parses. */
Prefs::Hotkey
Prefs::GetHotkey() const
{
   try {
      Hotkey key;
      key.ctrl = ParseKeyState(ctx["val/mks/hotkey/ctrl/"]);
      key.shift = ParseKeyState(ctx["val/mks/hotkey/shift/"]);
      key.alt = ParseKeyState(ctx["val/mks/hotkey/alt/"]);
      return key;
   } catch (const tarn::Error &) {
      NOT_IMPLEMENTED();
   }
}

std::string
Prefs::GetHotkeyText() const
{
   Hotkey key = GetHotkey();
   std::string text;
   if (key.shift == KEY_DOWN) {
      text += "+Shift";
   }
   if (key.ctrl == KEY_DOWN) {
      text += "+Ctrl";
   }
   if (key.alt == KEY_DOWN) {
      text += "+Alt";
   }
   return text.empty() ? text : text.substr(1);
}

}  // namespace cui
