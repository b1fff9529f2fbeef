/*
 * VM power operations and the control socket.
 *
 * Every VM that powers has a side record here (its asynchronous-operation
 * owner and the receive area of its control socket), found by the VM's
 * private record and freed with it.  vm->controlSocket and the side's
 * reply.controlSocket always name the same socket: every close goes
 * through CloseSocket.
 *
 * A control-connection attempt runs on a thread of its own and hands its
 * descriptor to the main loop through a locked list and a wake-up event;
 * only the main loop touches the record.  An attempt for a local launch
 * retries with a pause until the VM program has made its socket, and gives
 * up when the handle is closed meanwhile.
 */
#include "kilnor/kilnorVMPower.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#if __has_include(<glib.h>)
#include <glib.h>
#else
/* The two calls of the main loop's library used here, while the module has no GLib flags. */
extern "C" {
// These declarations stand in for GLib's own and link against the real library, so their types and
// signatures must stay the same as GLib's on this platform.
typedef int GPid;
typedef int gint;
typedef void *gpointer;
typedef void (*GChildWatchFunc)(GPid pid, gint status, gpointer data);
unsigned int g_child_watch_add(GPid pid, GChildWatchFunc function, gpointer data);
void g_spawn_close_pid(GPid pid);
}
#endif

#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "asyncsocket/asyncsocket.h"
#include "connect/cnx.h"
#include "file/file.h"
#include "kilnor/kilnorAsync.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorJob.h"
#include "kilnor/kilnorProxy.h"
#include "kilnor/kilnorReply.h"
#include "kilnor/kilnorVM.h"
#include "kilnorMsg/kilnorMsg.h"
#include "misc/commonState.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "pollGtk/poll.h"
#include "tarn/tarn.h"
#include "tarn/tarnCtx.h"
#include "user/hostinfo.h"
#include "user/log.h"

// SetupConnect removes and adds the wake-up callback with these classes and flags. The removal has
// to name the same registration as the one it replaces, so both calls share the two macros.
#define POWER_POLL_CLASSES 0x80000009u
#define POWER_POLL_FLAGS (POLL_FLAG_PERIODIC | POLL_FLAG_STANDARD | POLL_FLAG_READ)
#define CONTROL_SOCKET_CLASS 0x80000001u
// In microseconds, compared with differences of Hostinfo_ReadRealTime: 1,800,000,000 is 1800
// seconds, or 30 minutes. With the pause of 250 ms below, that allows at most about 7200 tries.
#define LOCAL_LAUNCH_RETRY_US 1800000000LL
#define CONNECT_RETRY_PAUSE_MS 250
#define POWER_TYPE_SIZE 64
#define STATUS_TEXT_SIZE 1024

/* Operation words. */
#define OPW_OPTIONS 0      /* power-on options, or the resolved power-op options */
#define OPW_EXTRA 1        /* power-on: the proxy's extra value */
#define OPW_COOKIE 2       /* the request's cookie, 0 before sending */
#define OPW_REQUESTED 3    /* power op: the options as the caller gave them */

namespace {

// Made zero-filled by SideOf with Util_SafeCalloc and released with free, so no member may need a
// constructor or destructor.
struct PowerSide {
   KilnorReplyState reply;       /* first: the reply hooks get it back */
   KilnorAsyncOwner owner;
   KilnorVM *vm;
   KilnorHandleRecord *rec;
};

// StartConnect makes it and OnConnectDone deletes it. In between, the thread writes only result
// and fd, which the main loop reads after taking the attempt from the finished list.
struct Attempt {
   KilnorHandleRecord *rec;
   KilnorHandle handle;          /* referenced until the main loop has taken the result */
   Bool continueOpen;
   Bool reportPowerOn;           /* atomic: set by the power-on path while running */
   /*
    * Begun before the VM was started (by an open or an execution state): a
    * failure only means it came too early, so the power-on gets an attempt
    * of its own.  Under the handle lock.
    */
   Bool relaunch;
   Bool retry;                   /* a local launch: wait for the socket to appear */
   char *configPath;             /* the thread's own copy */
   KilnorThread *thread;
   KilnorError result;
   int fd;                       /* the VM's end of nothing: ours, to attach */
   // Guarded by lock and paired with wake, so a cancel cuts the retry pause short instead of
   // waiting it out.
   Bool cancelled;
   std::mutex lock;
   std::condition_variable wake;
};

// Where locks nest, a handle's lock is taken before this one, and this one before an attempt's own
// lock. Code holding this lock must therefore not take a handle lock.
struct PowerGlobals {
   std::mutex lock;              /* sides, cookies, the finished list */
   std::unordered_map<KilnorVM *, PowerSide *> sides;
   std::unordered_map<uint32_t, KilnorAsyncOp *> cookies;
   // Starts at 1 because 0 in an operation's cookie word means that no cookie is registered.
   uint32_t nextCookie = 1;
   std::vector<Attempt *> finished;
   // An attempt stays in this list from before its thread starts until OnConnectDone takes its
   // result, so it can be in the finished list at the same time. An empty list means that nothing
   // is left to wait for.
   std::vector<Attempt *> running;
   KilnorSyncEvent event = {};
   Bool eventReady = FALSE;
};

// A function-local static is built on first use and its construction is thread-safe, so no caller
// depends on the order in which globals are initialised.
PowerGlobals &G()
{
   static PowerGlobals g;
   return g;
}

}  // namespace

static void OnControlSocketError(int error, AsyncSocket *asock, void *clientData);
static void SetupHooks(void);

// With a NULL rec this only looks the side up and may return NULL; with a record it creates a
// missing side. The pointer is used after the lock is released, and stays valid until
// KilnorVM_FreePowerState erases and frees the side.
static PowerSide *
SideOf(KilnorVM *vm, KilnorHandleRecord *rec)
{
   PowerGlobals &g = G();
   std::lock_guard<std::mutex> l(g.lock);
   auto it = g.sides.find(vm);
   if (it != g.sides.end()) {
      return it->second;
   }
   if (rec == NULL) {
      return NULL;
   }
   PowerSide *side = (PowerSide *)Util_SafeCalloc(1, sizeof *side);
   side->vm = vm;
   side->rec = rec;
   side->owner.record = rec;
   side->reply.record = rec;
   g.sides[vm] = side;
   return side;
}

static KilnorVM *
VMOf(KilnorHandleRecord *rec)
{
   return rec != NULL && rec->type == KILNOR_HANDLETYPE_VM ? (KilnorVM *)rec->object : NULL;
}

static void
FireStateChanged(KilnorHandleRecord *rec)
{
   KilnorHandle_FireEvent(rec, KILNOR_EVENT_VM_STATE_CHANGED, 0);
}

// The event is fired only when the value really changes, and after it is stored, so a callback
// that reads the state sees the new one. Callers can therefore set bits again without causing a
// second event.
static void
SetState(KilnorHandleRecord *rec, KilnorVM *vm, uint32_t state)
{
   if (vm->state != state) {
      vm->state = state;
      FireStateChanged(rec);
   }
}

/* Makes the VM's path current in ctx. */
static Bool
EnterVMPath(KilnorHandleRecord *rec, TarnCtx *ctx)
{
   if (ctx == NULL || rec->tarnPath == NULL) {
      return FALSE;
   }
   // The parent's path is entered first so that a VM path given relative to it resolves. If that
   // fails the call ends, because the VM's path would then be looked up from whatever was current
   // before.
   if (rec->parent != NULL && rec->parent->tarnPath != NULL &&
       Tarn_SetCurrentPath(ctx, rec->parent->tarnPath) < 0) {
      return FALSE;
   }
   return Tarn_SetCurrentPath(ctx, rec->tarnPath) >= 0;
}

// A failed read gives the empty string, so callers cannot tell it from an empty value. The size
// counts the terminating zero and must be at least 1, because the last byte is always written.
static std::string
ReadString(TarnCtx *ctx, const char *path, size_t size)
{
   std::vector<char> buf(size, '\0');
   if (Tarn_Get(ctx, path, buf.data(), (int32_t)size) < 0) {
      return "";
   }
   buf[size - 1] = '\0';
   return buf.data();
}

/* Cookies: the 32-bit id a request carries for its operation. */
static uint32_t
RegisterCookie(KilnorAsyncOp *op)
{
   PowerGlobals &g = G();
   std::lock_guard<std::mutex> l(g.lock);
   uint32_t c;
   // After 4294967295 the counter wraps to 0, which is skipped because it means "no cookie".
   // Numbers still held by long-running operations are skipped too, so a reply can never match two
   // operations.
   do {
      c = g.nextCookie++;
   } while (c == 0 || g.cookies.count(c) != 0);
   g.cookies[c] = op;
   op->words[OPW_COOKIE] = (intptr_t)c;
   return c;
}

// Harmless to call twice: the first call zeroes the word and the second returns at once. The map
// entry has to go before the operation does, or FindByCookie would hand out a dead pointer.
static void
DropCookie(KilnorAsyncOp *op)
{
   uint32_t c = (uint32_t)op->words[OPW_COOKIE];
   if (c == 0) {
      return;
   }
   PowerGlobals &g = G();
   std::lock_guard<std::mutex> l(g.lock);
   g.cookies.erase(c);
   op->words[OPW_COOKIE] = 0;
}

static KilnorAsyncOp *
FindByCookie(uint32_t cookie)
{
   KilnorAsyncOp *op = NULL;
   {
      PowerGlobals &g = G();
      std::lock_guard<std::mutex> l(g.lock);
      auto it = g.cookies.find(cookie);
      if (it != g.cookies.end()) {
         op = it->second;
      }
   }
   // An operation that has already ended is treated like an unknown cookie. The check is made
   // after the lock is released, so no call into the operations code is made while holding it.
   return op != NULL && KilnorAsyncOp_IsRunning(op) ? op : NULL;
}

/* Requests other parts send on the control socket share the cookies and the owner. */
uint32_t
KilnorVM_RegisterRequestCookie(KilnorAsyncOp *op)
{
   return RegisterCookie(op);
}

void
KilnorVM_DropRequestCookie(KilnorAsyncOp *op)
{
   DropCookie(op);
}

// Creates the side when needed and returns a pointer into it, so rec must be a real record: with
// NULL and no side yet there would be nothing to point into. The hooks are installed first because
// replies to the caller's requests are routed through them.
KilnorAsyncOwner *
KilnorVM_GetAsyncOwner(KilnorHandleRecord *rec, KilnorVM *vm)
{
   SetupHooks();
   return &SideOf(vm, rec)->owner;
}

/* The reply being dispatched, for the completion of its operation (reader's thread only). */
static thread_local struct {
   KilnorAsyncOp *op;
   const uint8_t *body;
   uint32_t length;
   Bool gaveUp;    /* the reply's hook gave the control socket up */
} dispatching;

// Succeeds only while the completion of this very operation runs on the reader's thread;
// ReplyComplete clears the record afterwards. The body is the reader's own memory, so a caller
// that needs it longer has to copy it. On FALSE neither output is written.
Bool
KilnorVM_GetReplyBody(KilnorAsyncOp *op, const uint8_t **outBody, uint32_t *outLength)
{
   if (op == NULL || dispatching.op != op) {
      return FALSE;
   }
   *outBody = dispatching.body;
   *outLength = dispatching.length;
   return TRUE;
}

/* Reports (code, VM) on the operation's job, with the host's text when it failed. */
void
KilnorVM_ReportOp(KilnorError code, KilnorAsyncOp *op, KilnorHandle job)
{
   if (job == 0) {
      return;
   }
   // The text is sent only along with a failure; a successful operation reports its plain code
   // even if a text is set.
   if (code != KILNOR_OK && op->text != NULL) {
      KilnorJob_FinishWithString(job, op->handle, code, KILNOR_PROPERTY_JOB_ERROR_TEXT, op->text);
   } else {
      KilnorJob_Finish(job, op->handle, code);
   }
}

/* Socket. */

static void
CloseSocket(PowerSide *side)
{
   AsyncSocket *socket = side->vm->controlSocket;
   if (socket == NULL) {
      return;
   }
   // The pointers are cleared before the socket is closed. An error callback raised by the close
   // then finds that its socket is no longer the VM's and returns, instead of running the whole
   // loss handling again.
   side->vm->controlSocket = NULL;
   side->reply.controlSocket = NULL;
   side->owner.connection = NULL;
   // A working copy of the record may name the same socket. Its pointer is cleared only if it
   // does, so a connection of the copy's own is left alone.
   KilnorHandleRecord *copy = side->rec->workingCopy;
   KilnorVM *copyVm = VMOf(copy);
   if (copyVm != NULL && copyVm->controlSocket == socket) {
      copyVm->controlSocket = NULL;
   }
   if (AsyncSocket_GetState(socket) != ASOCK_STATE_CLOSED) {
      AsyncSocket_Close(socket);
   }
}

// Takes the poll lock before the handle lock, and changes that to this code must keep the order.
// KilnorVM_FreePowerState enters the poll lock again on this thread, so the lock has to be
// recursive. A VM without a side has no socket to close and returns at once.
void
KilnorVM_CloseControlSocket(KilnorHandleRecord *rec, KilnorVM *vm)
{
   PowerSide *side = SideOf(vm, NULL);
   if (side == NULL) {
      return;
   }
   /* A worker may be inside the socket's receive callback, reading into the side. */
   KilnorAsyncOps_LockPoll();
   KILNOR_LOCK(rec);
   CloseSocket(side);
   KILNOR_UNLOCK(rec);
   /* The teardown closes last; nothing may use the side after it. */
   if ((rec->flags & KILNOR_HANDLEFLAG_DESTROYING) != 0) {
      KilnorVM_FreePowerState(vm);
   }
   KilnorAsyncOps_UnlockPoll();
}

// Takes over fd on every path: it is closed when the VM already has a socket or when attaching
// fails, and belongs to the socket afterwards. The callers here hold the handle lock, which keeps
// the test for an existing socket and the assignment together.
KilnorError
KilnorVM_AttachControlSocket(KilnorHandleRecord *rec, KilnorVM *vm, int fd)
{
   if (vm->controlSocket != NULL) {
      /* One connection per VM: the one in use stays, with the operations bound to it. */
      close(fd);
      return KILNOR_OK;
   }
   PowerSide *side = SideOf(vm, rec);
   AsyncSocketPollParams params = { CONTROL_SOCKET_CLASS, 0, NULL };
   AsyncSocket *socket = AsyncSocket_AttachToFd(fd, &params, NULL);
   if (socket == NULL) {
      close(fd);
      return KILNOR_ERROR_CANNOT_CONNECT_TO_VM;
   }
   // The side is the callback's client data, so it must outlive the socket;
   // KilnorVM_FreePowerState closes the socket before it frees the side.
   AsyncSocket_SetErrorFn(socket, OnControlSocketError, side);
   vm->controlSocket = socket;
   side->reply.controlSocket = socket;
   side->owner.connection = socket;
   if (!KilnorReply_Start(&side->reply)) {
      CloseSocket(side);
      return KILNOR_ERROR_CANNOT_CONNECT_TO_VM;
   }
   return KILNOR_OK;
}

static void
OnControlSocketError(int error, AsyncSocket *asock, void *clientData)
{
   (void)error;
   PowerSide *side = (PowerSide *)clientData;
   // A callback for a socket that has been replaced or already closed is ignored, so a late error
   // cannot mark a newly connected VM as powered off.
   if (side == NULL || side->vm->controlSocket != asock ||
       AsyncSocket_GetState(asock) == ASOCK_STATE_CLOSED) {
      return;
   }
   KilnorHandleRecord *rec = side->rec;
   KILNOR_LOCK(rec);
   KilnorVM *vm = side->vm;
   KilnorVM_FreeMessages(vm);
   CloseSocket(side);
   // Losing the socket is taken as the end of the VM process. Powered-on alone becomes
   // powered-off, while powered-on together with suspended becomes just suspended, since a
   // suspended VM must not be shown as powered off.
   uint32_t state = vm->state & ~(uint32_t)KILNOR_VMSTATE_POWERED_ON;
   if ((state & KILNOR_VMSTATE_SUSPENDED) == 0) {
      state |= KILNOR_VMSTATE_POWERED_OFF;
   }
   SetState(rec, vm, state);
   /* Running power-offs and suspends got what they asked for; the rest cannot finish. */
   KilnorAsyncOps_CancelForOwner(&side->owner);
   KilnorAsyncOps_CancelForConnection(asock);
   KILNOR_UNLOCK(rec);
}

/* Reply reader hooks. */

static KilnorReplyState *StateOfRecord(KilnorHandleRecord *rec);

/*
 * Nothing more is read from a control socket given up here (by a reply's
 * hook or by the reader): what still waits for a reply on it would wait
 * for ever, so the VM's operations end as when the socket is lost.
 */
static void
ReplyComplete(KilnorError code, KilnorAsyncOp *op)
{
   // Owner and flag are read before completing, because op may be freed by then; afterwards only
   // its address is compared. The cancel comes last, so this operation reports its own result and
   // only the others end as cancelled.
   KilnorAsyncOwner *owner = op->owner;
   Bool gaveUp = dispatching.op == op && dispatching.gaveUp;
   KilnorAsyncOp_Complete(code, op);
   if (dispatching.op == op) {
      dispatching = {};
   }
   if (gaveUp) {
      KilnorAsyncOps_CancelForOwner(owner);
   }
}

/* The reader gives the socket up (a reply it cannot take): closed and forgotten everywhere. */
static void
GiveUp(KilnorReplyState *state)
{
   // The cast works because reply is the first member of PowerSide.
   PowerSide *side = (PowerSide *)state;
   KILNOR_LOCK(side->rec);
   AsyncSocket *socket = side->reply.controlSocket;
   KilnorReplyState *copy =
      side->rec->workingCopy != NULL ? StateOfRecord(side->rec->workingCopy) : NULL;
   // CloseSocket clears the working copy's VM pointer but not its reader state. That is cleared
   // here while the socket is still known, so the copy's reader does not go on using it.
   if (copy != NULL && copy->controlSocket == socket) {
      copy->controlSocket = NULL;
   }
   CloseSocket(side);
   KILNOR_UNLOCK(side->rec);
   KilnorAsyncOps_CancelForOwner(&side->owner);
}

static void
ReplyHook(KilnorReplyState *state, KilnorAsyncOp *op, const uint8_t *reply, Bool *outClose)
{
   PowerSide *side = (PowerSide *)state;
   // Set before the reply is handled, so that the operation's completion, which runs later on this
   // thread, can fetch the body through KilnorVM_GetReplyBody.
   dispatching = { op, state->replyBody, state->replyBody != NULL ? state->replyBodyLength : 0,
                   FALSE };
   KilnorVM_OnReply(side->rec, side->vm, op, reply, outClose);
   if (*outClose) {
      /* Closed here, so the record never keeps a socket the reader gave up. */
      KILNOR_LOCK(side->rec);
      CloseSocket(side);
      KILNOR_UNLOCK(side->rec);
      *outClose = FALSE;
      // The reader is told not to close, since the socket is already closed here; this flag
      // carries the fact on to ReplyComplete, which then ends the operations still waiting for a
      // reply.
      dispatching.gaveUp = TRUE;
   }
}

static KilnorReplyState *
StateOfRecord(KilnorHandleRecord *rec)
{
   KilnorVM *vm = VMOf(rec);
   PowerSide *side = vm != NULL ? SideOf(vm, NULL) : NULL;
   return side != NULL ? &side->reply : NULL;
}

static void
SetupHooks(void)
{
   static std::once_flag once;
   std::call_once(once, [] {
      KilnorReplyHooks hooks = {};
      hooks.findRunning = FindByCookie;
      hooks.complete = ReplyComplete;
      hooks.onReply = ReplyHook;
      hooks.stateOfRecord = StateOfRecord;
      hooks.giveUp = GiveUp;
      KilnorReply_SetHooks(&hooks);
   });
}

void
KilnorVM_OnReply(KilnorHandleRecord *rec, KilnorVM *vm, KilnorAsyncOp *op,
                 const uint8_t *replyHeader, Bool *outClose)
{
   *outClose = FALSE;
   // An error reply leaves the power state and the socket as they are. The pending bit is not left
   // behind, because PowerOpDone clears it whatever the result.
   if (KilnorMsg_Get32(replyHeader, KILNOR_MSG_REP_OFF_ERROR) != KILNOR_OK) {
      return;
   }
   KILNOR_LOCK(rec);
   uint32_t options = (uint32_t)op->words[OPW_OPTIONS];
   // With this option only the pending bit goes. For a power-off, powered-on with powering-off and
   // tools-running becomes just powered-off normally, but powered-on with tools-running when the
   // state is to be kept.
   Bool keep = (options & KILNOR_POWEROP_KEEP_STATE) != 0;
   uint32_t s = vm->state;
   switch (op->type) {
   case KILNOR_VMPOWER_OFF:
      s &= ~(uint32_t)KILNOR_VMSTATE_POWERING_OFF;
      if (!keep) {
         s = (s & ~(uint32_t)(KILNOR_VMSTATE_POWERING_OFF | KILNOR_VMSTATE_POWERED_ON |
                              KILNOR_VMSTATE_TOOLS_RUNNING | KILNOR_VMSTATE_BLOCKED_ON_MSG)) |
             KILNOR_VMSTATE_POWERED_OFF;
      }
      break;
   case KILNOR_VMPOWER_SUSPEND:
      s &= ~(uint32_t)KILNOR_VMSTATE_SUSPENDING;
      if (!keep) {
         s = (s & ~(uint32_t)(KILNOR_VMSTATE_POWERED_ON | KILNOR_VMSTATE_SUSPENDING |
                              KILNOR_VMSTATE_TOOLS_RUNNING | KILNOR_VMSTATE_BLOCKED_ON_MSG)) |
             KILNOR_VMSTATE_SUSPENDED;
      }
      break;
   case KILNOR_VMPOWER_RESET:
      s &= ~(uint32_t)KILNOR_VMSTATE_RESETTING;
      break;
   case KILNOR_VMPOWER_ON:
      s = (s & ~(uint32_t)KILNOR_VMSTATE_POWERING_ON) | KILNOR_VMSTATE_POWERED_ON;
      break;
   default:
      break;
   }
   SetState(rec, vm, s);
   // After an off or suspend that was not soft, the connection is given up unless bit 0 of the
   // reply flags is set. The options tested are the resolved ones from ResolveOptions, so a
   // request by configuration that turned out soft keeps its socket.
   if ((op->type == KILNOR_VMPOWER_OFF || op->type == KILNOR_VMPOWER_SUSPEND) &&
       (options & (KILNOR_POWEROP_SOFT | KILNOR_POWEROP_TRY_SOFT)) == 0 &&
       (KilnorMsg_Get32(replyHeader, KILNOR_MSG_REP_OFF_REPLY_FLAGS) & 1) == 0) {
      *outClose = TRUE;
   }
   KILNOR_UNLOCK(rec);
}

/* Control connection. */

/* Connects to the VM's socket and hands it one end of a new pair; the other end in *outFd. */
static KilnorError
ConnectControlSocket(const char *configPath, int *outFd)
{
   *outFd = -1;
   if (configPath == NULL) {
      return KILNOR_ERROR_CANNOT_CONNECT_TO_VM;
   }
   // The connection to the VM's socket serves only to pass a descriptor. The VM gets one end of
   // the pair, and the end kept here becomes the control socket.
   int ours, theirs;
   if (!CnxUnix_NonBlockingSocketPair(&ours, &theirs)) {
      return KILNOR_ERROR_CANNOT_CONNECT_TO_VM;
   }
   char name[64];
   snprintf(name, sizeof name, "%s-fd", KILNOR_VM_CONTROL_SOCKET);
   int s = CnxUnix_ConnectToVMSocket(configPath, name, 1);
   Bool passed = s >= 0 && CnxUnix_PassFd(s, theirs, NULL, FALSE, FALSE, NULL) == 0;
   if (s >= 0) {
      close(s);
   }
   // Passing a descriptor gives the receiver its own duplicate, so this one is closed whether or
   // not that worked. If it stayed open, the end of the VM process would never show as end-of-file
   // on our side.
   close(theirs);
   if (!passed) {
      close(ours);
      return KILNOR_ERROR_CANNOT_CONNECT_TO_VM;
   }
   *outFd = ours;
   return KILNOR_OK;
}

/* Somebody besides the attempt and the power-on waiting for it still holds the handle. */
static Bool
StillWanted(Attempt *a)
{
   if (KilnorHandle_IsDeleted(a->handle)) {
      return FALSE;
   }
   // The attempt holds one reference and a power-on waiting for it is counted as another. While
   // reporting a power-on, a count of 2 therefore means that everybody else has let go and the
   // retries stop, and a count of 3 means that somebody still wants the VM.
   int32_t internal = 1 + (__atomic_load_n(&a->reportPowerOn, __ATOMIC_SEQ_CST) ? 1 : 0);
   return KilnorHandle_GetRefCount(a->handle) > internal;
}

// Always makes at least one try. Without retry that try decides; with it, tries go on until one
// succeeds, the time limit passes, the attempt is cancelled or the handle is no longer wanted. On
// giving up, result keeps the error of the last try.
static void
ConnectThread(KilnorThread *thread)
{
   Attempt *a = (Attempt *)thread->arg;
   int64_t first = Hostinfo_ReadRealTime();
   for (;;) {
      a->result = ConnectControlSocket(a->configPath, &a->fd);
      if (a->result == KILNOR_OK || !a->retry ||
          Hostinfo_ReadRealTime() - first >= LOCAL_LAUNCH_RETRY_US) {
         break;
      }
      std::unique_lock<std::mutex> l(a->lock);
      a->wake.wait_for(l, std::chrono::milliseconds(CONNECT_RETRY_PAUSE_MS),
                       [a] { return a->cancelled; });
      if (a->cancelled || !StillWanted(a)) {
         break;
      }
   }
   PowerGlobals &g = G();
   {
      std::lock_guard<std::mutex> l(g.lock);
      // From here on the main loop may take the attempt and delete it, so the thread does not
      // touch it again. The event is signalled after the push, so a woken loop finds the entry.
      g.finished.push_back(a);
   }
   KilnorSyncEvent_Signal(&g.event);
}

static void PowerOnFinish(KilnorAsyncOp *op, KilnorError code);
static KilnorError StartConnect(KilnorHandleRecord *rec, KilnorVM *vm, Bool continueOpen,
                                Bool retry, Bool report);

static void
OnConnectDone(void *clientData)
{
   (void)clientData;
   PowerGlobals &g = G();
   // The event is reset before the list is emptied. An attempt that finishes during the loop
   // signals again, so it is either taken now or wakes the main loop once more.
   KilnorSyncEvent_TryWait(&g.event);
   for (;;) {
      Attempt *a;
      {
         std::lock_guard<std::mutex> l(g.lock);
         if (g.finished.empty()) {
            return;
         }
         a = g.finished.front();
         g.finished.erase(g.finished.begin());
         for (size_t i = 0; i < g.running.size(); i++) {
            if (g.running[i] == a) {
               g.running.erase(g.running.begin() + (long)i);
               break;
            }
         }
      }
      KilnorHandleRecord *rec = a->rec;
      KILNOR_LOCK(rec);
      // The thread is ended before its result and descriptor are read, and before the attempt is
      // deleted below.
      KilnorThread_Stop(a->thread);
      KilnorVM *vm = VMOf(rec);
      KilnorError result = a->result;
      if (vm != NULL && a->fd >= 0) {
         // The VM may have been connected another way meanwhile, for instance by
         // KilnorVM_ConnectViaAuthd. The socket in use is kept and the new descriptor is closed.
         if (vm->controlSocket == NULL) {
            result = KilnorVM_AttachControlSocket(rec, vm, a->fd);
         } else {
            close(a->fd);
         }
         a->fd = -1;
      } else if (a->fd >= 0) {
         close(a->fd);
      }
      if (vm != NULL) {
         // A control socket shows that the VM is running, whether this attempt made it or it was
         // there already.
         if (vm->controlSocket != NULL) {
            SetState(rec, vm, (vm->state & ~(uint32_t)(KILNOR_VMSTATE_POWERED_OFF |
                                                       KILNOR_VMSTATE_SUSPENDED)) |
                                 KILNOR_VMSTATE_POWERED_ON);
         }
         PowerSide *side = SideOf(vm, rec);
         KilnorAsyncOp *powerOn = NULL;
         // An ordinary attempt made for an open or an execution state does not end a power-on. One
         // marked for relaunch is matched with the running power-on as well, even though it was
         // not started for it.
         if ((__atomic_load_n(&a->reportPowerOn, __ATOMIC_SEQ_CST) && !a->continueOpen) ||
             a->relaunch) {
            powerOn = KilnorAsyncOp_FindRunning(&side->owner, KILNOR_VMPOWER_ON, NULL);
         }
         // Must be cleared before the relaunch below, because StartConnect begins a new attempt
         // only when none is pending.
         if (vm->pendingConnect == (struct KilnorVMPendingConnect *)a) {
            vm->pendingConnect = NULL;
         }
         // The early attempt failed, so the power-on gets a new one that will report for it. If
         // that one cannot even be set up, the power-on ends here with the error, since nothing
         // else would finish it.
         if (powerOn != NULL && a->relaunch && vm->controlSocket == NULL) {
            KilnorError err = StartConnect(rec, vm, FALSE,
                                           vm->powerOnMode == KILNOR_POWERON_MODE_LOCAL, TRUE);
            if (err != KILNOR_OK) {
               PowerOnFinish(powerOn, err);
            }
         } else if (powerOn != NULL) {
            // What counts is whether the VM has a socket now: a failed attempt still means success
            // if another connection was made in the meantime.
            PowerOnFinish(powerOn, vm->controlSocket != NULL ? KILNOR_OK : result);
         }
         // With the no-wait option StartConnect has already continued the open, so doing it here
         // would run it twice.
         if (a->continueOpen && (vm->openOptions & KILNOR_VMOPEN_NO_WAIT_CONNECT) == 0) {
            KilnorVM_ContinueOpen(rec, vm);
         }
      }
      KILNOR_UNLOCK(rec);
      // Released only after the unlock, because this may be the last reference and take the record
      // with its lock.
      KILNOR_RELEASE(a->handle);
      free(a->configPath);
      delete a;
   }
}

// Meant for shutdown: it wakes each paused attempt, then collects results itself instead of
// relying on the main loop. It pauses 5 ms up to 1000 times, so about 5 seconds of waiting, before
// it logs and gives up.
void
KilnorVM_EndConnectAttempts(void)
{
   PowerGlobals &g = G();
   {
      std::lock_guard<std::mutex> l(g.lock);
      for (Attempt *a : g.running) {
         std::lock_guard<std::mutex> al(a->lock);
         a->cancelled = TRUE;
         a->wake.notify_all();
      }
   }
   /* Each ends within one connect try; take their results here, the loop may be gone. */
   for (int i = 0; i < 1000; i++) {
      {
         std::lock_guard<std::mutex> l(g.lock);
         if (g.running.empty()) {
            return;
         }
      }
      OnConnectDone(NULL);
      usleep(5000);
   }
   Log("KILNOR: connection attempts still running at exit.\n");
}

// Call this before starting an attempt: without a poll state or a wake-up event, a finished
// attempt could never be taken. The event is made once and kept, while the callback registration
// is renewed on each call.
static KilnorError
SetupConnect(void)
{
   PowerGlobals &g = G();
   std::lock_guard<std::mutex> l(g.lock);
   if (CommonState_Get() == NULL || CommonState_Get()->poll == NULL) {
      return KILNOR_OUT_OF_MEMORY;
   }
   if (!g.eventReady) {
      if (!KilnorSyncEvent_Init(&g.event)) {
         return KILNOR_OUT_OF_MEMORY;
      }
      g.eventReady = TRUE;
   }
   /*
    * A library started again comes with a fresh poll state that knows
    * nothing of an earlier registration, and nothing tells us: register
    * anew each time (the event stays readable meanwhile, so nothing is lost).
    */
   Poll_CallbackRemove(POWER_POLL_CLASSES, POWER_POLL_FLAGS, OnConnectDone, NULL, POLL_DEVICE);
   Poll_Callback(POWER_POLL_CLASSES, POWER_POLL_FLAGS, OnConnectDone, NULL, POLL_DEVICE,
                 KilnorSyncEvent_GetDescriptor(&g.event), NULL);
   return KILNOR_OK;
}

/*
 * Starts an attempt; retry: a local launch, wait for the socket to appear;
 * report: the attempt ends the pending power-on.
 */
static KilnorError
StartConnect(KilnorHandleRecord *rec, KilnorVM *vm, Bool continueOpen, Bool retry, Bool report)
{
   SetupHooks();
   KilnorError err = SetupConnect();
   if (err != KILNOR_OK) {
      // An open does not depend on the control connection, so it goes on without one when no
      // attempt can be set up.
      if (continueOpen) {
         KilnorVM_ContinueOpen(rec, vm);
      }
      return err;
   }
   Bool started = FALSE;
   KILNOR_LOCK(rec);
   // One attempt per VM at a time. The handle lock keeps this test and the setting of
   // pendingConnect below together.
   if (vm->pendingConnect == NULL) {
      Attempt *a = new Attempt();
      a->rec = rec;
      a->handle = rec->id;
      a->continueOpen = continueOpen;
      // An attempt made for an open never retries, because the VM may simply not be running and
      // the open would wait up to the full time limit.
      a->retry = retry && !continueOpen;
      a->reportPowerOn = report;
      // Copied because the thread reads it without the handle lock.
      a->configPath = vm->configPath != NULL ? Util_SafeStrdup(vm->configPath) : NULL;
      a->fd = -1;
      KILNOR_ADDREF(a->handle);
      {
         PowerGlobals &g = G();
         std::lock_guard<std::mutex> l(g.lock);
         // Listed before the thread exists, so KilnorVM_EndConnectAttempts cannot miss an attempt
         // that has just started.
         g.running.push_back(a);
      }
      vm->pendingConnect = (struct KilnorVMPendingConnect *)a;
      a->thread = KilnorThread_Create(ConnectThread, a);
      // A thread that could not be made is treated as one that ended with an error: the attempt
      // goes through the finished list, and OnConnectDone reports and frees it in the usual way.
      if (a->thread == NULL) {
         a->result = KILNOR_OUT_OF_MEMORY;
         PowerGlobals &g = G();
         {
            std::lock_guard<std::mutex> l(g.lock);
            g.finished.push_back(a);
         }
         KilnorSyncEvent_Signal(&g.event);
      }
      started = TRUE;
   } else if (report) {
      Attempt *a = (Attempt *)vm->pendingConnect;
      // The pending attempt was not started for a power-on. Its success will do, but its failure
      // may only mean that it came too early, so it is marked for OnConnectDone to start another.
      // One that already reports for a power-on is left as it is.
      if (__atomic_load_n(&a->reportPowerOn, __ATOMIC_SEQ_CST) == 0) {
         a->relaunch = TRUE;
      }
   }
   // The open goes on at once when it asked not to wait, or when another attempt was already
   // pending, since that one does not know about this open. Otherwise OnConnectDone continues it.
   Bool continueNow = continueOpen &&
                      (!started || (vm->openOptions & KILNOR_VMOPEN_NO_WAIT_CONNECT) != 0);
   KILNOR_UNLOCK(rec);
   if (continueNow) {
      KilnorVM_ContinueOpen(rec, vm);
   }
   return KILNOR_OK;
}

// A single try that reports to no power-on, for opens and for VMs seen to be running.
KilnorError
KilnorVM_StartControlConnect(KilnorHandleRecord *rec, KilnorVM *vm, Bool continueOpen)
{
   return StartConnect(rec, vm, continueOpen, FALSE, FALSE);
}

// The order matters: running operations are cancelled while the side still exists, then the socket
// and the reader's buffer go, then the side is forgotten, and only then freed. SideOf can thus
// never return freed memory, and a second call finds nothing and returns.
void
KilnorVM_FreePowerState(KilnorVM *vm)
{
   PowerGlobals &g = G();
   PowerSide *side;
   {
      std::lock_guard<std::mutex> l(g.lock);
      auto it = g.sides.find(vm);
      if (it == g.sides.end()) {
         return;
      }
      side = it->second;
   }
   /* No socket callback of the side may be running when it goes. */
   KilnorAsyncOps_LockPoll();
   side->owner.flags |= KILNOR_ASYNCOWNER_FREEING;
   KilnorAsyncOps_CancelForOwner(&side->owner);
   if (side->vm->controlSocket != NULL) {
      CloseSocket(side);
   }
   KilnorReply_FreeBuffer(&side->reply);
   {
      std::lock_guard<std::mutex> l(g.lock);
      g.sides.erase(vm);
   }
   free(side);
   KilnorAsyncOps_UnlockPoll();
}

/* Execution state. */

static Bool
EndsWith(const char *path, const char *suffix)
{
   size_t n = strlen(path), m = strlen(suffix);
   return n >= m && strcmp(path + n - m, suffix) == 0;
}

/* Applies one value of "ryx/execState/val" (exec) or of the tools' running status. */
static void
ApplyExecValue(KilnorHandleRecord *rec, KilnorVM *vm, Bool exec, const std::string &value,
               Bool onlyNew)
{
   const char *v = value.c_str();
   uint32_t s = vm->state;
   if (exec) {
      uint32_t bit = 0;
      // Only the start of the value is compared, without regard to case. "poweredOff" is not taken
      // for "poweredOn", because the two already differ in the ninth character.
      if (strncasecmp(v, "poweredOn", 9) == 0) {
         bit = KILNOR_VMSTATE_POWERED_ON;
      } else if (strncasecmp(v, "poweredOff", 10) == 0) {
         bit = KILNOR_VMSTATE_POWERED_OFF;
      } else if (strncasecmp(v, "suspended", 9) == 0) {
         bit = KILNOR_VMSTATE_SUSPENDED;
      }
      // Unknown texts change nothing. With onlyNew, a power state that is already set is skipped
      // whole, so other state bits survive and no new connection attempt is made.
      if (bit == 0 || (onlyNew && (s & bit) != 0)) {
         return;
      }
      // The mask clears bits 0 to 5 and bit 7 and keeps 0x40 and everything from 0x100 up. A state
      // of 0x142, for example, becomes 0x140 before the new bit is added.
      SetState(rec, vm, (s & ~(uint32_t)0xBF) | bit);
      // The VM may have been started elsewhere, so a connection is tried as soon as it is seen
      // running. StartConnect ignores the request if an attempt is already pending.
      if (bit == KILNOR_VMSTATE_POWERED_ON && vm->controlSocket == NULL) {
         KilnorVM_StartControlConnect(rec, vm, FALSE);
      }
      return;
   }
   if (strncasecmp(v, "running", 7) == 0) {
      SetState(rec, vm, s | KILNOR_VMSTATE_TOOLS_RUNNING);
   } else if (strncasecmp(v, "notRunning", 10) == 0) {
      SetState(rec, vm, s & ~(uint32_t)KILNOR_VMSTATE_TOOLS_RUNNING);
   }
}

void
KilnorVM_OnExecStateChanges(KilnorHandleRecord *rec, KilnorVM *vm, struct TarnUpdate *changes)
{
   KILNOR_LOCK(rec);
   // The context is tested again for each update, so the walk stops if it goes away while an
   // earlier value is applied.
   for (TarnUpdate *u = changes; u != NULL && rec->tarnCtx != NULL; u = u->next) {
      if (u->path == NULL) {
         continue;
      }
      Bool exec = EndsWith(u->path, "ryx/execState/val/");
      if (!exec && !EndsWith(u->path, "ryx/guestTools/runningStatus/")) {
         continue;
      }
      ApplyExecValue(rec, vm, exec, ReadString(rec->tarnCtx, u->path, STATUS_TEXT_SIZE), FALSE);
   }
   KILNOR_UNLOCK(rec);
}

/* Without a change list: both values read again, a power state applied only when it is new. */
void
KilnorVM_OnExecState(KilnorHandleRecord *rec, KilnorVM *vm)
{
   KILNOR_LOCK(rec);
   if (EnterVMPath(rec, rec->tarnCtx)) {
      // Both values are read before either is applied, because applying one fires events and may
      // start a connection attempt.
      std::string exec = ReadString(rec->tarnCtx, "ryx/execState/val", STATUS_TEXT_SIZE);
      std::string tools = ReadString(rec->tarnCtx, "ryx/guestTools/runningStatus",
                                     STATUS_TEXT_SIZE);
      ApplyExecValue(rec, vm, TRUE, exec, TRUE);
      ApplyExecValue(rec, vm, FALSE, tools, TRUE);
   }
   KILNOR_UNLOCK(rec);
}

/* Power on. */

static void
PowerOnComplete(KilnorError code, KilnorAsyncOp *op, KilnorHandle job)
{
   KilnorVM_ReportOp(code, op, job);
}

/* Ends the pending power-on: the bit cleared, the result reported. */
static void
PowerOnFinish(KilnorAsyncOp *op, KilnorError code)
{
   KilnorHandleRecord *rec = op->owner->record;
   KilnorVM *vm = VMOf(rec);
   if (vm != NULL) {
      // Cleared before completing, so whoever is told the result on the job no longer sees the VM
      // as powering on.
      SetState(rec, vm, vm->state & ~(uint32_t)KILNOR_VMSTATE_POWERING_ON);
   }
   KilnorAsyncOp_Complete(code, op);
}

static KilnorError
HostErrorCode(int32_t errCode, const std::string &text)
{
   // Only these two codes are refined by the message text; others are mapped directly. With -57, a
   // text containing the "Not enough physical memory" sentence gives
   // KILNOR_VM_INSUFFICIENT_HOST_MEMORY, while an unlisted text gives KILNOR_FAIL. The match needs
   // the exact wording, anywhere in the text.
   if (errCode != -57 && errCode != -44) {
      return Kilnor_ErrorFromTarn(errCode);
   }
   static const struct {
      const char *text;
      KilnorError code;
   } kRefined[] = {
      { "The configuration file does not specify a guest operating system.",
        KILNOR_ERROR_NO_GUEST_OS_INSTALLED },
      { "Not enough physical memory is available to power on this virtual machine.",
        KILNOR_VM_INSUFFICIENT_HOST_MEMORY },
      { "This virtual machine is configured to run with 2 CPUs, but the host only has 1 CPU",
        KILNOR_VM_NOT_ENOUGH_CPUS },
   };
   for (const auto &r : kRefined) {
      if (text.find(r.text) != std::string::npos) {
         return r.code;
      }
   }
   return KILNOR_FAIL;
}

/* The "status" callback of the power-on command entry (cbData: the operation). */
static void
OnPowerOnStatus(void *cbCtx, void *cbData, TarnUpdate *updates)
{
   (void)cbCtx;
   KilnorAsyncOp *op = (KilnorAsyncOp *)cbData;
   // A status that arrives after the operation has ended is ignored, so it is not completed twice.
   if (op == NULL || !KilnorAsyncOp_IsRunning(op)) {
      return;
   }
   KilnorHandleRecord *rec = op->owner->record;
   KILNOR_LOCK(rec);
   KilnorVM *vm = VMOf(rec);
   for (TarnUpdate *u = updates; u != NULL && vm != NULL; u = u->next) {
      if (u->path == NULL || !EndsWith(u->path, "/status/")) {
         continue;
      }
      std::string path = u->path;
      std::string status = ReadString(op->tarnCtx, path.c_str(), STATUS_TEXT_SIZE);
      KilnorError code;
      if (status == "done") {
         code = KILNOR_OK;
      } else if (status == "error") {
         // The update's path ends with a slash, so "error/errMsg" can be appended to it directly.
         std::string text = ReadString(op->tarnCtx, (path + "error/errMsg").c_str(),
                                       STATUS_TEXT_SIZE);
         int32_t errCode = 0;
         TarnRet r = Tarn_GetInt(op->tarnCtx, (path + "error/errCode").c_str(), &errCode);
         // If the host's code cannot be read, the read error itself takes its place, so a failure
         // is never turned into a success.
         if (r < 0) {
            errCode = r;
         }
         free(op->text);
         op->text = text.empty() ? NULL : Util_SafeStrdup(text.c_str());
         code = HostErrorCode(errCode, text);
         KilnorVM_FreeMessages(vm);
      } else {
         continue;
      }
      /* Another power operation cancels the power-on first; finding one is logged, not fatal. */
      if ((vm->state & (KILNOR_VMSTATE_POWERING_OFF | KILNOR_VMSTATE_SUSPENDING |
                        KILNOR_VMSTATE_RESETTING)) != 0) {
         Warning("Kilnor: power-on status while another power operation runs (state 0x%x)\n",
                 vm->state);
      }
      SetState(rec, vm, vm->state & ~(uint32_t)KILNOR_VMSTATE_POWERING_ON);
      Bool attemptRunning = FALSE;
      // "done" means that the host has started the VM, not that it can be controlled yet. Without
      // a socket the operation stays open until the connection attempt ends, and OnConnectDone
      // then completes it.
      if (code == KILNOR_OK) {
         if (vm->controlSocket == NULL) {
            /* An attempt begun before "done" gives way to one of our own when it fails. */
            StartConnect(rec, vm, FALSE, FALSE, TRUE);
         }
         attemptRunning = vm->pendingConnect != NULL;
         SetState(rec, vm, (vm->state & ~(uint32_t)(KILNOR_VMSTATE_POWERED_OFF |
                                                    KILNOR_VMSTATE_SUSPENDED)) |
                              KILNOR_VMSTATE_POWERED_ON);
      }
      if (!attemptRunning) {
         /* The operation's free removes the command entry. */
         PowerOnFinish(op, code);
      }
      // Completing may free the operation that this loop reads through, and one final status
      // settles it, so the remaining updates are not looked at.
      break;
   }
   KILNOR_UNLOCK(rec);
}

/* The Tarn power-on command, in one transaction of a context of the operation's own. */
static KilnorError
SendPowerOnCommand(KilnorHandleRecord *rec, KilnorVM *vm, KilnorAsyncOp *op)
{
   uint32_t options = (uint32_t)op->words[OPW_OPTIONS];
   TarnCtx *ctx = NULL;
   if (rec->tarnCtx == NULL ||
       Tarn_CloneCtx(rec->tarnCtx, TARN_CLONE_USER | TARN_CLONE_POLL, &ctx) < 0) {
      return KILNOR_TARN_ERROR;
   }
   Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_FN, (uintptr_t)OnPowerOnStatus);
   // The context belongs to the operation, since the status callback registered in it has to live
   // until the power-on ends.
   op->tarnCtx = ctx;
   char entry[TARN_PATH_SIZE];
   char abs[TARN_PATH_SIZE];
   Bool ok = Tarn_BeginTransaction(ctx) >= 0;
   if (!ok) {
      return KILNOR_TARN_ERROR;
   }
   // The steps stop at the first failure. They enter a newly created command entry and register
   // for its status in the same transaction that sets the operation, so the host cannot answer
   // before the callback is in place.
   ok = EnterVMPath(rec, ctx) &&
        (!vm->allowHeadless || Tarn_SetBool(ctx, "ryx/allowHeadless", TRUE) >= 0) &&
        Tarn_NewArrayIndex(ctx, "cmd/##", entry) >= 0 && Tarn_GetAbsPath(ctx, entry, abs) >= 0 &&
        Tarn_SetCurrentPath(ctx, abs) >= 0 &&
        Tarn_RegisterCallback(ctx, "status", TARN_CB_UPDATES, op) >= 0 &&
        Tarn_Set(ctx, "op", "powerOn") >= 0;
   std::string soft;
   if (ok) {
      // An explicit soft choice wins over hard, and hard over the VM's configured type. The
      // configured type is used only when it is asked for and not also ruled out; in the remaining
      // case "default" is sent.
      if ((options & KILNOR_POWERON_SOFT) != 0) {
         soft = "soft";
      } else if ((options & KILNOR_POWERON_HARD) != 0) {
         soft = "hard";
      } else if ((options & KILNOR_POWERON_CONFIG_TYPE) != 0 &&
                 (options & KILNOR_POWERON_NO_CONFIG_TYPE) == 0) {
         // A second context does the reading, because the first is inside the open transaction and
         // its current path is the command entry that the next write needs.
         TarnCtx *reader = NULL;
         if (Tarn_CloneCtx(rec->tarnCtx, TARN_CLONE_USER, &reader) >= 0) {
            if (EnterVMPath(rec, reader)) {
               soft = ReadString(reader, "ryx/cfgState/val/powerType/powerOn", POWER_TYPE_SIZE);
            }
            Tarn_FreeCtx(reader);
         }
      } else {
         soft = "default";
      }
      ok = Tarn_Set(ctx, "op/powerOn/in/softOption", soft.c_str()) >= 0;
   }
   // The name is set before the commit, so it is there by the time a status callback can complete
   // the operation. A failed commit drops it again, because then there is no entry to remove.
   if (ok) {
      op->name = Util_SafeStrdup(abs);
      op->entryIsSchemaArray = TRUE;
   }
   if (Tarn_EndTransaction(ctx, ok) < 0 || !ok) {
      free(op->name);
      op->name = NULL;
      return KILNOR_TARN_ERROR;
   }
   return KILNOR_OK;
}

// QARSEN_BINDIR comes first, then the library's install directory, then QSNINSTALL; with none of
// them the result is NULL. The base part that File_SplitName finds is dropped, so the program name
// follows only the volume and directory. The caller frees the result.
char *
KilnorVM_GetVMProgramPath(void)
{
   const char *dir = getenv("QARSEN_BINDIR");
   KilnorLibrary *lib = Kilnor_GetLibrary();
   if (dir == NULL && lib != NULL) {
      dir = lib->installDir;
   }
   if (dir == NULL) {
      dir = getenv("QSNINSTALL");
   }
   if (dir == NULL) {
      return NULL;
   }
   char *volume = NULL, *directory = NULL, *base = NULL;
   File_SplitName(dir, &volume, &directory, &base);
   std::string path = std::string(volume != NULL ? volume : "") +
                      (directory != NULL ? directory : "") + "qarsen";
   free(volume);
   free(directory);
   free(base);
   return Util_SafeStrdup(path.c_str());
}

static void
ReapChild(GPid pid, gint status, gpointer data)
{
   (void)status;
   (void)data;
   g_spawn_close_pid(pid);
}

// TRUE means that the fork worked, not that the program ran: a failed exec shows only as exit
// status 127, which is not examined here, even when waiting.
Bool
KilnorUIHelper_Exec(const char *path, char *const argv[], Bool wait, Bool quiet)
{
   /* Everything the child needs is made before fork: it only calls async-signal-safe functions. */
   int nullFd = quiet ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
   if (quiet && nullFd < 0) {
      return FALSE;
   }
   pid_t pid = fork();
   if (pid < 0) {
      if (nullFd >= 0) {
         close(nullFd);
      }
      return FALSE;
   }
   if (pid == 0) {
      if (nullFd >= 0) {
         // The copies made by dup2 do not inherit the close-on-exec flag, so they stay open in the
         // new program while the original descriptor is closed by the exec.
         dup2(nullFd, STDOUT_FILENO);
         dup2(nullFd, STDERR_FILENO);
      }
      execv(path, argv);
      // _exit, unlike exit, does not flush the stdio buffers copied from the parent, which would
      // write their contents twice.
      _exit(127);
   }
   if (nullFd >= 0) {
      close(nullFd);
   }
   if (wait) {
      int status;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
   } else {
      /* Reaped by its pid alone: other children's waits are left alone. */
      g_child_watch_add(pid, ReapChild, NULL);
   }
   return TRUE;
}

// The VM is started by running its program directly, and its control socket appears only some time
// later. The attempt therefore begins with retry set, and it ends the power-on when it succeeds or
// gives up.
static KilnorError
LaunchLocal(KilnorHandleRecord *rec, KilnorVM *vm)
{
   char *program = KilnorVM_GetVMProgramPath();
   if (program == NULL) {
      return KILNOR_ERROR_CANNOT_CONNECT_TO_VM;
   }
   char q[] = "-q", x[] = "-x";
   /* Absolute, so a name beginning with "-" is never read as an option. */
   char *file = vm->configPath != NULL ? File_FullPath(vm->configPath) : NULL;
   char *argv[] = { program, q, x, file, NULL };
   Bool started = file != NULL && file[0] == '/' && KilnorUIHelper_Exec(program, argv, FALSE, TRUE);
   free(file);
   free(program);
   if (!started) {
      return KILNOR_FAIL;
   }
   /* The operation completes when the attempt ends. */
   return StartConnect(rec, vm, FALSE, TRUE, TRUE);
}

static int
PowerOnRun(KilnorAsyncOp *op)
{
   KilnorHandleRecord *rec = op->owner->record;
   KilnorVM *vm = VMOf(rec);
   uint32_t options = (uint32_t)op->words[OPW_OPTIONS];
   if (vm == NULL || (options & KILNOR_POWERON_ATTACH_ONLY) != 0) {
      KilnorAsyncOp_Complete(KILNOR_VM_NOT_RUNNING, op);
      return 0;
   }
   vm->allowHeadless = (options & KILNOR_POWERON_HEADLESS) != 0;
   SetState(rec, vm, vm->state | KILNOR_VMSTATE_POWERING_ON);
   // On success the operation stays running: a local launch is completed by OnConnectDone, a host
   // command by OnPowerOnStatus or by the attempt that it starts. Only an immediate failure is
   // finished here.
   KilnorError err = vm->powerOnMode == KILNOR_POWERON_MODE_LOCAL ? LaunchLocal(rec, vm)
                                                                  : SendPowerOnCommand(rec, vm, op);
   if (err != KILNOR_OK) {
      PowerOnFinish(op, err);
   }
   return 0;
}

/* Finds the VM of a public call, resetting a completed job first. */
static KilnorHandleRecord *
FindVM(KilnorHandle vm, KilnorHandle job, KilnorVM **outVm)
{
   if (job != 0) {
      KilnorJob_ResetIfCompleted(job);
   }
   void *object = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, &object);
   *outVm = (KilnorVM *)object;
   return rec != NULL && object != NULL ? rec : NULL;
}

static KilnorError
FinishAtOnce(KilnorHandle job, KilnorHandle vm, KilnorError code)
{
   if (job != 0) {
      KilnorJob_Finish(job, vm, code);
   }
   return code;
}

// The return value tells only whether the power-on was queued or why it was refused; the outcome
// arrives on the job. A VM that already has a control socket counts as running and gives success
// at once, without an operation.
KilnorError
KilnorVM_PowerOn(KilnorHandle handle, uint32_t options, int32_t extra, int mode,
                 int32_t modeArgument, KilnorHandle job)
{
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = FindVM(handle, job, &vm);
   if (rec == NULL) {
      return FinishAtOnce(job, handle, KILNOR_INVALID_ARG);
   }
   if (vm->proxyOps != NULL && vm->proxyOps->powerOn != NULL) {
      return vm->proxyOps->powerOn(handle, rec, options, extra, mode, modeArgument, job);
   }
   SetupHooks();
   KILNOR_LOCK(rec);
   KilnorError err = KILNOR_OK;
   Bool queued = FALSE;
   if (vm->controlSocket != NULL) {
      err = KILNOR_OK;
   } else if ((options & KILNOR_POWERON_ATTACH_ONLY) != 0) {
      err = KILNOR_VM_NOT_RUNNING;
   } else if (mode < 0 || mode > KILNOR_POWERON_MODE_HOST_ARG ||
              (mode == KILNOR_POWERON_MODE_HOST_ARG && modeArgument != 0)) {
      /* Checked before the powering-on bit is set, so a refused call leaves no trace. */
      err = KILNOR_INVALID_ARG;
   } else {
      Bool readOnly = FALSE;
      char *path = NULL;
      // A VM whose read-only property cannot be read is treated as writable. The path property is
      // fetched only to make sure that the VM has one, and is freed unused.
      if (KilnorHandle_GetBoolProperty(rec, 60007, &readOnly) == KILNOR_OK && readOnly) {
         err = KILNOR_CANNOT_START_READ_ONLY_VM;
      } else if ((err = KilnorHandle_GetStringProperty(rec, 60003, &path)) == KILNOR_OK) {
         SetState(rec, vm, vm->state | KILNOR_VMSTATE_POWERING_ON);
         vm->powerOnMode = mode;
         vm->powerOnOptions = options;
         KilnorAsyncOp *op = KilnorAsyncOp_Create(KILNOR_VMPOWER_ON, PowerOnRun, PowerOnComplete,
                                                  &SideOf(vm, rec)->owner, job);
         if (op == NULL) {
            SetState(rec, vm, vm->state & ~(uint32_t)KILNOR_VMSTATE_POWERING_ON);
            err = KILNOR_OUT_OF_MEMORY;
         } else {
            op->words[OPW_OPTIONS] = (intptr_t)options;
            op->words[OPW_EXTRA] = extra;
            KilnorAsyncOp_Start(op);
            queued = TRUE;
         }
      }
      free(path);
   }
   KILNOR_UNLOCK(rec);
   // The job is finished after the unlock, so its callbacks do not run under this handle lock. A
   // queued power-on reports through its operation instead, so the job gets one result either way.
   if (!queued) {
      FinishAtOnce(job, handle, err);
   }
   return queued ? KILNOR_OK : err;
}

KilnorError
Kilnor_PowerOnVM(KilnorHandle vm, uint32_t options, int32_t extra, int mode,
                 int32_t modeArgument, KilnorHandle job)
{
   return KilnorVM_PowerOn(vm, options, extra, mode, modeArgument, job);
}

/* Power off, reset, suspend. */

struct PowerOpPaths {
   uint32_t pendingBit;
   const char *powerType;
   const char *toolScript;
};

static const PowerOpPaths *
PathsOf(int type)
{
   // Indexed by operation type, so the entries must stay in the numeric order of the
   // KILNOR_VMPOWER values. The first entry only fills index 0, and types outside off to suspend
   // give NULL.
   static const PowerOpPaths kPaths[] = {
      { 0, NULL, NULL },
      { KILNOR_VMSTATE_POWERING_OFF, "ryx/cfgState/val/powerType/powerOff",
        "ryx/cfgState/val/toolScripts/beforePowerOff" },
      { KILNOR_VMSTATE_RESETTING, "ryx/cfgState/val/powerType/reset",
        "ryx/cfgState/val/toolScripts/afterPowerOn" },
      { KILNOR_VMSTATE_SUSPENDING, "ryx/cfgState/val/powerType/suspend",
        "ryx/cfgState/val/toolScripts/beforeSuspend" },
   };
   return type >= KILNOR_VMPOWER_OFF && type <= KILNOR_VMPOWER_SUSPEND ? &kPaths[type] : NULL;
}

static void
PowerOpDone(KilnorError code, KilnorAsyncOp *op, KilnorHandle job)
{
   // Dropped first, so a late reply no longer finds the operation. The pending bit is then cleared
   // for every result, which covers failures where no reply ever did it, and the job is told last.
   DropCookie(op);
   KilnorHandleRecord *rec = op->owner != NULL ? op->owner->record : NULL;
   KilnorVM *vm = VMOf(rec);
   const PowerOpPaths *paths = PathsOf(op->type);
   if (vm != NULL && paths != NULL) {
      KILNOR_LOCK(rec);
      SetState(rec, vm, vm->state & ~paths->pendingBit);
      KILNOR_UNLOCK(rec);
   }
   KilnorVM_ReportOp(code, op, job);
}

static void
FreeSentRequest(void *buf, int len, AsyncSocket *asock, void *clientData)
{
   (void)len;
   (void)asock;
   (void)clientData;
   free(buf);
}

/* The options as sent: try-soft made soft, an explicit choice beating script and configuration. */
static uint32_t
ResolveOptions(KilnorHandleRecord *rec, KilnorVM *vm, int type, uint32_t options, Bool *outOk)
{
   *outOk = TRUE;
   // Try-soft removes a hard choice but stays set itself, so the receiver can still tell it from a
   // plain soft request.
   if ((options & KILNOR_POWEROP_TRY_SOFT) != 0) {
      options = (options & ~(uint32_t)(KILNOR_POWEROP_SOFT | KILNOR_POWEROP_HARD)) |
                KILNOR_POWEROP_SOFT;
   }
   if ((options & (KILNOR_POWEROP_SOFT | KILNOR_POWEROP_HARD)) != 0) {
      options &= ~(uint32_t)(KILNOR_POWEROP_BY_SCRIPT | KILNOR_POWEROP_BY_CONFIG);
   }
   /* A proxied VM has no tree here: the far side resolves script and configuration. */
   if ((vm->openOptions & KILNOR_VMOPEN_NO_HOST) != 0 || vm->proxy != NULL ||
       (options & (KILNOR_POWEROP_BY_SCRIPT | KILNOR_POWEROP_BY_CONFIG)) == 0) {
      return options;
   }
   if (!EnterVMPath(rec, rec->tarnCtx)) {
      *outOk = FALSE;
      return options;
   }
   const PowerOpPaths *paths = PathsOf(type);
   // A configured type other than "hard" or "soft" passes the decision on to the script test. If
   // the value is "default" and the script setting is true, the result is soft; if the script
   // setting is false or unreadable, it is hard.
   if ((options & KILNOR_POWEROP_BY_CONFIG) != 0) {
      std::string t = ReadString(rec->tarnCtx, paths->powerType, POWER_TYPE_SIZE);
      options |= t == "hard" ? KILNOR_POWEROP_HARD
                 : t == "soft" ? KILNOR_POWEROP_SOFT
                               : KILNOR_POWEROP_BY_SCRIPT;
   }
   if ((options & KILNOR_POWEROP_BY_SCRIPT) != 0) {
      Bool script = FALSE;
      if (Tarn_GetBool(rec->tarnCtx, paths->toolScript, &script) < 0) {
         script = FALSE;
      }
      options |= script ? KILNOR_POWEROP_SOFT : KILNOR_POWEROP_HARD;
   }
   return options;
}

static int
PowerOpRun(KilnorAsyncOp *op)
{
   KilnorHandleRecord *rec = op->owner->record;
   KilnorVM *vm = VMOf(rec);
   const PowerOpPaths *paths = PathsOf(op->type);
   // The handle's other operations are ended before this one marks the VM as busy, so a pending
   // power-on cannot finish on top of a power-off.
   KilnorAsyncOps_CancelForHandle(op->handle, op);
   SetState(rec, vm, vm->state | paths->pendingBit);
   Bool ok;
   uint32_t options = ResolveOptions(rec, vm, op->type, (uint32_t)op->words[OPW_REQUESTED], &ok);
   op->words[OPW_OPTIONS] = (intptr_t)options;
   if (!ok) {
      KilnorAsyncOp_Complete(KILNOR_ERROR_CANNOT_CONNECT_TO_VM, op);
      return 0;
   }
   if (vm->proxy != NULL) {
      /* The proxy fires the state change itself and its reply completes op. */
      KilnorProxy_SendPowerOp(op);
      return 0;
   }
   FireStateChanged(rec);
   AsyncSocket *socket = vm->controlSocket;
   if (socket == NULL) {
      KilnorAsyncOp_Complete(KILNOR_ERROR_CANNOT_CONNECT_TO_VM, op);
      return 0;
   }
   // Registered before sending, because the reply may arrive as soon as the request is out. If the
   // send fails, the completion drops the cookie again through PowerOpDone.
   uint32_t cookie = RegisterCookie(op);
   uint8_t *request = KilnorMsg_NewRequest(KILNOR_VMPOWER_REQUEST_SIZE, (uint32_t)op->type, cookie,
                                           0);
   KilnorMsg_Put32(request, KILNOR_MSG_REQUEST_HEADER_SIZE, options);
   // Once accepted, the buffer belongs to the socket and FreeSentRequest frees it; if the send is
   // refused it is freed here. The operation then waits for its reply or for the loss of the
   // socket.
   if (AsyncSocket_Send(socket, request, KILNOR_VMPOWER_REQUEST_SIZE, FreeSentRequest, NULL) !=
       ASOCKERR_SUCCESS) {
      free(request);
      KilnorAsyncOp_Complete(KILNOR_ERROR_CANNOT_CONNECT_TO_VM, op);
   }
   return 0;
}

static KilnorError
QueuePowerOp(KilnorHandleRecord *rec, KilnorVM *vm, int type, uint32_t options,
             KilnorHandle job)
{
   KilnorAsyncOp *op = KilnorAsyncOp_Create(type, PowerOpRun, PowerOpDone,
                                            &SideOf(vm, rec)->owner, job);
   if (op == NULL) {
      return KILNOR_OUT_OF_MEMORY;
   }
   // The caller's options are kept apart because PowerOpRun overwrites the other word with the
   // resolved ones, which KilnorVM_OnReply later reads.
   op->words[OPW_REQUESTED] = (intptr_t)options;
   op->words[OPW_OPTIONS] = (intptr_t)options;
   KilnorAsyncOp_Start(op);
   return KILNOR_OK;
}

/* What each call does before queueing; *outQueue FALSE: the job ends at once with the result. */
static KilnorError
PowerOpStart(KilnorHandleRecord *rec, KilnorVM *vm, int type, Bool *outQueue)
{
   uint32_t s = vm->state;
   Bool reachable = vm->controlSocket != NULL || vm->proxy != NULL;
   *outQueue = FALSE;
   switch (type) {
   // Turning off a VM that is already off, or already on its way there, succeeds at once without
   // sending anything. Powered-on is queued; powered-on with powering-off is not.
   case KILNOR_VMPOWER_OFF:
      *outQueue = (s & (KILNOR_VMSTATE_POWERING_ON | KILNOR_VMSTATE_POWERED_ON)) != 0 &&
                  reachable &&
                  (s & (KILNOR_VMSTATE_POWERING_OFF | KILNOR_VMSTATE_POWERED_OFF)) == 0;
      return KILNOR_OK;
   case KILNOR_VMPOWER_RESET:
      if ((s & KILNOR_VMSTATE_POWERED_ON) == 0) {
         return KILNOR_VM_NOT_RUNNING;
      }
      // The guest starts over, so its tools no longer count as running until their status is
      // reported again. Whether the VM can be reached is not checked here; PowerOpRun ends the
      // operation with an error if there is no socket.
      SetState(rec, vm, s & ~(uint32_t)KILNOR_VMSTATE_TOOLS_RUNNING);
      *outQueue = TRUE;
      return KILNOR_OK;
   default:
      if ((s & KILNOR_VMSTATE_POWERED_ON) == 0) {
         return KILNOR_VM_NOT_RUNNING;
      }
      *outQueue = reachable;
      return KILNOR_OK;
   }
}

static KilnorError
PowerOp(KilnorHandle handle, int type, uint32_t options, KilnorHandle job)
{
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = FindVM(handle, job, &vm);
   if (rec == NULL) {
      return FinishAtOnce(job, handle, KILNOR_INVALID_ARG);
   }
   SetupHooks();
   KILNOR_LOCK(rec);
   Bool queue = FALSE;
   KilnorError err = PowerOpStart(rec, vm, type, &queue);
   if (queue) {
      err = QueuePowerOp(rec, vm, type, options, job);
      if (err != KILNOR_OK) {
         FireStateChanged(rec);
      }
   }
   KILNOR_UNLOCK(rec);
   // Either the queued operation reports on the job or this does, never both.
   if (!queue || err != KILNOR_OK) {
      FinishAtOnce(job, handle, err);
   }
   return err;
}

KilnorError
Kilnor_PowerOffVM(KilnorHandle vm, uint32_t options, KilnorHandle job)
{
   return PowerOp(vm, KILNOR_VMPOWER_OFF, options, job);
}

KilnorError
Kilnor_ResetVM(KilnorHandle vm, uint32_t options, KilnorHandle job)
{
   return PowerOp(vm, KILNOR_VMPOWER_RESET, options, job);
}

KilnorError
Kilnor_SuspendVM(KilnorHandle vm, uint32_t options, KilnorHandle job)
{
   return PowerOp(vm, KILNOR_VMPOWER_SUSPEND, options, job);
}

// Connects while the caller waits, unlike the threaded attempts, and leaves the power state alone.
// An existing socket counts as success, and a connection without a usable descriptor as a failure
// to connect.
KilnorError
KilnorVM_ConnectViaAuthd(KilnorHandleRecord *rec, KilnorVM *vm, Bool interactive)
{
   if (vm->configPath == NULL) {
      return KILNOR_ERROR_CANNOT_CONNECT_TO_VM;
   }
   if (vm->controlSocket != NULL) {
      return KILNOR_OK;
   }
   VMConnectParams params = CnxUtil_NewAuthParams(NULL, 0, NULL, NULL, vm->configPath,
                                                  KILNOR_VM_CONTROL_SOCKET);
   if (params == NULL) {
      return KILNOR_FAIL;
   }
   params->autoStart = !interactive;
   params->connecteeType = CONNECTEE_TYPE_RAW;
   VMConnection cnx = Cnx_NewConnection();
   KilnorError err = KILNOR_ERROR_CANNOT_CONNECT_TO_VM;
   if (cnx != NULL && Cnx_Connect(params, cnx)) {
      /* The socket owns the descriptor from here on. */
      int fd = Cnx_GetConnectionFD(cnx, TRUE);
      if (fd >= 0) {
         KILNOR_LOCK(rec);
         err = KilnorVM_AttachControlSocket(rec, vm, fd);
         KILNOR_UNLOCK(rec);
      }
   }
   if (cnx != NULL) {
      // Freed only after its descriptor has been taken out and handed to the control socket.
      Cnx_FreeConnection(cnx);
   }
   Cnx_FreeConnectParams(params);
   return err;
}
