/*
 * Turns a 32-bit address into the entry's dotted text and back; the reading side is a strict
 * parser that takes the whole text or nothing.
 */
#include "view/ipEntry.h"

#include <stdio.h>

namespace view {

IPEntry::IPEntry(Mode mode)
{
   (void)mode;   // the only mode
   set_width_chars(15);
}

void IPEntry::SetDotlessIP(uint32_t ip)
{
   char text[16];
   snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
   set_text(text);
}

bool IPEntry::GetDotlessIP(uint32_t &ip) const
{
   return ParseDotted(get_text().c_str(), ip);
}

bool IPEntry::ParseDotted(const char *text, uint32_t &ip)
{
   uint32_t value = 0;
   const char *p = text;
   for (int part = 0; part < 4; part++) {
      if (part > 0 && *p++ != '.') {
         return false;
      }
      if (*p < '0' || *p > '9') {
         return false;
      }
      // "0" alone is a part; "01" is not (it would read as octal elsewhere).
      if (*p == '0' && p[1] >= '0' && p[1] <= '9') {
         return false;
      }
      unsigned n = 0;
      while (*p >= '0' && *p <= '9') {
         n = n * 10 + (unsigned)(*p++ - '0');
         // Testing after each digit keeps n at 2559 or less, so a long run of digits cannot
         // overflow it.
         if (n > 255) {
            return false;
         }
      }
      value = value << 8 | n;
   }
   if (*p != '\0') {
      return false;
   }
   ip = value;
   return true;
}

} // namespace view
