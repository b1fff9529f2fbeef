/*
 * The library's panic routine and the panic configuration.
 *
 * Panic_Panic writes to stderr before anything else and counts its entries:
 * a panic raised while it runs (say, by an allocation in the message layer)
 * leaves through the "Panic loop" exit with status 1 instead of recursing.
 */
#include "misc/panic.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "misc/product.h"
#include "misc/util.h"
#include "string/str.h"
#include "thread/vthread.h"
#include "user/log.h"
#include "user/msg.h"
#include "dict/preference.h"

static PanicState panicState = {
   TRUE,                    /* msgPostOnPanic */
   TRUE,                    /* coreDumpOnPanic */
   FALSE,                   /* loopOnPanic */
   0,                       /* coreDumpFlags */
   PanicBreakLevel_Never,   /* breakOnPanic */
   NULL,                    /* coreDumpFile */
};

static volatile uint32_t panicCount;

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

void Panic_Panic(const char *format, va_list args)
{
   char buf[1024];

   Str_Vsnprintf(buf, sizeof buf, format, args);
   WriteStderr(buf);
   Log_DisableThrottling();

   uint32_t count = __atomic_fetch_add(&panicCount, 1, __ATOMIC_SEQ_CST);
   if (count != 0) {
      if (count == 1) {
         Log("%s", buf);
         Log("Panic loop\n");
      }
      WriteStderr("Panic loop\n");
      Util_ExitProcessAbruptly(1);
   }

   Log("%s", buf);
   Util_Backtrace(0);
   Log_SetAlwaysKeep(TRUE);
   Panic_LoopOnPanic();
   Panic_PostPanicMsg("%s", buf);
   exit(-1);
}

void Panic_NotTested(const char *file, int line)
{
   Log("NOT_TESTED %s:%d\n", file, line);
}

void Panic_PostPanicMsg(const char *format, ...)
{
   char buf[1024];
   va_list args;

   if (!panicState.msgPostOnPanic) {
      return;
   }
   va_start(args, format);
   Str_Vsnprintf(buf, sizeof buf, format, args);
   va_end(args);

   const char *logFile = Log_GetFileName();
   const char *coreFile = panicState.coreDumpFile;

   Msg_Append("@&!*@*@(msg.log.error.unrecoverable)%s%s unrecoverable error: (%s)\n%s",
              Msg_Present() ? "\n" : "", PRODUCT_NAME, VThread_CurName(), buf);
   if (logFile != NULL) {
      Msg_Append("@&!*@*@(msg.panic.haveLog)A log file is available in \"%s\".  ", logFile);
   }
   if (coreFile != NULL) {
      if (coreFile[0] != '\0') {
         Msg_Append("@&!*@*@(msg.panic.haveCore)A core file is available in \"%s\".  ",
                    coreFile);
      } else {
         Msg_Append("@&!*@*@(msg.panic.haveCoreAnon)A core file is available somewhere.  ");
      }
   }
   if (logFile != NULL && coreFile != NULL) {
      Msg_Append("@&!*@*@(msg.panic.requestSupport.withLogAndCore)Please request support "
                 "and include the contents of the log file and core file.  ");
   } else if (logFile != NULL) {
      Msg_Append("@&!*@*@(msg.panic.requestSupport.withLog)Please request support and "
                 "include the contents of the log file.  ");
   } else if (coreFile != NULL) {
      Msg_Append("@&!*@*@(msg.panic.requestSupport.withCore)Please request support and "
                 "include the contents of the core file.  ");
   } else {
      Msg_Append("@&!*@*@(msg.panic.requestSupport.withoutLog)Please request support.  ");
   }
   Msg_Append("@&!*@*@(msg.panic.requestSupport.linux)\nTo collect files to submit to "
              "Qarsen support, run qarsen-support.\n");
   Msg_Post(MSG_ERROR, "@&!*@*@(msg.panic.response)We will respond on the basis of your "
            "support entitlement.\n");
}

void Panic_LoopOnPanic(void)
{
   if (panicState.loopOnPanic) {
      fprintf(stderr, "Looping pid=%d\n", (int)getpid());
      while (*(volatile Bool *)&panicState.loopOnPanic) {
         sleep(1);
      }
   }
}

void Panic_SetLoopOnPanic(Bool loop)
{
   panicState.loopOnPanic = loop;
}

void Panic_Init(void)
{
   panicState.coreDumpOnPanic = Preference_GetBool(TRUE, "coreDumpOnPanic");
   panicState.loopOnPanic = Preference_GetBool(FALSE, "panic.loopOnPanic");
   panicState.breakOnPanic = (PanicBreakLevel)Preference_GetLong(0, "panic.breakOnPanic");
   panicState.coreDumpFlags = Preference_GetLong(0, "coreDumpFlags");
}

void Panic_SetPanicMsgPost(Bool postMsg)
{
   panicState.msgPostOnPanic = postMsg;
}

void Panic_SetCoreDumpOnPanic(Bool dumpCore)
{
   panicState.coreDumpOnPanic = dumpCore;
}

Bool Panic_GetCoreDumpOnPanic(void)
{
   return panicState.coreDumpOnPanic;
}

int Panic_GetCoreDumpFlags(void)
{
   return panicState.coreDumpFlags;
}

void Panic_SetBreakOnPanic(Bool breakOnPanic)
{
   panicState.breakOnPanic = breakOnPanic ? PanicBreakLevel_Always : PanicBreakLevel_Never;
}

Bool Panic_GetBreakOnPanic(void)
{
   return panicState.breakOnPanic > PanicBreakLevel_IfDebuggerAttached;
}

void Panic_BreakOnPanic(void)
{
}

void Panic_SetCoreDumpFileName(const char *fileName)
{
   free(panicState.coreDumpFile);
   panicState.coreDumpFile = fileName != NULL ? Util_SafeStrdup(fileName) : NULL;
}
