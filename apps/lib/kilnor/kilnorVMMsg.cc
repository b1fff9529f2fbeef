/*
 * VM messages and questions.
 *
 * Every open question of a VM handle is a KilnorVMMessage in the record's
 * `messages` list, newest first, keyed by the decimal text of the record's
 * message counter (which only grows, so a key never names two questions).
 * A question leaves the list when it is answered through this library or
 * when the list is cleared; an answer given on the VM side only shows in
 * the blocking bit and as 4004 on a later answer.  Everything here runs
 * under the handle's record lock.
 */
#include "kilnor/kilnorVMMsg.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "kilnor/kilnorJob.h"
#include "kilnor/kilnorVM.h"
#include "misc/util.h"
#include "tarn/tarn.h"
#include "user/log.h"

typedef struct KilnorVMMessage {
   char *text;
   char *type;
   char *choiceType;
   int32_t defaultChoice;
   Bool prompt;
   char *id;
   char *choices;
   char *key;
   char *eventPath;   /* absolute, ends with "/" */
   struct KilnorVMMessage *next;
} KilnorVMMessage;

/* Short values of an event; longer ones do not fit and skip the event. */
#define MSG_SHORT_VALUE_SIZE 33

static const KilnorPropertyDesc messageProperties[] = {
   {KILNOR_PROPERTY_MSG_TEXT, KILNOR_PROPERTYTYPE_STRING, KILNOR_STORAGE_NONE, 0, "text",
    NULL, NULL, 0, FALSE, NULL, NULL, NULL},
   {KILNOR_PROPERTY_MSG_TYPE, KILNOR_PROPERTYTYPE_STRING, KILNOR_STORAGE_NONE, 0, "type",
    NULL, NULL, 0, FALSE, NULL, NULL, NULL},
   {KILNOR_PROPERTY_MSG_CHOICE_TYPE, KILNOR_PROPERTYTYPE_STRING, KILNOR_STORAGE_NONE, 0,
    "choiceType", NULL, NULL, 0, FALSE, NULL, NULL, NULL},
   {KILNOR_PROPERTY_MSG_DEFAULT_CHOICE, KILNOR_PROPERTYTYPE_INTEGER, KILNOR_STORAGE_NONE, 0,
    "defaultChoice", NULL, NULL, 0, FALSE, NULL, NULL, NULL},
   {KILNOR_PROPERTY_MSG_PROMPT, KILNOR_PROPERTYTYPE_INTEGER, KILNOR_STORAGE_NONE, 0, "prompt",
    NULL, NULL, 0, FALSE, NULL, NULL, NULL},
   {KILNOR_PROPERTY_MSG_ANSWER, KILNOR_PROPERTYTYPE_INTEGER, KILNOR_STORAGE_NONE, 0, "answer",
    NULL, NULL, 0, FALSE, NULL, NULL, NULL},
   {KILNOR_PROPERTY_MSG_ANSWERED, KILNOR_PROPERTYTYPE_BOOL, KILNOR_STORAGE_NONE, 0, "answered",
    NULL, NULL, 0, FALSE, NULL, NULL, NULL},
   {KILNOR_PROPERTY_MSG_ID, KILNOR_PROPERTYTYPE_STRING, KILNOR_STORAGE_NONE, 0, "id", NULL,
    NULL, 0, FALSE, NULL, NULL, NULL},
   {KILNOR_PROPERTY_MSG_CHOICES, KILNOR_PROPERTYTYPE_STRING, KILNOR_STORAGE_NONE, 0, "choices",
    NULL, NULL, 0, FALSE, NULL, NULL, NULL},
   {KILNOR_PROPERTY_MSG_KEY, KILNOR_PROPERTYTYPE_STRING, KILNOR_STORAGE_NONE, 0, "key", NULL,
    NULL, 0, FALSE, NULL, NULL, NULL},
   {0, 0, 0, 0, NULL, NULL, NULL, 0, FALSE, NULL, NULL, NULL},
};

void
KilnorVMMsg_Setup(void)
{
   static std::once_flag once;
   std::call_once(once, [] {
      KilnorPropertyTables_Set(KILNOR_PROPTABLE_MESSAGE, messageProperties);
   });
}

namespace {

/* Puts the context's current path back when a walk is done with it. */
struct CurrentPathGuard {
   TarnCtx *ctx;
   char saved[TARN_PATH_SIZE];
   bool valid;
   explicit CurrentPathGuard(TarnCtx *c) : ctx(c)
   {
      valid = Tarn_GetCurrentPath(ctx, saved) == TARN_S_OK;
   }
   ~CurrentPathGuard()
   {
      if (valid) {
         Tarn_SetCurrentPath(ctx, saved);
      }
   }
   CurrentPathGuard(const CurrentPathGuard &) = delete;
   CurrentPathGuard &operator=(const CurrentPathGuard &) = delete;
};

}  // namespace

static void
FreeMessage(KilnorVMMessage *m)
{
   free(m->text);
   free(m->type);
   free(m->choiceType);
   free(m->id);
   free(m->choices);
   free(m->key);
   free(m->eventPath);
   free(m);
}

void
KilnorVM_ClearMessages(KilnorVM *vm)
{
   KilnorVMMessage *m = vm->messages;
   while (m != NULL) {
      KilnorVMMessage *next = m->next;
      FreeMessage(m);
      m = next;
   }
   vm->messages = NULL;
}

void
KilnorVM_FreeMessages(KilnorVM *vm)
{
   KilnorVM_ClearMessages(vm);
}

static KilnorVMMessage *
FindMessage(KilnorVM *vm, const char *key)
{
   for (KilnorVMMessage *m = vm->messages; m != NULL; m = m->next) {
      if (strcmp(m->key, key) == 0) {
         return m;
      }
   }
   return NULL;
}

static void
RemoveMessage(KilnorVM *vm, KilnorVMMessage *target)
{
   for (KilnorVMMessage **p = &vm->messages; *p != NULL; p = &(*p)->next) {
      if (*p == target) {
         *p = target->next;
         FreeMessage(target);
         return;
      }
   }
}

static Bool
ReadShortString(TarnCtx *ctx, const char *path, char *buf)
{
   return Tarn_Get(ctx, path, buf, MSG_SHORT_VALUE_SIZE) >= 0;
}

static const struct {
   const char *choiceType;
   const char *choices;
} fixedChoices[] = {
   {"ok", "0\nOk\n"},
   {"yesNo", "0\nYes\n1\nNo\n"},
   {"okCancel", "0\nOk\n1\nCancel\n"},
   {"retryCancel", "0\nRetry\n1\nCancel\n"},
   {"retryAbort", "0\nRetry\n1\nAbort\n"},
};

/*
 * One "number\nlabel\n" pair.  The label is the VM's text: a line break
 * in it would make lines of choices the VM never offered, so each is a
 * space.
 */
static void
AppendChoice(std::string *text, int32_t number, const char *label)
{
   text->append(std::to_string(number));
   text->push_back('\n');
   for (const char *c = label; *c != '\0'; c++) {
      text->push_back(*c == '\n' || *c == '\r' ? ' ' : *c);
   }
   text->push_back('\n');
}

/*
 * The choices text of the event at the current path.  A custom element
 * whose id or text cannot be read ends the list there.
 */
static Bool
BuildChoices(TarnCtx *ctx, const char *choiceType, int32_t cancelChoice, std::string *out)
{
   out->clear();
   for (const auto &row : fixedChoices) {
      if (strcmp(choiceType, row.choiceType) == 0) {
         out->assign(row.choices);
         return TRUE;
      }
   }
   if (strcmp(choiceType, "custom") != 0) {
      return TRUE;
   }
   Bool cancelListed = FALSE;
   char elem[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetNextSibling(ctx, "choiceType/custom/choice/#", elem);
   while (ret == TARN_S_OK) {
      std::string base(elem);
      int32_t id;
      char *label = NULL;
      if (Tarn_GetInt(ctx, (base + "id").c_str(), &id) < 0 ||
          KilnorDevice_GetTarnString(ctx, (base + "text").c_str(), &label) != KILNOR_OK) {
         break;
      }
      AppendChoice(out, id, label);
      free(label);
      cancelListed = cancelListed || id == cancelChoice;
      char next[TARN_PATH_SIZE];
      ret = Tarn_GetNextSibling(ctx, elem, next);
      memcpy(elem, next, sizeof elem);
   }
   if (cancelChoice != -1 && !cancelListed) {
      AppendChoice(out, cancelChoice, "Cancel");
   }
   return TRUE;
}

/* The question of the event entry at eventPath (absolute); null when a read fails. */
static KilnorVMMessage *
ReadEvent(TarnCtx *ctx, const char *eventPath)
{
   if (Tarn_SetCurrentPath(ctx, eventPath) != TARN_S_OK) {
      return NULL;
   }
   KilnorVMMessage *m = (KilnorVMMessage *)Util_SafeCalloc(1, sizeof *m);
   char type[MSG_SHORT_VALUE_SIZE], choiceType[MSG_SHORT_VALUE_SIZE];
   int32_t cancelChoice;
   std::string choices;
   if (KilnorDevice_GetTarnString(ctx, "text", &m->text) != KILNOR_OK ||
       KilnorDevice_GetTarnString(ctx, "id", &m->id) != KILNOR_OK ||
       !ReadShortString(ctx, "type", type) ||
       Tarn_GetInt(ctx, "defaultChoice", &m->defaultChoice) < 0 ||
       Tarn_GetInt(ctx, "cancelChoice", &cancelChoice) < 0 ||
       !ReadShortString(ctx, "choiceType", choiceType) ||
       !BuildChoices(ctx, choiceType, cancelChoice, &choices) ||
       Tarn_GetBool(ctx, "prompt", &m->prompt) < 0) {
      FreeMessage(m);
      return NULL;
   }
   m->type = Util_SafeStrdup(type);
   m->choiceType = Util_SafeStrdup(choiceType);
   m->choices = Util_SafeStrdup(choices.c_str());
   m->eventPath = Util_SafeStrdup(eventPath);
   return m;
}

static KilnorHandle
NewMessageList(const KilnorVMMessage *m)
{
   KilnorHandle list = 0;
   KilnorError err = KilnorPropertyList_CreateWithValues(
      &list, KILNOR_PROPERTY_MSG_TEXT, m->text, KILNOR_PROPERTY_MSG_TYPE, m->type,
      KILNOR_PROPERTY_MSG_CHOICE_TYPE, m->choiceType, KILNOR_PROPERTY_MSG_DEFAULT_CHOICE,
      m->defaultChoice, KILNOR_PROPERTY_MSG_PROMPT, (int32_t)(m->prompt ? 1 : 0),
      KILNOR_PROPERTY_MSG_ANSWER, m->defaultChoice, KILNOR_PROPERTY_MSG_ANSWERED, (int)FALSE,
      KILNOR_PROPERTY_MSG_ID, m->id, KILNOR_PROPERTY_MSG_CHOICES, m->choices,
      KILNOR_PROPERTY_MSG_KEY, m->key, 0);
   return err == KILNOR_OK ? list : 0;
}

/* Writes the answer into the event and closes the question; m is freed on success. */
static KilnorError
Answer(KilnorHandleRecord *rec, KilnorVM *vm, KilnorVMMessage *m, int32_t choice)
{
   TarnCtx *ctx = rec->tarnCtx;
   if (ctx == NULL) {
      return KILNOR_TARN_ERROR;
   }
   std::string path = std::string(m->eventPath) + "input/choice";
   char value[MSG_SHORT_VALUE_SIZE];
   TarnRet ret = Tarn_Get(ctx, path.c_str(), value, sizeof value);
   if (ret == TARN_S_OK || ret == TARN_E_BUFFER_TOO_SMALL) {
      return KILNOR_ERROR_MESSAGE_ALREADY_ANSWERED;
   }
   if (ret < 0 || Tarn_SetInt(ctx, path.c_str(), choice) < 0) {
      return KILNOR_TARN_ERROR;
   }
   RemoveMessage(vm, m);
   return KILNOR_OK;
}

/* Offers a new question to the event-3 callbacks, or answers it by default. */
static void
HandleQuestion(KilnorHandleRecord *rec, KilnorVM *vm, KilnorVMMessage *m)
{
   std::string key(m->key);
   int32_t defaultChoice = m->defaultChoice;
   Bool hasCallbacks = KilnorHandle_CountEventCallbacks(rec, KILNOR_EVENT_VM_MESSAGE) > 0;
   Bool takenCareOf = hasCallbacks || (rec->flags & KILNOR_HANDLEFLAG_TARN_HANDED) != 0;
   Bool answered = FALSE;
   int32_t choice = defaultChoice;
   if (hasCallbacks) {
      KilnorHandle list = NewMessageList(m);
      if (list == 0) {
         Log("KilnorVM: no property list for question %s; left open\n", key.c_str());
      } else {
         KilnorHandle_FireEvent(rec, KILNOR_EVENT_VM_MESSAGE, list);
         Bool flag = FALSE;
         if (KilnorPropertyList_GetValues(list, KILNOR_PROPERTY_MSG_ANSWERED, &flag, 0) ==
                KILNOR_OK &&
             flag) {
            answered = TRUE;
            if (KilnorPropertyList_Count(list, KILNOR_PROPERTY_MSG_ANSWER) == 0 ||
                KilnorPropertyList_GetValues(list, KILNOR_PROPERTY_MSG_ANSWER, &choice, 0) !=
                   KILNOR_OK) {
               choice = defaultChoice;
            }
         }
         Kilnor_ReleaseHandle(list);
      }
   }
   if (!answered && takenCareOf) {
      return;
   }
   /* A callback may have answered or cleared it through the library meanwhile. */
   KilnorVMMessage *still = FindMessage(vm, key.c_str());
   if (still != NULL) {
      KilnorError err = Answer(rec, vm, still, choice);
      if (err == KILNOR_ERROR_MESSAGE_ALREADY_ANSWERED) {
         RemoveMessage(vm, still);   /* the VM side was first: nothing is left to ask */
      } else if (err != KILNOR_OK) {
         Log("KilnorVM: answering question %s failed: %d\n", key.c_str(), err);
      }
   }
}

void
KilnorVM_OnMessagePosted(KilnorHandleRecord *rec, KilnorVM *vm, TarnUpdate *changes)
{
   KilnorVMMsg_Setup();
   KilnorRecordLock lock(rec);
   TarnCtx *ctx = rec->tarnCtx;
   if (ctx == NULL) {
      return;
   }
   for (TarnUpdate *u = changes; u != NULL; u = u->next) {
      if (u->action != TARN_ACTION_SET || u->path == NULL) {
         continue;
      }
      KilnorVMMessage *m;
      {
         CurrentPathGuard guard(ctx);
         char typePath[TARN_PATH_SIZE], eventPath[TARN_PATH_SIZE];
         if (Tarn_GetAbsPath(ctx, u->path, typePath) != TARN_S_OK ||
             TarnUtil_GetParentPath(typePath, eventPath) != TARN_S_OK) {
            continue;
         }
         m = ReadEvent(ctx, eventPath);
      }
      if (m == NULL) {
         continue;
      }
      m->key = Util_SafeStrdup(std::to_string(vm->messageCounter).c_str());
      vm->messageCounter++;
      m->next = vm->messages;
      vm->messages = m;
      HandleQuestion(rec, vm, m);
   }
}

/* Unanswered events below the array at absolute path arrayPath ("…/event/#"). */
static int
CountUnanswered(TarnCtx *ctx, const std::string &arrayPath)
{
   int count = 0;
   char elem[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetNextSibling(ctx, arrayPath.c_str(), elem);
   while (ret == TARN_S_OK) {
      char abs[TARN_PATH_SIZE];
      if (Tarn_GetAbsPath(ctx, elem, abs) != TARN_S_OK) {
         break;
      }
      char value[MSG_SHORT_VALUE_SIZE];
      TarnRet got = Tarn_Get(ctx, (std::string(abs) + "input/choice").c_str(), value,
                             sizeof value);
      count += got != TARN_S_OK && got != TARN_E_BUFFER_TOO_SMALL;
      char next[TARN_PATH_SIZE];
      ret = Tarn_GetNextSibling(ctx, abs, next);
      memcpy(elem, next, sizeof elem);
   }
   return count;
}

void
KilnorVM_OnMessageListChanged(KilnorHandleRecord *rec, KilnorVM *vm, Bool mks)
{
   (void)mks;   /* both lists decide the bit */
   KilnorRecordLock lock(rec);
   TarnCtx *ctx = rec->tarnCtx;
   if (ctx == NULL || rec->tarnPath == NULL) {
      return;
   }
   char vmPath[TARN_PATH_SIZE];
   if (Tarn_GetAbsPath(ctx, rec->tarnPath, vmPath) != TARN_S_OK) {
      return;
   }
   std::string base(vmPath);
   if (base.empty() || base.back() != '/') {
      base.push_back('/');
   }
   int count = 0;
   for (const char *list : {"msg/event/#", "mks/msg/event/#"}) {
      count += CountUnanswered(ctx, base + list);
   }
   if (count > 0) {
      vm->state |= KILNOR_VMSTATE_BLOCKED_ON_MSG;
   } else {
      vm->state &= ~(uint32_t)KILNOR_VMSTATE_BLOCKED_ON_MSG;
   }
}

Bool
KilnorVM_HasBlockingMessage(KilnorHandleRecord *rec)
{
   /* Taking the lock orders the answer after any question being handled. */
   KilnorRecordLock lock(rec);
   return TRUE;
}

static KilnorHandleRecord *
FindVM(KilnorHandle vm, KilnorVM **outRecord)
{
   return KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, (void **)outRecord);
}

KilnorError
Kilnor_GetVMMessages(KilnorHandle vm, KilnorHandle **outLists, int *outCount)
{
   KilnorVMMsg_Setup();
   if (outLists != NULL) {
      *outLists = NULL;
   }
   if (outCount == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outCount = 0;
   KilnorVM *record = NULL;
   KilnorHandleRecord *rec = FindVM(vm, &record);
   if (rec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(rec);
   int count = 0;
   for (KilnorVMMessage *m = record->messages; m != NULL; m = m->next) {
      count++;
   }
   if (outLists != NULL && count > 0) {
      KilnorHandle *lists = (KilnorHandle *)Util_SafeCalloc(count, sizeof *lists);
      int i = 0;
      for (KilnorVMMessage *m = record->messages; m != NULL; m = m->next, i++) {
         lists[i] = NewMessageList(m);
         if (lists[i] == 0) {
            for (int j = 0; j < i; j++) {
               Kilnor_ReleaseHandle(lists[j]);
            }
            free(lists);
            return KILNOR_TOO_MANY_HANDLES;
         }
      }
      *outLists = lists;
   }
   *outCount = count;
   return KILNOR_OK;
}

KilnorError
Kilnor_AnswerVMMessage(KilnorHandle vm, const char *key, int choice)
{
   KilnorVM *record = NULL;
   KilnorHandleRecord *rec = FindVM(vm, &record);
   if (rec == NULL || key == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(rec);
   KilnorVMMessage *m = FindMessage(record, key);
   if (m == NULL) {
      return KILNOR_INVALID_ARG;
   }
   return Answer(rec, record, m, choice);
}
