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

/*
 * The log lives in a directory others may write to, so it is never a file
 * someone else made there: the fixed name is created anew, or appended to
 * only when this process made it under the system in force.  Otherwise the
 * log goes to a new file of a unique name beside it, and when even that
 * fails there is no log; never a name relative to the current directory.
 */
static SetupFile *
OpenLog(SetupSys &sys)
{
   static std::string made;   // the file this process created
   static unsigned madeUnder;
   char dir[SETUP_MAX_PATH + 1] = "";
   DWORD n = sys.GetTempPath(sizeof dir, dir);
   if (n == 0 || n >= sizeof dir) {
      dir[0] = '\0';
   }
   if (dir[0] == '\0') {
      return nullptr;
   }
   std::string primary = std::string(dir) + "qsetup.log";
   SetupFile *f = sys.FileOpen(primary.c_str(), "wxt");
   DWORD err = f == nullptr ? sys.GetLastError() : 0;
   if (f != nullptr) {
      made = primary;
      madeUnder = SetupSys_Generation();
      return f;
   }
   if (err == ERROR_FILE_EXISTS && made == primary && madeUnder == SetupSys_Generation() &&
       (f = sys.FileOpen(primary.c_str(), "at")) != nullptr) {
      return f;
   }
   char unique[SETUP_MAX_PATH + 1] = "";
   if (sys.GetTempFileName(dir, "qsu", unique) == 0) {
      return nullptr;
   }
   f = sys.FileOpen(unique, "at");
   if (f != nullptr) {
      gLog = f;
      Util_Log("Unable to log to intended file %s, error %d", primary.c_str(), (int)err);
      gLog = nullptr;
   }
   return f;
}

void
Util_BeginLogging(const char *tag)
{
   gTag = tag != nullptr ? tag : "";
   if (gNesting == 0) {
      gLog = OpenLog(SetupSys_Get());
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
