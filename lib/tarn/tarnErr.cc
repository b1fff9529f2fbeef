/*
 * Texts of Tarn result codes and the connection trace log.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

#include "misc/util.h"
#include "string/str.h"
#include "tarn/tarnInt.h"
#include "user/log.h"

// Turns result codes, data types and actions into text, and writes a trace log shared by the
// threads of the process. The name functions are table or switch lookups that return static
// strings, never NULL, with a fallback for unknown numbers. TarnTraceLog opens its output on the
// first message and keeps it, and TarnTraceLogCmd formats connection commands on top of it.
static const char *const positiveTexts[] = {
   "OK",
   "False",
   "Schema path not found",
   "The master of a snapshot has changed",
};

/* Index k holds the text of code -(k + 1); NULL marks a code without text. */
static const char *const negativeTexts[] = {
   "TARN failure",
   "Schema path not found",
   "Not implemented",
   "Illegal operation occurred at the root node",
   "File or directory already exists",
   "Invalid argument",
   "Not enough memory",
   "Already subscribed",
   "Invalid pointer",
   "Invalid type",
   "Type mismatch",
   "The master of a snapshot has changed",
   "Schema mismatch",
   "Pipe connection has been broken",
   "Not a local path",
   "Invalid path",
   "Nested cross reference",
   "Null cross reference",
   "A one-of constraint has been violated",
   "Stale data",
   "Transaction is already in progress",
   "Circular cross reference",
   "The supplied buffer is too small",
   "Not in transaction",
   NULL,
   "Pipe: Would block",
   "Pipe: End of message",
   "Pipe: Bad version",
   "Pipe: Bad token",
   "Cannot commit across distributed paths",
   "Pipe: Write failed",
   "Pipe: Read failed",
   "Pipe: Read error",
   "TARN: Null poll",
   "TARN: Null",
   "TARN: Not null",
   "No permission to perform this operation",
   "Invalid subject SID",
   "Invalid object SID",
   "A needed callback function was not provided",
   "The operation has timed out",
   "The provided shared memory was not formatted",
   "Operation inconsistent with current state",
   "Message",
   "Failed to connect to peer process",
   "Failed to launch peer process",
   "No security sub-policy for the given path",
   "Operation cancelled",
   "Method called from the wrong process",
   "The requested operation is already in progress",
   "Cannot find a valid peer process to connect to",
   "Bad subscription path or no longer subscribed",
   "The virtual device can only be used on the host",
   "A needed key was not supplied",
   "File not found",
   "An asynchronous commit has yet to complete",
   "Message has already been displayed",
   "RYX file is corrupt",
};

// The lookup goes by position, so an entry added or dropped in the middle would shift the text of
// every later code.
static_assert(ARRAYSIZE(negativeTexts) == 58, "one text per code down to -58");


const char *
Tarn_GetErrorText(TarnRet ret)
{
   const char *text = NULL;
   // The casts keep these comparisons signed; a negated unsigned count would wrap to a large
   // positive number.
   if (ret >= 0 && ret < (TarnRet)ARRAYSIZE(positiveTexts)) {
      text = positiveTexts[ret];
   } else if (ret < 0 && ret >= -(TarnRet)ARRAYSIZE(negativeTexts)) {
      // Code -1 reads index 0 and -58 reads index 57. The range test comes first, so -ret cannot
      // overflow.
      text = negativeTexts[-ret - 1];
   }
   // Reached with NULL for codes outside both tables and for -25, whose entry is NULL.
   return text != NULL ? text : "Unrecognized TARN error code";
}


// The names stand in the order of the type numbers, so a new type needs its name at the matching
// index. Type 0 gives an empty name.
const char *
TarnDataTypeName(int32_t dataType)
{
   static const char *const names[] = { "", "STR", "INT", "BOOL", "ENUM", "XREF", "ONEOF" };
   if (dataType >= 0 && dataType < (int32_t)ARRAYSIZE(names)) {
      return names[dataType];
   }
   return "<Unknown>";
}


// isLocalArrayUnset matters only for an unset and is ignored for the other actions.
const char *
TarnActionName(int32_t action, Bool isLocalArrayUnset)
{
   switch (action) {
   case TARN_ACTION_GET:
      return "GET";
   case TARN_ACTION_SET:
      return "SET";
   case TARN_ACTION_UNSET:
      return isLocalArrayUnset ? "LOCAL_UNSET" : "UNSET";
   default:
      return "<Unknown>";
   }
}


/*
 * The trace log sits in a shared temporary directory, so it is created
 * fresh (never through an existing name or a symbolic link) and private.
 */
static std::mutex traceLock;
// Guarded by traceLock. NULL until the first message, then the opened file or stderr for the rest
// of the process.
static FILE *traceFile;

// Called with traceLock held. It never returns NULL: each failure is logged and falls back to
// stderr, so the caller can write without a check.
static FILE *
TraceFileOpen(void)
{
   const char *dir = getenv("TMPDIR");
   if (dir == NULL) {
      dir = "/tmp/";
   }
   char name[4096];
   // The number is that of the thread that logs first; messages of other threads go to the same
   // file.
   if (Str_Snprintf(name, sizeof name, "%starn-%d.log", dir, (int)Util_GetCurrentThreadId()) < 0) {
      Warning("Failed to open TARN Log file: %s\n", dir);
      return stderr;
   }
   // A file already there under this name makes the open fail, and the trace then goes to stderr.
   int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
   FILE *f = fd >= 0 ? fdopen(fd, "w+") : NULL;
   if (f == NULL) {
      // The descriptor is closed by hand only when fdopen failed; after a success it belongs to
      // the stream.
      if (fd >= 0) {
         close(fd);
      }
      Warning("Failed to open TARN Log file: %s\n", name);
      return stderr;
   }
   Warning("TARN Log file: %s\n", name);
   return f;
}


void
TarnTraceLog(const char *format, ...)
{
   // Held from the open to the flush, so one file is opened and messages do not mix. The mutex is
   // not recursive, so nothing called from here may log a trace message itself.
   std::lock_guard<std::mutex> guard(traceLock);
   if (traceFile == NULL) {
      traceFile = TraceFileOpen();
   }
   va_list args;
   va_start(args, format);
   vfprintf(traceFile, format, args);
   va_end(args);
   // Flushed per message, so that lines already logged are not lost in the stdio buffer if the
   // process dies.
   fflush(traceFile);
}


void
TarnTraceLogCmd(const char *cnxPath, Bool recvPkt, const char *cmd)
{
   // A received "PING" on "/x/" is logged as "> PING /x/ ". cmd is passed as an argument, so a "%"
   // in it is printed as it stands.
   TarnTraceLog("%c %s %s \n", recvPkt ? '>' : '<', cmd != NULL ? cmd : "",
                cnxPath != NULL ? cnxPath : "");
}
