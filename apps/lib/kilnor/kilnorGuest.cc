/*
 * Guest requests, the disk-information request and the VM upgrade.
 *
 * Every request of the table below is one layout of body fields; building
 * a body is walking its layout.  The send step and the completions run on
 * the thread that serves the control socket; a completion reads the reply
 * body only through the bounds-checked reader, so a short or unterminated
 * body from the VM process becomes KILNOR_INVALID_MESSAGE_BODY rather than
 * a read past the buffer.
 */
#include "kilnor/kilnorGuest.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <mutex>
#include <string>
#include <vector>

#include "asyncsocket/asyncsocket.h"
#include "dict/dictionary.h"
#include "dict/preference.h"
#include "kilnor/kilnorBacking.h"
#include "kilnor/kilnorDevice.h"
#include "kilnor/kilnorHostDisk.h"
#include "kilnor/kilnorJob.h"
#include "kilnor/kilnorVM.h"
#include "kilnor/kilnorVMMsg.h"
#include "kilnorMsg/kilnorMsg.h"
#include "misc/util.h"
#include "tarn/tarn.h"
#include "tarn/tarnCtx.h"
#include "user/log.h"

/* Operation words of the send step (2 is the power side's cookie word). */
#define OPW_COMPLETE 4
/* Upgrade: the question callback was registered. */
#define OPW_ANSWERING 1

#define KEYMAP_NAME "us101"
#define BUS_NAME_SIZE 32
#define UPGRADE_QUESTION_ID "msg.upgrade.okToUpgrade"
/* Beyond this a message is refused (3): it keeps the 32-bit length fields sound. */

namespace {

const KilnorPropertyDesc guestResults[] = {
   { KILNOR_PROPERTY_GUEST_RESULT_FIRST_STRING, KILNOR_PROPERTYTYPE_STRING, KILNOR_STORAGE_NONE, 0,
     "guestFirstString", NULL, NULL, 0, FALSE, NULL, NULL, NULL },
   { KILNOR_PROPERTY_GUEST_RESULT_SECOND_STRING, KILNOR_PROPERTYTYPE_STRING, KILNOR_STORAGE_NONE,
     0, "guestSecondString", NULL, NULL, 0, FALSE, NULL, NULL, NULL },
   { KILNOR_PROPERTY_GUEST_RESULT_WORD41, KILNOR_PROPERTYTYPE_INTEGER, KILNOR_STORAGE_NONE, 0,
     "guestWord41", NULL, NULL, 0, FALSE, NULL, NULL, NULL },
   { KILNOR_PROPERTY_GUEST_RESULT_WORD40, KILNOR_PROPERTYTYPE_INTEGER, KILNOR_STORAGE_NONE, 0,
     "guestWord40", NULL, NULL, 0, FALSE, NULL, NULL, NULL },
   { 0, 0, 0, 0, NULL, NULL, NULL, 0, FALSE, NULL, NULL, NULL },
};

/* The arguments a layout draws on. */
struct Args {
   const char *first = NULL;
   const char *second = NULL;
   uint32_t value = 0;
   uint32_t a = 0;
   uint32_t b = 0;
   uint32_t d = 0;
   uint8_t flag = 0;
};

/*
 * Body fields, one character each: '0' and '4' those numbers, 'm' -1,
 * 'v' 'a' 'b' 'd' the arguments, 'f' the flag byte, '1' '2' the lengths of
 * first and second (0 without second), 'L' the length of first as int64,
 * 'S' first and 'T' second with their zero bytes (T only when given).
 */
enum Completion {
   DONE_PLAIN,
   DONE_TWO_WORDS,   /* 63017, 63016 */
   DONE_WORD,        /* 63014 */
   DONE_TEXT,        /* 63007 */
   DONE_FLAG,        /* 63010 */
   DONE_RESCAN,
   DONE_WORD40,      /* 67003 */
   DONE_RESULT41,    /* 67000-67002 */
};

#define NEED_FIRST 0x1
#define NEED_SECOND 0x2

struct Layout {
   int code;
   const char *fields;
   uint32_t needs;
   Completion done;
};

const Layout layouts[] = {
   { KILNOR_GUESTOP_4, "v12ST", NEED_FIRST, DONE_TWO_WORDS },
   { KILNOR_GUESTOP_8, "100S", NEED_FIRST, DONE_WORD },
   { KILNOR_GUESTOP_9, "100S", NEED_FIRST, DONE_TEXT },
   { KILNOR_GUESTOP_10, "104Sv", NEED_FIRST, DONE_PLAIN },
   { KILNOR_GUESTOP_11, "102ST", NEED_FIRST, DONE_PLAIN },
   { KILNOR_GUESTOP_12, "021TS", NEED_FIRST | NEED_SECOND, DONE_PLAIN },
   { KILNOR_GUESTOP_13, "012ST", NEED_FIRST | NEED_SECOND, DONE_PLAIN },
   { KILNOR_GUESTOP_18, "01S", NEED_FIRST, DONE_PLAIN },
   { KILNOR_GUESTOP_19, "01S", NEED_FIRST, DONE_FLAG },
   { KILNOR_GUESTOP_22, "01S", NEED_FIRST, DONE_FLAG },
   { KILNOR_GUESTOP_25, "", 0, DONE_PLAIN },
   { KILNOR_GUESTOP_26, "", 0, DONE_PLAIN },
   { KILNOR_GUESTOP_32, "f1S", NEED_FIRST, DONE_PLAIN },
   { KILNOR_GUESTOP_33, "f0", 0, DONE_PLAIN },
   { KILNOR_GUESTOP_34, "a12bdST", NEED_FIRST | NEED_SECOND, DONE_RESCAN },
   { KILNOR_GUESTOP_35, "a10bdS", NEED_FIRST, DONE_RESCAN },
   { KILNOR_GUESTOP_37, "vm", 0, DONE_PLAIN },
   { KILNOR_GUESTOP_40, "", 0, DONE_WORD40 },
   { KILNOR_GUESTOP_41, "0v00", 0, DONE_RESULT41 },
   { KILNOR_GUESTOP_42, "412ST", NEED_FIRST | NEED_SECOND, DONE_PLAIN },
   { KILNOR_GUESTOP_43, "v010S", NEED_FIRST, DONE_PLAIN },
   { KILNOR_GUESTOP_44, "412ST", NEED_FIRST | NEED_SECOND, DONE_PLAIN },
   { KILNOR_GUESTOP_45, "012ST", NEED_FIRST | NEED_SECOND, DONE_PLAIN },
   { KILNOR_GUESTOP_DISK_INFO, "01S", NEED_FIRST, DONE_PLAIN },
   { KILNOR_GUESTOP_48, "vLS", NEED_FIRST, DONE_PLAIN },
};

const Layout *
LayoutOf(int code)
{
   for (const Layout &l : layouts) {
      if (l.code == code) {
         return &l;
      }
   }
   return NULL;
}

/* A request being built: the header's room, then the body, little-endian. */
struct Message {
   std::vector<uint8_t> bytes = std::vector<uint8_t>(KILNOR_MSG_REQUEST_HEADER_SIZE, 0);
   void U8(uint8_t v) { bytes.push_back(v); }
   void U32(uint32_t v)
   {
      for (int i = 0; i < 4; i++) {
         bytes.push_back((uint8_t)(v >> (8 * i)));
      }
   }
   void U64(uint64_t v)
   {
      for (int i = 0; i < 8; i++) {
         bytes.push_back((uint8_t)(v >> (8 * i)));
      }
   }
   void Str(const char *s) { bytes.insert(bytes.end(), s, s + strlen(s) + 1); }
   void Raw(const void *p, size_t n)
   {
      const uint8_t *b = (const uint8_t *)p;
      bytes.insert(bytes.end(), b, b + n);
   }

   /*
    * The whole message with opcode and the options word in its header
    * (malloc'ed, *outSize its size); NULL when it is too large for its
    * length fields.
    */
   uint8_t *Finish(uint32_t opcode, uint32_t options, uint32_t *outSize) const
   {
      if (bytes.size() > KILNOR_GUEST_MAX_MESSAGE) {
         return NULL;
      }
      uint32_t size = (uint32_t)bytes.size();
      uint8_t *msg = KilnorMsg_NewRequest(size, opcode, 0, 0);
      memcpy(msg + KILNOR_MSG_REQUEST_HEADER_SIZE, bytes.data() + KILNOR_MSG_REQUEST_HEADER_SIZE,
             size - KILNOR_MSG_REQUEST_HEADER_SIZE);
      KilnorMsg_Put32(msg, KILNOR_MSG_REQ_OFF_OPTIONS,
                      KilnorMsg_Get32(msg, KILNOR_MSG_REQ_OFF_OPTIONS) | options);
      *outSize = size;
      return msg;
   }
};

uint32_t
Length(const char *s)
{
   size_t n = s != NULL ? strlen(s) : 0;
   return n > UINT32_MAX ? UINT32_MAX : (uint32_t)n;
}

void
BuildBody(const char *fields, const Args &args, Message *m)
{
   for (const char *f = fields; *f != '\0'; f++) {
      switch (*f) {
      case '0': m->U32(0); break;
      case '4': m->U32(4); break;
      case 'm': m->U32(0xffffffffu); break;
      case 'v': m->U32(args.value); break;
      case 'a': m->U32(args.a); break;
      case 'b': m->U32(args.b); break;
      case 'd': m->U32(args.d); break;
      case 'f': m->U8(args.flag); break;
      case '1': m->U32(Length(args.first)); break;
      case '2': m->U32(Length(args.second)); break;
      case 'L': m->U64(Length(args.first)); break;
      case 'S': m->Str(args.first != NULL ? args.first : ""); break;
      case 'T':
         if (args.second != NULL) {
            m->Str(args.second);
         }
         break;
      default: break;
      }
   }
}

/* Bounds-checked reads of a reply body. */
struct Reply {
   const uint8_t *p = NULL;
   uint32_t n = 0;

   bool U32(uint32_t off, uint32_t *out) const
   {
      if (n < 4 || off > n - 4) {
         return false;
      }
      *out = KilnorMsg_Get32(p, off);
      return true;
   }
   bool I64(uint32_t off, int64_t *out) const
   {
      uint32_t lo, hi;
      if (!U32(off, &lo) || off > UINT32_MAX - 4 || !U32(off + 4, &hi)) {
         return false;
      }
      *out = (int64_t)((uint64_t)hi << 32 | lo);
      return true;
   }
   bool Byte(uint32_t off, uint8_t *out) const
   {
      if (off >= n) {
         return false;
      }
      *out = p[off];
      return true;
   }
   /* The string at off, which must end inside the body. */
   bool Str(uint32_t off, std::string *out) const
   {
      if (off >= n) {
         return false;
      }
      const void *end = memchr(p + off, '\0', n - off);
      if (end == NULL) {
         return false;
      }
      out->assign((const char *)p + off, (size_t)((const uint8_t *)end - (p + off)));
      return true;
   }
};

Reply
ReplyOf(KilnorError code, KilnorAsyncOp *op)
{
   Reply r;
   if (code == KILNOR_OK && !KilnorGuest_GetReplyBody(op, &r.p, &r.n)) {
      r.p = NULL;
      r.n = 0;
   }
   return r;
}

KilnorHandleRecord *
FindVM(KilnorHandle handle, KilnorVM **outVm)
{
   void *object = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_VM, &object);
   *outVm = (KilnorVM *)object;
   return rec != NULL && object != NULL ? rec : NULL;
}

KilnorError
FinishAtOnce(KilnorHandle job, KilnorHandle vm, KilnorError code)
{
   if (job != 0) {
      KilnorJob_Finish(job, vm, code);
   }
   return code;
}

/* Send step. */

void
FreeSent(void *buf, int len, AsyncSocket *asock, void *clientData)
{
   (void)len;
   (void)asock;
   (void)clientData;
   free(buf);
}

int
SendRun(KilnorAsyncOp *op)
{
   KilnorHandleRecord *rec = op->owner->record;
   KilnorVM *vm = rec != NULL && rec->type == KILNOR_HANDLETYPE_VM ? (KilnorVM *)rec->object : NULL;
   AsyncSocket *socket = vm != NULL ? vm->controlSocket : NULL;
   if (socket == NULL || op->buffer == NULL) {
      KilnorAsyncOp_Complete(KILNOR_ERROR_CANNOT_CONNECT_TO_VM, op);
      return 0;
   }
   uint8_t *msg = (uint8_t *)op->buffer;
   int size = (int)op->bufferSize;
   op->buffer = NULL;
   op->bufferSize = 0;
   KilnorMsg_Put32(msg, KILNOR_MSG_REQ_OFF_COOKIE, KilnorVM_RegisterRequestCookie(op));
   if (AsyncSocket_Send(socket, msg, size, FreeSent, NULL) != ASOCKERR_SUCCESS) {
      free(msg);
      KilnorAsyncOp_Complete(KILNOR_ERROR_CANNOT_CONNECT_TO_VM, op);
   }
   return 0;
}

void
SendDone(KilnorError code, KilnorAsyncOp *op, KilnorHandle job)
{
   KilnorVM_DropRequestCookie(op);
   KilnorAsyncCompleteFn complete = (KilnorAsyncCompleteFn)op->words[OPW_COMPLETE];
   if (complete != NULL) {
      complete(code, op, job);
   } else {
      KilnorAsyncOp_CompleteJob(code, op, job);
   }
}

/* The send step with a handle the operation keeps referenced until it is freed. */
KilnorError
Send(KilnorHandleRecord *rec, KilnorVM *vm, int type, uint8_t *message, uint32_t size,
     KilnorAsyncCompleteFn complete, KilnorHandle job, const intptr_t *words, KilnorHandle keep)
{
   KilnorAsyncOp *op = KilnorAsyncOp_Create(type, SendRun, SendDone,
                                            KilnorVM_GetAsyncOwner(rec, vm), job);
   if (op == NULL) {
      free(message);
      return KILNOR_OUT_OF_MEMORY;
   }
   if (words != NULL) {
      for (int i = 0; i < 6; i++) {
         if (i != 2 && i != OPW_COMPLETE) {
            op->words[i] = words[i];
         }
      }
   }
   op->words[OPW_COMPLETE] = (intptr_t)complete;
   op->buffer = message;
   op->bufferSize = size;
   if (keep != 0) {
      /* Released with the operation, whether or not it ever ran. */
      KILNOR_ADDREF(keep);
      op->innerJob = keep;
   }
   KilnorAsyncOp_Start(op);
   return KILNOR_OK;
}

/* Completions. */

/* One result (VM, code) with the values set by set when code is 0, then one completion. */
template <class Set>
void
Report(KilnorHandle job, KilnorHandle vm, KilnorError code, Set set)
{
   if (job == 0) {
      return;
   }
   KilnorJob_AddResult(job, vm, code);
   if (code == KILNOR_OK) {
      set();
   }
   KilnorJob_CompleteOne(job);
}

void
RequestDone(KilnorError code, KilnorAsyncOp *op, KilnorHandle job)
{
   const Layout *l = LayoutOf(op->type);
   Reply r = ReplyOf(code, op);
   KilnorHandle vm = op->handle;
   switch (l != NULL ? l->done : DONE_PLAIN) {
   case DONE_PLAIN:
      KilnorAsyncOp_CompleteJob(code, op, job);
      return;
   case DONE_RESCAN: {
      KilnorHandleRecord *rec = op->owner != NULL ? op->owner->record : NULL;
      if (rec != NULL && rec->type == KILNOR_HANDLETYPE_VM && rec->object != NULL) {
         KilnorVM_LoadDevices(rec, (KilnorVM *)rec->object);
      }
      KilnorAsyncOp_CompleteJob(code, op, job);
      return;
   }
   case DONE_TWO_WORDS: {
      uint32_t w0 = 0, w4 = 0;
      if (code == KILNOR_OK && !(r.U32(0, &w0) && r.U32(4, &w4))) {
         code = KILNOR_INVALID_MESSAGE_BODY;
      }
      Report(job, vm, code, [&] {
         KilnorJob_SetResultInt(job, KILNOR_PROPERTY_JOB_GUEST_FIRST_WORD, (int32_t)w0);
         KilnorJob_SetResultInt(job, KILNOR_PROPERTY_JOB_GUEST_SECOND_WORD, (int32_t)w4);
      });
      return;
   }
   case DONE_WORD:
   case DONE_WORD40: {
      uint32_t w = 0;
      if (code == KILNOR_OK && !r.U32(0, &w)) {
         code = KILNOR_INVALID_MESSAGE_BODY;
      }
      int id = l->done == DONE_WORD ? KILNOR_PROPERTY_JOB_GUEST_WORD
                                    : KILNOR_PROPERTY_GUEST_RESULT_WORD40;
      Report(job, vm, code, [&] { KilnorJob_SetResultInt(job, id, (int32_t)w); });
      return;
   }
   case DONE_TEXT: {
      std::string text;
      if (code == KILNOR_OK && !r.Str(0, &text)) {
         code = KILNOR_INVALID_MESSAGE_BODY;
      }
      Report(job, vm, code,
             [&] { KilnorJob_SetResultString(job, KILNOR_PROPERTY_JOB_GUEST_TEXT, text.c_str()); });
      return;
   }
   case DONE_FLAG: {
      uint8_t flag = 0;
      if (code == KILNOR_OK && !r.Byte(0, &flag)) {
         code = KILNOR_INVALID_MESSAGE_BODY;
      }
      Report(job, vm, code,
             [&] { KilnorJob_SetResultBool(job, KILNOR_PROPERTY_JOB_GUEST_FLAG, flag != 0); });
      return;
   }
   case DONE_RESULT41: {
      /* u32 length of the first string at 0, the result at 8, the strings from 12 on. */
      uint32_t length = 0, result = 0;
      std::string first, second;
      if (code == KILNOR_OK &&
          !(r.U32(0, &length) && r.U32(8, &result) && r.Str(12, &first) &&
            first.size() == length && r.Str(12 + length + 1, &second))) {
         code = KILNOR_INVALID_MESSAGE_BODY;
      }
      Report(job, vm, code, [&] {
         KilnorJob_SetResultInt(job, KILNOR_PROPERTY_GUEST_RESULT_WORD41, (int32_t)result);
         KilnorJob_SetResultString(job, KILNOR_PROPERTY_GUEST_RESULT_FIRST_STRING, first.c_str());
         KilnorJob_SetResultString(job, KILNOR_PROPERTY_GUEST_RESULT_SECOND_STRING,
                                   second.c_str());
      });
      return;
   }
   }
}

/*
 * The common path of the table's requests: checks, the VM's lock, the
 * message, the operation.  options goes into the header's word at 19.
 */
KilnorError
Request(KilnorHandle handle, int code, const Args &args, uint32_t options, KilnorHandle job)
{
   KilnorGuest_Setup();
   const Layout *l = LayoutOf(code);
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = FindVM(handle, &vm);
   if (l == NULL || rec == NULL || ((l->needs & NEED_FIRST) != 0 && args.first == NULL) ||
       ((l->needs & NEED_SECOND) != 0 && args.second == NULL)) {
      return FinishAtOnce(job, handle, KILNOR_INVALID_ARG);
   }
   KilnorError err = KILNOR_OK;
   {
      KilnorRecordLock lock(rec);
      if (vm->controlSocket == NULL) {
         err = KILNOR_VM_NOT_RUNNING;
      } else {
         Message m;
         BuildBody(l->fields, args, &m);
         uint32_t size = 0;
         uint8_t *msg = m.Finish((uint32_t)code, options, &size);
         err = msg == NULL ? KILNOR_INVALID_ARG
                           : Send(rec, vm, code, msg, size, RequestDone, job, NULL, 0);
      }
   }
   return err != KILNOR_OK ? FinishAtOnce(job, handle, err) : KILNOR_OK;
}

/* The key map: loaded once per file and kept for the process; reads may add entries. */
struct KeyMap {
   std::mutex lock;
   std::string libdir;
   std::string name;
   Dictionary *dict = NULL;
};

KeyMap &
Keys()
{
   static KeyMap *k = new KeyMap;   /* never freed: it lives for the process */
   return *k;
}

/* The library directory without trailing separators. */
std::string
LibDir()
{
   char *p = LocalConfig_GetPathName(PREFERENCE_DEFAULT_LIBDIR, "libdir");
   std::string dir = p != NULL ? p : PREFERENCE_DEFAULT_LIBDIR;
   free(p);
   while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) {
      dir.pop_back();
   }
   return dir;
}

/* The scan codes of text in m; 1 when the map cannot be loaded. */
KilnorError
KeystrokeBody(const char *text, Message *m)
{
   KeyMap &k = Keys();
   std::lock_guard<std::mutex> g(k.lock);
   std::string dir = LibDir();
   if (k.dict == NULL || k.libdir != dir || strcasecmp(k.name.c_str(), KEYMAP_NAME) != 0) {
      Dictionary *d = Dictionary_Create();
      if (d == NULL) {
         return KILNOR_OUT_OF_MEMORY;
      }
      std::string file = dir + "/xkeymap/" + KEYMAP_NAME;
      if (!Dictionary_Load(d, file.c_str(), 0)) {
         Dictionary_Free(d);
         return KILNOR_FAIL;
      }
      if (k.dict != NULL) {
         Dictionary_Free(k.dict);
      }
      k.dict = d;
      k.libdir = dir;
      k.name = KEYMAP_NAME;
   }
   size_t count = strlen(text);
   m->U32((uint32_t)count);
   for (size_t i = 0; i < count; i++) {
      char key[2] = { text[i], '\0' };
      uint32_t code = 0;
      if (Dictionary_IsDefined(k.dict, key)) {
         int32_t zero = 0;
         code = (uint32_t)Dictionary_Get(k.dict, &zero, DICT_LONG, key)->longValue & 0xffff;
      }
      m->U32(code);
   }
   return KILNOR_OK;
}

/* Disk information. */

/* The three backing results, set only when all three are readable. */
void
SetBackingResults(KilnorHandle job, KilnorHandle disk)
{
   KilnorHandle backing = 0;
   if (Kilnor_GetDeviceBacking(disk, &backing) != KILNOR_OK || backing == 0) {
      return;
   }
   char *mode = NULL;
   char *type = NULL;
   Bool writethru = FALSE;
   if (Kilnor_GetProperties(backing, KILNOR_PROPERTY_BACKING_MODE, &mode, 0) == KILNOR_OK &&
       Kilnor_GetProperties(backing, KILNOR_PROPERTY_BACKING_DEVICE_TYPE, &type, 0) == KILNOR_OK &&
       Kilnor_GetProperties(backing, KILNOR_PROPERTY_DISK_WRITETHRU, &writethru, 0) ==
          KILNOR_OK) {
      KilnorJob_SetResultString(job, KILNOR_PROPERTY_JOB_DISK_BACKING_MODE, mode != NULL ? mode : "");
      KilnorJob_SetResultString(job, KILNOR_PROPERTY_JOB_DISK_BACKING_DEVICE_TYPE,
                                type != NULL ? type : "");
      KilnorJob_SetResultBool(job, KILNOR_PROPERTY_JOB_DISK_WRITETHRU, writethru);
   }
   free(mode);
   free(type);
   Kilnor_ReleaseHandle(backing);
}

void
SetDiskResults(KilnorHandle job, KilnorHandle disk, int64_t capacity, int64_t used,
               int32_t diskType, const char *deviceName)
{
   KilnorJob_SetResultInt64(job, KILNOR_PROPERTY_JOB_DISK_CAPACITY, capacity);
   KilnorJob_SetResultInt64(job, KILNOR_PROPERTY_JOB_DISK_USED, used);
   KilnorJob_SetResultInt(job, KILNOR_PROPERTY_JOB_DISK_TYPE, diskType);
   KilnorJob_SetResultString(job, KILNOR_PROPERTY_JOB_DISK_DEVICE_NAME,
                             deviceName != NULL ? deviceName : "");
   SetBackingResults(job, disk);
}

void
DiskInfoDone(KilnorError code, KilnorAsyncOp *op, KilnorHandle job)
{
   Reply r = ReplyOf(code, op);
   int64_t capacity = 0, used = 0;
   uint32_t createType = 0;
   std::string name;
   if (code == KILNOR_OK && !(r.I64(0, &capacity) && r.I64(8, &used) &&
                              r.U32(16, &createType) && r.Str(24, &name))) {
      code = KILNOR_INVALID_MESSAGE_BODY;
   }
   KilnorHandle disk = op->innerJob;
   Report(job, op->handle, code, [&] {
      SetDiskResults(job, disk, capacity, used, KilnorHostDisk_TypeOfCreateType((int)createType),
                     name.c_str());
   });
}

/* Without the VM process: the disk's own file, read here. */
KilnorError
LocalDiskInfo(KilnorHandle vm, KilnorHandle disk, KilnorHandle job)
{
   KilnorHandleRecord *drec = KilnorHandle_Find(disk, KILNOR_HANDLETYPE_DISK, NULL);
   char *path = NULL;
   KilnorError err = drec == NULL || KilnorDevice_GetBackingFilePath(drec, &path) != KILNOR_OK ||
                           path == NULL
                        ? KILNOR_INVALID_ARG
                        : KILNOR_OK;
   int64_t capacity = 0, used = 0;
   int32_t diskType = 0;
   char *device = NULL;
   if (err == KILNOR_OK) {
      err = KilnorHostDisk_GetInfo(path, &capacity, &used, &diskType, &device);
   }
   Report(job, vm, err,
          [&] { SetDiskResults(job, disk, capacity, used, diskType, device); });
   free(device);
   free(path);
   return err;
}

/* Upgrade. */

void
OnUpgradeQuestion(KilnorHandle vm, int eventType, KilnorHandle list, void *clientData)
{
   (void)clientData;
   if (eventType != KILNOR_EVENT_VM_MESSAGE) {
      return;
   }
   char *id = NULL;
   char *text = NULL;
   KilnorPropertyList_Remove(list, KILNOR_PROPERTY_MSG_ANSWERED);
   KilnorPropertyList_AddValues(list, KILNOR_PROPERTY_MSG_ANSWERED, (int)TRUE, 0);
   if (KilnorPropertyList_GetValues(list, KILNOR_PROPERTY_MSG_ID, &id, 0) != KILNOR_OK) {
      id = NULL;
   }
   if (KilnorPropertyList_GetValues(list, KILNOR_PROPERTY_MSG_TEXT, &text, 0) != KILNOR_OK) {
      text = NULL;
   }
   /* Every other question keeps the default choice the list came with. */
   if (id != NULL && strcmp(id, UPGRADE_QUESTION_ID) == 0) {
      KilnorPropertyList_Remove(list, KILNOR_PROPERTY_MSG_ANSWER);
      KilnorPropertyList_AddValues(list, KILNOR_PROPERTY_MSG_ANSWER, (int32_t)0, 0);
   }
   KilnorVM_SetUpgradeMessage(vm, id, text);
   free(id);
   free(text);
}

/* Enters the VM's path in ctx (the parent's path first). */
bool
EnterVMPath(KilnorHandleRecord *rec, TarnCtx *ctx)
{
   const KilnorHandleRecord *parent = rec->parent;
   return rec->tarnPath != NULL &&
          (parent == NULL || parent->tarnPath == NULL ||
           Tarn_SetCurrentPath(ctx, parent->tarnPath) >= 0) &&
          Tarn_SetCurrentPath(ctx, rec->tarnPath) >= 0;
}

/* A new "ryx/upgradeJob/#" element set to run, its status watched by the operation. */
int
UpgradeRun(KilnorAsyncOp *op)
{
   KilnorHandleRecord *rec = op->owner->record;
   KilnorVM *vm = (KilnorVM *)rec->object;
   /* Registered once the operation runs, so its completion always takes the callback away. */
   if ((vm->openOptions & KILNOR_VMOPEN_AUTO_ANSWER_UPGRADE) != 0) {
      KilnorError err = Kilnor_RegisterEventCallback(op->handle, KILNOR_EVENT_VM_MESSAGE,
                                                     OnUpgradeQuestion, op);
      if (err != KILNOR_OK) {
         KilnorAsyncOp_Complete(err, op);
         return 0;
      }
      op->words[OPW_ANSWERING] = 1;
   }
   TarnCtx *ctx = NULL;
   if (rec->tarnCtx == NULL ||
       Tarn_CloneCtx(rec->tarnCtx, TARN_CLONE_USER | TARN_CLONE_POLL, &ctx) < 0) {
      KilnorAsyncOp_Complete(KILNOR_TARN_ERROR, op);
      return 0;
   }
   op->tarnCtx = ctx;   /* freed with the operation, and with it the watch */
   char entry[TARN_PATH_SIZE];
   char abs[TARN_PATH_SIZE];
   bool ok = Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_FN, (uintptr_t)KilnorAsyncOp_OnStatus) >= 0 &&
             EnterVMPath(rec, ctx) && Tarn_BeginTransaction(ctx) >= 0;
   if (ok) {
      ok = Tarn_NewArrayIndex(ctx, "ryx/upgradeJob/#", entry) >= 0 &&
           Tarn_GetAbsPath(ctx, entry, abs) >= 0 && Tarn_SetCurrentPath(ctx, abs) >= 0 &&
           Tarn_SetBool(ctx, "run", TRUE) >= 0 &&
           Tarn_RegisterCallback(ctx, "status", TARN_CB_UPDATES, op) >= 0;
      ok = Tarn_EndTransaction(ctx, ok) >= 0 && ok;
   }
   if (!ok) {
      KilnorAsyncOp_Complete(KILNOR_TARN_ERROR, op);
   }
   return 0;
}

void
UpgradeDone(KilnorError code, KilnorAsyncOp *op, KilnorHandle job)
{
   if (op->words[OPW_ANSWERING] != 0) {
      Kilnor_UnregisterEventCallback(op->handle, KILNOR_EVENT_VM_MESSAGE, OnUpgradeQuestion, op);
   }
   if (job != 0) {
      KilnorJob_Finish(job, op->handle, code);
   }
}

}  // namespace

void
KilnorGuest_Setup(void)
{
   static std::once_flag once;
   std::call_once(once, [] { KilnorPropertyTables_Set(KILNOR_PROPTABLE_GUEST, guestResults); });
}

KilnorError
KilnorGuest_Send(KilnorHandleRecord *rec, KilnorVM *vm, int type, uint8_t *message, uint32_t size,
                 KilnorAsyncCompleteFn complete, KilnorHandle job, const intptr_t *words)
{
   return Send(rec, vm, type, message, size, complete, job, words, 0);
}

Bool
KilnorGuest_GetReplyBody(KilnorAsyncOp *op, const uint8_t **outBody, uint32_t *outLength)
{
   return KilnorVM_GetReplyBody(op, outBody, outLength);
}

KilnorError
KilnorGuest_Op4(KilnorHandle vm, const char *first, const char *second, uint32_t value,
                KilnorHandle job)
{
   Args a;
   a.first = first;
   a.second = second;
   a.value = value;
   return Request(vm, KILNOR_GUESTOP_4, a, 0, job);
}

KilnorError
Kilnor_TypeKeystrokes(KilnorHandle handle, const char *text, KilnorHandle job)
{
   KilnorGuest_Setup();
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = FindVM(handle, &vm);
   if (rec == NULL || text == NULL) {
      return FinishAtOnce(job, handle, KILNOR_INVALID_ARG);
   }
   KilnorError err = KILNOR_OK;
   {
      KilnorRecordLock lock(rec);
      Message m;
      uint32_t size = 0;
      uint8_t *msg = NULL;
      if (vm->controlSocket == NULL) {
         err = KILNOR_VM_NOT_RUNNING;
      } else if ((err = KeystrokeBody(text, &m)) == KILNOR_OK &&
                 (msg = m.Finish(KILNOR_GUESTOP_TYPE_KEYSTROKES, 0, &size)) == NULL) {
         err = KILNOR_INVALID_ARG;
      }
      if (msg != NULL) {
         err = Send(rec, vm, KILNOR_GUESTOP_TYPE_KEYSTROKES, msg, size, NULL, job, NULL, 0);
      }
   }
   return err != KILNOR_OK ? FinishAtOnce(job, handle, err) : KILNOR_OK;
}

#define TEXT_REQUEST(fn, code)                                   \
   KilnorError fn(KilnorHandle vm, const char *text, KilnorHandle job) \
   {                                                             \
      Args a;                                                    \
      a.first = text;                                            \
      return Request(vm, code, a, 0, job);                       \
   }

#define PAIR_REQUEST(fn, code)                                                         \
   KilnorError fn(KilnorHandle vm, const char *first, const char *second, KilnorHandle job) \
   {                                                                                   \
      Args a;                                                                          \
      a.first = first;                                                                 \
      a.second = second;                                                               \
      return Request(vm, code, a, 0, job);                                             \
   }

TEXT_REQUEST(KilnorGuest_Op8, KILNOR_GUESTOP_8)
TEXT_REQUEST(KilnorGuest_Op9, KILNOR_GUESTOP_9)
TEXT_REQUEST(KilnorGuest_Op18, KILNOR_GUESTOP_18)
TEXT_REQUEST(KilnorGuest_Op19, KILNOR_GUESTOP_19)
TEXT_REQUEST(KilnorGuest_Op22, KILNOR_GUESTOP_22)
PAIR_REQUEST(KilnorGuest_Op11, KILNOR_GUESTOP_11)
PAIR_REQUEST(KilnorGuest_Op12, KILNOR_GUESTOP_12)
PAIR_REQUEST(KilnorGuest_Op13, KILNOR_GUESTOP_13)
PAIR_REQUEST(KilnorGuest_Op42, KILNOR_GUESTOP_42)
PAIR_REQUEST(KilnorGuest_Op44, KILNOR_GUESTOP_44)
PAIR_REQUEST(KilnorGuest_Op45, KILNOR_GUESTOP_45)

KilnorError
KilnorGuest_Op10(KilnorHandle vm, const char *text, uint32_t value, KilnorHandle job)
{
   Args a;
   a.first = text;
   a.value = value;
   return Request(vm, KILNOR_GUESTOP_10, a, 0, job);
}

KilnorError
KilnorGuest_Op25(KilnorHandle vm, uint32_t options, KilnorHandle job)
{
   return Request(vm, KILNOR_GUESTOP_25, Args(), options, job);
}

KilnorError
KilnorGuest_Op26(KilnorHandle vm, uint32_t options, KilnorHandle job)
{
   return Request(vm, KILNOR_GUESTOP_26, Args(), options, job);
}

KilnorError
KilnorGuest_Op28(KilnorHandle handle, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                 uint32_t f, KilnorHandle job)
{
   KilnorGuest_Setup();
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = FindVM(handle, &vm);
   if (rec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(rec);
   if (vm->controlSocket == NULL) {
      return KILNOR_VM_NOT_RUNNING;
   }
   Message m;
   m.U8(1);
   m.U32(a);
   for (int i = 0; i < 64; i++) {
      m.U8(0);
   }
   for (uint32_t v : { b, c, d, 1u, e, 1u, 1u, 0u, 0u, f }) {
      m.U32(v);
   }
   static_assert(1 + 4 + 64 + 10 * 4 == KILNOR_GUEST28_BODY_SIZE, "request 28 body is 109 bytes");
   uint32_t size = 0;
   uint8_t *msg = m.Finish(KILNOR_GUESTOP_28, 0, &size);
   KilnorError err = Send(rec, vm, KILNOR_GUESTOP_28, msg, size, NULL, job, NULL, 0);
   if (err != KILNOR_OK) {
      FinishAtOnce(job, handle, err);
   }
   return err;
}

KilnorError
KilnorVM_SendTeamRequest(KilnorHandle handle, const void *body, uint32_t length,
                         uint32_t options, KilnorHandle job)
{
   KilnorGuest_Setup();
   if (job != 0) {
      KilnorJob_ResetIfCompleted(job);
   }
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = FindVM(handle, &vm);
   if (rec == NULL || (body == NULL && length > 0)) {
      return KILNOR_INVALID_ARG;
   }
   KilnorError err = KILNOR_OK;
   Bool sent = FALSE;
   {
      KilnorRecordLock lock(rec);
      const uint32_t stopping = KILNOR_VMSTATE_POWERING_OFF | KILNOR_VMSTATE_SUSPENDING |
                                KILNOR_VMSTATE_RESETTING;
      /* Nothing to tell a VM that is not there or on its way down: that is success. */
      if (vm->controlSocket != NULL && (vm->state & stopping) == 0) {
         Message m;
         m.Raw(body, length);
         uint32_t size = 0;
         uint8_t *msg = m.Finish(KILNOR_GUESTOP_TEAM_REQUEST, options, &size);
         err = msg == NULL ? KILNOR_INVALID_ARG
                           : Send(rec, vm, KILNOR_GUESTOP_TEAM_REQUEST, msg, size, NULL, job,
                                  NULL, 0);
         sent = err == KILNOR_OK;
      }
   }
   if (!sent) {
      FinishAtOnce(job, handle, err);
   }
   return err;
}

KilnorError
KilnorGuest_Op32(KilnorHandle vm, const char *text, uint8_t flag, KilnorHandle job)
{
   Args a;
   a.first = text;
   a.flag = flag;
   return Request(vm, KILNOR_GUESTOP_32, a, 0, job);
}

KilnorError
KilnorGuest_Op33(KilnorHandle vm, uint8_t flag, KilnorHandle job)
{
   Args a;
   a.flag = flag;
   return Request(vm, KILNOR_GUESTOP_33, a, 0, job);
}

KilnorError
KilnorGuest_Op34(KilnorHandle vm, uint32_t a, const char *first, const char *second, uint32_t b,
                 uint32_t d, KilnorHandle job)
{
   Args args;
   args.a = a;
   args.first = first;
   args.second = second;
   args.b = b;
   args.d = d;
   return Request(vm, KILNOR_GUESTOP_34, args, 0, job);
}

KilnorError
KilnorGuest_Op35(KilnorHandle vm, uint32_t a, const char *text, uint32_t b, uint32_t d,
                 KilnorHandle job)
{
   Args args;
   args.a = a;
   args.first = text;
   args.b = b;
   args.d = d;
   return Request(vm, KILNOR_GUESTOP_35, args, 0, job);
}

KilnorError
KilnorGuest_Op37(KilnorHandle vm, uint32_t value, KilnorHandle job)
{
   Args a;
   a.value = value;
   return Request(vm, KILNOR_GUESTOP_37, a, 0, job);
}

KilnorError
KilnorGuest_Op40(KilnorHandle vm, KilnorHandle job)
{
   return Request(vm, KILNOR_GUESTOP_40, Args(), 0, job);
}

KilnorError
KilnorGuest_Op41(KilnorHandle vm, uint32_t value, KilnorHandle job)
{
   Args a;
   a.value = value;
   return Request(vm, KILNOR_GUESTOP_41, a, 0, job);
}

KilnorError
KilnorGuest_Op43(KilnorHandle vm, const char *text, uint32_t value, KilnorHandle job)
{
   Args a;
   a.first = text;
   a.value = value;
   return Request(vm, KILNOR_GUESTOP_43, a, 0, job);
}

KilnorError
KilnorGuest_Op48(KilnorHandle vm, const char *text, uint32_t value, KilnorHandle job)
{
   Args a;
   a.first = text;
   a.value = value;
   return Request(vm, KILNOR_GUESTOP_48, a, 0, job);
}

KilnorError
Kilnor_GetDiskInfo(KilnorHandle handle, KilnorHandle disk, KilnorHandle job)
{
   KilnorGuest_Setup();
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = FindVM(handle, &vm);
   if (rec == NULL) {
      return FinishAtOnce(job, handle, KILNOR_INVALID_ARG);
   }
   KilnorRecordLock lock(rec);
   if (vm->controlSocket == NULL) {
      return LocalDiskInfo(handle, disk, job);
   }
   int32_t adapter = -1, slot = -1, controller = -1;
   KilnorError err = Kilnor_GetProperties(disk, KILNOR_PROPERTY_DEVICE_ADAPTER_TYPE, &adapter,
                                          KILNOR_PROPERTY_DEVICE_SLOT, &slot,
                                          KILNOR_PROPERTY_DEVICE_CONTROLLER_INDEX, &controller, 0);
   const char *bus = adapter == KILNOR_ADAPTER_IDE ? "ide"
                     : adapter == KILNOR_ADAPTER_SCSI ? "scsi"
                                                      : NULL;
   if (err == KILNOR_OK && bus == NULL) {
      err = KILNOR_INVALID_ARG;
   }
   if (err != KILNOR_OK) {
      return FinishAtOnce(job, handle, err);
   }
   char name[BUS_NAME_SIZE];
   snprintf(name, sizeof name, "%s%d:%d", bus, (int)controller, (int)slot);
   Args a;
   a.first = name;
   Message m;
   BuildBody(LayoutOf(KILNOR_GUESTOP_DISK_INFO)->fields, a, &m);
   uint32_t size = 0;
   uint8_t *msg = m.Finish(KILNOR_GUESTOP_DISK_INFO, 0, &size);
   err = Send(rec, vm, KILNOR_GUESTOP_DISK_INFO, msg, size, DiskInfoDone, job, NULL, disk);
   return err != KILNOR_OK ? FinishAtOnce(job, handle, err) : KILNOR_OK;
}

KilnorError
Kilnor_UpgradeVM(KilnorHandle handle, int reserved, KilnorHandle job)
{
   (void)reserved;
   if (job != 0) {
      KilnorJob_ResetIfCompleted(job);
   }
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = FindVM(handle, &vm);
   if (rec == NULL) {
      return FinishAtOnce(job, handle, KILNOR_INVALID_ARG);
   }
   KilnorRecordLock lock(rec);
   KilnorAsyncOp *op = KilnorAsyncOp_Create(KILNOR_GUESTOP_UPGRADE, UpgradeRun, UpgradeDone,
                                            KilnorVM_GetAsyncOwner(rec, vm), job);
   if (op == NULL) {
      return FinishAtOnce(job, handle, KILNOR_OUT_OF_MEMORY);
   }
   KilnorAsyncOp_Start(op);
   return KILNOR_OK;
}

KilnorError
KilnorVM_SetUpgradeMessage(KilnorHandle handle, const char *id, const char *text)
{
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = FindVM(handle, &vm);
   if (rec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(rec);
   free(vm->upgradeMessageId);
   free(vm->upgradeMessageText);
   vm->upgradeMessageId = id != NULL ? Util_SafeStrdup(id) : NULL;
   vm->upgradeMessageText = text != NULL ? Util_SafeStrdup(text) : NULL;
   return KILNOR_OK;
}
