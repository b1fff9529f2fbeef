/*
 * The VM process of a managed VM: start it, connect its database, mount
 * its subtrees at the VM path, watch it, and unmount and reload once it
 * has stopped.  Also the small completion routines the VM command
 * handlers share (commands, jobs, state requests, busy marks, power
 * state).
 *
 * An entry moves idle -> launching -> mounting -> mounted -> unmounting ->
 * idle; every way back to idle removes the connection and reloads the
 * VM's tree from its configuration file.  The subtrees come from a process
 * that can end or misbehave at any time, so a Tarn failure on them is
 * logged and answered by abandoning the connection, never by stopping the
 * program.  Everything here runs on the poll loop.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "misc/panic.h"
#include "string/str.h"
#include "tarn/tarnCnx.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "user/log.h"
#include "user/msg.h"
#include "vmhostsvcs/vmhsVMInt.h"

#define VMHS_MOUNT_STATE "type/sub/mountState/"
#define VMHS_PRODUCT_NAME "Qarsen Host Console"
#define VMHS_LOST_CONNECTION_TEXT                                                        \
   "Unexpectedly lost connection to the ryx.  Please check virtual machine directory " \
   "for logs corresponding to the crash\n"

static void VMHSVMCbMountState(VMHSManagedVM *vm, TarnUpdate *updates);
static void VMHSVMCbPowerOnStatus(VMHSManagedVM *vm, TarnUpdate *updates);
static void VMHSVMCbRunState(VMHSManagedVM *vm, TarnUpdate *updates);
static void VMHSVMCbMountStateVal(VMHSManagedVM *vm, TarnUpdate *updates);
static void VMHSVMCbDbConnectionError(VMHSManagedVM *vm, TarnUpdate *updates);
static Bool VMHSVMConnectionBroken(VMHSManagedVM *vm);

/* The watches of a mounted entry below its VM path: path and flags. */
static const struct {
   const char *path;
   uint32_t flags;
} runStateWatches[] = {
   { "ryx/execState/val", 0 },
   { "ryx/execState/new", 0 },
   { "ryx/upgradeJob/#", TARN_CB_RECURSIVE },
   { "ryx/migrateState/status", 0 },
};


static void *
VMHSCbData(VMHSVMCbFn fn)
{
   return reinterpret_cast<void *>(fn);
}


/* Frees *p and clears it. */
static void
VMHSForget(char **p)
{
   free(*p);
   *p = NULL;
}


static char *
VMHSStrdup(const char *s)
{
   char *copy = strdup(s);
   ASSERT_MEM_ALLOC(copy);
   return copy;
}


/* The value at path, "" when unset or unreadable; *ret gets the read's result. */
static std::string
VMHSGetString(TarnCtx *ctx, const std::string &path, TarnRet *ret = NULL)
{
   char buf[TARN_PATH_SIZE * 4];
   buf[0] = '\0';
   TarnRet r = Tarn_Get(ctx, path.c_str(), buf, sizeof buf);
   if (ret != NULL) {
      *ret = r;
   }
   /* 1: the default or a base node's value, which is the value read. */
   return r >= 0 ? std::string(buf) : std::string();
}


TarnRet
VMHSBeginUnlessOpen(TarnCtx *ctx, Bool *began)
{
   *began = FALSE;
   if (Tarn_InTransaction(ctx) == TARN_S_OK) {
      return TARN_S_OK;
   }
   TarnRet ret = Tarn_BeginTransaction(ctx);
   *began = ret >= 0;
   return ret;
}


TarnRet
VMHSEndIfBegun(TarnCtx *ctx, Bool began, TarnRet ret)
{
   if (!began) {
      return ret;
   }
   TarnRet end = Tarn_EndTransaction(ctx, ret >= 0);
   return ret >= 0 ? end : ret;
}


/* The VM path (ending "/") of the array element path p. */
static std::string
VMHSNodePath(const char *p)
{
   std::string s = p;
   if (s.empty() || s.back() != '/') {
      s += '/';
   }
   return s;
}


/* The state node two levels above a request, with "new" appended. */
static std::string
VMHSNewOf(const std::string &req)
{
   char state[TARN_PATH_SIZE];
   if (TarnUtil_GetAbsPath(req.c_str(), "../../", state) < 0) {
      return req + "../../new";
   }
   return VMHSNodePath(state) + "new";
}


void
VMHSVMSuppressCallbacks(VMHSManagedVM *vm, Bool off)
{
   ASSERT(vm->callbacksSuppressed != off);
   vm->callbacksSuppressed = off;
   Tarn_SuppressCallbacks(vm->ctx, off);
}


/* Moves the entry to idle, delivering its held callbacks again. */
static void
VMHSVMSetIdle(VMHSManagedVM *vm)
{
   if (vm->callbacksSuppressed) {
      VMHSVMSuppressCallbacks(vm, FALSE);
   }
   vm->state = VMHSVM_IDLE;
}


TarnRet
VMHSVMAddLaunchCallback(VMHSManagedVM *vm, VMHSLaunchCbFn fn, void *data)
{
   ASSERT(vm != NULL && fn != NULL);
   if (vm->state == VMHSVM_MOUNTING || vm->state == VMHSVM_MOUNTED ||
       vm->state == VMHSVM_UNMOUNTING) {
      return TARN_E_BAD_STATE;
   }
   VMHSLaunchCb *rec = static_cast<VMHSLaunchCb *>(calloc(1, sizeof *rec));
   ASSERT_MEM_ALLOC(rec);
   rec->fn = fn;
   rec->data = data;
   VMHSLaunchCb **tail = &vm->launchCbs;
   while (*tail != NULL) {
      tail = &(*tail)->next;
   }
   *tail = rec;
   return TARN_S_OK;
}


void
VMHSVMRunLaunchCallbacks(VMHSManagedVM *vm, Bool success, const char *errText)
{
   /* A callback may add records for a later launch; those run then. */
   while (vm->launchCbs != NULL) {
      VMHSLaunchCb *rec = vm->launchCbs;
      vm->launchCbs = rec->next;
      rec->fn(vm, success, errText, rec->data);
      free(rec);
   }
}


int
VMHSVMGetExecState(TarnCtx *ctx, const char *vmPath)
{
   TarnRet r;
   std::string v = VMHSGetString(ctx, std::string(vmPath) + "ryx/execState/val", &r);
   if (r < 0) {
      return 0;
   }
   if (v == "poweredOff") {
      return 0;
   }
   if (v == "poweredOn") {
      return 1;
   }
   if (v == "suspended") {
      return 2;
   }
   /* The VM process writes this value: an unknown one is its fault, not ours. */
   Log("VMHS: unknown execState \"%s\" of %s; taken as powered off\n", v.c_str(), vmPath);
   return 0;
}


/* TRUE when a status node reads unset or one of the still-open values. */
static Bool
VMHSStatusOpen(TarnCtx *ctx, const std::string &statusPath, const char *openValue)
{
   TarnRet r;
   std::string s = VMHSGetString(ctx, statusPath, &r);
   return r >= 0 && (r == TARN_S_FALSE || s.empty() || s == openValue);
}


void
VMHSCompleteCmd(TarnCtx *ctx, const char *opPath, TarnRet code, const char *errText)
{
   char entry[TARN_PATH_SIZE];
   if (TarnUtil_GetAbsPath(opPath, "../../", entry) < 0 ||
       Tarn_IsSet(ctx, (std::string(entry) + "op").c_str()) != TARN_S_OK) {
      /* The requester may have removed its entry meanwhile. */
      Log("VMHSCompleteCmd: no command at %s\n", opPath);
      return;
   }
   Bool began;
   TarnRet ret = VMHSBeginUnlessOpen(ctx, &began);
   if (ret >= 0 && VMHSStatusOpen(ctx, std::string(entry) + "status", "inProgress")) {
      ret = code != 0 ? VMHSCmdSetStatus(ctx, opPath, VMHSCMD_STATUS_ERROR, code, errText, 0)
                      : VMHSCmdSetStatus(ctx, opPath, VMHSCMD_STATUS_DONE, 0, NULL, 0);
   }
   ret = VMHSEndIfBegun(ctx, began, ret);
   if (ret < 0) {
      Log("VMHSCompleteCmd %s failed: %s\n", opPath, Tarn_GetErrorText(ret));
   }
}


void
VMHSCompleteJob(TarnCtx *ctx, const char *jobPath, TarnRet result, const char *errText)
{
   std::string job = VMHSNodePath(jobPath);
   Bool began;
   TarnRet ret = VMHSBeginUnlessOpen(ctx, &began);
   if (ret >= 0 && VMHSStatusOpen(ctx, job + "status", "progress")) {
      if (result < 0) {
         if ((ret = Tarn_Set(ctx, (job + "status").c_str(), "error")) >= 0 &&
             (ret = Tarn_Set(ctx, (job + "status/error/id").c_str(),
                             std::to_string(result).c_str())) >= 0 &&
             errText != NULL) {
            ret = Tarn_Set(ctx, (job + "status/error/text").c_str(), errText);
         }
      } else {
         ret = Tarn_Set(ctx, (job + "status").c_str(), "done");
      }
   }
   if (ret >= 0) {
      ret = Tarn_Unset(ctx, (job + "run").c_str());
   }
   ret = VMHSEndIfBegun(ctx, began, ret);
   if (ret < 0) {
      Log("VMHSCompleteJob %s failed: %s\n", jobPath, Tarn_GetErrorText(ret));
   }
}


/* The localized text of a start (-46) or connection (-45) failure, else NULL. */
static char *
VMHSLaunchErrorText(TarnRet result)
{
   if (result == TARN_E_LAUNCH_PEER_FAILED) {
      return Msg_Format("@&!*@*@(msg.vmhs.vmCannotStart)The virtual machine could not start. "
                        "Make sure %s is installed correctly and you have rights to run the "
                        "software and access all directories it uses, including directories "
                        "in which the software is installed, directories containing the "
                        "virtual disk and configuration files, and directories for temporary "
                        "files.", VMHS_PRODUCT_NAME);
   }
   if (result == TARN_E_CANNOT_CONNECT_TO_PEER) {
      return Msg_Format("@&!*@*@(msg.vmhs.vmCannotConnect)%s cannot connect to the virtual "
                        "machine. Make sure you have rights to run the program and access all "
                        "directories it uses and rights to access all directories for "
                        "temporary files.", VMHS_PRODUCT_NAME);
   }
   return NULL;
}


void
VMHSCompleteStateReq(TarnCtx *ctx, const char *reqPath, TarnRet result, const char *errText)
{
   std::string req = VMHSNodePath(reqPath);
   if (Tarn_IsSet(ctx, req.c_str()) != TARN_S_OK) {
      /* Gone with the tree it lived in (an unmount or a reload). */
      Log("VMHSCompleteStateReq: no request at %s\n", reqPath);
      return;
   }
   Bool began;
   TarnRet ret = VMHSBeginUnlessOpen(ctx, &began);
   Bool wrote = FALSE;
   if (ret >= 0 && VMHSStatusOpen(ctx, req + "status", "progress")) {
      wrote = TRUE;
      if (result < 0) {
         char *launchText = VMHSLaunchErrorText(result);
         const char *text = launchText != NULL ? launchText : errText;
         std::string id = result == TARN_E_MESSAGE ? "errorText" : std::to_string(result);
         if ((ret = Tarn_Set(ctx, (req + "status").c_str(), "error")) >= 0 &&
             (ret = Tarn_Set(ctx, (req + "status/error/id").c_str(), id.c_str())) >= 0 &&
             text != NULL && text[0] != '\0') {
            ret = Tarn_Set(ctx, (req + "status/error/text").c_str(), text);
         }
         free(launchText);
      } else {
         ret = Tarn_Set(ctx, (req + "status").c_str(), "done");
      }
      if (ret >= 0) {
         ret = Tarn_Unset(ctx, VMHSNewOf(req).c_str());
      }
   }
   if (began && !wrote && ret >= 0) {
      Tarn_EndTransaction(ctx, FALSE);
      return;
   }
   ret = VMHSEndIfBegun(ctx, began, ret);
   if (ret < 0) {
      Log("VMHSCompleteStateReq %s failed: %s\n", reqPath, Tarn_GetErrorText(ret));
   }
}


TarnRet
VMHSGetFirstBusy(TarnCtx *ctx, const char *root, char *path)
{
   std::vector<std::string> marks;
   TarnRet ret = VMHSArrayElements(ctx, std::string(root) + "vmhsBusy/#", &marks);
   if (ret < 0) {
      return ret;
   }
   if (marks.empty()) {
      path[0] = '\0';
      return TARN_S_FALSE;
   }
   Str_Strcpy(path, marks.front().c_str(), TARN_PATH_SIZE);
   return TARN_S_OK;
}


TarnRet
VMHSGetRYX(VMHS *vmhs, const char *cfgPath, Bool *debug, char **spare, char **program)
{
   *debug = FALSE;
   *spare = NULL;
   *program = NULL;
   TarnCtx *ctx = NULL;
   char vmPath[TARN_PATH_SIZE];
   TarnRet ret = Tarn_CloneCtx(vmhs->ctx, TARN_CLONE_USER | TARN_CLONE_CURPATH, &ctx);
   if (ret >= 0 && (ret = TarnVmCfg_GetVmPath(cfgPath, vmhs->hostId, vmPath)) >= 0) {
      Bool dbg = FALSE;
      if (Tarn_GetBool(ctx, (std::string(vmPath) + "ryx/cfgState/val/opt/runWithDebugInfo").c_str(),
                       &dbg) >= 0) {
         *debug = dbg;
      }
      ret = Tarn_AllocGet(ctx, NULL, (std::string(vmhs->rootPath) + (*debug ?
                                      "setup/ryxFilePath/debug" : "setup/ryxFilePath/release")).c_str(),
                          program);
   }
   if (ctx != NULL) {
      Tarn_FreeCtx(ctx);
   }
   if (ret >= 0 && (*program == NULL || (*program)[0] == '\0')) {
      Warning("VMHSGetRYX failed: Empty ryxFilePath\n");
      ret = TARN_E_FAIL;
   }
   if (ret < 0) {
      VMHSForget(program);
   }
   return ret;
}


/*
 * After a start that failed: when the VM program is not there or cannot be
 * run, a user-readable lastError that names it, why this one (the VM's
 * debugging option) and where its path comes from, and TRUE.
 */
static Bool
VMHSExplainMissingRYX(VMHS *vmhs, const char *program, Bool debug)
{
   struct stat st;
   if (stat(program, &st) == 0 && S_ISREG(st.st_mode) &&
       faccessat(AT_FDCWD, program, X_OK, AT_EACCESS) == 0) {
      return FALSE;
   }
   std::string origin = VmhsHostSetup_RyxOrigin(vmhs, debug, program);
   if (origin.empty()) {
      origin = std::string("the host's setting ") + vmhs->rootPath +
               (debug ? "setup/ryxFilePath/debug" : "setup/ryxFilePath/release");
   }
   char *why = debug ? Msg_Format("@&!*@*@(msg.vmhs.ryxDebugUsed)The virtual machine runs with "
                                  "debugging information (its option \"Run with debugging "
                                  "information\": the key debug of its configuration file, on "
                                  "unless it is \"FALSE\"), so it uses the debug program, whose "
                                  "path is %s.", origin.c_str())
                     : Msg_Format("@&!*@*@(msg.vmhs.ryxReleaseUsed)The virtual machine runs "
                                  "without debugging information, so it uses the release program, "
                                  "whose path is %s.", origin.c_str());
   char *text = Msg_Format("@&!*@*@(msg.vmhs.ryxMissing)The virtual machine could not start: its "
                           "program %s is missing or cannot be run. %s", program,
                           why != NULL ? why : "");
   VMHSSetLastError(vmhs, "%s", text != NULL ? text : program);
   free(text);
   free(why);
   return TRUE;
}


/*
 * A launch under way, from the start of the VM process to its answer to
 * the power-on that asked for it (to the mount, without one).  Nothing of
 * it waits on the loop: a timer descriptor on the instance's poll tries the
 * socket until the process takes it, the version offer is answered in the
 * background, and the same timer then ends the launch at its bound.  A
 * launch given up on, or whose process ended, ends the process and fails
 * the power-on with a text that names the VM.
 */
struct VMHSVMLaunch {
   VMHSRyxProcess proc;
   int timerFd = -1;             /* registered with the instance's poll while >= 0 */
   int64_t startMs = 0;
   uint32_t limitS = 0;
   Bool connected = FALSE;       /* the connection is made: the timer waits for the bound */
   const char *const *subtrees = NULL;
};

static void VMHSVMLaunchTick(void *data);


/* The VM's name as its user knows it: its display name, else its configuration file. */
static std::string
VMHSVMDisplayName(VMHSManagedVM *vm)
{
   std::string name = VMHSGetString(vm->ctx, std::string(vm->vmPath) + "ryx/cfgState/val/name");
   if (name.empty()) {
      const char *slash = strrchr(vm->cfgPath, '/');
      name = slash != NULL ? slash + 1 : vm->cfgPath;
   }
   return name;
}


/*
 * Ends vm's launch record: the process killed and reaped (kill), or left
 * to run, reaped by a waiter of its own once it ends.
 */
static void
VMHSVMEndLaunch(VMHSManagedVM *vm, Bool kill)
{
   VMHSVMLaunch *l = vm->launch;
   if (l == NULL) {
      return;
   }
   vm->launch = NULL;
   if (l->timerFd >= 0) {
      vm->owner->poll->Unregister(vm->owner->poll, TARN_POLL_READ, VMHSVMLaunchTick, vm);
      close(l->timerFd);
   }
   if (kill) {
      VMHSVMEndRYX(&l->proc);
   } else {
      if (vm->ryxPidFd >= 0) {
         close(vm->ryxPidFd);
      }
      vm->ryxPidFd = VMHSVMReleaseRYX(&l->proc);
   }
   delete l;
}


void
VMHSVM_EndLaunch(VMHSManagedVM *vm)
{
   VMHSVMEndLaunch(vm, TRUE);
}


/* The launch's timer fires in ms (0: every retry pause). */
static Bool
VMHSVMArmLaunch(VMHSVMLaunch *l, int64_t ms)
{
   struct itimerspec its;
   memset(&its, 0, sizeof its);
   int64_t first = ms > 0 ? ms : VMHS_RETRY_MS;
   its.it_value.tv_sec = first / 1000;
   its.it_value.tv_nsec = (long)(first % 1000) * 1000000L;
   if (ms <= 0) {
      its.it_interval = its.it_value;
   }
   return timerfd_settime(l->timerFd, 0, &its, NULL) == 0;
}


static void VMHSVMAbandonMount(VMHSManagedVM *vm, TarnRet code, const char *text);
static void VMHSVMFailPending(VMHSManagedVM *vm, TarnRet code, const char *text);


/*
 * The launch fails after its process started: at its bound (silent), or
 * because the process ended or its connection broke.  The process goes
 * first, so that nothing written below waits for it.
 */
/* What the user is told of a launch lost (silent: given up at its bound); free() it. */
static char *
VMHSVMLostText(VMHSManagedVM *vm, Bool silent)
{
   VMHSVMLaunch *l = vm->launch;
   uint32_t waited = l != NULL ? (uint32_t)((VMHSNowMs() - l->startMs + 500) / 1000) : 0;
   std::string name = VMHSVMDisplayName(vm);
   return silent
      ? Msg_Format(waited == 1 ? "@&!*@*@(msg.vmhs.vmNoAnswerOne)The virtual machine \"%s\" did not "
                                 "answer within %u second. Its program was ended."
                               : "@&!*@*@(msg.vmhs.vmNoAnswer)The virtual machine \"%s\" did not "
                                 "answer within %u seconds. Its program was ended.",
                   name.c_str(), waited)
      : Msg_Format("@&!*@*@(msg.vmhs.vmEndedPoweringOn)The program of the virtual machine \"%s\" "
                   "ended while it was powering on.", name.c_str());
}


static void
VMHSVMLaunchLost(VMHSManagedVM *vm, Bool silent)
{
   char *text = VMHSVMLostText(vm, silent);
   Warning("VMHS: launch of %s %s\n", vm->cfgPath,
           silent ? "given up: no answer" : "failed: the VM process or its connection ended");
   VMHSVMEndLaunch(vm, TRUE);
   const char *t = text != NULL ? text : "";
   switch (vm->state) {
   case VMHSVM_LAUNCHING:
      VMHSVMLaunchFailed(vm->owner, vm->vmPath, TARN_E_MESSAGE, t);
      break;
   case VMHSVM_MOUNTING:
      VMHSVMAbandonMount(vm, TARN_E_MESSAGE, t);
      break;
   case VMHSVM_MOUNTED:
      VMHSVMFailPending(vm, TARN_E_MESSAGE, t);
      VMHSVMUnmount(vm);
      break;
   default:
      VMHSVMFailPending(vm, TARN_E_MESSAGE, t);
      break;
   }
   free(text);
}


/* Connected: the connection made (its version answered in the background) and the mount asked for. */
static TarnRet
VMHSVMLaunchConnected(VMHSManagedVM *vm, ITarnPipe *pipe)
{
   VMHS *vmhs = vm->owner;
   char connPath[TARN_PATH_SIZE];
   TarnDb *db = Tarn_GetDb(vmhs->ctx);
   TarnRet ret = vmhs->addConnection != NULL
      ? vmhs->addConnection(db, pipe, vmhs->poll, vmhs->userName, TARN_CNX_FLAG_ASYNC_VERSION, connPath)
      : Tarn_AddConnectionEx(db, TARN_CNX_SUB, pipe, vmhs->poll, vmhs->userName,
                             TARN_CNX_FLAG_ASYNC_VERSION, connPath);
   if (ret >= 0) {
      ret = VMHS_MountVM(vmhs, vm->vmPath, connPath, vm->launch->subtrees);
      if (ret < 0) {
         Tarn_RemoveConnection(Tarn_GetDb(vmhs->ctx), connPath);
      }
   }
   return ret < 0 ? ret : TARN_S_OK;
}


static void
VMHSVMLaunchTick(void *data)
{
   VMHSManagedVM *vm = static_cast<VMHSManagedVM *>(data);
   VMHSVMLaunch *l = vm->launch;
   uint64_t expirations;
   if (l == NULL || read(l->timerFd, &expirations, sizeof expirations) < 0) {
      return;
   }
   int64_t deadline = l->startMs + (int64_t)l->limitS * 1000;
   if (l->connected) {
      if (VMHSNowMs() >= deadline) {
         VMHSVMLaunchLost(vm, TRUE);
      }
      return;
   }
   ITarnPipe *pipe = NULL;
   TarnRet ret = VMHSVMConnectRYX(&l->proc, &pipe);
   if (ret == TARN_S_FALSE) {
      if (VMHSNowMs() >= deadline) {
         Log("VMHSVMExecRYX: the RYX process did not accept within %u s\n", l->limitS);
         VMHSVMLaunchLost(vm, TRUE);
      }
      return;
   }
   if (ret >= 0) {
      l->connected = TRUE;
      ret = VMHSVMLaunchConnected(vm, pipe);
      pipe->Release(pipe);
      if (ret >= 0 && vm->launch == l && !VMHSVMArmLaunch(l, std::max<int64_t>(deadline - VMHSNowMs(), 1))) {
         ret = TARN_E_FAIL;
      }
   }
   if (ret < 0 && vm->launch == l) {
      Warning("VMHSLaunchVM failed: %s\n", Tarn_GetErrorText(ret));
      VMHSVMLaunchFailed(vm->owner, vm->vmPath, ret, NULL);
   }
}


/* The local power-on request is taken up: its command stops waiting to be. */
static void VMHSVMMarkTakenUp(VMHSManagedVM *vm);


TarnRet
VMHSLaunchVM(VMHS *vmhs, const char *vmPath, const char *cfgPath, int value)
{
   (void)value;
   VMHSManagedVM *vm;
   uint32_t manageFlags;
   {
      std::lock_guard<std::recursive_mutex> guard(vmhs->vmLock);
      vm = VMHSFindVM(vmhs, vmPath);
      ASSERT(vm != NULL);
      manageFlags = vm->manageFlags;
   }
   if (vm->launch != NULL) {
      return TARN_E_BAD_STATE;
   }
   Bool noMks = (manageFlags & VMHS_MANAGE_NO_MKS) != 0;
   static const char *const withMks[] = { "mks", "msg", "led", "guest", "status", NULL };
   static const char *const withoutMks[] = { "msg", "led", "guest", "status", NULL };
   Bool debug;
   char *spare;
   char *program;
   VMHSVMLaunch *l = new VMHSVMLaunch;
   l->startMs = VMHSNowMs();
   l->limitS = VMHSLaunchLimitS();
   l->subtrees = noMks ? withoutMks : withMks;
   TarnRet ret = VMHSGetRYX(vmhs, cfgPath, &debug, &spare, &program);
   if (ret >= 0) {
      ret = VMHSVMStartRYX(vmhs, program, vmhs->ryxArgs, cfgPath,
                           (vmhs->flags & VMHS_FLAG_SELINUX) != 0, noMks, &l->proc);
      if (ret == TARN_E_LAUNCH_PEER_FAILED && VMHSExplainMissingRYX(vmhs, program, debug)) {
         ret = TARN_E_MESSAGE;
      }
   }
   free(program);
   if (ret >= 0) {
      l->timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
      if (l->timerFd < 0 || !VMHSVMArmLaunch(l, 0) ||
          vmhs->poll->Register(vmhs->poll, TARN_POLL_READ, VMHSVMLaunchTick, vm, l->timerFd) < 0) {
         Log("VMHSLaunchVM: no timer for the launch: %s\n", strerror(errno));
         if (l->timerFd >= 0) {
            close(l->timerFd);
            l->timerFd = -1;
         }
         VMHSVMEndRYX(&l->proc);
         ret = TARN_E_FAIL;
      }
   }
   if (ret < 0) {
      delete l;
      Warning("VMHSLaunchVM failed: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   vm->launch = l;
   VMHSVMMarkTakenUp(vm);
   return TARN_S_OK;
}


TarnRet
VMHS_MountVM(VMHS *vmhs, const char *vmPath, const char *connPath, const char *const *subtrees)
{
   if (vmhs == NULL || vmPath == NULL || connPath == NULL) {
      return TARN_E_INVALID_POINTER;
   }
   std::lock_guard<std::recursive_mutex> guard(vmhs->vmLock);
   VMHSManagedVM *vm = VMHSFindVM(vmhs, vmPath);
   if (vm == NULL) {
      return TARN_E_NOT_FOUND;
   }
   if (vm->state == VMHSVM_MOUNTING || vm->state == VMHSVM_MOUNTED ||
       vm->state == VMHSVM_UNMOUNTING) {
      return TARN_E_BAD_STATE;
   }
   return VMHSVMMount(vm, connPath, subtrees);
}


/*
 * A context for the entry's user without its callbacks.  The entry
 * context never sees its own writes (nor what arrives while its commit
 * waits for the VM process), so what its watchers must see, request and
 * job answers above all, is written through this one.
 */
struct VMHSVMWriter {
   TarnCtx *ctx = NULL;
   explicit VMHSVMWriter(VMHSManagedVM *vm)
   {
      if (Tarn_CloneCtx(vm->ctx, TARN_CLONE_USER, &ctx) < 0) {
         Log("VMHS: no separate context for %s; its watchers may miss this\n", vm->cfgPath);
         owned = FALSE;
         ctx = vm->ctx;
      }
   }
   ~VMHSVMWriter()
   {
      if (owned) {
         Tarn_FreeCtx(ctx);
      }
   }
   VMHSVMWriter(const VMHSVMWriter &) = delete;
   VMHSVMWriter &operator=(const VMHSVMWriter &) = delete;
   Bool owned = TRUE;
};


static void
VMHSVMMarkTakenUp(VMHSManagedVM *vm)
{
   if (vm->pendingReq == NULL) {
      return;
   }
   std::string status = VMHSNodePath(vm->pendingReq) + "status";
   VMHSVMWriter w(vm);
   Bool began = FALSE;
   TarnRet ret = VMHSBeginUnlessOpen(w.ctx, &began);
   if (ret >= 0 && (ret = Tarn_Set(w.ctx, status.c_str(), "progress")) >= 0) {
      ret = Tarn_SetInt(w.ctx, (status + "/progress").c_str(), 0);
   }
   ret = VMHSEndIfBegun(w.ctx, began, ret);
   if (ret < 0) {
      Log("VMHS: the power-on of %s cannot show its start: %s\n", vm->cfgPath, Tarn_GetErrorText(ret));
   }
}


/*
 * The command entry of a power-on in progress, found by its busy mark
 * below the VM path ("" when none): the mount replaced the local request
 * and its "param/cmdPath" with the VM process's tree.
 */
static std::string
VMHSVMPowerOnCmd(VMHSManagedVM *vm)
{
   std::string vmp = vm->vmPath;
   std::vector<std::string> marks;
   if (VMHSArrayElements(vm->ctx, vmp + "vmhsBusy/#", &marks) < 0) {
      return "";
   }
   for (const std::string &m : marks) {
      std::string name = VMHSGetString(vm->ctx, m + "cmdName");
      std::string cmd = vmp + "cmd/" + name + "/";
      std::string op = name.empty() ? "" : VMHSGetString(vm->ctx, cmd + "op");
      if (op == "powerOn" || op == "resume") {
         return cmd;
      }
   }
   return "";
}


/*
 * Fails the pending power-on request and the command that asked for it
 * (param/cmdPath), clearing the command's busy mark, and forgets the
 * request.  The command is ended here rather than through the request's
 * watcher because a reload may take the request away before that runs.
 */
static void
VMHSVMFailRequest(VMHSManagedVM *vm, TarnCtx *ctx, TarnRet code, const char *text)
{
   std::string req = VMHSNodePath(vm->pendingReq);
   char *cmdPath = NULL;
   if (Tarn_AllocGet(ctx, NULL, (req + "param/cmdPath").c_str(), &cmdPath) < 0) {
      cmdPath = NULL;
   }
   if (cmdPath == NULL || cmdPath[0] == '\0') {
      /* A mount under way may have taken the local request away already. */
      std::string cmd = VMHSVMPowerOnCmd(vm);
      free(cmdPath);
      cmdPath = cmd.empty() ? NULL : VMHSStrdup(cmd.c_str());
   }
   VMHSCompleteStateReq(ctx, req.c_str(), code, text);
   if (cmdPath != NULL && cmdPath[0] != '\0' && TarnUtil_IsPathLocalArrayIndex(cmdPath)) {
      std::string cmd = VMHSNodePath(cmdPath);
      TarnCtx *clone = NULL;
      if (Tarn_CloneCtx(vm->ctx, TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_CURPATH |
                        TARN_CLONE_POLL, &clone) < 0) {
         Log("Unable to complete command in separate context.  Hoping for the best.\n");
         clone = NULL;
      }
      TarnCtx *use = clone != NULL ? clone : ctx;
      /* The command tells what the request tells, localized launch texts included. */
      char *launchText = VMHSLaunchErrorText(code);
      const char *cmdText = launchText != NULL ? launchText
                            : text != NULL ? text : Tarn_GetErrorText(code);
      VMHSSetBusy(use, vm->vmPath, cmdPath, FALSE);
      /* powerOn, or resume of a powered-off VM: the entry's own operation. */
      std::string op = VMHSGetString(use, cmd + "op");
      VMHSCompleteCmd(use, (cmd + "op/" + (op.empty() ? "powerOn" : op) + "/").c_str(), code,
                      cmdText);
      free(launchText);
      if (clone != NULL) {
         Tarn_FreeCtx(clone);
      }
   }
   free(cmdPath);
   VMHSVMUndoPowerOnFailed(vm, vm->pendingReq);
   VMHSForget(&vm->pendingReq);
   VMHSForget(&vm->softOption);
}


/* Fails the power-on request (and its command) and the job that asked for the launch. */
static void
VMHSVMFailPending(VMHSManagedVM *vm, TarnRet code, const char *text)
{
   if (vm->pendingReq == NULL && vm->jobPath == NULL) {
      return;
   }
   VMHSVMWriter w(vm);
   if (vm->pendingReq != NULL) {
      VMHSVMFailRequest(vm, w.ctx, code, text);
   }
   if (vm->jobPath != NULL) {
      VMHSCompleteJob(w.ctx, vm->jobPath, code, text);
      VMHSForget(&vm->jobPath);
   }
}


static void
VMHSVMUnregister(VMHSManagedVM *vm, const std::string &path, VMHSVMCbFn fn)
{
   TarnRet r = Tarn_UnregisterCallback(vm->ctx, path.c_str(), VMHSCbData(fn));
   if (r < 0) {
      Log("VMHS: cannot unregister the watch on %s: %s\n", path.c_str(), Tarn_GetErrorText(r));
   }
}


/* Drops the connection to the VM process (and the watches on it). */
static void
VMHSVMDropConnection(VMHSManagedVM *vm)
{
   if (vm->connPath == NULL) {
      return;
   }
   std::string conn = vm->connPath;
   VMHSVMUnregister(vm, conn + "lastError", VMHSVMCbDbConnectionError);
   if (vm->mountReqPath != NULL) {
      VMHSVMUnregister(vm, std::string(vm->mountReqPath) + "status", VMHSVMCbMountState);
   }
   if (vm->state == VMHSVM_UNMOUNTING) {
      VMHSVMUnregister(vm, conn + VMHS_MOUNT_STATE "val", VMHSVMCbMountStateVal);
   }
   Tarn_RemoveConnection(Tarn_GetDb(vm->ctx), vm->connPath);
   VMHSForget(&vm->connPath);
   VMHSForget(&vm->mountReqPath);
}


/* Back to idle from mounting: the VM's tree comes from its file again. */
static void
VMHSVMAbandonMount(VMHSManagedVM *vm, TarnRet code, const char *text)
{
   /* A process given up on goes first: nothing below waits for it. */
   VMHSVMEndLaunch(vm, TRUE);
   VMHSVMFailPending(vm, code, text);
   VMHSVMDropConnection(vm);
   VMHSVMSetIdle(vm);
   VMHSVMLoadConfig(vm, NULL, NULL);
   VMHSVMRunLaunchCallbacks(vm, FALSE, text);
}


TarnRet
VMHSVMMount(VMHSManagedVM *vm, const char *connPath, const char *const *subtrees)
{
   ASSERT(vm->state == VMHSVM_IDLE || vm->state == VMHSVM_LAUNCHING);
   TarnCtx *ctx = vm->ctx;
   std::string vmp = vm->vmPath;
   std::string conn = VMHSNodePath(connPath);
   free(vm->connPath);
   vm->connPath = VMHSStrdup(conn.c_str());
   Bool lastErrorWatched = FALSE;
   std::string req;
   TarnRet ret;
   if ((ret = Tarn_Unset(ctx, (vmp + "msg").c_str())) >= 0 &&
       (ret = Tarn_Unset(ctx, (vmp + "ryxDisconnectError").c_str())) >= 0 &&
       (ret = Tarn_RegisterCallback(ctx, (conn + "lastError").c_str(), TARN_CB_UPDATES,
                                    VMHSCbData(VMHSVMCbDbConnectionError))) >= 0) {
      lastErrorWatched = TRUE;
      ret = VMHSNewElement(ctx, conn + VMHS_MOUNT_STATE "req/#", &req);
   }
   if (ret >= 0 && (ret = Tarn_BeginTransaction(ctx)) >= 0) {
      std::vector<std::string> names = { "ryx" };
      for (const char *const *s = subtrees; s != NULL && *s != NULL; s++) {
         names.push_back(*s);
      }
      for (size_t i = 0; i < names.size() && ret >= 0; i++) {
         char elem[64];
         Str_Sprintf(elem, sizeof elem, "val/path/#%d/", (int)i + 1);
         std::string sub = vmp + names[i] + "/";
         if ((ret = Tarn_Set(ctx, (req + elem + "local").c_str(), sub.c_str())) >= 0) {
            ret = Tarn_Set(ctx, (req + elem + "remote").c_str(), sub.c_str());
         }
      }
      ret = VMHSEndIfBegun(ctx, TRUE, ret);
   }
   if (ret >= 0 && (ret = Tarn_RegisterCallback(ctx, (req + "status").c_str(), TARN_CB_UPDATES,
                                                VMHSCbData(VMHSVMCbMountState))) >= 0) {
      ret = Tarn_Set(ctx, VMHSNewOf(req).c_str(), req.c_str());
      if (ret < 0) {
         VMHSVMUnregister(vm, req + "status", VMHSVMCbMountState);
      }
   }
   if (ret < 0) {
      Log("VMHSVMMount %s failed: %s\n", vm->cfgPath, Tarn_GetErrorText(ret));
      if (lastErrorWatched) {
         VMHSVMUnregister(vm, conn + "lastError", VMHSVMCbDbConnectionError);
      }
      if (!req.empty()) {
         (void)Tarn_Unset(ctx, req.c_str());
      }
      VMHSForget(&vm->connPath);
      VMHSVMFailPending(vm, ret, NULL);
      VMHSForget(&vm->mountReqPath);
      VMHSVMSetIdle(vm);
      return ret;
   }
   free(vm->mountReqPath);
   vm->mountReqPath = VMHSStrdup(req.c_str());
   if (vm->state == VMHSVM_IDLE) {
      VMHSVMSuppressCallbacks(vm, TRUE);
   }
   vm->state = VMHSVM_MOUNTING;
   return TARN_S_OK;
}


/*
 * The steps after a done mount: watches, ryxMounted, the power-on
 * request handed to the VM process, the job started.
 */
static TarnRet
VMHSVMMounted(VMHSManagedVM *vm)
{
   VMHS *vmhs = vm->owner;
   TarnCtx *ctx = vm->ctx;
   std::string vmp = vm->vmPath;
   VMHSVMSuppressCallbacks(vm, FALSE);
   vm->state = VMHSVM_MOUNTED;
   TarnRet ret = TARN_S_OK;
   for (const auto &w : runStateWatches) {
      if (ret >= 0) {
         ret = Tarn_RegisterCallback(ctx, (vmp + w.path).c_str(), w.flags,
                                     VMHSCbData(VMHSVMCbRunState));
      }
   }
   if (ret >= 0) {
      ret = Tarn_SetBool(ctx, (vmp + "ryxMounted").c_str(), TRUE);
   }
   if (ret >= 0 && vm->pendingReq != NULL) {
      ASSERT(vm->jobPath == NULL);
      std::string req = VMHSNodePath(vm->pendingReq);
      Bool restricted = FALSE;
      if (Tarn_GetBool(ctx, "/appdata/Qarsen/VMHS/ryxRestrictedMode/", &restricted) >= 0 &&
          restricted) {
         ret = Tarn_SetBool(ctx, (vmp + "ryx/restrictedMode/").c_str(), TRUE);
      }
      if (ret >= 0) {
         ret = VMHSVMResolveAutodetectDeviceBackings(ctx, vmhs->rootPath, vm->vmPath);
      }
      /* Watched first: the answer can arrive while the commit waits for the VM process. */
      if (ret >= 0 && (ret = Tarn_RegisterCallback(ctx, (req + "status").c_str(), TARN_CB_UPDATES,
                                                   VMHSCbData(VMHSVMCbPowerOnStatus))) >= 0) {
         VMHSVMWriter w(vm);
         if ((ret = Tarn_BeginTransaction(w.ctx)) >= 0) {
            std::string cmd = VMHSVMPowerOnCmd(vm);
            if ((ret = Tarn_Set(w.ctx, (req + "val").c_str(), "poweredOn")) >= 0 &&
                (ret = Tarn_Set(w.ctx, (req + "param/softOption").c_str(),
                                vm->softOption != NULL ? vm->softOption : "default")) >= 0 &&
                (cmd.empty() ||
                 (ret = Tarn_Set(w.ctx, (req + "param/cmdPath").c_str(), cmd.c_str())) >= 0)) {
               ret = Tarn_Set(w.ctx, VMHSNewOf(req).c_str(), req.c_str());
            }
            ret = VMHSEndIfBegun(w.ctx, TRUE, ret);
         }
         if (ret < 0) {
            VMHSVMUnregister(vm, req + "status", VMHSVMCbPowerOnStatus);
         }
      }
   }
   if (ret >= 0 && vm->jobPath != NULL) {
      VMHSVMWriter w(vm);
      ret = Tarn_SetBool(w.ctx, (VMHSNodePath(vm->jobPath) + "run").c_str(), TRUE);
   }
   return ret;
}


static void
VMHSVMCbMountState(VMHSManagedVM *vm, TarnUpdate *updates)
{
   (void)updates;
   if (vm->state == VMHSVM_IDLE || vm->mountReqPath == NULL) {
      return;
   }
   ASSERT(vm->state == VMHSVM_MOUNTING);
   std::string req = vm->mountReqPath;
   VMHSVMUnregister(vm, req + "status", VMHSVMCbMountState);

   TarnRet r;
   std::string status = VMHSGetString(vm->ctx, req + "status", &r);
   TarnRet result = TARN_E_FAIL;
   if (r >= 0 && status == "done") {
      result = TARN_S_OK;
   } else if (r >= 0 && status == "error") {
      int32_t code = TARN_E_FAIL;
      (void)Tarn_GetInt(vm->ctx, (req + "status/error").c_str(), &code);
      if (code >= 0) {
         Log("VMHS: mount of %s ended in error %d\n", vm->cfgPath, (int)code);
         return;
      }
      result = code;
   } else if (r >= 0 && !status.empty()) {
      Log("VMHS: mount of %s has status \"%s\"\n", vm->cfgPath, status.c_str());
   }
   VMHSForget(&vm->mountReqPath);
   if (result < 0 && vm->launch != NULL && VMHSVMConnectionBroken(vm)) {
      /* The mount failed because the process or its connection went. */
      VMHSVMLaunchLost(vm, FALSE);
      return;
   }
   if (result < 0) {
      VMHSVMAbandonMount(vm, result, NULL);
      return;
   }

   result = VMHSVMMounted(vm);
   VMHSForget(&vm->jobPath);
   if (result < 0) {
      Warning("VMHS: starting %s after the mount failed: %s\n", vm->cfgPath,
              Tarn_GetErrorText(result));
      /* Most often the process ended as it was handed the power-on. */
      char *text = vm->launch != NULL && VMHSVMConnectionBroken(vm) ? VMHSVMLostText(vm, FALSE) : NULL;
      VMHSVMEndLaunch(vm, TRUE);
      VMHSVMFailPending(vm, text != NULL ? TARN_E_MESSAGE : result, text);
      VMHSVMRunLaunchCallbacks(vm, FALSE, text);
      free(text);
      VMHSVMUnmount(vm);
      return;
   }
   if (vm->pendingReq == NULL) {
      /* Nothing to answer: the launch is over once mounted. */
      VMHSVMEndLaunch(vm, FALSE);
   }
   VMHSVMRunLaunchCallbacks(vm, TRUE, NULL);
}


static void
VMHSVMCbPowerOnStatus(VMHSManagedVM *vm, TarnUpdate *updates)
{
   (void)updates;
   if (vm->pendingReq == NULL) {
      return;
   }
   VMHSVMUnregister(vm, VMHSNodePath(vm->pendingReq) + "status", VMHSVMCbPowerOnStatus);
   VMHSForget(&vm->pendingReq);
   VMHSForget(&vm->softOption);
   /* The VM process answered the power-on: it runs on its own now. */
   VMHSVMEndLaunch(vm, FALSE);
}


static void
VMHSVMCbRunState(VMHSManagedVM *vm, TarnUpdate *updates)
{
   (void)updates;
   if (vm->state != VMHSVM_MOUNTED || (vm->manageFlags & VMHS_MANAGE_LAUNCH) != 0) {
      return;
   }
   TarnCtx *ctx = vm->ctx;
   std::string vmp = vm->vmPath;
   std::vector<std::string> jobs;
   if (VMHSArrayElements(ctx, vmp + "ryx/upgradeJob/#", &jobs) >= 0) {
      for (const std::string &j : jobs) {
         Bool run = FALSE;
         if (Tarn_GetBool(ctx, (j + "run").c_str(), &run) >= 0 && run) {
            return;
         }
      }
   }
   if (Tarn_IsSet(ctx, (vmp + "ryx/migrateState/status/").c_str()) == TARN_S_OK ||
       VMHSVMGetExecState(ctx, vm->vmPath) == 1 ||
       Tarn_IsSet(ctx, (vmp + "ryx/execState/new").c_str()) == TARN_S_OK) {
      return;
   }
   VMHSVMUnmount(vm);
}


/*
 * The VM process's side has gone (the unmount finished or cannot be
 * had): connection removed, idle, tree reloaded, waiting commands told.
 */
static void
VMHSVMUnmounted(VMHSManagedVM *vm)
{
   VMHS *vmhs = vm->owner;
   VMHSVMEndLaunch(vm, TRUE);
   if (vm->ryxPidFd >= 0) {
      /* Its process ends by itself now (or was ended). */
      close(vm->ryxPidFd);
      vm->ryxPidFd = -1;
   }
   VMHSVMDropConnection(vm);
   VMHSVMSetIdle(vm);
   Bool asOwner = VMHSImpersonate(vmhs, vm->cfgPath);
   VMHSVMLoadConfig(vm, NULL, NULL);
   if (asOwner) {
      VMHSUnimpersonate(vmhs);
   }
   VMHSSnapshotOnVMStopped(vm);
   VMHSReapChildren(vm->owner);
   (void)Tarn_Unset(vm->ctx, (std::string(vm->vmPath) + "ryx/usbDev").c_str());
   if (vm->pendingReq != NULL) {
      VMHSVMWriter w(vm);
      std::string status = VMHSNodePath(vm->pendingReq) + "status";
      if (Tarn_IsSet(w.ctx, status.c_str()) != TARN_S_OK) {
         VMHSCompleteStateReq(w.ctx, vm->pendingReq, TARN_E_FAIL, NULL);
      }
      VMHSVMUnregister(vm, status, VMHSVMCbPowerOnStatus);
      VMHSForget(&vm->pendingReq);
      VMHSForget(&vm->softOption);
   }
}


/* Unmounting cannot go on: give up on the VM process. */
static void
VMHSVMAbandonUnmount(VMHSManagedVM *vm, const char *where, TarnRet ret)
{
   Warning("%s: ERROR! ret = %s\n", where, Tarn_GetErrorText(ret));
   VMHSVMFailPending(vm, ret, NULL);
   VMHSVMUnmounted(vm);
}


/* TRUE for the subtrees whose local copies stay after the unmount (ryx and msg). */
static Bool
VMHSVMKeepsCopy(const std::string &local)
{
   char schema[TARN_PATH_SIZE];
   return TarnUtil_GetSchemaPath(VMHSNodePath(local.c_str()).c_str(), schema) >= 0 &&
          (strcmp(schema, "/vm/#/ryx/") == 0 || strcmp(schema, "/vm/#/msg/") == 0);
}


/* TRUE when the connection has failed (or gone): it serves no mount request any more. */
static Bool
VMHSVMConnectionBroken(VMHSManagedVM *vm)
{
   int32_t err = 0;
   TarnRet r = Tarn_GetInt(vm->ctx, (std::string(vm->connPath) + "lastError").c_str(), &err);
   return r < 0 || err != 0;
}


/*
 * The unmount of a broken connection: nobody answers a request on it any
 * more, so the mounts are ended here, in the connection's home.
 */
static void
VMHSVMUnmountBroken(VMHSManagedVM *vm)
{
   std::string conn = vm->connPath;
   std::vector<std::string> mounts;
   TarnRet ret = VMHSArrayElements(vm->ctx, conn + VMHS_MOUNT_STATE "val/path/#", &mounts);
   for (size_t i = 0; ret >= 0 && i < mounts.size(); i++) {
      std::string local = VMHSGetString(vm->ctx, mounts[i] + "local", &ret);
      if (ret >= 0) {
         ret = TarnCnx_Unsubscribe(Tarn_GetDb(vm->ctx), conn.c_str(), local.c_str(),
                                   !VMHSVMKeepsCopy(local));
      }
   }
   if (ret < 0) {
      Warning("VMHSVMUnmount: ERROR! ret = %s\n", Tarn_GetErrorText(ret));
      VMHSVMFailPending(vm, ret, NULL);
   }
   VMHSVMUnmounted(vm);
}


TarnRet
VMHSVMUnmount(VMHSManagedVM *vm)
{
   ASSERT(vm->state == VMHSVM_MOUNTED);
   TarnCtx *ctx = vm->ctx;
   std::string vmp = vm->vmPath;
   std::string conn = vm->connPath;
   for (const auto &w : runStateWatches) {
      VMHSVMUnregister(vm, vmp + w.path, VMHSVMCbRunState);
   }
   /* The "lastError" watch stays: a connection that breaks now ends the unmount. */
   vm->state = VMHSVM_UNMOUNTING;
   VMHSVMSuppressCallbacks(vm, TRUE);
   if (VMHSVMConnectionBroken(vm)) {
      VMHSVMUnmountBroken(vm);
      return TARN_S_OK;
   }

   std::string req;
   std::vector<std::string> elems;
   TarnRet ret = VMHSNewElement(ctx, conn + VMHS_MOUNT_STATE "req/#", &req);
   if (ret >= 0) {
      ret = VMHSArrayElements(ctx, req + "val/path/#", &elems);
   }
   if (ret >= 0 && !elems.empty() && (ret = Tarn_BeginTransaction(ctx)) >= 0) {
      for (size_t i = 0; i < elems.size() && ret >= 0; i++) {
         const std::string &e = elems[i];
         std::string local = VMHSGetString(ctx, e + "local", &ret);
         if (ret >= 0 && (ret = Tarn_SetBool(ctx, (e + "present").c_str(), FALSE)) >= 0) {
            /* ryx and msg keep their last values for whoever reads them next. */
            ret = Tarn_SetBool(ctx, (e + "doUnset").c_str(), !VMHSVMKeepsCopy(local));
         }
      }
      ret = VMHSEndIfBegun(ctx, TRUE, ret);
   }
   if (ret >= 0 && !elems.empty()) {
      if ((ret = Tarn_RegisterCallback(ctx, (conn + VMHS_MOUNT_STATE "val").c_str(),
                                       TARN_CB_RECURSIVE, VMHSCbData(VMHSVMCbMountStateVal))) >= 0 &&
          (ret = Tarn_Set(ctx, VMHSNewOf(req).c_str(), req.c_str())) >= 0) {
         return TARN_S_OK;
      }
   }
   if (ret < 0) {
      VMHSVMAbandonUnmount(vm, "VMHSVMCbMountStateVal", ret);
      return ret;
   }
   VMHSVMUnmounted(vm);
   return TARN_S_OK;
}


static void
VMHSVMCbMountStateVal(VMHSManagedVM *vm, TarnUpdate *updates)
{
   (void)updates;
   if (vm->state != VMHSVM_UNMOUNTING || vm->connPath == NULL) {
      return;
   }
   std::vector<std::string> mounts;
   TarnRet ret = VMHSArrayElements(vm->ctx, std::string(vm->connPath) + VMHS_MOUNT_STATE
                                   "val/path/#", &mounts);
   if (ret < 0) {
      VMHSVMAbandonUnmount(vm, "VMHSVMCbMountStateVal failed", ret);
      return;
   }
   if (mounts.empty()) {
      VMHSVMUnmounted(vm);
   }
}


static void
VMHSVMCbDbConnectionError(VMHSManagedVM *vm, TarnUpdate *updates)
{
   (void)updates;
   if (vm->state == VMHSVM_IDLE || vm->state == VMHSVM_LAUNCHING || vm->connPath == NULL) {
      return;
   }
   int32_t err = 0;
   TarnRet ret = Tarn_GetInt(vm->ctx, (std::string(vm->connPath) + "lastError").c_str(), &err);
   if (ret < 0) {
      /* The connection node went with the connection: that is a broken connection too. */
      err = ret == TARN_E_NOT_FOUND ? TARN_E_PIPE_BROKEN : ret;
   }
   if (err == 0) {
      return;
   }
   Warning("VMHS: Connection to VM broken: cfg: %s; error: %s; state: %d\n", vm->cfgPath,
           Tarn_GetErrorText(err), vm->state);
   if (vm->launch != NULL) {
      /* Before it answered the power-on: the launch fails, in the user's words. */
      VMHSVMLaunchLost(vm, FALSE);
      return;
   }
   if (vm->state == VMHSVM_MOUNTING) {
      VMHSVMAbandonMount(vm, err, VMHS_LOST_CONNECTION_TEXT);
      return;
   }
   if (vm->state == VMHSVM_UNMOUNTING) {
      /* The request under way will not be answered now. */
      VMHSVMUnmountBroken(vm);
      return;
   }
   if (vm->ryxPidFd >= 0) {
      /* Given up on (or gone): a process that still runs has nobody to answer to. */
      Warning("VMHS: ending the VM process of %s\n", vm->cfgPath);
      (void)syscall(SYS_pidfd_send_signal, vm->ryxPidFd, SIGKILL, NULL, 0);
   }
   VMHSVMUnmount(vm);
   ret = Tarn_SetBool(vm->ctx, (std::string(vm->vmPath) + "ryxDisconnectError").c_str(), TRUE);
   if (ret < 0) {
      Log("VMHSVMCbDbConnectionError faild. ret = %s\n", Tarn_GetErrorText(ret));
   }
}


TarnRet
VMHSVMLaunchFailed(VMHS *vmhs, const char *vmPath, TarnRet code, const char *errText)
{
   VMHSManagedVM *vm = VMHSFindVM(vmhs, vmPath);
   if (vm == NULL) {
      return TARN_S_OK;
   }
   VMHSVMEndLaunch(vm, TRUE);
   if (vm->state == VMHSVM_LAUNCHING) {
      VMHSVMSetIdle(vm);
   } else if (vm->state == VMHSVM_MOUNTING) {
      Log("Launch Error: VM state was mount\n");
   }
   if (vm->state == VMHSVM_UNMOUNTING) {
      Log("Launch error: VM state was unmount\n");
   } else if (vm->pendingReq != NULL) {
      VMHSVMFailRequest(vm, vm->ctx, code, errText);
   }
   VMHSVMRunLaunchCallbacks(vm, FALSE, errText);
   return TARN_S_OK;
}
