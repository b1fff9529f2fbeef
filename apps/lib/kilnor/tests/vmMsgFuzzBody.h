/*
 * One fuzz input through the questions a VM posts in its Tarn tree.  A VM
 * record is bound to "/vm/#1/" of a database with the VM schema, watching
 * its event lists the way the VM handle does; the input is what the VM
 * side writes there, one line each:
 *
 *    @        a new event in msg/event/#   (@m: in mks/msg/event/#)
 *    #name    a new element of the array name/# below the current event
 *             (later lines go below that element)
 *    key=value  a value below the current event or element ("\n" in it a newline)
 *    !        commit, deliver the callbacks and begin the next commit
 *
 * The first byte sets the VM handle's side: bit 0 an event-3 callback
 * that answers (bit 1) with the choice in bits 4 to 7, through the library
 * when bit 2 is set; bit 3 a client holding the handle's Tarn context.
 * Afterwards every open question must read back as a whole message list
 * whose choices are "number\nlabel\n" pairs, each label one the input
 * offered (a custom choice's text, its line breaks as spaces) or a fixed
 * one, answering each must close it or say why not, and the blocking bit
 * must match the unanswered events.
 * Shared by fuzz/kilnorVMMsg.cc and the seeded-mutation test.
 */
#ifndef QARSEN_KILNOR_TESTS_VMMSGFUZZBODY_H
#define QARSEN_KILNOR_TESTS_VMMSGFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kilnorFuzzStart.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorJob.h"
#include "kilnor/kilnorVM.h"
#include "kilnor/kilnorVMMsg.h"
#include "tarn/tarn.h"
#include "tarn/tarnCtx.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmSchema.h"
#include "user/log.h"

#define VMMSG_FUZZ_FAIL(...) \
   do { fprintf(stderr, "kilnorVMMsg: " __VA_ARGS__); abort(); } while (0)

static const char kVMMsgFuzzPath[] = "/vm/#1/";

/* The database, made once per process, and the VM side's context on it. */
struct KilnorVMMsgFuzzWorld {
   TarnDb *db = NULL;
   TarnCtx *side = NULL;

   static KilnorVMMsgFuzzWorld &Get()
   {
      static KilnorVMMsgFuzzWorld world;
      return world;
   }
   KilnorVMMsgFuzzWorld()
   {
      _TarnDeclBlock b;
      char elem[TARN_PATH_SIZE];
      if (Tarn_AllocDb(&db) != TARN_S_OK || TarnSchema_InitDeclBlock(&b, db, "/", 1) != 0 ||
          (VmSchema_DeclVMHS(&b), b.ret < 0) || Tarn_AllocCtx(db, &side) != TARN_S_OK ||
          Tarn_NewArrayIndex(side, "/vm/#", elem) != TARN_S_OK ||
          Tarn_Set(side, "/vm/#1/ryx/cfgVersion", "8") < 0) {
         VMMSG_FUZZ_FAIL("no database\n");
      }
   }
   ~KilnorVMMsgFuzzWorld()
   {
      Tarn_FreeCtx(side);
      Tarn_ReleaseDb(db);
   }
};

struct KilnorVMMsgFuzzListener {
   uint8_t mode;
   KilnorHandle vm;
};

static void
KilnorVMMsgFuzzOnQuestion(KilnorHandle vm, int, KilnorHandle list, void *data)
{
   KilnorVMMsgFuzzListener *l = (KilnorVMMsgFuzzListener *)data;
   if ((l->mode & 2) == 0) {
      return;
   }
   int choice = l->mode >> 4;
   if ((l->mode & 4) != 0) {
      char *key = NULL;
      if (KilnorPropertyList_GetValues(list, KILNOR_PROPERTY_MSG_KEY, &key, 0) == KILNOR_OK) {
         Kilnor_AnswerVMMessage(vm, key, choice);
      }
      free(key);
      return;
   }
   KilnorPropertyList_Remove(list, KILNOR_PROPERTY_MSG_ANSWER);
   KilnorPropertyList_AddValues(list, KILNOR_PROPERTY_MSG_ANSWER, choice, 0);
   KilnorPropertyList_Remove(list, KILNOR_PROPERTY_MSG_ANSWERED);
   KilnorPropertyList_AddValues(list, KILNOR_PROPERTY_MSG_ANSWERED, (int)TRUE, 0);
}

enum { KILNOR_VMMSG_FUZZ_POSTED = 1, KILNOR_VMMSG_FUZZ_LIST = 2 };

static void
KilnorVMMsgFuzzDispatch(void *cbCtx, void *cbData, TarnUpdate *updates)
{
   KilnorHandle h = (KilnorHandle)(uintptr_t)cbCtx;
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(h, KILNOR_HANDLETYPE_VM, (void **)&vm);
   if (rec == NULL) {
      return;
   }
   if ((uintptr_t)cbData == KILNOR_VMMSG_FUZZ_POSTED) {
      KilnorVM_OnMessagePosted(rec, vm, updates);
   } else {
      KilnorVM_OnMessageListChanged(rec, vm, FALSE);
   }
}

/* The elements of the array at list (absolute, ".../#"), each with its final "/". */
static inline std::vector<std::string>
KilnorVMMsgFuzzElements(TarnCtx *ctx, const std::string &list)
{
   std::vector<std::string> out;
   char next[TARN_PATH_SIZE];
   for (std::string at = list; Tarn_GetNextSibling(ctx, at.c_str(), next) == TARN_S_OK;) {
      at = next;
      out.push_back(at.back() == '/' ? at : at + "/");
   }
   return out;
}

/* Events of the array at list (absolute, ".../event/#") without an answer. */
static inline int
KilnorVMMsgFuzzUnanswered(TarnCtx *ctx, const std::string &list)
{
   int n = 0;
   for (const std::string &e : KilnorVMMsgFuzzElements(ctx, list)) {
      char v[64];
      TarnRet r = Tarn_Get(ctx, (e + "input/choice").c_str(), v, sizeof v);
      n += r != TARN_S_OK && r != TARN_E_BUFFER_TOO_SMALL;
   }
   return n;
}

/* TRUE when text is "number\nlabel\n" pairs, numbers in decimal. */
static inline bool
KilnorVMMsgFuzzChoicesWellFormed(const std::string &text)
{
   size_t at = 0;
   while (at < text.size()) {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos || nl == at) {
         return false;
      }
      std::string number = text.substr(at, nl - at);
      char *end = NULL;
      strtol(number.c_str(), &end, 10);
      if (*end != '\0') {
         return false;
      }
      size_t label = text.find('\n', nl + 1);
      if (label == std::string::npos) {
         return false;
      }
      at = label + 1;
   }
   return true;
}

/* The labels of well-formed choices text. */
static inline std::vector<std::string>
KilnorVMMsgFuzzLabels(const std::string &text)
{
   std::vector<std::string> labels;
   for (size_t at = 0; at < text.size();) {
      size_t nl = text.find('\n', at);
      size_t end = text.find('\n', nl + 1);
      labels.push_back(text.substr(nl + 1, end - nl - 1));
      at = end + 1;
   }
   return labels;
}

/* A label as a question shows it: each line break a space. */
static inline std::string
KilnorVMMsgFuzzShown(std::string label)
{
   for (char &c : label) {
      c = c == '\n' || c == '\r' ? ' ' : c;
   }
   return label;
}

/*
 * Adds the custom choices' labels of every event as a question shows them.
 * Taken at each commit, before its callbacks read the events.
 */
static inline void
KilnorVMMsgFuzzOffered(TarnCtx *side, std::set<std::string> *offered)
{
   for (const char *list : {"msg/event/#", "mks/msg/event/#"}) {
      for (const std::string &e :
           KilnorVMMsgFuzzElements(side, std::string(kVMMsgFuzzPath) + list)) {
         for (const std::string &c :
              KilnorVMMsgFuzzElements(side, e + "choiceType/custom/choice/#")) {
            char *text = NULL;
            if (Tarn_AllocGet(side, NULL, (c + "text").c_str(), &text) >= 0 && text != NULL) {
               offered->insert(KilnorVMMsgFuzzShown(text));
            }
            free(text);
         }
      }
   }
}

static inline std::string
KilnorVMMsgFuzzString(KilnorHandle list, int id)
{
   char *s = NULL;
   if (KilnorPropertyList_GetValues(list, id, &s, 0) != KILNOR_OK || s == NULL) {
      VMMSG_FUZZ_FAIL("a message without its value %d\n", id);
   }
   std::string out = s;
   free(s);
   return out;
}

static inline void
KilnorVMMsgFuzzOne(const uint8_t *data, size_t size)
{
   if (size == 0) {
      return;
   }
   /* Callbacks come through the record's context: no poll loop is needed. */
   KilnorFuzzStartWithoutLibrary(false);
   KilnorVMMsgFuzzWorld &w = KilnorVMMsgFuzzWorld::Get();
   TarnCtx *side = w.side;
   for (const char *sub : {"msg", "mks"}) {
      Tarn_Unset(side, (std::string(kVMMsgFuzzPath) + sub).c_str());
   }

   KilnorHandle vmHandle = 0;
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = KilnorVM_New(NULL, NULL, &vmHandle, &vm);
   if (rec == NULL || Tarn_AllocCtx(w.db, &rec->tarnCtx) != TARN_S_OK) {
      VMMSG_FUZZ_FAIL("no VM record\n");
   }
   rec->tarnPath = strdup(kVMMsgFuzzPath);
   TarnCtx *ctx = rec->tarnCtx;
   Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_FN, (uintptr_t)KilnorVMMsgFuzzDispatch);
   Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_CTX, (uintptr_t)vmHandle);
   Tarn_SetCurrentPath(ctx, kVMMsgFuzzPath);
   const struct {
      const char *path;
      uintptr_t watch;
   } watches[] = {
      {"msg/event/#/type", KILNOR_VMMSG_FUZZ_POSTED},
      {"msg", KILNOR_VMMSG_FUZZ_LIST},
      {"mks/msg/event/#/type", KILNOR_VMMSG_FUZZ_POSTED},
      {"mks/msg", KILNOR_VMMSG_FUZZ_LIST},
   };
   for (const auto &wt : watches) {
      if (Tarn_RegisterCallback(ctx, wt.path, TARN_CB_RECURSIVE | TARN_CB_UPDATES,
                                (void *)wt.watch) != TARN_S_OK) {
         VMMSG_FUZZ_FAIL("cannot watch %s\n", wt.path);
      }
   }
   KilnorVMMsgFuzzListener listener = {data[0], vmHandle};
   if ((data[0] & 1) != 0) {
      Kilnor_RegisterEventCallback(vmHandle, KILNOR_EVENT_VM_MESSAGE, KilnorVMMsgFuzzOnQuestion,
                                   &listener);
   }
   if ((data[0] & 8) != 0) {
      KILNOR_LOCK(rec);
      rec->flags |= KILNOR_HANDLEFLAG_TARN_HANDED;
      KILNOR_UNLOCK(rec);
   }

   auto deliver = [&]() {
      for (int i = 0; i < 8 && Tarn_ProcessCallbacks(ctx); i++) {
      }
   };
   std::string text((const char *)data + 1, size - 1);
   std::string event, base;
   /* The labels a question may show: the fixed ones and every custom choice's text. */
   std::set<std::string> offered = {"", "Ok", "Yes", "No", "Cancel", "Retry", "Abort"};
   Tarn_BeginTransaction(side);
   for (size_t at = 0; at < text.size();) {
      size_t nl = text.find('\n', at);
      std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? text.size() : nl + 1;
      char elem[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
      if (line == "!") {
         Tarn_EndTransaction(side, TRUE);
         KilnorVMMsgFuzzOffered(side, &offered);
         deliver();
         Tarn_BeginTransaction(side);
      } else if (line == "@" || line == "@m") {
         std::string list = std::string(kVMMsgFuzzPath) + (line == "@m" ? "mks/" : "") +
                            "msg/event/#";
         if (Tarn_NewArrayIndex(side, list.c_str(), elem) == TARN_S_OK &&
             Tarn_GetAbsPath(side, elem, abs) == TARN_S_OK) {
            event = base = std::string(abs) + (abs[strlen(abs) - 1] == '/' ? "" : "/");
         }
      } else if (!line.empty() && line[0] == '#' && !event.empty()) {
         if (Tarn_NewArrayIndex(side, (event + line.substr(1) + "/#").c_str(), elem) == TARN_S_OK &&
             Tarn_GetAbsPath(side, elem, abs) == TARN_S_OK) {
            base = std::string(abs) + (abs[strlen(abs) - 1] == '/' ? "" : "/");
         }
      } else if (!base.empty()) {
         size_t eq = line.find('=');
         std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
         for (size_t p; (p = value.find("\\n")) != std::string::npos;) {
            value.replace(p, 2, "\n");
         }
         Tarn_Set(side, (base + line.substr(0, eq)).c_str(), value.c_str());
      }
   }
   Tarn_EndTransaction(side, TRUE);
   KilnorVMMsgFuzzOffered(side, &offered);
   deliver();

   /* Every open question reads back whole and is answered or refused with a reason. */
   KilnorHandle *lists = NULL;
   int count = -1;
   if (Kilnor_GetVMMessages(vmHandle, &lists, &count) != KILNOR_OK || count < 0) {
      VMMSG_FUZZ_FAIL("the open questions cannot be read\n");
   }
   std::vector<std::string> keys;
   for (int i = 0; i < count; i++) {
      keys.push_back(KilnorVMMsgFuzzString(lists[i], KILNOR_PROPERTY_MSG_KEY));
      for (int id : {KILNOR_PROPERTY_MSG_TEXT, KILNOR_PROPERTY_MSG_TYPE,
                     KILNOR_PROPERTY_MSG_CHOICE_TYPE, KILNOR_PROPERTY_MSG_ID}) {
         KilnorVMMsgFuzzString(lists[i], id);
      }
      std::string choices = KilnorVMMsgFuzzString(lists[i], KILNOR_PROPERTY_MSG_CHOICES);
      if (!KilnorVMMsgFuzzChoicesWellFormed(choices)) {
         VMMSG_FUZZ_FAIL("choices \"%s\" are not number and label lines\n", choices.c_str());
      }
      for (const std::string &label : KilnorVMMsgFuzzLabels(choices)) {
         if (offered.count(label) == 0) {
            VMMSG_FUZZ_FAIL("choices \"%s\" show \"%s\", which no choice offered\n",
                            choices.c_str(), label.c_str());
         }
      }
      Kilnor_ReleaseHandle(lists[i]);
   }
   free(lists);
   for (const std::string &key : keys) {
      KilnorError err = Kilnor_AnswerVMMessage(vmHandle, key.c_str(), 1);
      if (err != KILNOR_OK && err != KILNOR_ERROR_MESSAGE_ALREADY_ANSWERED &&
          err != KILNOR_TARN_ERROR) {
         VMMSG_FUZZ_FAIL("answering question %s gave %d\n", key.c_str(), err);
      }
      if (err == KILNOR_OK &&
          Kilnor_AnswerVMMessage(vmHandle, key.c_str(), 1) != KILNOR_INVALID_ARG) {
         VMMSG_FUZZ_FAIL("question %s is still open after its answer\n", key.c_str());
      }
   }
   deliver();
   int unanswered = 0;
   for (const char *list : {"msg/event/#", "mks/msg/event/#"}) {
      unanswered += KilnorVMMsgFuzzUnanswered(side, std::string(kVMMsgFuzzPath) + list);
   }
   bool blocked = (vm->state & KILNOR_VMSTATE_BLOCKED_ON_MSG) != 0;
   if (blocked != (unanswered > 0)) {
      VMMSG_FUZZ_FAIL("blocking bit %d with %d unanswered events\n", blocked, unanswered);
   }
   Kilnor_ReleaseHandle(vmHandle);
}

/*
 * Seeds: events as the VM process posts them, "type" (which makes them a
 * question) after the other values and before the custom choices, whose
 * lines go below their elements.
 */
static inline std::vector<std::pair<std::string, std::string>>
KilnorVMMsgFuzzSeeds(void)
{
   return {
      {"yes-no-default", std::string("\x00", 1) +
                            "@\ntext=Continue?\nid=msg.question\ndefaultChoice=1\ncancelChoice=-1\n"
                            "choiceType=yesNo\nprompt=1\ntype=question\n"},
      {"custom-listener", std::string("\x13", 1) +
                             "@\ntext=Pick one\nid=msg.pick\ndefaultChoice=0\ncancelChoice=5\n"
                             "choiceType=custom\nprompt=1\ntype=question\n"
                             "#choiceType/custom/choice\nid=0\n"
                             "text=Start\n#choiceType/custom/choice\nid=2\ntext=Stop\n@\n"
                             "text=Second\nid=msg.two\ndefaultChoice=0\ncancelChoice=-1\n"
                             "choiceType=ok\nprompt=0\ntype=info\n"},
      {"mks-held-answered", std::string("\x08", 1) +
                               "@m\ntext=Screen\nid=mks.q\ndefaultChoice=0\ncancelChoice=-1\n"
                               "choiceType=okCancel\nprompt=1\ntype=question\n!\n@\ntext=Later\n"
                               "id=msg.later\ndefaultChoice=0\ncancelChoice=1\n"
                               "choiceType=retryCancel\nprompt=1\ninput/choice=0\ntype=warning\n"},
      {"library-answer", std::string("\x27", 1) +
                            "@\ntext=Through the library\nid=msg.lib\ndefaultChoice=0\n"
                            "cancelChoice=-1\nchoiceType=retryAbort\nprompt=1\ntype=error\n"},
      /* Labels with line breaks: one that splits the list, one that would forge a choice. */
      {"custom-label-lines", std::string("\x01", 1) +
                                "@\ntext=Pick\nid=msg.pick\ndefaultChoice=0\ncancelChoice=5\n"
                                "choiceType=custom\nprompt=1\ntype=question\n"
                                "#choiceType/custom/choice\nid=0\ntext=Start\\nnow\n"},
      {"custom-label-forges-a-choice",
       std::string("\x01", 1) +
          "@\ntext=Pick\nid=msg.pick\ndefaultChoice=0\ncancelChoice=-1\n"
          "choiceType=custom\nprompt=1\ntype=question\n"
          "#choiceType/custom/choice\nid=0\ntext=A\\n1\\nB\n"},
   };
}

#endif
