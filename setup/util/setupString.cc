// The string class and the token reader.
#include "setupUtil.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

SetupString::SetupString(const char *s)
{
   if ((uintptr_t)s < 65536) {
      LoadString((UINT)(uintptr_t)s);
   } else {
      mStr = s;
   }
}

SetupString &
SetupString::operator=(const char *s)
{
   // assign copies first, so a source inside the string itself is safe.
   mStr.assign(s != nullptr ? s : "");
   return *this;
}

SetupString &
SetupString::operator+=(const char *s)
{
   if (s != nullptr) {
      mStr.append(std::string(s));
   }
   return *this;
}

void
SetupString::Format(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   FormatV(fmt, args);
   va_end(args);
}

void
SetupString::FormatV(const char *fmt, va_list args)
{
   // Growing limits; a text longer than the last keeps its start.
   static const size_t kLimits[] = { 2048, 6144, 12288, 20480, 30720, 43008 };
   std::vector<char> buf;
   for (size_t limit : kLimits) {
      buf.assign(limit + 1, '\0');
      va_list copy;
      va_copy(copy, args);
      int n = vsnprintf(buf.data(), buf.size(), fmt, copy);
      va_end(copy);
      if (n < 0) {
         mStr.clear();
         return;
      }
      if ((size_t)n <= limit) {
         break;
      }
   }
   mStr.assign(buf.data());
}

void
SetupString::FormatWithString(const char *fmt, const SetupString &s)
{
   Format(fmt, s.c_str());
}

void
SetupString::FormatResource(UINT id, const char *first, const char *second)
{
   SetupString fmt;
   if (!fmt.LoadString(id)) {
      mStr.clear();
      return;
   }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
   Format(fmt.c_str(), first, second);
#pragma GCC diagnostic pop
}

BOOL
SetupString::LoadString(UINT id)
{
   SetupSys &sys = SetupSys_Get();
   const SetupStringTable &table = gSetupAidInfo.strings;
   DWORD size = sys.StringBlockSize(Util_Module(), table, id / 16 + 1);
   if (size == 0) {
      return FALSE;
   }
   std::vector<char> buf(size + 1, '\0');
   if (sys.LoadString(Util_Module(), table, id, buf.data(), (int)buf.size()) <= 0) {
      return FALSE;
   }
   mStr.assign(buf.data());
   return TRUE;
}

char *
SetupString::GetBuffer(size_t n)
{
   if (mStr.size() < n) {
      mStr.resize(n, '\0');
   }
   return &mStr[0];
}

void
SetupString::TrimRight(const char *chars)
{
   size_t end = mStr.find_last_not_of(chars);
   mStr.erase(end == std::string::npos ? 0 : end + 1);
}

static size_t
Clip(int n, size_t max)
{
   return n < 0 ? 0 : ((size_t)n > max ? max : (size_t)n);
}

SetupString
SetupString::Left(int n) const
{
   return SetupString(mStr.substr(0, Clip(n, mStr.size())));
}

SetupString
SetupString::Right(int n) const
{
   size_t count = Clip(n, mStr.size());
   return SetupString(mStr.substr(mStr.size() - count));
}

SetupString
SetupString::Mid(int start) const
{
   return Mid(start, (int)Clip((int)mStr.size(), mStr.size()));
}

SetupString
SetupString::Mid(int start, int count) const
{
   size_t from = Clip(start, mStr.size());
   return SetupString(mStr.substr(from, Clip(count, mStr.size() - from)));
}

BOOL
SetupString::ReplaceAll(const char *search, const char *replace)
{
   size_t slen = search != nullptr ? strlen(search) : 0;
   if (slen == 0) {
      return FALSE;
   }
   std::string with(replace != nullptr ? replace : "");
   // A match never takes in text a replacement put there: around a
   // replacement the search text can form again and again ("%x" + "x%"
   // around "x%%x" for %x%), so the string would grow for ever.  Removed
   // text puts nothing there, so then the characters left and right of it
   // may meet in a new match, which can begin no earlier than slen - 1
   // characters before the removed place: nothing before that changed.
   BOOL any = FALSE;
   size_t from = 0;
   size_t at;
   while ((at = mStr.find(search, from, slen)) != std::string::npos) {
      mStr.replace(at, slen, with);
      any = TRUE;
      from = !with.empty() ? at + with.size() : at >= slen - 1 ? at - (slen - 1) : 0;
   }
   return any;
}

SetupString
Util_GetToken(const char *str, const char *delim, size_t *pos)
{
   std::string s(str != nullptr ? str : "");
   if (*pos >= s.size()) {
      *pos = s.size();
      return SetupString();
   }
   size_t at = (delim != nullptr && *delim != '\0') ? s.find(delim, *pos) : std::string::npos;
   SetupString token;
   if (at == std::string::npos) {
      token = SetupString(s.substr(*pos));
      *pos = s.size();
   } else {
      token = SetupString(s.substr(*pos, at - *pos));
      *pos = at + strlen(delim);
   }
   return token;
}
