/*
 * RYXfer typed messages: the table of 1024 rows, sending with a nested wait
 * for replies, receiving, the receive queue and the order in which queued
 * messages are handled, and the calling of handlers.
 *
 * Deadlock rules: a process handles an unsafe call only at its top level
 * (unsafe == 0) and only from a sender of strictly higher module priority;
 * while it waits it handles safe calls only.
 *
 * A peer never stops this process: anything it sends that cannot be taken
 * (wrong magic, unknown or unhandled type, undecodable payload, a priority
 * or role it may not claim, a reply nobody waits for) is logged and dropped
 * and, except for a stray reply, the peer is disconnected as a local
 * decision (an expected loss).  Only the local caller's own mistakes stop
 * the process.
 *
 * Handlers are called through libffi with parameter types taken from the
 * row's format, so they receive real 64-bit pointers and typed values.
 */
#include <ffi.h>
#include <stdarg.h>
#include <string.h>

#include <vector>

#include "ipc/ipcInt.h"
#include "misc/commonState.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "pollGtk/poll.h"
#include "string/str.h"
#include "thread/vthread.h"
#include "user/hostinfo.h"
#include "user/log.h"

// The number is the priority used by the deadlock rule, and no two classes share one. Between two
// different classes an unsafe call can therefore go one way only: from 6 (MKS) to 2 (UI), but not
// back. The NULL row ends the search in RYXfer_ModulePriority.
const RYXferModuleClass ryxferModuleClassTable[] = {
   {"AIO", "RYX", 7},
   {"CONTROL", "RYX", 1},
   {"MKS", "RYX, UI, MKS, CONTROL", 6},
   {"RYX", "not RYX", 4},
   {"MKSCONTROL", "RYX, UI, MKS, CONTROL", 5},
   {"UI", "RYX, MKS", 2},
   {"SERVER", "not SERVER,AIO", 3},
   {NULL, NULL, -1},
};

namespace {

// One entry per call still waiting for its reply. The first matching reply removes it; if the
// peer's messages are dropped meanwhile, thread becomes NULL and the entry stays until the call
// ends.
struct AwaitedReply {
   IPCThread *thread;
   uint32_t sequence;
};

/* Prepared call interfaces, one per message type and handler kind. */
struct CifCache {
   // False after allocation and after each registration, which makes UpCall prepare the interface
   // anew.
   bool ready;
   int kind;
   ffi_cif cif;
   // libffi keeps a pointer to this array inside cif, so it has to live as long as the prepared
   // interface and may not be a local of UpCall.
   ffi_type *types[RYXFER_MAX_ARG_WORDS + 2];
};

}  // namespace

static std::vector<AwaitedReply> awaitedReplies;
static CifCache *cifCache;
// Set between RYXfer_Init and Unhook; outside that span no callback is handed to the main loop.
static Bool drainHooked;
// True while a callback is booked, which holds the number of pending ones to one.
static Bool drainScheduled;

static void RYXferDrainQueue(void *clientData);
static void ScheduleDrainIfPending(void);

// Gives NULL before RYXfer_CreateState and after RYXfer_Exit, for callers that may run at those
// times. State() is the variant for code that cannot go on without it.
RYXFER *RYXfer_GetState(void)
{
   CommonState *cs = CommonState_Get();
   return cs != NULL ? (RYXFER *)cs->ryxfer : NULL;
}

static RYXFER *State(void)
{
   RYXFER *r = RYXfer_GetState();
   ASSERT(r != NULL);
   return r;
}

// May be called again: existing state is kept. The zeroed allocation matters, because a row with a
// NULL origFmt counts as undefined.
void RYXfer_CreateState(void)
{
   CommonState *cs = CommonState_Get();
   ASSERT(cs != NULL);
   if (cs->ryxfer == NULL) {
      cs->ryxfer = Util_SafeCalloc(1, sizeof(RYXFER));
   }
   if (cifCache == NULL) {
      cifCache = (CifCache *)Util_SafeCalloc(RYXFER_NUM_MSGS, sizeof(CifCache));
   }
}

// Returns -1 for NULL and for unknown names, which is below every priority in the table.
int32_t RYXfer_ModulePriority(const char *name)
{
   if (name == NULL) {
      return -1;
   }
   for (const RYXferModuleClass *m = ryxferModuleClassTable; m->name != NULL; m++) {
      if (strcmp(m->name, name) == 0) {
         return m->priority;
      }
   }
   return -1;
}

// Fills one row and splits its format, which is a string of two-character pairs, into an input and
// an output part. For ".d.s<d<b" inFmt becomes ".d.s", outFmt "<d<b" and numOutArgs 1 + 2 = 3.
// Each type can be defined once per state.
void RYXfer_DefineMsg(int msgType, const char *msgTypeName, IPCMsgClass ipcClass,
                      uint32_t sourceRoleSet, const char *fmt, IPCModule ipcModule,
                      Bool explicitThread)
{
   ASSERT(msgType >= 0 && msgType < RYXFER_NUM_MSGS);
   ASSERT(fmt != NULL);
   RYXferInfo *info = &State()->msgTable[msgType];
   ASSERT(info->origFmt == NULL);

   info->msgTypeName = msgTypeName;
   // The name and the original format are stored as the given pointers and not released by
   // RYXfer_Exit, so they must outlive the table; inFmt and outFmt are owned copies.
   info->origFmt = fmt;
   info->ipcClass = ipcClass;
   info->destModuleSet = ipcModule;
   info->sourceRoleSet = sourceRoleSet;
   info->explicitThread = explicitThread;
   info->inFmt = Util_SafeStrdup(fmt);
   // NULL means that no reply is expected, and RYXfer_vSendMsg then returns without waiting.
   info->outFmt = NULL;
   info->numOutArgs = 0;

   size_t len = strlen(fmt);
   // The loops step by two, so an odd length would carry them past the terminator.
   ASSERT(len % 2 == 0);
   for (char *p = info->inFmt; *p != '\0'; p += 2) {
      if (p[0] == '<' || p[0] == '&' || p[0] == '|' || p[0] == '$') {
         // The tail is copied before the terminator is written over its first character; the other
         // order would copy an empty string.
         info->outFmt = Util_SafeStrdup(p);
         *p = '\0';
         break;
      }
      ASSERT(strchr("absdfl.", p[1]) != NULL);
   }
   if (info->outFmt != NULL) {
      for (const char *p = info->outFmt; *p != '\0'; p += 2) {
         ASSERT(p[0] == '<' || p[0] == '&');
         switch (p[1]) {
         case 'a':
         case 'd':
         case 'f':
         case 'l':
         case 's':
            info->numOutArgs++;
            break;
         case 'b':
            info->numOutArgs += 2;
            break;
         // Adds no value, yet the row still has an output format. The call therefore waits for a
         // reply that only signals completion.
         case 'v':
            break;
         default:
            NOT_REACHED();
         }
      }
   }
   int inWords = RYXferCountWords(info->inFmt);
   // The argument arrays in ProcessMessage and UpCall have this fixed size, so a format that is
   // too long is stopped at definition time.
   ASSERT(inWords >= 0 && inWords + info->numOutArgs <= RYXFER_MAX_ARG_WORDS);
}

// Clears all four handler kinds, so that a row ends up with one. A void handler already in place
// has to be removed first, as RYXfer_ReRegisterHandler does.
static RYXferInfo *RowForRegistration(int msgType)
{
   ASSERT(msgType >= 0 && msgType < RYXFER_NUM_MSGS);
   RYXferInfo *info = &State()->msgTable[msgType];
   ASSERT(info->handler == NULL);
   info->handler = NULL;
   info->returnHandler = NULL;
   info->doubleReturnHandler = NULL;
   info->int64ReturnHandler = NULL;
   // The new handler may return another type than the old one, so the prepared interface no longer
   // applies.
   cifCache[msgType].ready = false;
   return info;
}

// The handler returns nothing and writes any outputs through its pointers. The module set given
// here replaces the one from RYXfer_DefineMsg.
void RYXfer_RegisterHandler(int msgType, IPCModule destModuleSet, RYXferHandler handler)
{
   RYXferInfo *info = RowForRegistration(msgType);
   info->handler = handler;
   info->destModuleSet = destModuleSet;
}

// The handler's return value becomes the last output; earlier outputs are written through
// pointers. The result is read as a pointer if the last output letter is 's', otherwise as a
// 32-bit integer.
void RYXfer_RegisterReturnHandler(int msgType, IPCModule destModuleSet,
                                  RYXferReturnHandler handler)
{
   RYXferInfo *info = RowForRegistration(msgType);
   info->returnHandler = handler;
   info->destModuleSet = destModuleSet;
}

void RYXfer_RegisterDoubleReturnHandler(int msgType, IPCModule destModuleSet,
                                        RYXferDoubleReturnHandler handler)
{
   RYXferInfo *info = RowForRegistration(msgType);
   info->doubleReturnHandler = handler;
   info->destModuleSet = destModuleSet;
}

void RYXfer_RegisterInt64ReturnHandler(int msgType, IPCModule destModuleSet,
                                       RYXferInt64ReturnHandler handler)
{
   RYXferInfo *info = RowForRegistration(msgType);
   info->int64ReturnHandler = handler;
   info->destModuleSet = destModuleSet;
}

// Clears the old handler first, since the registration asserts that none is set.
void RYXfer_ReRegisterHandler(int msgType, IPCModule destModuleSet, RYXferHandler handler)
{
   ASSERT(msgType >= 0 && msgType < RYXFER_NUM_MSGS);
   State()->msgTable[msgType].handler = NULL;
   RYXfer_RegisterHandler(msgType, destModuleSet, handler);
}

void RYXfer_ReRegisterReturnHandler(int msgType, IPCModule destModuleSet,
                                    RYXferReturnHandler handler)
{
   ASSERT(msgType >= 0 && msgType < RYXFER_NUM_MSGS);
   State()->msgTable[msgType].returnHandler = NULL;
   RYXfer_RegisterReturnHandler(msgType, destModuleSet, handler);
}

/* Receive queue. */

static void QueueMessage(IPCMessage *msg)
{
   // Appends, so messages are scanned in order of arrival. The per-thread count limits what a peer
   // may send before negotiating and keeps a vanished peer from being disposed while its messages
   // are still queued.
   RYXferThreadState *ts = &State()->threadState;
   msg->next = NULL;
   if (ts->tail != NULL) {
      ts->tail->next = msg;
   } else {
      ts->head = msg;
   }
   ts->tail = msg;
   msg->thread->numQueuedMessages++;
}

// Takes a message out without freeing it. The list is singly linked, so the caller passes the
// predecessor, or NULL for the head.
static void UnlinkMessage(IPCMessage *msg, IPCMessage *prev)
{
   RYXferThreadState *ts = &State()->threadState;
   if (prev != NULL) {
      prev->next = msg->next;
   } else {
      ts->head = msg->next;
   }
   // If this was the only message, prev is NULL and both ends of the queue become NULL.
   if (ts->tail == msg) {
      ts->tail = prev;
   }
   msg->next = NULL;
   if (msg->thread != NULL) {
      ASSERT(msg->thread->numQueuedMessages > 0);
      msg->thread->numQueuedMessages--;
   }
}

// Frees everything queued from one peer and detaches the calls that wait for it.
void RYXferDropThreadMessages(IPCThread *thread)
{
   RYXFER *r = RYXfer_GetState();
   if (r == NULL) {
      return;
   }
   IPCMessage *prev = NULL;
   IPCMessage *m = r->threadState.head;
   while (m != NULL) {
      // Read before the message is freed. After a removal prev stays where it is, as it is also
      // the predecessor of next.
      IPCMessage *next = m->next;
      if (m->thread == thread) {
         UnlinkMessage(m, prev);
         IPCFreeAnyMessage(m);
      } else {
         prev = m;
      }
      m = next;
   }
   for (size_t i = 0; i < awaitedReplies.size(); i++) {
      if (awaitedReplies[i].thread == thread) {
         // Only cleared, not erased: no reply can match NULL, and the waiting call removes the
         // entry itself by its sequence number.
         awaitedReplies[i].thread = NULL;
      }
   }
}

/*
 * A call takes one reply: the first claims it, so a repeat, like any reply
 * no call waits for, is refused instead of staying queued for good (which
 * would also keep its peer from ever being disposed).
 */
static Bool TakeAwaitedReply(IPCThread *thread, uint32_t sequence)
{
   for (size_t i = 0; i < awaitedReplies.size(); i++) {
      // Both must match, so a peer cannot answer a call that was made to another one.
      if (awaitedReplies[i].thread == thread && awaitedReplies[i].sequence == sequence) {
         awaitedReplies.erase(awaitedReplies.begin() + (long)i);
         return TRUE;
      }
   }
   return FALSE;
}

static void ScheduleDrain(void)
{
   if (drainHooked && !drainScheduled) {
      Poll_Callback(IPC_CS_MAIN_ONLY, 0, RYXferDrainQueue, NULL, POLL_MAIN_LOOP, 0, NULL);
      drainScheduled = TRUE;
   }
}

// Entry point for the version code, which calls it once a thread has got its map.
void RYXferScheduleDrain(void)
{
   ScheduleDrainIfPending();
}

/* Pending work for the main loop: a queue to process or peers to dispose. */
static void ScheduleDrainIfPending(void)
{
   RYXFER *r = RYXfer_GetState();
   IPCState *st = IPCGetStateOrNull();
   if (r == NULL || st == NULL) {
      return;
   }
   // During a nested wait only safe calls would be handled, so nothing is booked then;
   // DoOneEventBounded asks again on its way out. The drain does not rebook itself, so a queue
   // with nothing eligible does not keep the main loop awake.
   if (r->threadState.unsafe <= 0 && (r->threadState.head != NULL || st->numLastRXThreads > 0)) {
      ScheduleDrain();
   }
}

/* Diagnostics. */

void RYXfer_DumpMsg(IPCMessage *ipcMsg, char *buffer, size_t bufferLen)
{
   int type = ipcMsg->hdr.type & IPC_MSG_TYPE_MASK;
   RYXFER *r = RYXfer_GetState();
   const RYXferInfo *info = r != NULL && type < RYXFER_NUM_MSGS ? &r->msgTable[type] : NULL;
   Str_Snprintf(buffer, bufferLen, "%s%s (%d), thread class %d length %d",
                info != NULL && info->msgTypeName != NULL ? info->msgTypeName : "unknown",
                (ipcMsg->hdr.type & IPC_MSG_REPLY) != 0 ? " reply" : "", type,
                info != NULL ? (int)info->destModuleSet : 0, (int)ipcMsg->hdr.length);
}

void RYXferDumpMessage(const char *string, IPCMessage *msg)
{
   Warning("IPC Message(%s) from thread %s: msg %p magic=0x%x length=%d seq=%d type=%d%s "
           "pri=%d ts=0x%Lx\n",
           string, msg->thread != NULL ? msg->thread->threadName : "", (void *)msg,
           msg->hdr.magic, (int)msg->hdr.length, (int)msg->hdr.sequence,
           msg->hdr.type & IPC_MSG_TYPE_MASK,
           (msg->hdr.type & IPC_MSG_REPLY) != 0 ? " reply" : "", msg->hdr.priority,
           (long long)msg->hdr.timestamp);
   // The length is the peer's own claim. The sums are made in 64 bits so that they cannot wrap,
   // and the dump stops at what the buffer holds: a claimed 0xFFFFFFFF with a maxLength of 256
   // dumps 256 bytes and the header.
   uint64_t size = (uint64_t)msg->hdr.length + IPC_HDR_SIZE;
   uint64_t held = (uint64_t)msg->maxLength + IPC_HDR_SIZE;
   IPCDumpBuffer(msg->thread, msg, (uint32_t)(size < held ? size : held));
   Util_Backtrace(0);
}

/* Drops a peer's message and gives the peer up as a local decision. */
static void DropAndDisconnect(IPCMessage *msg, IPCThread *thread)
{
   // The message is gone after this, which is why the thread is passed separately.
   IPCFreeAnyMessage(msg);
   if (thread != NULL && IPCThreadCheck(thread) && !thread->vanished) {
      IPC_Disconnect(thread);
   }
}

/* Current type number of a wire type of a peer with a map, or <= 0. */
static int TranslateIn(const IPCThread *thread, int wire)
{
   // Low numbers are the same in every table, so they pass unchanged and work before negotiation.
   if (wire < RYXFER_FIRST_TRANSLATED) {
      return wire;
   }
   const RYXferMsgTypesMap *map = thread->threadMap;
   if (map == NULL || wire >= map->reverseMapSize) {
      return -1;
   }
   // For a 9.11 peer, wire type 309 gives 217; a number that no run covers gives -1.
   return map->reverseMsgTypeMap[wire];
}

/* Handler calls. */

static ffi_type *FfiType(RYXferArgKind kind)
{
   switch (kind) {
   case RYXFER_ARG_INT32:
      return &ffi_type_sint32;
   case RYXFER_ARG_INT64:
      return &ffi_type_sint64;
   case RYXFER_ARG_DOUBLE:
      return &ffi_type_double;
   default:
      return &ffi_type_pointer;
   }
}

// Starts at 1 so that the zero in a fresh cache entry is not a valid kind.
enum HandlerKind { KIND_VOID = 1, KIND_INT32, KIND_PTR, KIND_DOUBLE, KIND_INT64 };

// Finds the letter of the last output that carries a value, skipping 'v', because it decides how a
// handler's result is read. Returns 0 if there is none.
static char LastOutLetter(const char *outFmt)
{
   char last = 0;
   for (const char *p = outFmt; p != NULL && p[0] != '\0' && p[1] != '\0'; p += 2) {
      if (p[1] != 'v') {
         last = p[1];
      }
   }
   return last;
}

/*
 * Calls the row's handler with the decoded inputs followed by one pointer
 * per output slot, and stores a return handler's result in the last slot.
 */
static void UpCall(int type, RYXferInfo *info, RYXferArg *in, int nIn, RYXferSlot *slots,
                   int nSlots)
{
   int kind;
   void (*fn)(void);
   char last = LastOutLetter(info->outFmt);
   if (info->handler != NULL) {
      kind = KIND_VOID;
      fn = info->handler;
   } else if (info->returnHandler != NULL) {
      kind = last == 's' ? KIND_PTR : KIND_INT32;
      fn = info->returnHandler;
   } else if (info->doubleReturnHandler != NULL) {
      kind = KIND_DOUBLE;
      fn = info->doubleReturnHandler;
   } else {
      kind = KIND_INT64;
      fn = info->int64ReturnHandler;
   }
   ASSERT(nIn + nSlots <= RYXFER_MAX_ARG_WORDS);

   CifCache *cc = &cifCache[type];
   // Argument kinds follow from the row's format, so they are the same on every call of a type and
   // are worked out only on the first.
   if (!cc->ready || cc->kind != kind) {
      for (int i = 0; i < nIn; i++) {
         cc->types[i] = FfiType(in[i].kind);
      }
      for (int i = 0; i < nSlots; i++) {
         cc->types[nIn + i] = &ffi_type_pointer;
      }
      ffi_type *ret = kind == KIND_VOID ? &ffi_type_void :
                      kind == KIND_INT32 ? &ffi_type_sint32 :
                      kind == KIND_PTR ? &ffi_type_pointer :
                      kind == KIND_DOUBLE ? &ffi_type_double : &ffi_type_sint64;
      ffi_status s = ffi_prep_cif(&cc->cif, FFI_DEFAULT_ABI, (unsigned)(nIn + nSlots), ret,
                                  cc->types);
      ASSERT(s == FFI_OK);
      cc->ready = true;
      cc->kind = kind;
   }

   void *values[RYXFER_MAX_ARG_WORDS];
   void *slotPtrs[RYXFER_MAX_ARG_WORDS];
   for (int i = 0; i < nIn; i++) {
      values[i] = &in[i].u;
   }
   for (int i = 0; i < nSlots; i++) {
      // ffi_call wants the address of each argument. The argument here is itself a pointer to a
      // slot, so it needs a variable of its own to take the address of.
      slotPtrs[i] = &slots[i];
      values[nIn + i] = &slotPtrs[i];
   }
   /* libffi widens integral results to a full register. */
   union {
      ffi_arg i;
      double f;
      int64_t l;
      void *p;
   } result;
   memset(&result, 0, sizeof result);
   ffi_call(&cc->cif, fn, &result, values);

   // A void handler has already filled the slots through its pointers, and without a slot a result
   // has nowhere to go.
   if (kind == KIND_VOID || nSlots == 0) {
      return;
   }
   // With two slots for message 1, IPC_InitialMessage writes the minor number to slot 0, and the
   // major number it returned lands in slot 1.
   RYXferSlot *lastSlot = &slots[nSlots - 1];
   switch (kind) {
   case KIND_INT32:
      if (last == 'a') {
         lastSlot->b = (Bool)(int32_t)result.i;
      } else {
         lastSlot->i32 = (int32_t)result.i;
      }
      break;
   case KIND_PTR:
      lastSlot->p = result.p;
      break;
   case KIND_DOUBLE:
      lastSlot->f = result.f;
      break;
   default:
      lastSlot->i64 = result.l;
      break;
   }
}

static Bool HasHandler(const RYXferInfo *info)
{
   return info->handler != NULL || info->returnHandler != NULL ||
          info->doubleReturnHandler != NULL || info->int64ReturnHandler != NULL;
}

/* Handles one request from its sender; releases it. */
static void ProcessMessage(IPCMessage *msg)
{
   RYXFER *r = State();
   RYXferThreadState *ts = &r->threadState;
   IPCState *st = IPCState_();
   // A caller inside a RYXfer_NoReceive section must not reach this point.
   ASSERT(ts->noReceive <= 0);
   IPCThread *me = st->myThread;
   ASSERT(me != NULL && IPCThreadCheck(me));
   IPCThread *sender = msg->thread;
   ASSERT(IPCThreadCheck(sender));

   int wire = msg->hdr.type & IPC_MSG_TYPE_MASK;
   // Queued messages keep their wire number, so translation happens here, with the map the sender
   // has now.
   int type = TranslateIn(sender, wire);
   if (type <= 0 || type >= RYXFER_NUM_MSGS) {
      Warning("RYXferReceiveMessage: Message type translation failed for message %d (%d).\n",
              type, wire);
      DropAndDisconnect(msg, sender);
      return;
   }
   RYXferInfo *info = &r->msgTable[type];

   if (info->origFmt == NULL || !HasHandler(info)) {
      RYXferDumpMessage("No handler for message", msg);
      DropAndDisconnect(msg, sender);
      return;
   }
   // One common role bit is enough; a row with source role set 0 accepts no sender.
   if ((sender->ipcRoleSet & info->sourceRoleSet) == 0) {
      Warning("(%s) Illegal message from %s: '%s' (threadRoleSet 0x%x msgRoleSet 0x%x)\n",
              me->threadName, sender->threadName, info->msgTypeName, sender->ipcRoleSet,
              info->sourceRoleSet);
      DropAndDisconnect(msg, sender);
      return;
   }
   if (info->ipcClass == IPC_CLASS_UNSAFE_CALL) {
      // Unlike the checks on the peer's claims, this one stops the process: ProcessQueue does not
      // pick unsafe calls during a nested wait, so arriving here would mean the local dispatch
      // rule was broken.
      if (ts->unsafe > 0 && sender->id != me->logicalID) {
         Panic("Attempt to handle unsafe call to %s while not in ground state "
               "(logical %d, real %d)\n", info->msgTypeName, me->logicalID, me->id);
      }
      // Equal priority is refused too. If two processes of priority 4 could call each other, both
      // might wait at once, neither able to handle the other's call.
      if ((int32_t)msg->hdr.priority <= me->priority) {
         /* The priority is the peer's own claim: refuse it, do not stop. */
         Warning("Unsafe call (%s) from lower priority process (my priority %d, "
                 "caller priority %d)\n", info->msgTypeName, me->priority,
                 (int)msg->hdr.priority);
         DropAndDisconnect(msg, sender);
         return;
      }
   }

   // The handler may send and wait, and so lead back into this function for another message.
   // Saving on the stack and restoring below gives each level its own caller, permissions and call
   // state.
   int32_t savedLogical = me->logicalID;
   int32_t savedSafe = ts->safeCallHandling;
   IPCThread *savedCaller = st->caller;
   uint32_t savedPerms = st->callerPermissions;
   IPCThread *handle = sender;
   IPCThread *meHandle = me;

   st->caller = sender;
   // Either thread can go away while the handler runs, so only the registered handles are looked
   // at after it.
   IPCPushThreadHandle(&handle);
   IPCPushThreadHandle(&meHandle);
   // Both tests are on single bits: a role set of 0x10000 meets the first and lacks 0x20000, so it
   // gets 7, while 0x30000 gets the sender's own permissions.
   if ((sender->ipcRoleSet & 0x2b0000u) != 0 && (sender->ipcRoleSet & 0x20000u) == 0) {
      st->callerPermissions = 7;
   } else {
      st->callerPermissions = sender->permissions;
   }
   if (info->ipcClass == IPC_CLASS_UNSAFE_CALL) {
      me->logicalID = sender->id;
   } else if (info->ipcClass == IPC_CLASS_SAFE_CALL) {
      // A non-zero value makes RYXfer_vSendMsg stop on an attempt to send an unsafe call from this
      // handler. The type serves as the flag because it is at least 1 here.
      ts->safeCallHandling = type;
   }

   RYXferArg in[RYXFER_MAX_ARG_WORDS];
   RYXferScratch scratch;
   scratch.n = 0;
   int nIn = 0;
   int nWords = 0;
   if (!RYXferUnmarshallIn(info->inFmt, msg->payload, msg->hdr.length, in, RYXFER_MAX_ARG_WORDS,
                           &nIn, &nWords, &scratch)) {
      RYXferDumpMessage("Invalid message", msg);
      Warning("Could not unmarshall message (number %d) -- disconnecting thread %s.\n", type,
              sender->threadName);
      // Disconnects without returning, so that the saved state is restored and the message
      // released by the common code below.
      if (!sender->vanished) {
         IPC_Disconnect(sender);
      }
   } else {
      RYXferSlot slots[RYXFER_MAX_ARG_WORDS];
      int nSlots = info->outFmt != NULL ? RYXferCountOutSlots(info->outFmt) : 0;
      // An output that the handler leaves alone is sent as zero instead of stack contents.
      memset(slots, 0, sizeof slots);
      ASSERT(nWords + nSlots <= RYXFER_MAX_ARG_WORDS);

      // Messages in progress form a stack, with nested ones on top; the assertion after the call
      // checks that each level has removed its own.
      msg->next = me->activeMsgs;
      me->activeMsgs = msg;
      UpCall(type, info, in, nIn, slots, nSlots);
      if (meHandle != NULL) {
         ASSERT(meHandle->activeMsgs == msg);
         meHandle->activeMsgs = msg->next;
         msg->next = NULL;
      }

      if (info->outFmt != NULL) {
         IPCMessage *reply = IPCAllocMessage(0);
         reply->hdr.length = 0;
         reply = RYXferMarshallSlots(info->outFmt, reply, slots);
         if (handle != NULL && !handle->vanished) {
            uint32_t length = reply->hdr.length;
            // The reply takes over the request's header, so it carries the sender's sequence
            // number and wire type back and needs no forward translation. Only the length, saved
            // before the copy, is its own.
            reply->hdr = msg->hdr;
            reply->hdr.length = length;
            reply->hdr.magic = IPC_MSG_MAGIC;
            reply->hdr.type = (uint16_t)(msg->hdr.type | IPC_MSG_REPLY);
            reply->thread = handle;
            IPCQueueWrite(reply);
         } else {
            Warning("%s:%d thread disconnected during call of %s\n", __FILE__, __LINE__,
                    info->msgTypeName);
            IPCFreeAnyMessage(reply);
         }
      }
   }
   // Released after the reply has been built, since decoded inputs may still be in use until then.
   RYXferScratchFree(&scratch);

   if (meHandle != NULL) {
      meHandle->logicalID = savedLogical;
   }
   st->caller = savedCaller;
   st->callerPermissions = savedPerms;
   ts->safeCallHandling = savedSafe;
   IPCPopThreadHandle(&meHandle);
   IPCPopThreadHandle(&handle);
   IPCFreeAnyMessage(msg);
}

// Handles the queued messages that are allowed now, then disposes of peers that are finished.
// Returns TRUE if a message was handled, which tells DoOneEventBounded not to poll in that pass.
static Bool ProcessQueue(void)
{
   RYXFER *r = State();
   RYXferThreadState *ts = &r->threadState;
   IPCState *st = IPCState_();
   Bool handled = FALSE;

   if (ts->head == NULL && st->numLastRXThreads <= 0) {
      return FALSE;
   }
   // Classes are compared by order: at top level everything from sends upward qualifies, during a
   // nested wait only safe calls do.
   IPCMsgClass lowest = ts->unsafe <= 0 ? IPC_CLASS_SEND : IPC_CLASS_SAFE_CALL;

   for (;;) {
      IPCMessage *prev = NULL;
      IPCMessage *found = NULL;
      IPCMessage *foundPrev = NULL;
      Bool restart = FALSE;
      // The scan begins at the head again after every handled or dropped message, because a
      // handler can add or remove entries and leave saved pointers stale.
      for (IPCMessage *m = ts->head; m != NULL; prev = m, m = m->next) {
         // Replies belong to the call that waits in RYXfer_vSendMsg, which takes them out itself.
         if ((m->hdr.type & IPC_MSG_REPLY) != 0) {
            continue;
         }
         // Without a map the wire number cannot be translated yet, so the message waits for the
         // negotiation.
         if (m->thread->threadMap == NULL) {
            if (m->thread->vanished) {
               /* Sent before a negotiation that can no longer come: it would keep its peer. */
               UnlinkMessage(m, prev);
               IPCFreeAnyMessage(m);
               restart = TRUE;
               break;
            }
            continue;
         }
         int wire = m->hdr.type & IPC_MSG_TYPE_MASK;
         int type = TranslateIn(m->thread, wire);
         if (type <= 0 || type >= RYXFER_NUM_MSGS) {
            IPCThread *t = m->thread;
            UnlinkMessage(m, prev);
            Warning("RYXferProcessQueue: Message type translation failed for message %d (%d).\n",
                    wire, type);
            DropAndDisconnect(m, t);
            restart = TRUE;
            break;
         }
         const RYXferInfo *info = &r->msgTable[type];
         if (info->origFmt == NULL) {
            IPCThread *t = m->thread;
            UnlinkMessage(m, prev);
            RYXferDumpMessage("No handler for message", m);
            DropAndDisconnect(m, t);
            restart = TRUE;
            break;
         }
         if (info->ipcClass < lowest) {
            continue;
         }
         // While a channel list is set, other peers' sends and unsafe calls stay queued in their
         // order; safe calls pass from anyone, as their sender may be blocked.
         if (ts->channelNumThreads > 0 && info->ipcClass != IPC_CLASS_SAFE_CALL &&
             !RYXfer_IsThreadInChannelList(m->thread)) {
            continue;
         }
         found = m;
         foundPrev = prev;
         break;
      }
      if (restart) {
         continue;
      }
      if (found != NULL) {
         UnlinkMessage(found, foundPrev);
         ProcessMessage(found);
         handled = TRUE;
         /* A one-at-a-time section sees each message's effect before the next. */
         if (st->oneAtATime > 0) {
            break;
         }
         continue;
      }
      break;
   }

   if (st->numLastRXThreads > 0) {
      Bool again = TRUE;
      while (again) {
         again = FALSE;
         for (int i = 0; i < st->numThreads - 1; i++) {
            IPCThread *t = st->threads[i];
            // A vanished peer is kept while it has queued messages or while a send holds its usage
            // count, since both still point to it.
            if (t->inUse && t->vanished && !t->disposed && t->numQueuedMessages == 0 &&
                t->usage == 0) {
               IPC_LastRX(t);
               // The scan starts over, because disposing of a thread may change the array being
               // walked.
               again = TRUE;
               break;
            }
         }
      }
   }
   return handled;
}

// Takes ownership of an arriving message and ends by handling, queuing or dropping it. Replies are
// matched first, then the type is translated and checked, and last the class decides between
// immediate handling and the queue.
void RYXfer_ReceiveMessage(IPCMessage *msg)
{
   ASSERT(msg != NULL);
   IPCThread *thread = msg->thread;
   ASSERT(IPCThreadCheck(thread));
   RYXFER *r = State();

   if (msg->hdr.magic != IPC_MSG_MAGIC) {
      RYXferDumpMessage("Bug 5900", msg);
      Warning("IPC Magic number does not match -- disconnecting thread %s.\n",
              thread->threadName);
      DropAndDisconnect(msg, thread);
      return;
   }

   int wire = msg->hdr.type & IPC_MSG_TYPE_MASK;
   Bool reply = (msg->hdr.type & IPC_MSG_REPLY) != 0;
   // Claimed before anything else is looked at. A stray reply may simply come late, so it costs
   // the peer nothing but the message.
   if (reply && !TakeAwaitedReply(thread, msg->hdr.sequence)) {
      Warning("IPC: dropping a reply (type %d, sequence %u) from thread %s that no call "
              "waits for.\n", wire, msg->hdr.sequence, thread->threadName);
      IPCFreeAnyMessage(msg);
      return;
   }
   int number = wire;
   if (wire >= RYXFER_FIRST_TRANSLATED) {
      if (thread->threadMap == NULL) {
         Log("RYXfer_ReceiveMessage (%s): Early message %s%d for thread %s (%d)\n",
             IPC_GetCurrentThreadName(), "", wire, thread->threadName, (int)thread->ipcModule);
         // The class is unknown without a map, so each early message has to be stored. The limit
         // bounds the memory a peer can take up before it negotiates.
         if (thread->numQueuedMessages >= IPC_MAX_EARLY_MESSAGES) {
            Warning("IPC: thread %s sent too many messages before negotiating -- "
                    "disconnecting it.\n", thread->threadName);
            DropAndDisconnect(msg, thread);
            return;
         }
         QueueMessage(msg);
         return;
      }
      number = TranslateIn(thread, wire);
      // Only logs; a number of 0 or below then fails the range check that follows, which drops the
      // message.
      if (number <= 0) {
         Warning("RYXferReceiveMessage: Message type translation failed for message %d (%d).\n",
                 number, wire);
      }
   }
   if (number < 1 || number >= RYXFER_NUM_MSGS) {
      RYXferDumpMessage("Bug 5205", msg);
      Warning("Message number %d is out of the range of valid messages -- disconnecting "
              "thread %s.\n", number, thread->threadName);
      DropAndDisconnect(msg, thread);
      return;
   }
   const RYXferInfo *info = &r->msgTable[number];
   if (info->origFmt == NULL) {
      RYXferDumpMessage("No handler for message", msg);
      DropAndDisconnect(msg, thread);
      return;
   }
   // Zero is left as it is; only a running idle time is moved forward by traffic.
   if (thread->connection != NULL && thread->connection->idleSinceTime != 0) {
      Hostinfo_GetTimeOfDay(&thread->connection->idleSinceTime);
   }

   // Left in the queue for the nested wait of the call that sent the request.
   if (reply) {
      QueueMessage(msg);
      return;
   }
   // Low-numbered types get past the early check above, so the same limit is applied here. Safe
   // calls are exempt because they are handled at once and do not pile up.
   if (thread->threadMap == NULL && info->ipcClass != IPC_CLASS_SAFE_CALL &&
       thread->numQueuedMessages >= IPC_MAX_EARLY_MESSAGES) {
      Warning("IPC: thread %s sent too many messages before negotiating -- "
              "disconnecting it.\n", thread->threadName);
      DropAndDisconnect(msg, thread);
      return;
   }
   // Handled even while this process waits for a reply itself. Otherwise two processes calling
   // each other would both wait without end.
   if (info->ipcClass > IPC_CLASS_UNSAFE_CALL) {
      ProcessMessage(msg);
      return;
   }
   // Queued even at top level, so that older messages which are still waiting get their turn
   // first.
   QueueMessage(msg);
   if (r->threadState.unsafe <= 0) {
      ProcessQueue();
   } else {
      ScheduleDrainIfPending();
   }
}

/* Event loop. */

static void DoOneEventBounded(Bool safe, int64_t waitUs)
{
   // Runs one pass of the event loop, the step from which all waiting is built. With safe set,
   // every class may be handled; without it the pass counts as nested and admits safe calls only.
   ASSERT(IPC_Initialized());
   RYXferThreadState *ts = &State()->threadState;
   ASSERT_BUG(12937, ts->noReceive <= 0);
   if (!safe) {
      ts->unsafe++;
   }
   // Polls only if nothing was handled and no data was already staged, so the pass does not sleep
   // while there is work at hand.
   if (!ProcessQueue() && !IPCReadStaged()) {
#ifdef QARSEN_WEB
      Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_IPC, waitUs);
#else
      IPC_PollIPCLoop(waitUs);
#endif
      VThread_WatchDogPoll(NULL);
   }
   if (!safe) {
      ts->unsafe--;
      ASSERT(ts->unsafe >= 0);
   }
   // Comes after the counter is lowered, so that messages held back during the nested pass can now
   // be booked for the main loop.
   ScheduleDrainIfPending();
}

void RYXfer_DoOneEventTimeout(Bool safe, Bool wait)
{
   DoOneEventBounded(safe, wait ? 1000000 : 0);
}

// A wait of zero or less only polls. 3,000,000,000 microseconds is cut to 2,147,483,647, about 36
// minutes, so a caller with a longer wait has to loop.
void RYXfer_DoOneEventWait(Bool safe, int64_t waitUs)
{
   /* The poll layer takes at most INT32_MAX microseconds a pass. */
   DoOneEventBounded(safe, waitUs <= 0 ? 0 : waitUs > INT32_MAX ? INT32_MAX : waitUs);
}

void RYXfer_DoOneEvent(Bool safe)
{
   RYXfer_DoOneEventTimeout(safe, TRUE);
}

// Runs one pass in which sends and unsafe calls are taken only from the given threads. The list is
// copied, shared by everything that runs inside the pass, and empty again on return. With nThreads
// 0 there is no restriction.
void RYXfer_DoOneEventChannel(Bool safe, int nThreads, IPCThread **threads)
{
   RYXferThreadState *ts = &State()->threadState;
   // The count is stored in a uint8_t, hence the limit of 255.
   ASSERT(nThreads >= 0 && nThreads <= 255);
   free(ts->channelThreads);
   ts->channelThreads = NULL;
   if (nThreads > 0) {
      ts->channelThreads = (IPCThread **)Util_SafeMalloc((size_t)nThreads * sizeof *threads);
      memcpy(ts->channelThreads, threads, (size_t)nThreads * sizeof *threads);
   }
   ts->channelNumThreads = (uint8_t)nThreads;
   RYXfer_DoOneEventTimeout(safe, TRUE);
   free(ts->channelThreads);
   ts->channelThreads = NULL;
   ts->channelNumThreads = 0;
}

// Gives FALSE for an empty list as well, so ProcessQueue tests the count before asking.
Bool RYXfer_IsThreadInChannelList(IPCThread *thread)
{
   RYXferThreadState *ts = &State()->threadState;
   for (int i = 0; i < ts->channelNumThreads; i++) {
      if (ts->channelThreads[i] == thread) {
         return TRUE;
      }
   }
   return FALSE;
}

// Marks a section in which only safe calls may be handled. It is a counter, so sections can nest,
// and each start needs its end.
void RYXfer_Unsafe(Bool start)
{
   RYXferThreadState *ts = &State()->threadState;
   if (start) {
      ts->unsafe++;
   } else {
      ASSERT(ts->unsafe > 0);
      ts->unsafe--;
   }
}

// Marks a section in which no message may be handled. A call that waits for a reply cannot be made
// inside it, because the event pass asserts on this counter; RYXfer_DrainQueue just returns.
void RYXfer_NoReceive(Bool start)
{
   RYXferThreadState *ts = &State()->threadState;
   if (start) {
      ts->noReceive++;
   } else {
      ASSERT(ts->noReceive > 0);
      ts->noReceive--;
   }
}

void RYXfer_DrainQueue(void)
{
   if (RYXfer_GetState() == NULL || !IPC_Initialized()) {
      return;
   }
   if (State()->threadState.noReceive > 0) {
      return;
   }
   ProcessQueue();
}

static void RYXferDrainQueue(void *clientData)
{
   (void)clientData;
   // Cleared before the work starts, so that messages arriving during the drain can book the next
   // callback.
   drainScheduled = FALSE;
   RYXfer_DrainQueue();
}

/*
 * Work left for the main loop is handed to it by a one-shot callback when
 * there is some, instead of a callback on every turn that would keep the
 * loop from ever sleeping.
 */
Bool RYXfer_Init(void)
{
   // Must precede the request below, which does nothing while unhooked. Messages that came in
   // earlier get their callback now.
   drainHooked = TRUE;
   ScheduleDrainIfPending();
   return TRUE;
}

static void ReleaseQueue(void)
{
   RYXFER *r = RYXfer_GetState();
   if (r == NULL) {
      return;
   }
   IPCMessage *m = r->threadState.head;
   while (m != NULL) {
      IPCMessage *next = m->next;
      // The count is adjusted only for threads still in use; other entries are freed without
      // touching it.
      if (m->thread != NULL && m->thread->inUse) {
         m->thread->numQueuedMessages--;
      }
      IPCFreeAnyMessage(m);
      m = next;
   }
   r->threadState.head = r->threadState.tail = NULL;
   free(r->threadState.channelThreads);
   r->threadState.channelThreads = NULL;
}

static void Unhook(void)
{
   if (drainScheduled) {
      // The arguments repeat those given to Poll_Callback, since they identify the entry to
      // remove.
      Poll_CallbackRemove(IPC_CS_MAIN_ONLY, 0, RYXferDrainQueue, NULL, POLL_MAIN_LOOP);
      drainScheduled = FALSE;
   }
   drainHooked = FALSE;
}

void RYXfer_Exit(void)
{
   // Done before the state is released, and even if there is none, so that a booked callback does
   // not run on freed memory.
   Unhook();
   CommonState *cs = CommonState_Get();
   if (cs == NULL || cs->ryxfer == NULL) {
      return;
   }
   ReleaseQueue();
   RYXFER *r = (RYXFER *)cs->ryxfer;
   for (int i = 0; i < RYXFER_NUM_MSGS; i++) {
      free(r->msgTable[i].inFmt);
      free(r->msgTable[i].outFmt);
   }
   free(r);
   cs->ryxfer = NULL;
   free(cifCache);
   cifCache = NULL;
   awaitedReplies.clear();
}

// Leaves an empty message table: all messages have to be defined and all handlers registered again
// before use.
void RYXfer_Reset(void)
{
   Unhook();
   ReleaseQueue();
   RYXfer_Exit();
   RYXfer_CreateState();
   Bool ok = RYXfer_Init();
   ASSERT(ok);
}

/* Sending. */

static IPCThread *ChooseDestination(RYXferInfo *info, IPCThread *given, Bool impersonate)
{
   IPCState *st = IPCState_();
   // The message is delivered to this process as if the given thread had sent it, so the
   // destination rules do not apply.
   if (impersonate) {
      return given;
   }
   if (given != NULL) {
      ASSERT(IPCThreadCheck(given));
      // A module set of 0 places no restriction on the named thread.
      if (info->destModuleSet != 0 && (info->destModuleSet & given->ipcModule) == 0) {
         Warning("Thread %s (%d) msg %s (%d)\n", given->threadName, (int)given->ipcModule,
                 info->msgTypeName, (int)info->destModuleSet);
         ASSERT_BUG(5519, FALSE);
      }
      return given;
   }
   if (st->onlyExplicitThread) {
      Warning("Must specify destination thread for this module '%s'.\n",
              IPC_GetCurrentThreadName());
      NOT_IMPLEMENTED_BUG(6041);
   }
   if (info->explicitThread) {
      Warning("Must specify destination thread for message '%s'.\n", info->msgTypeName);
      PANIC();
   }
   ASSERT_BUG(5569, info->destModuleSet != 0);
   if (info->thread != NULL) {
      ASSERT_BUG(5916, IPCThreadCheck(info->thread));
      // The first implicit destination is remembered with its generation. If the thread entry was
      // freed and reused since, the numbers differ, and the send stops instead of reaching an
      // unrelated peer.
      if (info->thread->generation != info->generation) {
         Warning("Previous thread which received implicit messages has been freed.\n");
         NOT_IMPLEMENTED_BUG(6041);
      }
      return info->thread;
   }
   IPCThread *t = IPC_FindThreadByModule(info->destModuleSet);
   if (t == NULL) {
      Warning("Cannot find a thread of type %d for msg '%s'\n", (int)info->destModuleSet,
              info->msgTypeName);
      NOT_IMPLEMENTED_BUG(5647);
   }
   info->thread = t;
   info->generation = t->generation;
   return t;
}

/* Remaining wait bound for one pass: at most a second, at most what is left. */
static int64_t PassBound(int64_t start, int64_t limit)
{
   // No limit set: the wait goes on in passes of one second. With a limit of 2,500,000 and
   // 2,000,000 microseconds gone, the pass is cut to 500,000, and after the limit it is 0.
   if (limit <= 0) {
      return 1000000;
   }
   int64_t left = start + limit - IPCNowUs();
   if (left <= 0) {
      return 0;
   }
   return left < 1000000 ? left : 1000000;
}

static void RemoveAwaited(IPCThread *thread, uint32_t sequence)
{
   (void)thread;
   // Searches by sequence alone, because the thread of an entry may have been cleared. It goes
   // from the end, where the innermost call is, and finds nothing if the reply was already
   // claimed.
   for (size_t i = awaitedReplies.size(); i-- > 0;) {
      if (awaitedReplies[i].sequence == sequence) {
         awaitedReplies.erase(awaitedReplies.begin() + (long)i);
         return;
      }
   }
}

// Sends one message and, if its format has outputs, runs the event loop until the reply arrives,
// the peer goes or the time is up. No result is returned: on failure the outputs are not filled
// in, so callers preset them. With impersonate the message is delivered locally as if the thread
// had sent it.
void RYXfer_vSendMsg(int msgType, IPCThread **pThread, va_list args, Bool impersonate)
{
   IPCState *st = IPCState_();
   uint32_t sequence = st->sequence++;
   ASSERT_BUG(5788, st->initialized);
   ASSERT(msgType >= 0 && msgType < RYXFER_NUM_MSGS);
   RYXFER *r = State();
   RYXferInfo *info = &r->msgTable[msgType];
   ASSERT(info->origFmt != NULL);

   IPCThread *dest = ChooseDestination(info, pThread != NULL ? *pThread : NULL, impersonate);
   ASSERT(dest != NULL);
   // Keeps ProcessQueue from disposing of the thread during the waits below; it is given back at
   // the end.
   dest->usage++;
   IPCThread *handle = dest;
   IPCPushThreadHandle(&handle);

   va_list ap;
   // One argument list serves both directions. Marshalling reads the inputs and leaves ap at the
   // output pointers, where RYXferUnmarshallOut goes on when the reply comes, so ap must not be
   // restarted in between.
   va_copy(ap, args);
   IPCMessage *msg = IPCAllocMessage(0);
   msg->hdr.length = 0;
   int nArgs = 0;
   // Built before any waiting, so events handled meanwhile cannot change the values that are sent.
   msg = RYXferMarshall(info->inFmt, msg, &ap, &nArgs);

   if (dest == st->myThread) {
      NOT_IMPLEMENTED_BUG(8797);
   }
   // The peer whose safe call is being handled may itself be waiting and unable to take an unsafe
   // call, so the two could block each other.
   if (r->threadState.safeCallHandling != 0 && info->ipcClass == IPC_CLASS_UNSAFE_CALL) {
      Panic("RYXFER: Attempt to send message %s while processing safe call %s\n",
            info->msgTypeName, r->msgTable[r->threadState.safeCallHandling].msgTypeName);
   }

   int wire = msgType;
   Bool sent = FALSE;
   if (msgType >= RYXFER_FIRST_TRANSLATED) {
      if (handle->threadMap == NULL) {
         Log("RYxfer: Waiting for version negotiation...\n");
         int64_t start = IPCNowUs();
#ifdef QARSEN_WEB
         int64_t limit = handle->callTimeout;
#else
         int64_t limit = st->versionNegotiationTimeout;
#endif
         while (handle != NULL && !handle->vanished && handle->threadMap == NULL) {
            // A limit of 0 or less waits for as long as the peer stays connected.
            if (limit > 0 && IPCNowUs() - start > limit) {
#ifdef QARSEN_WEB
               Warning("IPC: Call timeout (%s), disconnecting thread %s.\n", info->msgTypeName,
                       handle->threadName);
#else
               Warning("IPC: Version negotiation timeout (%s), disconnecting thread %s.\n",
                       info->msgTypeName, handle->threadName);
#endif
               IPC_Disconnect(handle);
               break;
            }
            DoOneEventBounded(FALSE, PassBound(start, limit));
         }
         if (handle == NULL || handle->vanished || handle->threadMap == NULL) {
            goto done;
         }
         Log("RYxfer: done.\n");
      }
      ASSERT(msgType < handle->threadMap->mapSize);
      // To a 9.11 peer type 235 goes out as 343; a type that table lacks gives -2 and is treated
      // as the local caller's mistake.
      wire = handle->threadMap->msgTypeMap[msgType];
      if (wire <= 0) {
         Warning("RYxfer: ipc version mismatch %d %d\n", msgType, wire);
         ASSERT(FALSE);
      }
   }

   msg->hdr.magic = IPC_MSG_MAGIC;
   msg->hdr.sequence = sequence;
   msg->hdr.type = (uint16_t)wire;
   // An impersonated message carries the priority of the thread it claims to come from, as
   // ProcessMessage compares it with this process's own.
   msg->hdr.priority = (uint16_t)(impersonate ? handle->priority : st->myThread->priority);
   msg->hdr.timestamp = 0;
   msg->thread = handle;

   // Registered before the write, because RYXfer_ReceiveMessage drops any reply that has no entry
   // yet.
   if (info->outFmt != NULL && !impersonate) {
      awaitedReplies.push_back(AwaitedReply{handle, sequence});
   }
   if (impersonate) {
      IPCMessage *m = msg;
      // The callee now owns the message; clearing the pointer keeps the cleanup at done from
      // freeing it a second time.
      msg = NULL;
      RYXfer_ReceiveMessage(m);
      goto done;
   }
   {
      IPCMessage *m = msg;
      msg = NULL;
      sent = IPCQueueWrite(m);
   }
   if (!sent || info->outFmt == NULL) {
      goto done;
   }

   {
      int64_t start = IPCNowUs();
      for (;;) {
         int64_t limit = handle != NULL ? handle->callTimeout : 0;
         DoOneEventBounded(FALSE, PassBound(start, limit));

         IPCMessage *prev = NULL;
         IPCMessage *reply = NULL;
         for (IPCMessage *m = r->threadState.head; m != NULL; prev = m, m = m->next) {
            // Replies to other calls are left in the queue. With nested calls the outer reply can
            // come first, and it waits there until the inner call has returned.
            if ((m->hdr.type & IPC_MSG_REPLY) != 0 && m->hdr.sequence == sequence &&
                m->thread == handle) {
               reply = m;
               break;
            }
         }
         if (reply != NULL) {
            UnlinkMessage(reply, prev);
            // The reply must repeat the wire number of the call with the reply bit added, or its
            // payload would be decoded with the wrong format.
            if (reply->hdr.type != (uint16_t)(wire | IPC_MSG_REPLY)) {
               RYXferDumpMessage("Invalid reply", reply);
               Warning("IPC: reply of type %d to a call of type %d -- disconnecting thread %s.\n",
                       reply->hdr.type & IPC_MSG_TYPE_MASK, wire, handle->threadName);
               DropAndDisconnect(reply, handle);
               break;
            }
            if (!RYXferUnmarshallOut(info->outFmt, reply->payload, reply->hdr.length, &ap)) {
               RYXferDumpMessage("Invalid reply", reply);
               Warning("Could not unmarshall message reply (number %d) -- disconnecting "
                       "thread %s.\n", msgType, handle->threadName);
               DropAndDisconnect(reply, handle);
               break;
            }
            IPCFreeAnyMessage(reply);
            break;
         }
         // Tested after the search, so a reply still in the queue is used even if the peer has
         // disconnected since sending it.
         if (handle == NULL || handle->vanished) {
            break;
         }
         // After a timeout the peer is given up altogether, not just this call.
         if (limit > 0 && IPCNowUs() - start > limit) {
            Warning("IPC: Call timeout, disconnecting thread %s.\n", handle->threadName);
            IPC_Disconnect(handle);
            break;
         }
      }
   }

done:
   // Still set only if the message was never handed on, as when the negotiation failed.
   if (msg != NULL) {
      IPCFreeAnyMessage(msg);
   }
   RemoveAwaited(handle, sequence);
   va_end(ap);
   IPCPopThreadHandle(&handle);
   // NULL means the thread is gone, and its usage count with it.
   if (handle != NULL) {
      handle->usage--;
   }
   // Releasing the usage count may have made a vanished peer ready for disposal, which the main
   // loop then does.
   ScheduleDrainIfPending();
}

// The variable arguments are the input values in format order, followed by one or more pointers
// for the outputs. Their types are not checked by the compiler and must fit the format.
void RYXfer_SendMsg(int msgType, IPCThread *thread, ...)
{
   va_list args;
   va_start(args, thread);
   RYXfer_vSendMsg(msgType, &thread, args, FALSE);
   va_end(args);
}

// Does nothing, but has to be registered: ProcessMessage disconnects a sender whose message has no
// handler.
void RYXferPrintIPCStats(int32_t epoch)
{
   (void)epoch;
}

// Empty for the same reason; handling message 200 has no effect beyond the reply, if its format
// calls for one.
void RYXfer_NOP(void)
{
}
