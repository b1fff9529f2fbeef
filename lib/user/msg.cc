/*
 * User-visible messages: message-ID lookup, the pending-message buffers,
 * posting, questions, hints, progress, the hook table and the built-in
 * standard-stream prompts.
 *
 * Invariant of the pending buffers: once anything was appended, each holds
 * one or more NUL-terminated texts back to back and ends in a NUL byte; an
 * append first drops that final NUL, so the texts read as one string.
 *
 * The built-in prompts never wait on an input that is not a terminal: a
 * program without a user (a service, CI) gets the default answer at once.
 */
#include "user/msg.h"

#include <ctype.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "dict/preference.h"
#include "misc/commonState.h"
#include "misc/config.h"
#include "misc/dynbuf.h"
#include "misc/panic.h"
#include "misc/product.h"
#include "misc/util.h"
#include "string/str.h"
#include "user/codeset.h"
#include "user/log.h"
#include "user/msgInt.h"

// Turns an ID-tagged English text into a localized one and carries it to the user through
// replaceable hooks. Posts and questions run through the calling thread's pending buffers: the new
// text is appended, the whole is logged, copied out and reset, and only then given to a hook,
// unless preferences answer first. Hints and progress format their text directly and leave the
// buffers alone. State hangs off the common state, is built on first use and ends with Msg_Exit();
// before a common state exists, one static default state serves all threads. A translation is
// accepted only if it consumes the same arguments as the English text.
#define MSG_LOG_RULE "----------------------------------------\n"
#define MSG_MAX_BUTTONS 9
#define MSG_MAX_FIELD_WIDTH 1024

// Indexed by MsgSeverity, so the order must follow that enum. A NULL entry is a severity without a
// label; both MsgPost() and MsgPostStderr() show it as an empty string.
const char *const Msg_Severities[MSG_NUM_SEVERITIES] = {
   "@&!*@*@(msg.msg.info)Information",
   "@&!*@*@(msg.msg.info)Information",
   "@&!*@*@(msg.msg.warning)Warning",
   "@&!*@*@(msg.msg.error)Error",
   "@&!*@*@(msg.msg.configEditor)Configuration editor",
   NULL,
   NULL,
   NULL,
   "@&!*@*@(msg.msg.homePageInfo)Home page info",
};

// In these tables the position of a button is the answer a question returns, here 0 for Yes and 1
// for No. The NULL entry ends the list; loops over buttons rely on it.
const Msg_String Msg_YesNoButtons[] = {
   {"@&!*@*@(button.yes)Yes"}, {"@&!*@*@(button.no)No"}, {NULL}};
const Msg_String Msg_OKButtons[] = {{"@&!*@*@(button.ok)OK"}, {NULL}};
const Msg_String Msg_RetryCancelButtons[] = {
   {"@&!*@*@(button.retry)Retry"}, {"@&!*@*@(button.cancel)Cancel"}, {NULL}};
const Msg_String Msg_OKCancelButtons[] = {
   {"@&!*@*@(button.ok)OK"}, {"@&!*@*@(button.cancel)Cancel"}, {NULL}};
const Msg_String Msg_RetryAbortButtons[] = {
   {"@&!*@*@(button.retry)Retry"}, {"@&!*@*@(button.abort)Abort"}, {NULL}};

static void MsgPostStderr(MsgSeverity severity, const char *msg, const char *msgID);
static char *MsgChooseStdio(const char *dialogTitle, const char *defaultName);
static int MsgQuestionStdio(int defaultAnswer, const char *const *names, const char *text,
                            const char *msgID);
static Bool MsgProgressStdio(const char *message, int percent, Bool cancelButton);
static HintResult MsgHintStdio(const char *message, HintOptions options, Bool *keep);

namespace {

/*
 * The messages a thread composes until it posts or resets them: the
 * state's own for the thread that made it, one of each other thread's own
 * for the rest, so that a thread's failure text never mixes with (or
 * resets) another's.
 */
struct MsgPending {
   DynBuf buffer;        /* pending text, localized, current code set */
   DynBuf logBuffer;     /* the same messages as "[id] English" for the log */
   char *saved;          /* the copy handed out by Msg_GetMessagesAndReset */
};

struct MsgState {
   MsgCallback callback;
   MsgPending pending;   /* the owner's */
   // pthread_t has no portable "no thread" value, so this flag tells whether owner means anything.
   Bool hasOwner;        /* FALSE: every thread's (the state before a common one) */
   pthread_t owner;
   char *locale;
   Dictionary *dict;
   Bool postStderrNoBlock;
   const char *severities[MSG_NUM_SEVERITIES];   /* English names, filled on first post */
};

}  // namespace

// Filled by position, so the order must match the fields of MsgCallback. The local hooks start
// with the same prompts as the general ones; the three tracked hooks are NULL, which the
// Msg_Tracked functions take as absent.
static const MsgCallback msgDefaultCallback = {
   MsgPostStderr, MsgChooseStdio, MsgQuestionStdio, MsgProgressStdio, MsgHintStdio,
   MsgPostStderr, MsgQuestionStdio, MsgHintStdio, NULL, NULL, NULL,
};

/* Used until a common state exists, and the template of every per-process state. */
static MsgState msgDefaultState = {
   msgDefaultCallback, {{NULL, 0, 0}, {NULL, 0, 0}, NULL}, FALSE, pthread_t(), NULL, NULL, FALSE, {NULL},
};

/* Streams of the built-in prompts (tests point them elsewhere). */
static FILE *msgIn;
static FILE *msgOut;
static FILE *msgErr;
// Negative asks the input stream itself, 0 forces "no terminal" and a positive value forces
// "terminal".
static int msgInteractive = -1;

static FILE *MsgInStream(void) { return msgIn != NULL ? msgIn : stdin; }
static FILE *MsgOutStream(void) { return msgOut != NULL ? msgOut : stdout; }
static FILE *MsgErrStream(void) { return msgErr != NULL ? msgErr : stderr; }

static Bool MsgIsInteractive(void)
{
   if (msgInteractive >= 0) {
      return msgInteractive != 0;
   }
   return isatty(fileno(MsgInStream())) == 1;
}

// A NULL stream selects the standard one again and a negative interactive restores the terminal
// check, so (NULL, NULL, NULL, -1) undoes an earlier call. The streams are only borrowed and must
// stay open while they are set.
void MsgSetStdioStreams(FILE *in, FILE *out, FILE *err, int interactive)
{
   msgIn = in;
   msgOut = out;
   msgErr = err;
   msgInteractive = interactive;
}

// Without a common state, callers get the static default, so hooks or a locale set that early stay
// there and are not carried over to the state made later. The first call after a common state
// exists builds the real one and makes the calling thread its owner.
static MsgState *MsgGetState(void)
{
   CommonState *cs = CommonState_Get();
   if (cs == NULL) {
      return &msgDefaultState;
   }
   if (cs->msg == NULL) {
      // Zeroed memory already means no dictionary, no locale, no saved copy and no cached severity
      // names; only the members with other starting values are set below.
      MsgState *st = static_cast<MsgState *>(Util_SafeCalloc(1, sizeof *st));
      st->callback = msgDefaultCallback;
      DynBuf_Init(&st->pending.buffer);
      DynBuf_Init(&st->pending.logBuffer);
      st->hasOwner = TRUE;
      st->owner = pthread_self();
      cs->msg = st;
   }
   return static_cast<MsgState *>(cs->msg);
}

// Picks the buffers by thread: the owner uses those inside the state, another thread its own set.
// Hooks, dictionary and locale stay common to all. Text appended on one thread is therefore not
// seen by a post or by Msg_GetMessages() on another.
static MsgPending *MsgGetPending(void)
{
   MsgState *st = MsgGetState();
   if (!st->hasOwner || pthread_equal(st->owner, pthread_self())) {
      return &st->pending;
   }
   // Built when a thread first gets here and destroyed when that thread ends, which also frees its
   // saved copy. Msg_Exit() does not reach these; it frees just the owner's buffers.
   thread_local struct Own {
      MsgPending p;
      Own()
      {
         DynBuf_Init(&p.buffer);
         DynBuf_Init(&p.logBuffer);
         p.saved = NULL;
      }
      ~Own()
      {
         DynBuf_Destroy(&p.buffer);
         DynBuf_Destroy(&p.logBuffer);
         free(p.saved);
      }
   } own;
   return &own.p;
}

/*
 * Argument types of a printf format, by argument position.  FALSE for %n,
 * a mix of positional and sequential forms, a gap between positions, a
 * position used with two types, or a width or precision above 1024.
 */
static Bool MsgFormatArgs(const char *fmt, std::vector<std::string> *args)
{
   Bool sawPositional = FALSE;
   Bool sawSequential = FALSE;
   size_t next = 0;
   // One type tag per argument, indexed by position. Both "%d %s" and "%2$s: %1$d" give {"i",
   // "s"}, which is how a translation may reorder its arguments and still match.
   std::vector<std::string> types;

   // Reads "N$" and stores N - 1. Without a '$' the digits may be a width, so p is left where it
   // was and the number is read again as such: "%12d" fails here and then passes SkipNumber.
   auto readPosition = [](const char *&p, size_t *pos) -> Bool {
      const char *q = p;
      size_t n = 0;
      while (isdigit((unsigned char)*q)) {
         n = n * 10 + (size_t)(*q - '0');
         if (n > 1000) {
            return FALSE;
         }
         q++;
      }
      if (q != p && *q == '$' && n > 0) {
         *pos = n - 1;
         p = q + 1;
         return TRUE;
      }
      return FALSE;
   };
   /* Widths and precisions beyond this only serve to make huge output. */
   auto SkipNumber = [](const char *&p) -> Bool {
      size_t n = 0;
      while (isdigit((unsigned char)*p)) {
         n = n * 10 + (size_t)(*p - '0');
         if (n > MSG_MAX_FIELD_WIDTH) {
            return FALSE;
         }
         p++;
      }
      return TRUE;
   };
   // Notes one consumed argument. A sequential one takes the next free slot; a positional one
   // names its slot, which may be used again with the same type, as in "%1$d %1$d", but not with
   // another.
   auto record = [&](Bool positional, size_t pos, const std::string &type) -> Bool {
      if (positional) {
         sawPositional = TRUE;
      } else {
         sawSequential = TRUE;
         pos = next++;
      }
      if (types.size() <= pos) {
         types.resize(pos + 1);
      }
      if (!types[pos].empty() && types[pos] != type) {
         return FALSE;
      }
      types[pos] = type;
      return TRUE;
   };

   for (const char *p = fmt; *p != '\0'; p++) {
      if (*p != '%') {
         continue;
      }
      p++;
      if (*p == '%') {
         continue;
      }
      size_t pos = 0;
      Bool positional = readPosition(p, &pos);
      while (*p != '\0' && strchr("-+ #0'I", *p) != NULL) {
         p++;
      }
      // A '*' takes an int argument of its own ahead of the converted value, so "%*d" records two
      // entries, "i" and "i". The same holds for a '*' precision below.
      if (*p == '*') {
         p++;
         size_t wpos = 0;
         Bool wPositional = readPosition(p, &wpos);
         if (!record(wPositional, wpos, "i")) {
            return FALSE;
         }
      } else if (!SkipNumber(p)) {
         return FALSE;
      }
      if (*p == '.') {
         p++;
         if (*p == '*') {
            p++;
            size_t ppos = 0;
            Bool pPositional = readPosition(p, &ppos);
            if (!record(pPositional, ppos, "i")) {
               return FALSE;
            }
         } else if (!SkipNumber(p)) {
            return FALSE;
         }
      }
      std::string len;
      while (*p != '\0' && strchr("hlLqjzZt", *p) != NULL) {
         len += *p++;
      }
      std::string type;
      switch (*p) {
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
         // Tags follow what va_arg would fetch, not the exact conversion. char and short arrive
         // promoted to int, so h and hh share "i", and signedness is ignored: "%u" and "%x" match
         // "%d".
         type = len == "" || len == "h" || len == "hh" ? "i"
              : len == "l" ? "l"
              : len == "ll" || len == "q" || len == "L" ? "ll"
              : len == "j" ? "j"
              : len == "z" || len == "Z" ? "z"
              : len == "t" ? "t" : "?";
         break;
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
         // An l changes nothing for floating conversions, so "%lf" and "%f" are the same; only L
         // takes a long double.
         type = len == "L" ? "D" : len == "" || len == "l" ? "d" : "?";
         break;
      case 'c':
         // A plain %c consumes an int, hence the same tag as %d.
         type = len == "l" ? "wc" : len == "" ? "i" : "?";
         break;
      case 'C':
         type = "wc";
         break;
      case 's':
         type = len == "l" ? "ws" : len == "" ? "s" : "?";
         break;
      case 'S':
         type = "ws";
         break;
      case 'p':
         type = "p";
         break;
      case 'm':
         continue;   /* strerror(errno), takes no argument */
      default:
         return FALSE;   /* %n, a truncated or unknown conversion */
      }
      if (type == "?" || !record(positional, pos, type)) {
         return FALSE;
      }
      if (*p == '\0') {
         break;
      }
   }
   // Checked once the whole format is read, because either form may come first.
   if (sawPositional && sawSequential) {
      return FALSE;
   }
   // An empty slot is an argument nobody named, as position 2 in "%1$d %3$d". Its type is unknown,
   // so its size is too, and the arguments behind it could not be found reliably.
   for (const std::string &t : types) {
      if (t.empty()) {
         return FALSE;
      }
   }
   *args = types;
   return TRUE;
}

// Compares argument lists, not wording. A translation that drops or adds an argument fails, and so
// does any pair in which one format is rejected by MsgFormatArgs().
Bool MsgFormatsCompatible(const char *english, const char *translated)
{
   std::vector<std::string> a;
   std::vector<std::string> b;
   return MsgFormatArgs(english, &a) && MsgFormatArgs(translated, &b) && a == b;
}

// Splits the tagged string and picks the text. From "@&!*@*@(button.yes)Yes" come the identifier
// "button.yes" and the English "Yes". The result is borrowed, pointing into idString or into the
// dictionary's value, so it must not be freed. id, if given, needs room for MSG_MAX_ID bytes and
// is filled whether or not a translation is found.
const char *MsgGetString(const char *idString, Bool noLocalize, char *id)
{
   MsgState *st = MsgGetState();
   Dictionary *dict = noLocalize ? NULL : st->dict;

   ASSERT(idString != NULL);
   ASSERT(strncmp(idString, MSG_MAGIC "(", MSG_MAGIC_LEN + 1) == 0);
   const char *idStart = idString + MSG_MAGIC_LEN + 1;
   const char *idEnd = strchr(idStart, ')');
   ASSERT(idEnd != NULL);
   const char *english = idEnd + 1;

   // With nothing to look up and no identifier wanted, the identifier is not copied, so its length
   // is not checked either.
   if (id == NULL && dict == NULL) {
      return english;
   }
   size_t idLen = (size_t)(idEnd - idStart);
   // The identifier and its NUL must fit, so the longest allowed one has MSG_MAX_ID - 1 bytes.
   // This has to come before the memcpy.
   if (idLen >= MSG_MAX_ID) {
      NOT_IMPLEMENTED();
   }
   char localId[MSG_MAX_ID];
   char *idBuf = id != NULL ? id : localId;
   memcpy(idBuf, idStart, idLen);
   idBuf[idLen] = '\0';

   if (dict == NULL) {
      return english;
   }
   const char *noText = NULL;   /* a missing identifier reads as no text */
   Value *v = Dictionary_Get(dict, &noText, DICT_STRING, idBuf);
   if (v == NULL || v->stringValue == NULL) {
      return english;
   }
   /*
    * The translation is used as the format of the caller's arguments: one
    * that would read them differently (a message file is only text on
    * disk) falls back to the English text instead of misreading memory.
    */
   if (!MsgFormatsCompatible(english, v->stringValue)) {
      Log("MSG translation of '%s' ignored: its conversions differ from the English text\n",
          idBuf);
      return english;
   }
   return v->stringValue;
}

// Converts from UTF-8 to the current code set. The result is the caller's to free.
static char *MsgToCurrent(const char *text)
{
   char *out = NULL;
   if (!CodeSet_Utf8ToCurrent(text, strlen(text), &out, NULL) || out == NULL) {
      NOT_IMPLEMENTED();
   }
   return out;
}

char *Msg_GetString(const char *idString)
{
   return MsgToCurrent(MsgGetString(idString, FALSE, NULL));
}

// Same lookup as Msg_GetString() but without the conversion to the current code set; the copy
// belongs to the caller.
char *Msg_GetStringUtf8(const char *idString)
{
   return Util_SafeStrdup(MsgGetString(idString, FALSE, NULL));
}

// Lets a caller pass either a tagged or a plain string. Both paths give a string to be freed, so
// the caller need not know which it was.
char *Msg_GetStringOrCopy(const char *string)
{
   if (string != NULL && strncmp(string, MSG_MAGIC, MSG_MAGIC_LEN) == 0) {
      return Msg_GetString(string);
   }
   return Util_SafeStrdup(string);
}

/* Formats a text that is already looked up and converted. */
static char *MsgVasprintf(const char *fmt, va_list args)
{
   // Formatting consumes a va_list. Working on a copy leaves the caller's list unread, which
   // MsgAppend() depends on when it formats the same arguments twice.
   va_list copy;
   va_copy(copy, args);
   char *s = Str_Vasprintf(NULL, fmt, copy);
   va_end(copy);
   ASSERT_MEM_ALLOC(s);
   return s;
}

char *Msg_VFormat(const char *idFmt, va_list args)
{
   char *fmt = Msg_GetString(idFmt);
   char *s = MsgVasprintf(fmt, args);
   free(fmt);
   return s;
}

char *Msg_Format(const char *idFmt, ...)
{
   va_list args;
   va_start(args, idFmt);
   char *s = Msg_VFormat(idFmt, args);
   va_end(args);
   return s;
}

// Builds the format first: precision 2 gives "%'.2f". The apostrophe asks for the thousands
// grouping of the C library's current locale. The caller frees the result.
char *Msg_FormatFloat(double value, unsigned int precision)
{
   char fmt[32];
   Str_Sprintf(fmt, sizeof fmt, "%%'.%uf", precision);
   char *s = Str_Asprintf(NULL, fmt, value);
   ASSERT_MEM_ALLOC(s);
   return s;
}

static void MsgAppendBytes(DynBuf *b, const char *s, size_t n)
{
   ASSERT_MEM_ALLOC(DynBuf_Append(b, s, n));
}

// Appends one message to both buffers, localized to one and as "[id] English" to the other. id may
// be NULL; otherwise it receives the identifier and needs MSG_MAX_ID bytes.
static void MsgAppend(const char *idFmt, va_list args, char *id)
{
   MsgPending *st = MsgGetPending();
   char localId[MSG_MAX_ID];
   if (id == NULL) {
      id = localId;
   }

   // Joins the texts by removing the old terminator: "abc" is held as 4 bytes, shrinks to 3, and
   // appending "def" with its NUL makes 7 bytes that read as "abcdef". After a reset the size goes
   // from 1 to 0.
   if (DynBuf_GetSize(&st->buffer) > 0) {
      DynBuf_SetSize(&st->buffer, DynBuf_GetSize(&st->buffer) - 1);
   }
   if (DynBuf_GetSize(&st->logBuffer) > 0) {
      DynBuf_SetSize(&st->logBuffer, DynBuf_GetSize(&st->logBuffer) - 1);
   }

   // This lookup also fills id, which the log entry below needs, so it has to run before that
   // entry is written.
   char *fmt = MsgToCurrent(MsgGetString(idFmt, FALSE, id));
   char *text = MsgVasprintf(fmt, args);
   MsgAppendBytes(&st->buffer, text, strlen(text) + 1);
   free(text);
   free(fmt);

   fmt = MsgToCurrent(MsgGetString(idFmt, TRUE, NULL));
   text = MsgVasprintf(fmt, args);
   MsgAppendBytes(&st->logBuffer, "[", 1);
   MsgAppendBytes(&st->logBuffer, id, strlen(id));
   MsgAppendBytes(&st->logBuffer, "] ", 2);
   MsgAppendBytes(&st->logBuffer, text, strlen(text) + 1);
   free(text);
   free(fmt);
}

void Msg_Append(const char *idFmt, ...)
{
   va_list args;
   va_start(args, idFmt);
   MsgAppend(idFmt, args, NULL);
   va_end(args);
}

Bool Msg_Present(void)
{
   // Size 0 means nothing was ever appended and size 1 is the lone NUL left by a reset, so text
   // exists only above 1.
   return DynBuf_GetSize(&MsgGetPending()->buffer) > 1;
}

static const char *MsgBufText(const DynBuf *b)
{
   return DynBuf_GetSize(b) > 0 ? static_cast<const char *>(DynBuf_Get(b)) : "";
}

// The pointer leads into the pending buffer, and the next append or reset on this thread may
// change what it shows. Callers here that need the text longer copy it before they reset.
const char *Msg_GetMessages(void)
{
   return MsgBufText(&MsgGetPending()->buffer);
}

/* The three parts of a post or question log line after its heading. */
static void MsgLogPending(const char *heading)
{
   MsgState *st = MsgGetState();
   MsgPending *pend = MsgGetPending();
   // The English form goes first and the localized one is added only with a dictionary loaded.
   // Since one Log() call is cut at LOG_MAX_MSG, a very long message loses its end, the localized
   // part first.
   Log("%s%s%s%s" MSG_LOG_RULE, heading, MsgBufText(&pend->logBuffer),
       st->dict != NULL ? "[localized] " : "",
       st->dict != NULL ? MsgBufText(&pend->buffer) : "");
}

void Msg_Reset(Bool log)
{
   MsgPending *st = MsgGetPending();
   if (DynBuf_GetSize(&st->buffer) == 0) {
      return;
   }
   if (log) {
      MsgLogPending("Msg_Reset:\n");
   }
   // Leaves one NUL byte instead of size 0, so the buffer still ends in a NUL and a pointer to its
   // start reads as an empty string.
   DynBuf_SetSize(&st->buffer, 1);
   static_cast<char *>(DynBuf_Get(&st->buffer))[0] = '\0';
   if (DynBuf_GetSize(&st->logBuffer) > 0) {
      DynBuf_SetSize(&st->logBuffer, 1);
      static_cast<char *>(DynBuf_Get(&st->logBuffer))[0] = '\0';
   }
}

// The returned string belongs to this thread's pending set: it stays valid until the next call
// here frees it, and the caller must not. Taking the copy before the reset is what preserves the
// text.
const char *Msg_GetMessagesAndReset(void)
{
   MsgPending *pend = MsgGetPending();
   free(pend->saved);
   pend->saved = Util_SafeStrdup(Msg_GetMessages());
   Msg_Reset(FALSE);
   return pend->saved;
}

// Text appended earlier on this thread is posted together with the new message, in order. The log
// entry is written in all cases, even if preferences then keep the message from the user.
static void MsgPost(Bool local, MsgSeverity severity, const char *idFmt, va_list args)
{
   MsgState *st = MsgGetState();
   char id[MSG_MAX_ID];

   ASSERT((int)severity >= 0 && (int)severity < MSG_NUM_SEVERITIES && idFmt != NULL);
   MsgAppend(idFmt, args, id);

   // The MSG_INFO slot doubles as the "already filled" mark. The names are fetched unlocalized, so
   // they point into constant strings and stay valid when the dictionary is replaced.
   if (st->severities[MSG_INFO] == NULL) {
      for (int i = 0; i < MSG_NUM_SEVERITIES; i++) {
         st->severities[i] = Msg_Severities[i] != NULL
                                ? MsgGetString(Msg_Severities[i], TRUE, NULL) : "";
      }
   }
   std::string heading = std::string("Msg_Post: ") + st->severities[severity] + "\n";
   MsgLogPending(heading.c_str());

   // Copied and reset before the hook runs, so a hook that itself appends or posts starts with
   // empty buffers and does not repeat this message.
   std::string text = Msg_GetMessages();
   Msg_Reset(FALSE);

   // msg.autoAnswer silences posts of every severity, msg.noOK all but errors. A silenced post
   // still becomes a Warning() unless msg.noOKnoWarning is set.
   if (Preference_GetBool(FALSE, "msg.autoAnswer") ||
       (severity != MSG_ERROR && Preference_GetBool(FALSE, "msg.noOK"))) {
      if (!Preference_GetBool(FALSE, "msg.noOKnoWarning")) {
         Warning("MSG: %s\n", text.c_str());
      }
      return;
   }
   if (local) {
      // Msg_SetCallback() accepts a table without local hooks, so this one is checked at the point
      // of use.
      ASSERT_BUG(6601, st->callback.localPost != NULL);
      st->callback.localPost(severity, text.c_str(), id);
   } else {
      ASSERT(st->callback.post != NULL);
      st->callback.post(severity, text.c_str(), id);
   }
}

void Msg_Post(MsgSeverity severity, const char *idFmt, ...)
{
   va_list args;
   va_start(args, idFmt);
   MsgPost(FALSE, severity, idFmt, args);
   va_end(args);
}

void Msg_PostLocal(MsgSeverity severity, const char *idFmt, ...)
{
   va_list args;
   va_start(args, idFmt);
   MsgPost(TRUE, severity, idFmt, args);
   va_end(args);
}

static Bool MsgIsQuestionAnswered(Bool local, int defaultAnswer, const char *id,
                                  const Msg_String *buttons, int *reply)
{
   ASSERT(defaultAnswer >= 0);
   // Walks up to the default so that a NULL end mark in front of it is caught; testing only
   // buttons[defaultAnswer] could read past the end of the list.
   for (int i = 0; i <= defaultAnswer; i++) {
      ASSERT(buttons[i].idFmt != NULL);
   }

   // Only local questions can be answered by name. With "answer." plus the message identifier set
   // to "no", Msg_YesNoButtons gives 1. The comparison ignores case and uses the English labels,
   // so the setting works in any locale. A value that matches no button falls through to
   // msg.autoAnswer.
   if (local) {
      std::string name = std::string("answer.") + id;
      char *answer = Preference_GetString(NULL, name.c_str());
      if (answer != NULL) {
         for (int i = 0; buttons[i].idFmt != NULL; i++) {
            if (strcasecmp(MsgGetString(buttons[i].idFmt, TRUE, NULL), answer) == 0) {
               *reply = i;
               Log("MsgIsQuestionAnswered: Using config default '%s' as the answer for "
                   "'%s'\n", answer, id);
               free(answer);
               return TRUE;
            }
         }
         free(answer);
      }
   }

   // Local questions take the switch from the preferences, the others from the configuration.
   Bool autoAnswer = local ? Preference_GetBool(FALSE, "msg.autoAnswer")
                           : Config_GetBool(FALSE, "msg.autoAnswer");
   if (autoAnswer) {
      char *label = Msg_GetString(buttons[defaultAnswer].idFmt);
      *reply = defaultAnswer;
      Log("MsgIsQuestionAnswered: Using builtin default '%s' as the answer for '%s'\n",
          label, id);
      free(label);
      return TRUE;
   }
   return FALSE;
}

// Like a post, a question includes text already pending on this thread. It is logged before an
// answer is sought, and the reply is logged afterwards, however it was found.
static int MsgQuestion(Bool local, int defaultAnswer, const Msg_String *buttons,
                       const char *idFmt, va_list args)
{
   MsgState *st = MsgGetState();
   char id[MSG_MAX_ID];
   int reply = defaultAnswer;

   ASSERT(idFmt != NULL && buttons != NULL);
   MsgAppend(idFmt, args, id);
   MsgLogPending("Msg_Question:\n");

   if (MsgIsQuestionAnswered(local, defaultAnswer, id, buttons, &reply)) {
      Msg_Reset(FALSE);
   } else {
      // Ten slots: up to nine labels and the NULL that tells the hook where the list ends.
      char *names[MSG_MAX_BUTTONS + 1];
      int n = 0;
      for (; n < MSG_MAX_BUTTONS && buttons[n].idFmt != NULL; n++) {
         names[n] = Msg_GetString(buttons[n].idFmt);
      }
      names[n] = NULL;
      // The text must be copied ahead of the reset, since Msg_GetMessages() points into the buffer
      // being cleared.
      char *text = Util_SafeStrdup(Msg_GetMessages());
      Msg_Reset(FALSE);
      auto question = local ? st->callback.localQuestion : st->callback.question;
      ASSERT(question != NULL);
      reply = question(defaultAnswer, names, text, id);
      for (int i = 0; i < n; i++) {
         free(names[i]);
      }
      free(text);
   }
   Log("Msg_Question: %s reply=%d\n", id, reply);
   return reply;
}

int Msg_Question(const Msg_String *buttons, int defaultAnswer, const char *idFmt, ...)
{
   va_list args;
   va_start(args, idFmt);
   int r = MsgQuestion(FALSE, defaultAnswer, buttons, idFmt, args);
   va_end(args);
   return r;
}

int Msg_QuestionLocal(const Msg_String *buttons, int defaultAnswer, const char *idFmt, ...)
{
   va_list args;
   va_start(args, idFmt);
   int r = MsgQuestion(TRUE, defaultAnswer, buttons, idFmt, args);
   va_end(args);
   return r;
}

// Returns 0 for a match, as strcasecmp does. It compares with the English label, so callers can
// test for "Yes" whatever the locale. answer must be a valid index into buttons.
int Msg_CompareAnswer(const Msg_String *buttons, int answer, const char *string)
{
   return strcasecmp(MsgGetString(buttons[answer].idFmt, TRUE, NULL), string);
}

static HintResult MsgHint(Bool local, Bool defaultShow, HintOptions options,
                          const char *idFmt, va_list args)
{
   MsgState *st = MsgGetState();
   char id[MSG_MAX_ID];

   // The default is TRUE: hints stay hidden unless the preference turns this off.
   Bool hideAll = Preference_GetBool(TRUE, "hints.hideAll");
   ASSERT(options <= HINT_OKCANCEL);
   Bool suppressed = hideAll || Preference_GetBool(FALSE, "msg.autoAnswer");

   // Called only for the identifier; the text is looked up again if the hint is really shown.
   MsgGetString(idFmt, FALSE, id);
   ASSERT(strncasecmp(id, "msg.", 4) == 0);
   char switchName[MSG_MAX_ID + 2];
   // Swaps the "msg." prefix for "hint.", so "msg.disk.full" is governed by "hint.disk.full". The
   // new prefix is one byte longer, which the buffer size allows for.
   Str_Snprintf(switchName, sizeof switchName, "hint.%s", id + 4);
   Bool show = Preference_GetBool(defaultShow, switchName);
   Log("Msg_Hint: %s (%sshown)\n", id, show && !suppressed ? "" : "not ");
   if (!show || suppressed) {
      return HINT_NOT_SHOWN;
   }

   char *fmt = Msg_GetString(idFmt);
   char *text = MsgVasprintf(fmt, args);
   free(fmt);
   auto hint = local ? st->callback.localHint : st->callback.hint;
   ASSERT(hint != NULL);
   // Preset so that a hook which leaves keep alone does not turn the hint off.
   Bool keep = TRUE;
   HintResult result = hint(text, options, &keep);
   free(text);
   if (!keep) {
      // Stored under the name read above, so the next call with this identifier returns
      // HINT_NOT_SHOWN.
      Preference_SetBool(FALSE, switchName);
   }
   return result;
}

HintResult Msg_Hint(Bool defaultShow, HintOptions options, const char *idFmt, ...)
{
   va_list args;
   va_start(args, idFmt);
   HintResult r = MsgHint(FALSE, defaultShow, options, idFmt, args);
   va_end(args);
   return r;
}

HintResult Msg_HintLocal(Bool defaultShow, HintOptions options, const char *idFmt, ...)
{
   va_list args;
   va_start(args, idFmt);
   HintResult r = MsgHint(TRUE, defaultShow, options, idFmt, args);
   va_end(args);
   return r;
}

// A NULL idFmt reaches the hook as an empty string, not as NULL. The hook's result is passed back
// unchanged.
Bool Msg_Progress(int percentDone, Bool cancelButton, const char *idFmt, ...)
{
   MsgState *st = MsgGetState();
   char *text;
   if (idFmt != NULL) {
      va_list args;
      va_start(args, idFmt);
      text = Msg_VFormat(idFmt, args);
      va_end(args);
   } else {
      text = Util_SafeStrdup("");
   }
   ASSERT(st->callback.progress != NULL);
   Bool r = st->callback.progress(text, percentDone, cancelButton);
   free(text);
   return r;
}

// Maps the progress of one operation onto its share of the whole. For opsDone 1 of 4 the share is
// 25 to 50, so percentDone 50 reports 25 + 25 * 50 / 100 = 37. With opsTotal 0 the value passes
// unscaled.
Bool Msg_ProgressScaled(int percentDone, int opsDone, int opsTotal, Bool cancelButton)
{
   ASSERT(opsTotal >= 0);
   if (opsTotal == 0) {
      return Msg_Progress(percentDone, cancelButton, NULL);
   }
   ASSERT(opsDone >= 0 && opsDone < opsTotal);
   // These mark the start and end of a single operation. Scaled, they would look like ordinary
   // percentages, so they are swallowed; a caller that wants the display opened or closed calls
   // Msg_Progress() itself.
   if (percentDone == -1 || percentDone == 101) {
      return FALSE;
   }
   // 64-bit arithmetic keeps opsDone * 100 from overflowing an int. The end of one share uses the
   // same formula as the start of the next, so rounding leaves no gap between them.
   int64_t start = (int64_t)opsDone * 100 / opsTotal;
   int64_t end = ((int64_t)opsDone * 100 + 100) / opsTotal;
   return Msg_Progress((int)(start + (end - start) * percentDone / 100), cancelButton, NULL);
}

// The title goes to the hook as given; the built-in hook does its own lookup. That hook returns an
// allocated string, empty when there is no terminal or no more input.
char *Msg_ChooseFile(const char *idTitle, const char *defaultName)
{
   MsgState *st = MsgGetState();
   ASSERT(st->callback.choose != NULL);
   return st->callback.choose(idTitle, defaultName);
}

uint32_t Msg_TrackedStart(const char *idFmt, ...)
{
   MsgState *st = MsgGetState();
   // Tracked hooks are optional. Without one the text is not even formatted, and 0 stands in for
   // the handle.
   if (st->callback.trackedStart == NULL) {
      return 0;
   }
   va_list args;
   va_start(args, idFmt);
   char *text = Msg_VFormat(idFmt, args);
   va_end(args);
   uint32_t h = st->callback.trackedStart(text);
   free(text);
   return h;
}

void Msg_TrackedUpdate(uint32_t handle, uint32_t value)
{
   MsgState *st = MsgGetState();
   if (st->callback.trackedUpdate != NULL) {
      st->callback.trackedUpdate(handle, value);
   }
}

uint32_t Msg_TrackedEnd(uint32_t handle)
{
   MsgState *st = MsgGetState();
   return st->callback.trackedEnd != NULL ? st->callback.trackedEnd(handle) : 0;
}

// The Remote functions hand finished text straight to the general hooks: no lookup, no log entry,
// no pending buffers and no automatic answers. The hook gets NULL as the identifier.
void Msg_PostRemote(MsgSeverity severity, const char *msg)
{
   MsgGetState()->callback.post(severity, msg, NULL);
}

int Msg_QuestionRemote(const char *const *names, int size, const char *text)
{
   (void)size;
   // The size is not passed on, so names must end in NULL for the built-in hook, which counts that
   // way. Button 0 is the default.
   return MsgGetState()->callback.question(0, names, text, NULL);
}

HintResult Msg_HintRemote(const char *msg, HintOptions options, Bool *keep)
{
   return MsgGetState()->callback.hint(msg, options, keep);
}

Bool Msg_ProgressRemote(const char *msg, int percent, Bool cancelButton)
{
   return MsgGetState()->callback.progress(msg, percent, cancelButton);
}

// Copies the whole table, so cb need not outlive the call, and hooks left NULL replace the current
// ones too. To change a single hook, fetch the table with Msg_GetCallback(), edit it and set it
// again. Local and tracked hooks may be NULL.
void Msg_SetCallback(const MsgCallback *cb)
{
   ASSERT(cb != NULL && cb->post != NULL && cb->choose != NULL && cb->question != NULL &&
          cb->progress != NULL && cb->hint != NULL);
   MsgGetState()->callback = *cb;
}

void Msg_GetCallback(MsgCallback *cb)
{
   *cb = MsgGetState()->callback;
}

void MsgSetPostStderrBlock(Bool block)
{
   MsgGetState()->postStderrNoBlock = !block;
}

// For locale "de", binary "prog" and extension "qmsg" the path is
// "<libdir>/messages/de/prog.qmsg". The caller frees it.
char *Msg_GetMessageFilePath(const char *locale, const char *binaryName, const char *extension)
{
   char *libdir = LocalConfig_GetPathName(PREFERENCE_DEFAULT_LIBDIR, "libdir");
   if (libdir == NULL) {
      NOT_IMPLEMENTED();
   }
   char *path = Str_Asprintf(NULL, "%s%smessages%s%s%s%s.%s", libdir, "/", "/", locale, "/",
                             binaryName, extension);
   free(libdir);
   ASSERT_MEM_ALLOC(path);
   return path;
}

static void MsgReplaceDictionary(MsgState *st, Dictionary *dict, const char *locale)
{
   if (st->dict != NULL && st->dict != dict) {
      Dictionary_Free(st->dict);
   }
   st->dict = dict;
   // Copied before the old name is freed, because locale may be the very pointer that
   // Msg_GetLocale() returned.
   char *copy = locale != NULL ? Util_SafeStrdup(locale) : NULL;
   free(st->locale);
   st->locale = copy;
}

// A NULL locale returns to the English texts. The file is loaded into a new dictionary that
// replaces the current one only on success, so a failed load leaves the old translation and locale
// name in force.
Bool Msg_SetLocale(const char *locale, const char *binaryName)
{
   MsgState *st = MsgGetState();
   if (locale == NULL) {
      MsgReplaceDictionary(st, NULL, NULL);
      return TRUE;
   }
   ASSERT(binaryName != NULL);
   char *path = Msg_GetMessageFilePath(locale, binaryName, "qmsg");
   Dictionary *dict = Dictionary_Create();
   ASSERT_MEM_ALLOC(dict);
   Bool ok = Dictionary_Load(dict, path, 0);
   if (ok) {
      MsgReplaceDictionary(st, dict, locale);
   } else {
      // Moves whatever is pending on this thread to the log, so it does not turn up in the next
      // unrelated post.
      Msg_Reset(TRUE);
      Warning("Cannot load message dictionary \"%s\".\n", path);
      Dictionary_Free(dict);
   }
   free(path);
   return ok;
}

const char *Msg_GetLocale(void)
{
   return MsgGetState()->locale;
}

Bool Msg_LoadMessageFile(const char *locale, const char *fileName)
{
   MsgState *st = MsgGetState();
   if (fileName == NULL) {
      return FALSE;
   }
   // With a dictionary present the file is merged into it, and both the dictionary and the
   // recorded locale name stay; the locale argument counts only when this call creates the first
   // dictionary.
   if (st->dict != NULL) {
      if (Dictionary_Append(st->dict, fileName, 0)) {
         return TRUE;
      }
      Msg_Reset(TRUE);
      Warning("Cannot load message dictionary \"%s\".\n", fileName);
      return FALSE;
   }
   Dictionary *dict = Dictionary_Create();
   ASSERT_MEM_ALLOC(dict);
   if (!Dictionary_Load(dict, fileName, 0)) {
      Msg_Reset(TRUE);
      Warning("Cannot load message dictionary \"%s\".\n", fileName);
      Dictionary_Free(dict);
      return FALSE;
   }
   MsgReplaceDictionary(st, dict, locale);
   return TRUE;
}

// Needs a common state, but no message state: if none was made there is nothing to do. Strings
// from Msg_GetLocale() and the owner's Msg_GetMessagesAndReset() die here.
void Msg_Exit(void)
{
   CommonState *cs = CommonState_Get();
   ASSERT(cs != NULL);
   MsgState *st = static_cast<MsgState *>(cs->msg);
   if (st == NULL) {
      return;
   }
   DynBuf_Destroy(&st->pending.buffer);
   DynBuf_Destroy(&st->pending.logBuffer);
   free(st->pending.saved);
   if (st->dict != NULL) {
      Dictionary_Free(st->dict);
   }
   free(st->locale);
   free(st);
   // The next message call then builds a fresh state with the built-in hooks, owned by the thread
   // that makes it.
   cs->msg = NULL;
}

/*
 * Built-in standard-stream prompts.
 */

/* One input line into buf (the rest of a longer line is skipped); FALSE at end. */
static Bool MsgReadLine(char *buf, size_t size)
{
   FILE *in = MsgInStream();
   if (fgets(buf, (int)size, in) == NULL) {
      return FALSE;
   }
   size_t len = strlen(buf);
   // No newline means the buffer filled up or the input ended. The rest of a long line is read
   // away here, or it would be taken as the answer to the next prompt.
   if (len > 0 && buf[len - 1] != '\n') {
      int c;
      while ((c = fgetc(in)) != EOF && c != '\n') {
      }
   }
   return TRUE;
}

/* A line holding only a decimal number below limit, between blanks. */
static Bool MsgParseChoice(const char *line, int limit, int *choice)
{
   const char *p = line;
   while (*p == ' ' || *p == '\t' || *p == '\r') {
      p++;
   }
   // A blank line ends here, so pressing Enter alone does not select the default;
   // MsgChooseNumber() prompts again.
   if (!isdigit((unsigned char)*p)) {
      return FALSE;
   }
   long v = 0;
   while (isdigit((unsigned char)*p)) {
      v = v * 10 + (*p - '0');
      // Testing after each digit rejects too large a number at once and keeps v small, so a long
      // run of digits cannot overflow it. With limit 3, "12" passes at 1 and fails at 12.
      if (v >= limit) {
         return FALSE;
      }
      p++;
   }
   while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
      p++;
   }
   if (*p != '\0') {
      return FALSE;
   }
   *choice = (int)v;
   return TRUE;
}

/*
 * Prompts until a valid choice below count; defaultChoice without a
 * terminal or at end of input.
 */
static int MsgChooseNumber(int count, int defaultChoice)
{
   FILE *out = MsgOutStream();
   char *prompt = Msg_GetString("@&!*@*@(msg.msg.chooseNumber)Please choose a number [0-%d]: ");
   int choice = defaultChoice;
   for (;;) {
      // The prompt may be a translation, but MsgGetString() has made sure it takes exactly one
      // int.
      fprintf(out, prompt, count - 1);
      // The default is echoed as if it had been typed, so captured output shows which answer was
      // used.
      if (!MsgIsInteractive()) {
         fprintf(out, "%d\n", defaultChoice);
         break;
      }
      fflush(out);
      char line[1024];
      if (!MsgReadLine(line, sizeof line)) {
         fprintf(out, "\n");
         break;
      }
      if (MsgParseChoice(line, count, &choice)) {
         break;
      }
      choice = defaultChoice;
   }
   fflush(out);
   free(prompt);
   return choice;
}

static void MsgPrintHeading(FILE *out, const char *label, const char *text)
{
   char *l = Msg_GetString(label);
   fprintf(out, "\n\n%s %s:\n%s\n", PRODUCT_NAME, l, text);
   free(l);
}

static void MsgPostStderr(MsgSeverity severity, const char *msg, const char *msgID)
{
   (void)msgID;
   MsgState *st = MsgGetState();
   FILE *err = MsgErrStream();
   // Waits for Enter only if blocking was not turned off and somebody can press the key; otherwise
   // the message is printed and the call returns.
   Bool block = !st->postStderrNoBlock && MsgIsInteractive();
   // Checked here as well because Msg_PostRemote() passes a severity on without a range check.
   const char *sevId = (int)severity >= 0 && (int)severity < MSG_NUM_SEVERITIES
                          ? Msg_Severities[severity] : NULL;
   char *sev = sevId != NULL ? Msg_GetString(sevId) : Util_SafeStrdup("");
   char *press = block ? Msg_GetString("@&!*@*@(msg.msg.pressEnter)Press \"Enter\" to "
                                       "continue...")
                       : Util_SafeStrdup("");
   fprintf(err, "\n\n%s %s:\n%s\n%s", PRODUCT_NAME, sev, msg, press);
   fflush(err);
   if (block) {
      FILE *in = MsgInStream();
      int c;
      while ((c = fgetc(in)) != EOF && c != '\n') {
      }
   }
   fprintf(err, "\n");
   fflush(err);
   free(sev);
   free(press);
}

// Buttons are numbered from 0, so the number typed is directly the index returned. An empty list
// cannot be chosen from and yields the default without a prompt.
static int MsgQuestionStdio(int defaultAnswer, const char *const *names, const char *text,
                            const char *msgID)
{
   (void)msgID;
   FILE *out = MsgOutStream();
   MsgPrintHeading(out, "@&!*@*@(msg.msg.question)Question", text);
   int count = 0;
   for (; names[count] != NULL; count++) {
      fprintf(out, "%d) %s\n", count, names[count]);
   }
   fprintf(out, "\n");
   if (count == 0) {
      return defaultAnswer;
   }
   return MsgChooseNumber(count, defaultAnswer);
}

static HintResult MsgHintStdio(const char *message, HintOptions options, Bool *keep)
{
   FILE *out = MsgOutStream();
   MsgPrintHeading(out, "@&!*@*@(msg.msg.hint)Hint", message);
   char *ok = Msg_GetString("@&!*@*@(button.ok)OK");
   fprintf(out, "%d) %s\n", HINT_CONTINUE, ok);
   free(ok);
   // The count limits what MsgChooseNumber() accepts: only 0 with one entry, 0 or 1 with two. The
   // numbers printed here must therefore agree with the values of HINT_CONTINUE and HINT_CANCEL.
   int count = 1;
   if (options == HINT_OKCANCEL) {
      char *cancel = Msg_GetString("@&!*@*@(button.cancel)Cancel");
      fprintf(out, "%d) %s\n", HINT_CANCEL, cancel);
      free(cancel);
      count = 2;
   }
   fprintf(out, "\n");
   int choice = MsgChooseNumber(count, HINT_CONTINUE);

   // Without a terminal the second question is left out and keep stays as the caller set it, so
   // the hint is not switched off unseen.
   if (MsgIsInteractive()) {
      char *refuse = Msg_GetString("@&!*@*@(msg.msg.refuseHint)Never show this hint again "
                                   "[y/n]: ");
      for (;;) {
         fputs(refuse, out);
         fflush(out);
         char line[1024];
         if (!MsgReadLine(line, sizeof line)) {
            fprintf(out, "\n");
            break;
         }
         char c = (char)tolower((unsigned char)line[0]);
         // Accepts a single letter followed by the end of the line; "yes" is asked again. End of
         // input leaves keep unchanged.
         if ((c == 'y' || c == 'n') && (line[1] == '\n' || line[1] == '\0' ||
                                        line[1] == '\r')) {
            if (c == 'y') {
               *keep = FALSE;
            }
            break;
         }
      }
      free(refuse);
   }
   return choice == HINT_CANCEL ? HINT_CANCEL : HINT_CONTINUE;
}

static Bool MsgProgressStdio(const char *message, int percent, Bool cancelButton)
{
   (void)cancelButton;
   // Kept between calls: a negative percent sets the title, and later updates, which may carry an
   // empty text, go on showing it.
   static char title[80];
   FILE *out = MsgOutStream();
   if (percent < 0) {
      Str_Strcpy(title, "", sizeof title);
      Str_Strncat(title, sizeof title, message != NULL ? message : "", sizeof title - 1);
   }
   char line[80];
   // At most 64 title bytes plus " (", up to 11 characters of number and "%)" make 79, which with
   // the NUL just fills the buffer.
   Str_Snprintf(line, sizeof line, "%.*s (%d%%)", 64, title, percent);
   // Returns to the start of the line and pads to 79 columns, so a shorter line fully covers the
   // previous one. The newline comes only once percent exceeds 100.
   fprintf(out, "\r%-79s", line);
   fflush(out);
   if (percent > 100) {
      fprintf(out, "\n");
      fflush(out);
   }
   return FALSE;
}

static char *MsgChooseStdio(const char *dialogTitle, const char *defaultName)
{
   FILE *out = MsgOutStream();
   if (dialogTitle != NULL && *dialogTitle != '\0') {
      char *title = Msg_GetStringOrCopy(dialogTitle);
      fprintf(out, "-- %s --\n", title);
      free(title);
   }
   for (;;) {
      if (defaultName != NULL) {
         // The suggestion is only displayed; an empty line does not select it but brings the
         // prompt back.
         fprintf(out, "Enter a file name (suggestion: %s) > ", defaultName);
      } else {
         fprintf(out, "Enter a file name > ");
      }
      fflush(out);
      char line[1050];
      if (!MsgIsInteractive() || !MsgReadLine(line, sizeof line)) {
         fprintf(out, "\n");
         fflush(out);
         return Util_SafeStrdup("");
      }
      // Takes the first run of characters without white space, so "  a.txt b" gives "a.txt".
      const char *p = line;
      while (*p != '\0' && isspace((unsigned char)*p)) {
         p++;
      }
      const char *e = p;
      while (*e != '\0' && !isspace((unsigned char)*e)) {
         e++;
      }
      if (e != p) {
         return Util_SafeStrdup(std::string(p, (size_t)(e - p)).c_str());
      }
   }
}
