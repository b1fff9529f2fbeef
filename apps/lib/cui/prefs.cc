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

}  // namespace cui
