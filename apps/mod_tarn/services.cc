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
#include "mod_tarn/mmdb.h"
#include "user/appState.h"
#include "user/log.h"

static volatile int webPanicCount;

/*
 * The server's fatal-error routine: the message goes to the error log, and
 * the shutdown flag in the shared database makes the persistent child end,
 * which takes the whole server down.  A check that fails on the way comes
 * back here: that second entry leaves at once.
 */
void Panic(const char *fmt, ...)
{
   static const char prefix[] = "QARSEN PANIC: \n";
   char buf[1024];
   va_list args;
   /* Counted before logging, so that a panic raised by the log is seen as one. */
   int earlier = __atomic_fetch_add(&webPanicCount, 1, __ATOMIC_SEQ_CST);

   memcpy(buf, prefix, sizeof prefix);
   va_start(args, fmt);
   vsnprintf(buf + sizeof prefix - 1, sizeof buf - (sizeof prefix - 1), fmt, args);
   va_end(args);
   LogLevel(3, buf);

   if (earlier != 0) {
      LogLevel(3, "Panic loop detected -- performing hard shutdown.\n");
      _exit(1);
   }
   Log_DisableThrottling();
   Log("%s", buf);
   Log_SetAlwaysKeep(TRUE);

   TarnCtx *ctx = NULL;
   if (MMDB_GetDB() == NULL || Tarn_AllocCtx(MMDB_GetDB(), &ctx) < 0) {
      LogLevel(3, "Panic: Could not allocate temporary context.\n");
      exit(1);
   }
   TarnRet ret = Tarn_SetBool(ctx, "/appdata/Qarsen/httpd/shutdownpending", TRUE);
   if (ret < 0) {
      ModTarn_Log(3, "Panic: Failed to set shutdownpending. ret = %d.\n", ret);
   }
   Tarn_FreeCtx(ctx);
   exit(1);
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
