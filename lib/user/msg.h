/*
 * User-visible messages.
 *
 * Every text shown to a user is written as one message-ID string:
 *   "@&!*@*@(" identifier ")" English-printf-format
 * e.g. "@&!*@*@(msg.log.initFailed)Unable to proceed without a log file.\n".
 * The identifier (1 to 127 bytes) is looked up in the message dictionary of
 * the current locale; the English text is the fallback.  A translation is
 * used as a format unchanged, so it must carry the same conversions.
 *
 * Libraries that fail for a reason the user should see Msg_Append the reason
 * and return failure; the next Msg_Post or Msg_Question shows all pending
 * text at once.  Programs put their own dialogs in place of the built-in
 * standard-stream prompts through Msg_SetCallback.
 */
#ifndef QARSEN_USER_MSG_H
#define QARSEN_USER_MSG_H

#include <stdarg.h>
#include <stdint.h>

#include "misc/basicTypes.h"

#define MSG_MAGIC "@&!*@*@"
#define MSG_MAGIC_LEN 7
/* Identifier buffer size: identifiers are at most 127 bytes. */
#define MSG_MAX_ID 128

typedef enum MsgSeverity {
   MSG_INFO = 0,
   MSG_INFO_TIMEOUT = 1,
   MSG_WARNING = 2,
   MSG_ERROR = 3,
   MSG_CONFIG_EDITOR = 4,
   MSG_WEB_LINK_HOME_PAGE_INFO = 8,
   MSG_NUM_SEVERITIES = 9,
} MsgSeverity;

typedef enum HintOptions {
   HINT_OK = 0,
   HINT_OKCANCEL = 1,
} HintOptions;

typedef enum HintResult {
   HINT_CONTINUE = 0,
   HINT_CANCEL = 1,
   HINT_NOT_SHOWN = 2,
} HintResult;

/* One message-ID string; button lists end with an entry whose idFmt is NULL. */
typedef struct Msg_String {
   const char *idFmt;
} Msg_String;

/* Message-ID strings of the severity names, index = severity (NULL: unused). */
extern const char *const Msg_Severities[MSG_NUM_SEVERITIES];

extern const Msg_String Msg_YesNoButtons[];
extern const Msg_String Msg_OKButtons[];
extern const Msg_String Msg_RetryCancelButtons[];
extern const Msg_String Msg_OKCancelButtons[];
extern const Msg_String Msg_RetryAbortButtons[];

/*
 * The hook table.  Texts handed to the hooks are localized, in the current
 * code set and formatted; button labels likewise, NULL-terminated.  A program
 * that installs hooks must set slots post..hint and may leave the rest NULL.
 */
typedef struct MsgCallback {
   void (*post)(MsgSeverity severity, const char *msgText, const char *msgID);
   char *(*choose)(const char *title, const char *defaultName);      /* malloc'ed or NULL */
   int (*question)(int defaultAnswer, const char *const *names,
                   const char *text, const char *msgID);             /* chosen index */
   Bool (*progress)(const char *text, int percent, Bool cancelButton); /* TRUE: cancelled */
   HintResult (*hint)(const char *text, HintOptions options, Bool *keep);
   void (*localPost)(MsgSeverity severity, const char *msgText, const char *msgID);
   int (*localQuestion)(int defaultAnswer, const char *const *names,
                        const char *text, const char *msgID);
   HintResult (*localHint)(const char *text, HintOptions options, Bool *keep);
   uint32_t (*trackedStart)(const char *text);
   void (*trackedUpdate)(uint32_t handle, uint32_t value);
   uint32_t (*trackedEnd)(uint32_t handle);
} MsgCallback;

/*
 * Text lookup.  MsgGetString returns a pointer into idString or into the
 * dictionary (not a copy); id, when given, receives the identifier and must
 * hold MSG_MAX_ID bytes.  A string without the marker or without ")" and an
 * identifier of 128 bytes or more are programming errors (panic).
 */
const char *MsgGetString(const char *idString, Bool noLocalize, char *id);
char *Msg_GetString(const char *idString);        /* current code set, malloc'ed */
char *Msg_GetStringUtf8(const char *idString);    /* unconverted copy */
char *Msg_GetStringOrCopy(const char *string);    /* plain copy without the marker */
char *Msg_Format(const char *idFmt, ...) PRINTF_DECL(1, 2);
char *Msg_VFormat(const char *idFmt, va_list args);
char *Msg_FormatFloat(double value, unsigned int precision);   /* locale grouping */

/* Pending text. */
void Msg_Append(const char *idFmt, ...) PRINTF_DECL(1, 2);
Bool Msg_Present(void);
const char *Msg_GetMessages(void);                /* "" when none; not a copy */
void Msg_Reset(Bool log);
/*
 * Moves the pending text out: the returned copy belongs to the message
 * module and stays valid until the next call; callers must not free it.
 */
const char *Msg_GetMessagesAndReset(void);

/* Showing and asking.  Each consumes the pending text. */
void Msg_Post(MsgSeverity severity, const char *idFmt, ...) PRINTF_DECL(2, 3);
void Msg_PostLocal(MsgSeverity severity, const char *idFmt, ...) PRINTF_DECL(2, 3);
int Msg_Question(const Msg_String *buttons, int defaultAnswer, const char *idFmt, ...)
   PRINTF_DECL(3, 4);
int Msg_QuestionLocal(const Msg_String *buttons, int defaultAnswer, const char *idFmt, ...)
   PRINTF_DECL(3, 4);
/* 0 when the English label of buttons[answer] equals string, any case. */
int Msg_CompareAnswer(const Msg_String *buttons, int answer, const char *string);
HintResult Msg_Hint(Bool defaultShow, HintOptions options, const char *idFmt, ...)
   PRINTF_DECL(3, 4);
HintResult Msg_HintLocal(Bool defaultShow, HintOptions options, const char *idFmt, ...)
   PRINTF_DECL(3, 4);
/* idFmt may be NULL (empty text).  TRUE when the user cancelled. */
Bool Msg_Progress(int percentDone, Bool cancelButton, const char *idFmt, ...)
   PRINTF_DECL(3, 4);
Bool Msg_ProgressScaled(int percentDone, int opsDone, int opsTotal, Bool cancelButton);
char *Msg_ChooseFile(const char *idTitle, const char *defaultName);
uint32_t Msg_TrackedStart(const char *idFmt, ...) PRINTF_DECL(1, 2);
void Msg_TrackedUpdate(uint32_t handle, uint32_t value);
uint32_t Msg_TrackedEnd(uint32_t handle);

/* Text another process already formatted: straight to the hooks. */
void Msg_PostRemote(MsgSeverity severity, const char *msg);
int Msg_QuestionRemote(const char *const *names, int size, const char *text);
HintResult Msg_HintRemote(const char *msg, HintOptions options, Bool *keep);
Bool Msg_ProgressRemote(const char *msg, int percent, Bool cancelButton);

/* Hooks, locale and teardown. */
void Msg_SetCallback(const MsgCallback *cb);
void Msg_GetCallback(MsgCallback *cb);
/* The built-in post hook waits for Enter only when blocking is on. */
void MsgSetPostStderrBlock(Bool block);
/* "<libdir>/messages/<locale>/<binaryName>.<extension>", malloc'ed. */
char *Msg_GetMessageFilePath(const char *locale, const char *binaryName, const char *extension);
/* Loads <binaryName>.qmsg of locale; NULL locale goes back to English. */
Bool Msg_SetLocale(const char *locale, const char *binaryName);
const char *Msg_GetLocale(void);
Bool Msg_LoadMessageFile(const char *locale, const char *fileName);
/*
 * Adds the messages of fileName (e.g. the tips of the day) to those of
 * locale: the current dictionary, or a new one that becomes current.  A
 * file that cannot be read or does not parse changes nothing; FALSE with
 * "Cannot load message dictionary" logged.
 */
Bool Msg_LoadMessageDictionary(const char *locale, const char *fileName);
void Msg_Exit(void);

#endif
