/*
 * What the libraries reach by name in the web module: its own fatal-error
 * routine and the VM-configuration getters.  The web module has no VM
 * configuration.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "mod_tarn/services.h"

#include "misc/panic.h"
#include "misc/util.h"
#include "user/appState.h"
#include "user/log.h"

static volatile int webPanicCount;

static void WriteStderr(const char *text)
{
   size_t len = strlen(text);
   while (len > 0) {
      ssize_t n = write(STDERR_FILENO, text, len);
      if (n <= 0) {
         return;
      }
      text += n;
      len -= (size_t)n;
   }
}

/*
 * Formats, logs and ends the process.  The server's error log is our
 * stderr, so the text goes there too.  A check that fails while logging
 * would come back here: that second entry leaves at once.
 */
void Panic(const char *fmt, ...)
{
   char buf[1024];
   va_list args;

   va_start(args, fmt);
   vsnprintf(buf, sizeof buf, fmt, args);
   va_end(args);

   WriteStderr(buf);
   if (__atomic_fetch_add(&webPanicCount, 1, __ATOMIC_SEQ_CST) != 0) {
      WriteStderr("Panic loop\n");
      _exit(1);
   }
   Log_DisableThrottling();
   Log("%s", buf);
   Log_SetAlwaysKeep(TRUE);
   exit(-1);
}

Bool Config_GetBool(Bool defaultValue, const char *name)
{
   (void)name;
   return defaultValue;
}

int32_t Config_GetLong(int32_t defaultValue, const char *name)
{
   (void)name;
   return defaultValue;
}

/* Only the VM process asks for a path, and the web module never is one. */
char *Config_GetPathName(const char *defaultValue, const char *name)
{
   (void)defaultValue;
   (void)name;
   NOT_IMPLEMENTED();
}

char *Config_GetString(const char *defaultValue, const char *fmt, ...)
{
   (void)fmt;
   return defaultValue != NULL ? Util_SafeStrdup(defaultValue) : NULL;
}

Bool Config_NotSet(const char *fmt, ...)
{
   (void)fmt;
   return TRUE;
}

void Config_SetLong(int32_t value, const char *fmt, ...)
{
   (void)value;
   (void)fmt;
}

void Config_SetBool(Bool value, const char *fmt, ...)
{
   (void)value;
   (void)fmt;
}

void Config_SetString(const char *value, const char *fmt, ...)
{
   (void)value;
   (void)fmt;
}

void Config_WriteNoMsg(const char *filename)
{
   (void)filename;
}

void Checkpoint_SaveAsCheckpoint(void)
{
}

int32_t AppState_QueryState(int32_t statevar)
{
   if (statevar < 0 || statevar >= APPVAR_NUM_VARS) {
      return APPSTATE_UNDEFINED;
   }
   return theAppStatesCB[statevar].stateUI;
}

void BarrierDone(int32_t success)
{
   (void)success;
}

void Barrier_First(const char *setName)
{
   (void)setName;
}

void Barrier_Last(const char *setName)
{
   (void)setName;
}

/* A peer never hands its log over to the web module. */
void LogSlaveSwitchFileStart(void)
{
}

void LogSlaveSwitchFile(const char *fileName, int32_t isTemp, int32_t needToRemove)
{
   (void)fileName;
   (void)isTemp;
   (void)needToRemove;
}
