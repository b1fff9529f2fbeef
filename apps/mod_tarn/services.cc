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

#include "misc/config.h"
#include "mod_tarn/mmdb.h"
#include "misc/panic.h"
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
