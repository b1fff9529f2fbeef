/*
 * Kilnor errors, handle holders, the host handle and the name check.
 */
#include <stdlib.h>

#include "kilnorxx/kilnor.h"
#include "misc/panic.h"

namespace kilnor {

/* 1000 stands for "no host handle yet" here. */
static const KilnorHandle kNoHost = 1000;
static KilnorHandle host = kNoHost;

const std::string kInvalidNameChars = "!#%^&*><:;'\"<>/?";
const std::string kInvalidFileNameChars = "!#%^&*><;'\"<>?";

std::string
GetErrorText(int code)
{
   char *text = Kilnor_GetErrorText(code);
   ASSERT(text != nullptr);
   // Kilnor_GetErrorText hands over a malloc'ed string, so it is copied and then freed here;
   // callers get an ordinary std::string with nothing to release.
   std::string copy(text);
   free(text);
   return copy;
}

Error::Error(int code) : cui::Error(GetErrorText(code)), code(code) {}

Error::Error(const std::string &text) : cui::Error(text), code(KILNOR_FAIL) {}

Error::~Error() {}

Handle::~Handle()
{
   Kilnor_ReleaseHandle(handle);
   handle = 0;
}

void
SetHost(KilnorHandle h)
{
   ASSERT(host == kNoHost);
   host = h;
}

KilnorHandle
GetHost()
{
   ASSERT(host != kNoHost);
   return host;
}

bool
ValidateNameChars(const std::string &name, const std::string &forbidden, char *bad)
{
   // Walking the set rather than the name decides which character is reported: for "a?b!c" and
   // kInvalidNameChars, '!' is tried first and stored, although '?' stands earlier in the name.
   for (char c : forbidden) {
      if (name.find(c) != std::string::npos) {
         if (bad != nullptr) {
            *bad = c;
         }
         return false;
      }
   }
   return true;
}

}  // namespace kilnor
