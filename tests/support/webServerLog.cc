#include "webServerLog.h"

#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include "mod_tarn/httpdModule.h"

namespace webServerLog {

namespace {
std::function<void(const Line &)> &Hook()
{
   static std::function<void(const Line &)> hook;
   return hook;
}
}  // namespace

std::vector<Line> &Lines()
{
   static std::vector<Line> lines;
   return lines;
}

void Clear()
{
   Lines().clear();
}

bool Contains(const std::string &text)
{
   for (const Line &l : Lines()) {
      if (l.text.find(text) != std::string::npos) {
         return true;
      }
   }
   return false;
}

void SetHook(std::function<void(const Line &)> hook)
{
   Hook() = std::move(hook);
}

}  // namespace webServerLog

void ap_log_error(const char *file, int line, int level, const server_rec *server,
                  const char *fmt, ...)
{
   (void)file;
   (void)line;
   char buf[4096];
   va_list args;
   va_start(args, fmt);
   vsnprintf(buf, sizeof buf, fmt, args);
   va_end(args);
   std::string text(buf);
   if (write(STDERR_FILENO, text.data(), text.size()) < 0) {
      /* Nothing better to do with a lost test log line. */
   }
   webServerLog::Lines().push_back({ level, server, text });
   if (webServerLog::Hook()) {
      webServerLog::Hook()(webServerLog::Lines().back());
   }
}
