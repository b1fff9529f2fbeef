/*
 * Snapshots and the run-as user of a VM, which the VM's IPC messages do not
 * reach: for each call a private in-process Tarn database is joined to the
 * server daemon's over the authentication daemon's stream, the server's
 * host tree and the VM's tree are mounted, a command entry is written into
 * the VM's tree and its status watched, and the database is torn down
 * again.  The VM handle must be connected over IPC, since the product text
 * and the canonical config path come from there.
 *
 * While Tarn waits (mounts, a command's status) its wait callback runs the
 * RYXfer loop, so the handle's notifications keep flowing; each pass sleeps
 * in poll for the time left, never past it.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "connect/cnx.h"
#include "err/err.h"
#include "ipc/ipc.h"
#include "ipc/ryxfer.h"
#include "mempool/mempool.h"
#include "misc/panic.h"
#include "poll/poll.h"
#include "ssl/ssl.h"
#include "string/str.h"
#include "tarn/tarn.h"
#include "tarncnx/tarncnx.h"
#include "tiller/tiller.h"
#include "tiller/tillerVMInt.h"
#include "user/hostinfo.h"
#include "user/log.h"
#include "misc/util.h"

/* The private database of one call. */
struct TarnState {
   // TillerTeardownDb frees ctx first, then releases db, and drops the reference on poll last.
   TarnDb *db;
   TarnCtx *ctx;
   ITarnPoll *poll;
   // Filled in by Tarn_AddConnection and then used as the source of both mounts in
   // TillerConnectTARNToVM.
   char cnxPath[TARN_PATH_SIZE];
};

/* ITarnPoll over the process's Poll loop; timers are not offered. */
struct TillerTarnPoll {
   // Must stay the first member: the callbacks are handed an ITarnPoll pointer and cast it
   // straight to TillerTarnPoll, which works only while both have the same address.
   ITarnPoll ops;
   PollClassSet pollClass;
   // A plain counter, neither locked nor atomic, so references must be taken and dropped without
   // two threads doing so at once.
   int refCount;
};

#define TILLER_TARN_POLL_CLASSES 0x80000003u   /* the main and IPC loops */
// Compared exactly with the product text the VM reports; a VM of another product is refused with
// TILLER_E_BADVERSION before a database is set up.
#define TILLER_RYX_RUNNING_PRODUCT "Qarsen Host"

static void TarnPollAddRef(ITarnPoll *poll)
{
   ((TillerTarnPoll *)poll)->refCount++;
}

// The object goes with its last reference. The creator's own reference is the 1 set in
// TillerTarnPoll_AllocOnPoll, which TillerTeardownDb gives up.
static void TarnPollRelease(ITarnPoll *poll)
{
   TillerTarnPoll *p = (TillerTarnPoll *)poll;
   ASSERT(p->refCount > 0);
   if (--p->refCount == 0) {
      free(p);
   }
}

/* Tarn's read (1) and write (2) as Poll's flags; always periodic. */
static uint32_t PollFlags(int flags)
{
   // Flags of 3 become periodic, read and write; flags of 0 leave periodic alone. Registering and
   // removing both use this mapping, so a callback is removed under the same flags it was added
   // with.
   return POLL_FLAG_PERIODIC | ((flags & 1) != 0 ? POLL_FLAG_READ : 0) |
          ((flags & 2) != 0 ? POLL_FLAG_WRITE : 0);
}

static TarnRet TarnPollRegister(ITarnPoll *poll, int flags, TarnPollCbFn cb, void *cbData,
                                int fd)
{
   TillerTarnPoll *p = (TillerTarnPoll *)poll;
   QarsenStatus st = Poll_Callback(p->pollClass, PollFlags(flags), cb, cbData, POLL_DEVICE, fd,
                                   NULL);
   // There is no default case: a status not listed runs into NOT_REACHED, so a new result of
   // Poll_Callback needs a case of its own here.
   switch (st) {
   case QARSEN_STATUS_SUCCESS:
      return TARN_S_OK;
   case QARSEN_STATUS_ERROR:
   case QARSEN_STATUS_INSUFFICIENT_RESOURCES:
      return TARN_E_FAIL;
   case QARSEN_STATUS_NO_MEMORY:
      return TARN_E_NO_MEMORY;
   case QARSEN_STATUS_INVALID_ARGS:
      return TARN_E_INVALID_ARG;
   }
   NOT_REACHED();
}

static void TarnPollUnregister(ITarnPoll *poll, int flags, TarnPollCbFn cb, void *cbData)
{
   TillerTarnPoll *p = (TillerTarnPoll *)poll;
   Poll_CallbackRemove(p->pollClass, PollFlags(flags), cb, cbData, POLL_DEVICE);
}

ITarnPoll *TillerTarnPoll_AllocOnPoll(PollClassSet pollClass)
{
   TillerTarnPoll *p = (TillerTarnPoll *)calloc(1, sizeof *p);
   if (p == NULL) {
      return NULL;
   }
   p->ops.AddRef = TarnPollAddRef;
   p->ops.Release = TarnPollRelease;
   p->ops.Register = TarnPollRegister;
   p->ops.Unregister = TarnPollUnregister;
   p->pollClass = pollClass;
   // The caller owns this first reference and ends it through Release, not with free.
   p->refCount = 1;
   return &p->ops;
}

/*
 * Tarn's wait: one pass of the RYXfer loop that sleeps at most the time
 * left, then the time it took off.  What is shorter than a millisecond is
 * carried to the next pass, so many short passes still add up.
 */
static void TillerTarnWait(int32_t *remainingMs)
{
   // Static, so the leftover outlives the call. Two passes of 700 us each: the first takes off 0
   // ms and carries 700, the second sees 1400, takes off 1 ms and carries 400.
   static int64_t carryUs;
   // With no time left the loop is not run at all, and a negative value is brought back to 0.
   if (*remainingMs <= 0) {
      *remainingMs = 0;
      return;
   }
   int64_t start = Hostinfo_MonotonicUs();
   RYXfer_DoOneEventWait(TRUE, (int64_t)*remainingMs * 1000);
   int64_t used = Hostinfo_MonotonicUs() - start + carryUs;
   int64_t ms = used / 1000;
   carryUs = used % 1000;
   *remainingMs = ms >= *remainingMs ? 0 : *remainingMs - (int32_t)ms;
}

static void DeclareSchema(TarnDb *db)
{
   // Runs before a connection is added or a mount made. A failure here is not handed back to the
   // caller but ends in NOT_IMPLEMENTED, like the other failures of TillerSetupDb.
   if (_TarndeclTuple(db, "/", "host2", 1, TARN_TYPE_NONE, NULL) < 0 ||
       _TarndeclTuple(db, "/", "vm", 1, TARN_TYPE_NONE, NULL) < 0 ||
       _TarndeclTuple(db, "/vm/", "#", 1, TARN_TYPE_NONE, NULL) < 0) {
      NOT_IMPLEMENTED();
   }
}

static void TillerSetupDb(TarnState *state)
{
   /* The run-as password passes through its values and updates: what it frees is zeroed. */
   MemPool pool;
   MemPool_InitOnStdHeapZeroing(&pool);
   if (Tarn_AllocDbEx(&pool, NULL, &state->db) < 0) {
      NOT_IMPLEMENTED();
   }
   state->poll = TillerTarnPoll_AllocOnPoll(TILLER_TARN_POLL_CLASSES);
   if (state->poll == NULL || Tarn_AllocCtx(state->db, &state->ctx) < 0 ||
       Tarn_SetCtxParam(state->ctx, TARN_P_WAIT_CB_FN, (uintptr_t)TillerTarnWait) < 0) {
      NOT_IMPLEMENTED();
   }
   DeclareSchema(state->db);
}

static void TillerTeardownDb(TarnState *state)
{
   // Only ctx may be null here. db and poll are used unchecked, so this function may be called
   // only once TillerSetupDb has returned.
   if (state->ctx != NULL) {
      Tarn_FreeCtx(state->ctx);
   }
   Tarn_ReleaseDb(state->db);
   state->poll->Release(state->poll);
}

/*
 * The SSL stream to the server daemon's Tarn service through the
 * authentication daemon, or NULL with the connection library's code and
 * text (a new string).
 */
static SSLSock TillerConnectServerd(const TillerConnectParams *cp, int *code, char **text)
{
   *code = CNX_ERR_NONE;
   *text = NULL;
   VMConnectParams params = CnxUtil_NewAuthParams(cp->hostname, cp->port, cp->username,
                                                  cp->password, NULL, NULL);
   VMConnection cnx = Cnx_NewConnection();
   SSLSock sock = NULL;
   if (params == NULL || cnx == NULL) {
      *code = CNX_ERR_NO_MEMORY;
   } else {
      *code = CnxUtil_Connect(params, cnx, &sock);
      if (*code == CNX_ERR_NONE && sock == NULL) {
         *code = CNX_ERR_OTHER;   /* a failure the library gave no code for */
      }
   }
   if (*code != CNX_ERR_NONE) {
      sock = NULL;
      char *cnxText = NULL;
      // The text comes from the first source that has one: the connection's own last error, then
      // the process error string for CNX_ERR_OTHER, then a fixed sentence. The code handed back
      // stays that of the connect call, whatever the connection reports as its last error.
      int last = cnx != NULL ? Cnx_GetLastError(cnx, &cnxText) : CNX_ERR_NONE;
      if (last != CNX_ERR_NONE) {
         *text = cnxText;
         Log("Cnx connect failed: %s\n", cnxText != NULL ? cnxText : "");
      } else if (*code == CNX_ERR_OTHER) {
         free(cnxText);
         *text = Util_SafeStrdup(Err_ErrString());
         Log("fcntl failure: %s\n", *text);
      } else {
         free(cnxText);
         *text = Util_SafeStrdup("Failed to perform an SSL connect\n");
         Log("SSL connect failed: %s\n", *text);
      }
   }
   if (cnx != NULL) {
      Cnx_FreeConnection(cnx);
   }
   Cnx_FreeConnectParams(params);
   return sock;
}

// Null selects TillerConnectServerd. The pointer is shared by the whole process, so setting it
// changes the next call on every handle.
static TillerServerdStreamFn streamFn;

void TillerTarnSetStreamFn(TillerServerdStreamFn fn)
{
   streamFn = fn;
}

// On failure the handle's error is set and the database is torn down, but the state struct itself
// stays with the caller, who frees it. On success the caller has to tear down both.
static Bool TillerConnectDB(TillerVM *vm, TarnState *state)
{
   TillerSetupDb(state);
   int code;
   char *text;
   SSLSock sock = streamFn != NULL ? streamFn(vm->cp, &code, &text)
                                   : TillerConnectServerd(vm->cp, &code, &text);
   if (sock == NULL) {
      // The code indexes Cnx2TillerError on the next line, so a stream function that returns NULL
      // must also set a failure code within this range.
      ASSERT(code > CNX_ERR_NONE && code <= CNX_ERR_OTHER);
      Tiller_VMSetError(vm, Cnx2TillerError[code], text);
      free(text);
      Log("Connect to DB failed\n");
      TillerTeardownDb(state);
      return FALSE;
   }
   ITarnPipe *pipe = TarnPipe_AllocOnStreams(sock, TRUE);
   if (pipe == NULL) {
      NOT_IMPLEMENTED();
   }
   // This reference keeps the pipe valid across Tarn_AddConnection whatever its result, so that
   // the Release after it is balanced on both paths.
   pipe->AddRef(pipe);
   state->cnxPath[0] = '\0';
   TarnRet r = Tarn_AddConnection(state->db, TARN_CNX_SUB, pipe, state->poll, state->cnxPath);
   pipe->Release(pipe);   /* the connection holds its own, or the pipe and stream go now */
   if (r < 0) {
      Tiller_VMSetError(vm, TillerTarnErrTranslate(r), Tarn_GetErrorText(r));
      Log("Connect to DB failed\n");
      TillerTeardownDb(state);
      return FALSE;
   }
   return TRUE;
}

static TarnState *State(TillerVM *vm)
{
   return (TarnState *)vm->currentState;
}

// Does nothing when no state is stored, and clears the pointer at the end, so a repeated call is
// harmless. Once TillerConnectTARNToVM has stored the state, its failure paths clean up through
// here, while earlier failures free the struct directly.
void TillerDisconnectTARNToVM(TillerVM *vm)
{
   TarnState *state = State(vm);
   if (state == NULL) {
      return;
   }
   Tarn_RemoveConnection(state->db, NULL);
   TillerTeardownDb(state);
   free(state);
   vm->currentState = NULL;
}

/* Milliseconds taken off remaining since start (microseconds), never below 0. */
static void Deduct(int32_t *remaining, int64_t start)
{
   int64_t ms = (Hostinfo_MonotonicUs() - start) / 1000;
   *remaining = ms >= *remaining ? 0 : *remaining - (int32_t)ms;
}

/*
 * The VM's entry among the first host's registered VMs: its tree path into
 * vmPath (TARN_PATH_SIZE).  TARN_S_OK found, TARN_S_FALSE not, or the
 * failure.
 */
static TarnRet TillerFindVMInTarn(TillerVM *vm, TarnCtx *ctx, char *vmPath)
{
   char host[TARN_PATH_SIZE], rel[TARN_PATH_SIZE], entry[TARN_PATH_SIZE], next[TARN_PATH_SIZE];
   const char *canonical = vm->canonicalConfig != NULL ? vm->canonicalConfig : "";
   // Only the first entry under /host2 is searched; the later lookups are relative to it because
   // it becomes the current path.
   TarnRet r = Tarn_GetNextSibling(ctx, "/host2/#", host);
   if (r == TARN_S_OK) {
      r = Tarn_SetCurrentPath(ctx, host);
   }
   if (r == TARN_S_OK) {
      r = Tarn_GetNextSibling(ctx, "vms/registeredvms/#", rel);
   }
   /* Absolute: each entry is read from its own current path, and its sibling found from there. */
   if (r == TARN_S_OK) {
      r = Tarn_GetAbsPath(ctx, rel, entry);
   }
   while (r == TARN_S_OK) {
      char *cfg = NULL;
      r = Tarn_SetCurrentPath(ctx, entry);
      if (r == TARN_S_OK) {
         r = Tarn_AllocGet(ctx, NULL, "canonicalCfgPath", &cfg);
      }
      if (r >= 0) {
         // The entry matches by the canonical path or by the path the handle was opened with. A
         // read can succeed and still leave cfg null, which counts as no match.
         bool match = cfg != NULL && (strcmp(cfg, canonical) == 0 ||
                                      (vm->config != NULL && strcmp(cfg, vm->config) == 0));
         free(cfg);
         if (match) {
            // Any success code is turned into TARN_S_OK, because the caller takes TARN_S_FALSE to
            // mean that the VM is not registered.
            r = Tarn_Get(ctx, "vm", vmPath, TARN_PATH_SIZE);
            return r < 0 ? r : TARN_S_OK;
         }
         // When the list is exhausted r is neither TARN_S_OK nor negative, so the loop ends and
         // the function falls through to TARN_S_FALSE. A negative r also ends the loop but is
         // logged and returned as it is.
         r = Tarn_GetNextSibling(ctx, entry, next);
         if (r == TARN_S_OK) {
            r = Tarn_GetAbsPath(ctx, next, entry);
         }
      }
   }
   if (r < 0) {
      Log("Error locating VM: %s, %s\n", canonical, Tarn_GetErrorText(r));
      return r;
   }
   return TARN_S_FALSE;
}

Bool TillerConnectTARNToVM(TillerVM *vm, int32_t *remaining)
{
   // This test looks only at the stored thread pointer. A peer that has vanished since still
   // passes it and is caught after the message below.
   if (!Tiller_VMIsConnected(vm)) {
      Tiller_VMSetError(vm, TILLER_E_NOTCONNECTED, NULL);
      return FALSE;
   }
   char *product = NULL, *version = NULL;
   IPCThread *peer = vm->thread;
   // The peer can be lost while the message is under way, so the outcome is judged from this local
   // pointer, and before the handle is popped. Push and pop must stay paired on every path.
   IPCPushThreadHandle(&peer);
   RYXfer_SendMsg(4, peer, &product, &version);
   Bool lost = peer == NULL || IPC_HasVanished(peer);
   IPCPopThreadHandle(&peer);
   if (lost) {
      free(product);
      free(version);
      Tiller_VMSetError(vm, TILLER_E_DISCONNECT, NULL);
      return FALSE;
   }
   // A missing product text counts as an unsupported product, and the message then shows an empty
   // string in its place.
   if (product == NULL || strcmp(product, TILLER_RYX_RUNNING_PRODUCT) != 0) {
      char *detail = Str_Asprintf(NULL,
                                  "The requested operation could not be completed because it is "
                                  "not supported for %s %s\n",
                                  product != NULL ? product : "", version != NULL ? version : "");
      Tiller_VMSetError(vm, TILLER_E_BADVERSION, detail);
      free(detail);
      free(product);
      free(version);
      return FALSE;
   }
   free(product);
   free(version);

   *remaining = (int32_t)(vm->timeout / 1000 > INT32_MAX ? INT32_MAX : vm->timeout / 1000);
   // A handle has at most one database at a time. A second connect before TillerDisconnectTARNToVM
   // would lose the first state, hence the assertion.
   ASSERT(vm->currentState == NULL);
   TarnState *state = (TarnState *)calloc(1, sizeof *state);
   ASSERT_MEM_ALLOC(state);
   if (!TillerConnectDB(vm, state)) {
      free(state);
      return FALSE;
   }
   vm->currentState = state;

   int64_t start = Hostinfo_MonotonicUs();
   TarnRet r = Tarn_Mount(state->ctx, state->cnxPath, "/host2/", "/host2/", (uint32_t)*remaining);
   // Only the two mounts are charged to the budget. With 30000 ms at the start and mounts of 1200
   // and 800 ms, the command that follows is left 28000 ms.
   Deduct(remaining, start);
   char vmPath[TARN_PATH_SIZE] = "";
   if (r >= 0) {
      r = TillerFindVMInTarn(vm, state->ctx, vmPath);
      // Handled apart from the failures because TARN_S_FALSE is not negative and would pass the
      // next check with an empty vmPath.
      if (r == TARN_S_FALSE) {
         Tiller_VMSetError(vm, TILLER_E_NOSUCHVM, "VM is not registered");
         Log("ConnectTARNToVM: VM is not registered\n");
         TillerDisconnectTARNToVM(vm);
         return FALSE;
      }
   }
   if (r >= 0) {
      start = Hostinfo_MonotonicUs();
      r = Tarn_Mount(state->ctx, state->cnxPath, vmPath, vmPath, (uint32_t)*remaining);
      Deduct(remaining, start);
   }
   if (r >= 0) {
      // The callers use relative paths such as "cmd/##" and "user/username/", which resolve under
      // the VM only because of this.
      r = Tarn_SetCurrentPath(state->ctx, vmPath);
   }
   if (r < 0) {
      Log("TillerConnectTARNToVM: Failed to connect to serverd: %s\n", Tarn_GetErrorText(r));
      Tiller_VMSetError(vm, TillerTarnErrTranslate(r), Tarn_GetErrorText(r));
      TillerDisconnectTARNToVM(vm);
      return FALSE;
   }
   return TRUE;
}

// Reads the status relative to the current path, which must be the command's entry. Each turn
// tests for an end state first and for the deadline second, so a command that finished just as the
// time ran out still counts as done.
int TillerWaitForCommandCompletion(TarnCtx *ctx, int32_t timeoutMs, int *errCode, char **errMsg)
{
   *errCode = 0;
   *errMsg = NULL;
   int64_t deadline = Hostinfo_MonotonicUs() + (int64_t)timeoutMs * 1000;
   for (;;) {
      char status[33] = "";
      TarnRet r = Tarn_Get(ctx, "status", status, sizeof status);
      if (r >= 0 && strcmp(status, "done") == 0) {
         return 0;
      }
      if (r >= 0 && strcmp(status, "error") == 0) {
         int32_t code = 0;
         char *msg = NULL;
         Tarn_GetInt(ctx, "status/error/errCode", &code);
         // The command has failed already, so a missing text does not change the result; the fixed
         // sentence ensures that the caller gets a string to free.
         if (Tarn_AllocGet(ctx, NULL, "status/error/errMsg", &msg) < 0 || msg == NULL) {
            free(msg);
            msg = Util_SafeStrdup("Failed to retrieve error.");
         }
         Log("Command completion failed: command error %d: %s\n", code, msg);
         *errCode = code;
         *errMsg = msg;
         return -2;
      }
      int64_t left = deadline - Hostinfo_MonotonicUs();
      if (r >= 0 && left <= 0) {
         *errMsg = Util_SafeStrdup("Timeout waiting for command to complete\n");
         return -1;
      }
      if (r >= 0) {
         // The wait is handed the status just read, so that it can be compared with the entry's
         // current one. The time is rounded up: 500 us left gives (500 + 999) / 1000 = 1 ms, not a
         // wait of 0.
         r = Tarn_WaitForChange(ctx, "status/", status, FALSE, (int32_t)((left + 999) / 1000));
      }
      // Catches a failed read of the status as well as a failed wait, since both leave their code
      // in r.
      if (r < 0) {
         *errCode = -1;
         *errMsg = Str_Asprintf(NULL, "Internal error: %s\n", Tarn_GetErrorText(r));
         return -2;
      }
   }
}

namespace {

struct CommandLines {
   // The failure line is used as a format with one string argument, so it must hold exactly one
   // %s. The success line is printed through "%s" and may hold any text.
   const char *success, *failure;
};

const CommandLines kCreate = { "Create snapshot succeeded\n", "Create snapshot failed: %s\n" };
const CommandLines kRevert = { "Revert to snapshot succeeded\n", "Revert to snapshot failed: %s\n" };
const CommandLines kDelete = { "Delete snapshot succeeded\n", "Delete snapshot failed: %s\n" };
const CommandLines kRunAs = { "Set runas user succeeded\n", "Set runas user failed: %s\n" };

}  // namespace

/* What a command writes into its entry (the current path), inside the transaction. */
typedef TarnRet (*CommandWriter)(TarnCtx *ctx, const void *data);

static TarnRet WriteOp(TarnCtx *ctx, const void *op)
{
   return Tarn_Set(ctx, "op", (const char *)op);
}

namespace {

struct RunAs {
   const char *username, *password;
   Bool check;
};

}  // namespace

static TarnRet WriteRunAs(TarnCtx *ctx, const void *data)
{
   const RunAs *u = (const RunAs *)data;
   // Without a user name the password and the check flag are ignored and the entry carries the
   // "unset" operation alone.
   if (u->username == NULL) {
      return Tarn_Set(ctx, "op", "unset");
   }
   // The operation comes first and its inputs go below "op/set/in". The caller's transaction
   // commits them together, and the first failure stops the rest so that the caller can abandon
   // it.
   TarnRet r = Tarn_Set(ctx, "op", "set");
   if (r >= 0) {
      r = Tarn_Set(ctx, "op/set/in/username", u->username);
   }
   if (r >= 0) {
      r = Tarn_Set(ctx, "op/set/in/password", u->password != NULL ? u->password : "");
   }
   if (r >= 0) {
      r = Tarn_SetBool(ctx, "op/set/in/check", u->check);
   }
   return r;
}

/* Connects, writes a command into the array, waits for it and disconnects. */
static Bool TillerRunCommand(TillerVM *vm, const char *array, CommandWriter write,
                             const void *data, const CommandLines &lines)
{
   Tiller_VMSetError(vm, TILLER_E_SUCCESS, NULL);
   int32_t remaining = 0;
   if (!TillerConnectTARNToVM(vm, &remaining)) {
      Log("Failed to create TARN connection to serverd\n");
      return FALSE;
   }
   TarnCtx *ctx = State(vm)->ctx;
   char entry[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
   TarnRet r = Tarn_BeginTransaction(ctx);
   // Tells whether the transaction still has to be ended. It is cleared before the commit is
   // tried, so a failed commit is not followed by a second end.
   Bool open = r >= 0;
   if (r >= 0) {
      r = Tarn_NewArrayIndex(ctx, array, entry);
   }
   if (r >= 0) {
      r = Tarn_GetAbsPath(ctx, entry, abs);
   }
   if (r >= 0) {
      // The entry stays the current path after the commit. The writer's "op" and the later reads
      // of "status" are both relative to it.
      r = Tarn_SetCurrentPath(ctx, abs);
   }
   if (r >= 0) {
      r = write(ctx, data);
   }
   if (r >= 0) {
      open = FALSE;
      r = Tarn_EndTransaction(ctx, TRUE);
   }
   Bool ok = FALSE;
   if (r < 0) {
      if (open) {
         Tarn_EndTransaction(ctx, FALSE);
      }
      Log(lines.failure, Tarn_GetErrorText(r));
      Tiller_VMSetError(vm, TillerTarnErrTranslate(r), Tarn_GetErrorText(r));
   } else {
      int code;
      char *msg;
      int result = TillerWaitForCommandCompletion(ctx, remaining, &code, &msg);
      if (result == 0) {
         Log("%s", lines.success);
         ok = TRUE;
      } else {
         Log(lines.failure, msg);
         // Only -1 is a time-out. An error reported by the command and an internal Tarn failure
         // both become TILLER_E_UNSPECIFIED and differ in their text.
         Tiller_VMSetError(vm, result == -1 ? TILLER_E_TIMEOUT : TILLER_E_UNSPECIFIED, msg);
      }
      free(msg);
   }
   TillerDisconnectTARNToVM(vm);
   return ok;
}

Bool Tiller_VMCreateSnapshot(TillerVM *vm)
{
   return TillerRunCommand(vm, "cmd/##", WriteOp, "createSnapshot", kCreate);
}

Bool Tiller_VMRevertSnapshot(TillerVM *vm)
{
   return TillerRunCommand(vm, "cmd/##", WriteOp, "revertToSnapshot", kRevert);
}

Bool Tiller_VMDeleteSnapshot(TillerVM *vm)
{
   return TillerRunCommand(vm, "cmd/##", WriteOp, "removeSnapshot", kDelete);
}

Bool Tiller_VMSetRunAsUser(TillerVM *vm, const char *username, const char *password,
                           Bool check)
{
   RunAs u = { username, password, check };
   return TillerRunCommand(vm, "user/cmd/##", WriteRunAs, &u, kRunAs);
}

Bool Tiller_VMHasSnapshot(TillerVM *vm, Bool *has)
{
   Tiller_VMSetError(vm, TILLER_E_SUCCESS, NULL);
   ASSERT(has != NULL);
   int32_t remaining = 0;
   if (!TillerConnectTARNToVM(vm, &remaining)) {
      Log("Failed to create TARN connection to serverd\n");
      return FALSE;
   }
   int32_t count = 0;
   // Counts the items of the checkpoint state; *has is written only when this succeeds, so on
   // failure it keeps the caller's value.
   TarnRet r = Tarn_GetArraySize(State(vm)->ctx, "ryx/chkptState/val/item/#", &count);
   Bool ok = r >= 0;
   if (ok) {
      *has = count > 0;
      Log("Has snapshot succeeded\n");
   } else {
      Log("Has snapshot failed: %s\n", Tarn_GetErrorText(r));
      Tiller_VMSetError(vm, TillerTarnErrTranslate(r), Tarn_GetErrorText(r));
   }
   TillerDisconnectTARNToVM(vm);
   return ok;
}

Bool Tiller_VMGetRunAsUser(TillerVM *vm, char **user)
{
   Tiller_VMSetError(vm, TILLER_E_SUCCESS, NULL);
   ASSERT(user != NULL);
   *user = NULL;
   int32_t remaining = 0;
   if (!TillerConnectTARNToVM(vm, &remaining)) {
      Log("Failed to create TARN connection to serverd\n");
      return FALSE;
   }
   char *name = NULL;
   TarnRet r = Tarn_AllocGet(State(vm)->ctx, NULL, "user/username/", &name);
   Bool ok = r >= 0;
   if (ok) {
      Log("Run as user obtained: %s\n", name != NULL ? name : "");
      *user = TillerExportString(name, &vm->e);
      // No name at all is a success with *user left null. A name that was read but could not be
      // exported is a failure.
      ok = name == NULL || *user != NULL;
   } else {
      free(name);
      Log("Error getting runas user: %s\n", Tarn_GetErrorText(r));
      Tiller_VMSetError(vm, TillerTarnErrTranslate(r), Tarn_GetErrorText(r));
   }
   TillerDisconnectTARNToVM(vm);
   return ok;
}
