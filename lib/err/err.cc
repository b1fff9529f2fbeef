/*
 * Error-number texts.  Texts are cached per thread so a returned pointer
 * stays valid after later calls, unlike the buffer of strerror_r.
 */
#include "err/err.h"

#include <errno.h>
#include <string.h>

#include <map>
#include <string>

const char *
Err_Errno2String(int errorNumber)
{
   thread_local std::map<int, std::string> cache;
   auto it = cache.find(errorNumber);
   if (it == cache.end()) {
      char buf[256];
      const char *text = strerror_r(errorNumber, buf, sizeof buf);
      it = cache.emplace(errorNumber, text != NULL ? text : "Unknown error").first;
   }
   return it->second.c_str();
}

const char *
Err_ErrString(void)
{
   int saved = errno;
   const char *text = Err_Errno2String(saved);
   errno = saved;
   return text;
}
