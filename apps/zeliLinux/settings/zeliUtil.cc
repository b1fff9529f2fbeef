/*
 * Splits the path into parts, resolves the dots on them as on a stack, and joins what remains.
 */
#include "zeliLinux/settings/zeliUtil.h"

#include <string.h>

#include <string>
#include <vector>

void ZELIUtil_NormalizePath(const char *path, char delimiter, char **result)
{
   g_return_if_fail(result != nullptr);
   *result = nullptr;
   g_return_if_fail(path != nullptr);

   std::vector<std::string> parts;
   for (const char *p = path;;) {
      const char *end = strchr(p, delimiter);
      std::string part = end != nullptr ? std::string(p, end) : std::string(p);
      if (part == "..") {
         // With nothing left to take away the ".." is dropped, so "../a" gives "a".
         if (!parts.empty()) {
            parts.pop_back();
         }
      } else if (part != ".") {
         parts.push_back(part);
      }
      if (end == nullptr) {
         break;
      }
      p = end + 1;
   }

   // A ".." may have taken the root itself; it comes back below.
   size_t first = 0;
   while (first < parts.size() && parts[first].empty()) {
      first++;
   }
   // Asked of path, since the parts may have lost their root: "/a/../../b" leaves only "b" and
   // still gives "/b".
   bool rooted = delimiter != '\\' && path[0] == delimiter && first < parts.size();
   std::string out = rooted ? std::string(1, delimiter) : std::string();
   for (size_t i = first; i < parts.size(); i++) {
      if (i > first) {
         out += delimiter;
      }
      out += parts[i];
   }
   // Reached by "/" and also by a relative "a/..", whose parts are all gone.
   if (out.empty() && delimiter == '/') {
      out = "/";
   }
   *result = g_strdup(out.c_str());
}
