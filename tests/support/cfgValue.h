/*
 * A configuration file's value as the dictionary reads it back, for tests
 * that check what was written: "<unset>" when the file does not define the
 * key, "<unreadable>" when it cannot be loaded.
 */
#ifndef QARSEN_TESTS_SUPPORT_CFGVALUE_H
#define QARSEN_TESTS_SUPPORT_CFGVALUE_H

#include <stdlib.h>

#include <string>

#include "dict/dictionary.h"

namespace testsupport {

inline std::string CfgValue(const std::string &cfg, const char *key)
{
   Dictionary *d = Dictionary_Create();
   std::string out = "<unreadable>";
   if (Dictionary_Load(d, cfg.c_str(), 0)) {
      out = "<unset>";
      if (Dictionary_IsDefined(d, key)) {
         char *v = Dict_GetString(d, "", "%s", key);
         out = v != nullptr ? v : "";
         free(v);
      }
   }
   Dictionary_Free(d);
   return out;
}

} // namespace testsupport

#endif
