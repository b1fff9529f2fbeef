// The setup log: one file shared by nested Begin/End pairs, one tagged line
// per message.
#include "setupUtil.h"

#include <string.h>

static std::string gTag;
static int gNesting;
static SetupFile *gLog;
static HMODULE gModule;

static const size_t kLineLimit = 2048;

void
Util_SetModule(HMODULE module)
{
   gModule = module;
}

HMODULE
Util_Module()
{
   return gModule != nullptr ? gModule : SetupSys_Get().GetModuleHandle(nullptr);
}

void
Util_BeginLogging(const char *tag)
{
   gTag = tag != nullptr ? tag : "";
   if (gNesting == 0) {
      SetupSys &sys = SetupSys_Get();
      char dir[SETUP_MAX_PATH + 1] = "";
      DWORD n = sys.GetTempPath(sizeof dir, dir);
      if (n == 0 || n >= sizeof dir) {
         dir[0] = '\0';
      }
      std::string primary = std::string(dir) + "qsetup.log";
      gLog = sys.FileOpen(primary.c_str(), "at");
      if (gLog == nullptr) {
         DWORD err = sys.GetLastError();
         gLog = sys.FileOpen("qsetupaid.log", "at");
         Util_Log("Unable to log to intended file %s, error %d", primary.c_str(), (int)err);
      }
      Util_Log("Begin Logging");
   }
   gNesting++;
}

void
Util_EndLogging()
{
   if (gNesting == 0) {
      return;
   }
   if (--gNesting == 0) {
      Util_Log("End Logging");
      if (gLog != nullptr) {
         SetupSys_Get().FileClose(gLog);
         gLog = nullptr;
      }
   }
}

void
Util_Log(const char *fmt, ...)
{
   if (gLog == nullptr) {
      return;
   }
   SetupString msg;
   va_list args;
   va_start(args, fmt);
   msg.FormatV(fmt, args);
   va_end(args);

   char stamp[64] = "";
   struct tm now;
   if (!SetupSys_Get().LocalTime(&now) ||
       strftime(stamp, sizeof stamp, "%m/%d/%y %H:%M:%S ", &now) == 0) {
      stamp[0] = '\0';
   }
   std::string line = gTag + ": " + stamp + msg.Str() + "\n";
   if (line.size() > kLineLimit) {
      return;
   }
   SetupSys_Get().FileWrite(gLog, line.data(), line.size());
}
