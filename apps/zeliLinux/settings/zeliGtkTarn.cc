/*
 * The host's util commands as the pages issue them, and the placement
 * request.
 */
#include "zeliLinux/settings/zeliGtkTarn.h"

#include "zeliLinux/settings/rmtFileDlg.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dict/preference.h"
#include "file/file.h"
#include "lui/fileFilter.h"
#include "tarnLayout/cmd.h"
#include "tarnLayout/loopWait.h"
#include "user/log.h"
#include "zeliLinux/shell/app.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

// Runs commands on a host by writing nodes into the Tarn tree and reading the answers below the
// same nodes, and builds on that the listings, disk, access, account and memory calls, the device
// list and the file choosers. NewCommand writes each command, and two ways lead on from it.
// IssueAsync connects a handler at the shared watcher and returns; the handler later turns the
// outcome into slot calls. RunSync waits for the status, up to the command timeout, and leaves
// reading the outputs and then removing the node to its caller, in that order.
const uint32_t kAllCopies = TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_CURPATH | TARN_CLONE_POLL;
const char kUnknownError[] = "unknown error";
/* Candidates of a disk name: the plain one and the numbers 0 to 997. */
const int kDiskNameNumbers = 998;
const char kCommandTimeoutPref[] = "ui.hostCommandTimeout";
const int32_t kCommandTimeoutDefaultSec = 30;
/* The most the exit waits for the placement's save. */
const int32_t kPlacementWaitMs = 10000;
int32_t commandTimeoutMs = 0;   /* set: wins over the setting */

// Null until the first asynchronous command. IssueAsync connects its handlers here, so the watcher
// has to exist before a command is committed and to last as long as answers are expected.
ZELIMsgSignal *cmdWatcher = nullptr;

// Node paths are put in front of relative ones by plain formatting ("%sop", "%sstatus/"), which
// works only when they end in a slash. "/a/b" becomes "/a/b/", "/a/b/" stays as it is and ""
// becomes "/".
std::string WithSlash(std::string p)
{
   if (p.empty() || p.back() != '/') {
      p += '/';
   }
   return p;
}

/* Writes a command's inputs on c below the absolute op/<op>/ path. */
typedef std::function<TarnRet(TarnCtx *c, const char *opPath)> InputWriter;

/* A clone of a caller's context, freed with its holder. */
struct Clone {
   TarnCtx *ctx = nullptr;
   TarnRet ret;
   // A constructor cannot return the code, so it stays in ret, and users test it before they touch
   // ctx. Copying is deleted because two holders would free the same context.
   Clone(TarnCtx *from, uint32_t flags) { ret = Tarn_CloneCtx(from, flags, &ctx); }
   ~Clone() { ZELITarn_FreeCtx(ctx); }
   Clone(const Clone &) = delete;
   Clone &operator=(const Clone &) = delete;
};

/* The main-loop wait, for the synchronous commands. */
TarnRet UseMainLoopWait(TarnCtx *ctx)
{
   // The callback is set on the context and not taken back. On a caller's own context, as in
   // RunDiskCommand and ZELIGtkTarn_SavePlacement, it is therefore still set when the command is
   // over.
   return Tarn_SetCtxParam(ctx, TARN_P_WAIT_CB_FN, (uintptr_t)&ui::MainLoopWait);
}

/* A text copied into a caller's buffer, cut to its size. */
void CopyText(char *buf, size_t size, const std::string &text)
{
   if (buf != nullptr && size > 0) {
      snprintf(buf, size, "%s", text.c_str());
   }
}

/*
 * Writes a new command: a new element of pattern (formatted with host),
 * its "op" and what write adds, inside a transaction of ctx that the
 * caller commits.  *node is the element's absolute path; *opPath the
 * absolute path of op/<op>/, both ending in "/".
 */
TarnRet NewCommand(TarnCtx *ctx, const char *pattern, const char *host, const char *op,
                   const InputWriter &write, std::string *node,
                   std::string *opPath)
{
   char idx[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
   // For example, pattern "%sutil/disk/cmd/##/" with host "/h/3/" asks for a new element of
   // "/h/3/util/disk/cmd/##/". If that is element 7 and op is "createDisk", *node becomes
   // "/h/3/util/disk/cmd/7/" and *opPath "/h/3/util/disk/cmd/7/op/createDisk/", below which write
   // puts the inputs.
   TarnRet ret = ZELITarn_NewArrayIndexF(ctx, idx, pattern, host);
   if (ret >= 0) {
      ret = Tarn_GetAbsPath(ctx, idx, abs);
   }
   if (ret >= 0) {
      *node = WithSlash(abs);
      ret = ZELITarn_SetF(ctx, op, "%sop", node->c_str());
   }
   if (ret >= 0) {
      ret = TarnUtil_GetAbsPath(node->c_str(), (std::string("op/") + op).c_str(), abs);
   }
   if (ret >= 0) {
      *opPath = WithSlash(abs);
      ret = write(ctx, opPath->c_str());
   }
   return ret;
}

/*
 * Issues an asynchronous command on a clone of ctx: written in one
 * transaction, with the handler (bound to the slots) connected to the
 * watcher's signal for it before the commit.  The code; on a failure
 * nothing was committed and the handler is gone.
 */
TarnRet IssueAsync(TarnCtx *ctx, const char *host, const char *pattern, const char *op,
                   const InputWriter &write, VSlotFn handler,
                   const std::vector<VSlot *> &slots)
{
   // The clone is freed when this function returns, long before an answer comes, so a handler must
   // work on the context its message brings (msg->ctx) and not expect this one.
   Clone clone(ctx, kAllCopies);
   TarnRet ret = clone.ret;
   char current[TARN_PATH_SIZE];
   if (ret >= 0) {
      ZELIGtkTarn_InitCmdWatcher(clone.ctx);
      // A null host stands for the current one. From here host may point into current, which is
      // why that buffer is declared outside the block.
      if (host == nullptr) {
         ret = ZELITarn_AppGetCurrentHost(clone.ctx, current);
         host = current;
      }
   }
   // True only while a transaction is open. The commit below ends the transaction whether it
   // succeeds or not, so began is cleared right after it and the failure path does not end the
   // same transaction twice.
   bool began = false;
   if (ret >= 0) {
      ret = Tarn_BeginTransaction(clone.ctx);
      began = ret >= 0;
   }
   std::string node, opPath;
   if (ret >= 0) {
      ret = NewCommand(clone.ctx, pattern, host, op, write, &node, &opPath);
   }
   VSignal *signal = nullptr;
   int id = 0;
   if (ret >= 0) {
      // The node's path is known before the commit, so the handler can be in place when the host
      // first sees the command, and a quick answer is not missed.
      signal = ZELIMsgSignal_WatchCmd(cmdWatcher, node.c_str());
      if (signal == nullptr) {
         ret = TARN_E_FAIL;
      }
   }
   if (ret >= 0) {
      VSlot *slot = VSlot_NewCallback(handler);
      for (VSlot *s : slots) {
         // The order of the list is the order of the handler's parameters after the message: done,
         // progress, fail arrive as (msg, done, progress, fail). A null slot is bound too and
         // keeps its position. No reference is taken on these slots, so they must live until the
         // command has ended, unless the caller references them as ZELIGtkTarn_FileList does. More
         // than four would stop the call in CallWithArgs.
         VSlot_Bind(slot, 1, (intptr_t)s);
      }
      id = VSignal_Connect(signal, slot);
      ret = Tarn_EndTransaction(clone.ctx, TRUE);
      began = false;
   }
   if (ret < 0) {
      if (began) {
         Tarn_EndTransaction(clone.ctx, FALSE);
      }
      // id is still 0 when no connection was made. Otherwise the connection holds the only
      // reference on the new slot, so disconnecting frees it as well.
      if (id != 0) {
         VSignal_Disconnect(signal, id);
      }
   }
   return ret;
}

/* What a synchronous host command is, as a wait for the server says it. */
std::string SyncActivity(const char *op)
{
   const char *what = tarnLayout::rpc::CommandActivity(op);
   // An operation without a text of its own comes back as an empty string and gets the general
   // phrase.
   return *what != '\0' ? what : "running a command on the server";
}

/*
 * Runs a synchronous command on ctx (its wait callback set already):
 * written and committed in one transaction of its own, then waited for
 * until its status is not empty.  *created once the node exists.
 */
TarnRet RunSync(TarnCtx *ctx, const char *host, const char *pattern, const char *op,
                const InputWriter &write, std::string *node, bool *created)
{
   *created = false;
   std::string opPath;
   TarnRet ret = Tarn_BeginTransaction(ctx);
   if (ret < 0) {
      return ret;
   }
   // All of the command is written before the commit, so the host finds the node complete, with
   // "op" and every input. A failed write drops the lot, and *created stays false because there is
   // no node to remove.
   ret = NewCommand(ctx, pattern, host, op, write, node, &opPath);
   if (ret < 0) {
      Tarn_EndTransaction(ctx, FALSE);
      return ret;
   }
   {
      // Lives to the end of this block, so it covers the commit and not the wait for the command's
      // status further down.
      tarnLayout::CommandWait::Activity doing(SyncActivity(op));
      ret = Tarn_EndTransaction(ctx, TRUE);
   }
   if (ret < 0) {
      return ret;
   }
   *created = true;
   // The dialog that asked waits for this, insensitive: a host that does not answer must not hold it.
   ret = ZELITarn_WaitForChangeF(ctx, "", FALSE, ZELIGtkTarn_GetCommandTimeout(), "%sstatus/", node->c_str());
   // A wait that runs out answers TARN_S_FALSE, which is not negative; it is turned into an error
   // here so that the callers' "ret < 0" tests catch it. The node exists by then and *created is
   // true, so the caller still has to remove it after a time-out.
   return ret == TARN_S_FALSE ? TARN_E_TIMEOUT : ret;
}

/* ZELIGtkTarn_ErrorText for the texts put together here. */
std::string FailureText(TarnCtx *ctx, TarnRet ret)
{
   char *text = ZELIGtkTarn_ErrorText(ctx, ret);
   std::string out = text;
   g_free(text);
   return out;
}

/* A synchronous command on the current host, waited for with the main-loop wait on ctx. */
TarnRet RunOnCurrentHost(TarnCtx *ctx, const char *pattern, const char *op,
                         const InputWriter &write, std::string *node,
                         bool *created)
{
   *created = false;
   char host[TARN_PATH_SIZE];
   TarnRet ret = UseMainLoopWait(ctx);
   if (ret >= 0) {
      // The wait callback is set before this read, so the read runs under it as well as the
      // command.
      ret = ZELITarn_AppGetCurrentHost(ctx, host);
   }
   return ret < 0 ? ret : RunSync(ctx, host, pattern, op, write, node, created);
}

/*
 * A disk command on the caller's own context.  The command's transaction is
 * its own: one of the caller's still open would be committed or dropped
 * with it, so the command is refused then.
 */
TarnRet RunDiskCommand(TarnCtx *ctx, const char *op, const InputWriter &write,
                       std::string *node, bool *created)
{
   *created = false;
   if (Tarn_InTransaction(ctx) == TARN_S_OK) {
      return TARN_E_IN_TRANSACTION;
   }
   return RunOnCurrentHost(ctx, "%sutil/disk/cmd/##/", op, write, node, created);
}

/* Removes a synchronous command's node, whatever became of it. */
void RemoveNode(TarnCtx *ctx, const std::string &node, bool created)
{
   // Without this test a command that failed before its commit would have an empty or dropped path
   // unset. The result of the removal is ignored, so the caller's own code and texts are not
   // disturbed by it.
   if (created) {
      (void)Tarn_LocalArrayUnset(ctx, node.c_str(), TRUE);
   }
}

/* The status text of a node (at most 253 characters); FALSE on a failing read. */
TarnRet ReadStatus(TarnCtx *ctx, const std::string &node, std::string *status)
{
   char buf[TARN_PATH_SIZE] = "";
   TarnRet ret = ZELITarn_GetF(ctx, buf, sizeof buf, "%sstatus/", node.c_str());
   status->assign(ret >= 0 ? buf : "");
   return ret;
}

/* The host's error text of a command, "" when it gave none. */
std::string ErrMsg(TarnCtx *ctx, const std::string &node, TarnRet *ret)
{
   char buf[TARN_PATH_SIZE] = "";
   *ret = ZELITarn_GetF(ctx, buf, sizeof buf, "%sstatus/error/errMsg/", node.c_str());
   // Both a failed read and a missing text give ""; only *ret tells them apart. The callers put in
   // a general text for the missing one and report the Tarn error for the failed one.
   return *ret == TARN_S_OK ? buf : "";
}

/*
 * The end of a synchronous command without output (ret: how running it
 * went): TRUE when it is done, else FALSE with prefix and the host's text,
 * or the Tarn error's, in errBuf.  The node goes either way.
 */
gboolean EndSync(TarnCtx *ctx, const std::string &node, bool created, TarnRet ret, const char *prefix,
                 char *errBuf, size_t errSize)
{
   std::string status, text;
   if (ret >= 0) {
      ret = ReadStatus(ctx, node, &status);
   }
   // The host's own text is passed on as it is; prefix goes only before the general text and a
   // Tarn error. With prefix "Error creating virtual disk: ", a host text "disk full" comes out
   // unchanged, while an empty one becomes "Error creating virtual disk: unknown error".
   if (ret >= 0 && status != "done") {
      text = ErrMsg(ctx, node, &ret);
      if (ret >= 0 && text.empty()) {
         text = std::string(prefix) + kUnknownError;
      }
   }
   // After the last read of the node, since status and error text lie below it, and before the
   // function's two exits, so that success and failure both remove it.
   RemoveNode(ctx, node, created);
   if (ret < 0) {
      text = std::string(prefix) + FailureText(ctx, ret);
   }
   // An empty text is the sign of success: each failure above has put something into it.
   if (!text.empty()) {
      CopyText(errBuf, errSize, text);
      return FALSE;
   }
   return TRUE;
}

/*
 * Calls fn(element) for each element of the array at arrayPath ("#/") in
 * key order, each element's absolute path ending in "/", until fn says
 * stop; 0 at the end or the stop, negative on a failing step.
 */
TarnRet WalkArray(TarnCtx *ctx, const std::string &arrayPath, const std::function<TarnRet(const char *el)> &fn)
{
   char el[TARN_PATH_SIZE], next[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
   TarnRet ret = ZELITarn_GetNextSiblingF(ctx, el, "%s", arrayPath.c_str());
   while (ret == TARN_S_OK) {
      ret = Tarn_GetAbsPath(ctx, el, abs);
      if (ret < 0) {
         break;
      }
      std::string elPath = WithSlash(abs);
      ret = fn(elPath.c_str());
      if (ret != TARN_S_OK) {
         break;
      }
      ret = Tarn_GetNextSibling(ctx, el, next);
      // The sibling is read into a second buffer because el is the input of that call. After the
      // last element the copied value is not used, since the loop tests ret first.
      memcpy(el, next, sizeof el);
   }
   // The end of the array and a stop asked for by fn both become TARN_S_OK. A caller that has to
   // know whether its element was found records it in a variable of its own, as
   // ZELIGtkTarn_CheckDirContains does with *found.
   return ret < 0 ? ret : TARN_S_OK;
}

/* "ls" of dir on the current host through clone, waited for; *done when it ended "done". */
TarnRet ListDir(TarnCtx *clone, const char *dir, const char *filter, std::string *node, bool *created,
                bool *done)
{
   *done = false;
   TarnRet ret = RunOnCurrentHost(clone, "%sutil/file/cmd/##", "ls",
                    [&](TarnCtx *c, const char *op) -> TarnRet {
                       TarnRet r = ZELITarn_SetF(c, dir, "%sin/dir/", op);
                       // An empty filter counts as none: the input is left unset instead of being
                       // written as an empty text.
                       if (r >= 0 && filter != nullptr && filter[0] != '\0') {
                          r = ZELITarn_SetF(c, filter, "%sin/filter/", op);
                       }
                       return r;
                    },
                    node, created);
   std::string status;
   if (ret >= 0) {
      ret = ReadStatus(clone, *node, &status);
      *done = status == "done";
   }
   // A negative code means that the question could not be asked or its answer read. A host that
   // answered but could not list the directory gives TARN_S_OK with *done false, which the callers
   // treat as a statement about the directory.
   return ret < 0 ? ret : TARN_S_OK;
}

/* The items of a listing: fn(type, path) in key order (at most 253 characters each) until it says stop. */
TarnRet WalkItems(TarnCtx *ctx, const std::string &node,
                  const std::function<TarnRet(const char *type, const char *path)> &fn)
{
   return WalkArray(ctx, node + "op/ls/out/item/#/", [&](const char *el) -> TarnRet {
      char type[TARN_PATH_SIZE], path[TARN_PATH_SIZE];
      TarnRet ret = ZELITarn_GetF(ctx, type, sizeof type, "%stype/", el);
      if (ret >= 0) {
         ret = ZELITarn_GetF(ctx, path, sizeof path, "%spath/", el);
      }
      return ret < 0 ? ret : fn(type, path);
   });
}

/* An "ls" of dir on the current host, on a clone of ctx, waited for; its node goes with it. */
struct Listing {
   Clone clone;
   std::string node;
   bool created = false;
   bool done = false;   /* the host listed it */
   TarnRet ret;

   Listing(TarnCtx *ctx, uint32_t flags, const char *dir, const char *filter) : clone(ctx, flags)
   {
      ret = clone.ret;
      if (ret >= 0) {
         ret = ListDir(clone.ctx, dir, filter, &node, &created, &done);
      }
   }
   // A destructor's body runs before the members go, so the node is removed while the clone still
   // exists. When the clone itself failed, created is false and nothing is touched.
   ~Listing() { RemoveNode(clone.ctx, node, created); }
   Listing(const Listing &) = delete;
   Listing &operator=(const Listing &) = delete;

   TarnRet Walk(const std::function<TarnRet(const char *type, const char *path)> &fn)
   {
      return WalkItems(clone.ctx, node, fn);
   }
};

/* Appends the partitions of the array at arrayPath to *list; the elements read stay on a failure. */
TarnRet ReadPartitions(TarnCtx *ctx, const std::string &arrayPath, GList **list)
{
   return WalkArray(ctx, arrayPath, [&](const char *el) -> TarnRet {
      Bool accessible = FALSE;
      int64_t start = 0, size = 0;
      char type[256] = "";
      TarnRet ret = ZELITarn_GetBoolF(ctx, &accessible, "%saccessible/", el);
      if (ret >= 0) {
         ret = ZELITarn_GetInt64F(ctx, &start, "%sstart/", el);
      }
      if (ret >= 0) {
         ret = ZELITarn_GetInt64F(ctx, &size, "%ssize/", el);
      }
      if (ret >= 0) {
         ret = ZELITarn_GetF(ctx, type, sizeof type, "%stype/", el);
      }
      if (ret < 0) {
         return ret;
      }
      // Allocated only after all four reads have succeeded, so a failing element adds no
      // half-filled record to the list.
      ZELIPartition *p = g_new0(ZELIPartition, 1);
      p->accessible = accessible != FALSE;
      p->start = start;
      p->size = size;
      p->type = g_strdup(type);
      *list = g_list_append(*list, p);
      return TARN_S_OK;
   });
}

/* A GList of the names, sorted by strcmp; the list takes the strings. */
GList *SortedList(std::vector<char *> &names)
{
   std::sort(names.begin(), names.end(), [](const char *a, const char *b) { return strcmp(a, b) < 0; });
   GList *list = nullptr;
   // Going backwards and prepending gives ascending order without a walk to the list's end for
   // each name: sorted "a", "b" puts "b" in first and then "a" before it.
   for (auto it = names.rbegin(); it != names.rend(); ++it) {
      list = g_list_prepend(list, *it);
   }
   // The strings belong to the list from here. Emptying the vector keeps a later FreeNames from
   // freeing them a second time.
   names.clear();
   return list;
}

void FreeNames(std::vector<char *> &names)
{
   for (char *n : names) {
      g_free(n);
   }
   names.clear();
}

/* The slots a handler is done with. */
void ReleaseSlots(std::initializer_list<VSlot *> slots)
{
   for (VSlot *s : slots) {
      if (s != nullptr) {
         VSlot_Unref(s);
      }
   }
}

/* One element of createDisk's partition array. */
TarnRet WritePartition(TarnCtx *ctx, const char *op, const ZELIPartition *p)
{
   char el[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
   // The array hangs below accessType, a node that also carries a text of its own, so a
   // partition's inputs stand under ".../accessType/partition/<n>/".
   TarnRet ret = ZELITarn_NewArrayIndexF(ctx, el, "%sin/hostif/device/accessType/partition/#/", op);
   if (ret >= 0) {
      ret = Tarn_GetAbsPath(ctx, el, abs);
   }
   if (ret < 0) {
      return ret;
   }
   std::string e = WithSlash(abs);
   ret = ZELITarn_SetBoolF(ctx, p->accessible, "%saccessible/", e.c_str());
   if (ret >= 0) {
      ret = ZELITarn_SetInt64F(ctx, p->start, "%sstart/", e.c_str());
   }
   if (ret >= 0) {
      ret = ZELITarn_SetInt64F(ctx, p->size, "%ssize/", e.c_str());
   }
   if (ret >= 0) {
      ret = ZELITarn_SetF(ctx, p->type != nullptr ? p->type : "", "%stype/", e.c_str());
   }
   return ret;
}

/* Fills info from the getDiskInfo outputs below op; a negative code on a failing read. */
TarnRet ReadDiskInfo(TarnCtx *ctx, const char *op, ZELIDiskInfo *info, bool *known)
{
   char ctlr[TARN_PATH_SIZE], hostIf[TARN_PATH_SIZE];
   Bool legacy = FALSE;
   int32_t hwVersion = -1;
   *known = true;
   // The five outputs common to every disk are read first, and the two strings are copied into
   // info only when all of them were there. A failure up to that point leaves info without
   // allocations.
   TarnRet ret = ZELITarn_GetF(ctx, ctlr, sizeof ctlr, "%sout/ctlrType/", op);
   if (ret >= 0) {
      ret = ZELITarn_GetF(ctx, hostIf, sizeof hostIf, "%sout/hostif/", op);
   }
   if (ret >= 0) {
      ret = ZELITarn_GetBoolF(ctx, &legacy, "%sout/legacy/", op);
   }
   if (ret >= 0) {
      ret = ZELITarn_GetIntF(ctx, &hwVersion, "%sout/hwVersion/", op);
   }
   if (ret >= 0) {
      ret = ZELITarn_GetInt64F(ctx, &info->capacity, "%sout/capacity/", op);
   }
   if (ret < 0) {
      return ret;
   }
   info->ctlrType = g_strdup(ctlr);
   info->hostIf = g_strdup(hostIf);
   // The host's flag and the version are joined: hwVersion 3 with the flag off is legacy,
   // hwVersion 4 is legacy only when the flag is on.
   info->legacy = legacy || hwVersion <= 3;
   if (strcmp(hostIf, "file") == 0) {
      // Hung on info before its fields are read, so that ZELIGtkTarn_FreeDiskInfo finds and frees
      // it when one of the reads fails. Only one of info->file and info->device is set; readers
      // tell the kinds apart by that or by hostIf.
      ZELIDiskFileInfo *f = info->file = g_new0(ZELIDiskFileInfo, 1);
      Bool flat = FALSE, mono = FALSE;
      ret = ZELITarn_GetBoolF(ctx, &flat, "%sout/hostif/file/flat/", op);
      if (ret >= 0) {
         ret = ZELITarn_GetBoolF(ctx, &mono, "%sout/hostif/file/mono/", op);
      }
      if (ret >= 0) {
         ret = ZELITarn_GetInt64F(ctx, &f->freeSpace, "%sout/hostif/file/freeSpace/", op);
      }
      if (ret >= 0) {
         ret = ZELITarn_GetInt64F(ctx, &f->spaceUsed, "%sout/hostif/file/spaceUsed/", op);
      }
      f->flat = flat != FALSE;
      f->monolithic = mono != FALSE;
      return ret;
   }
   // An unknown type is no Tarn failure, so the code stays TARN_S_OK and *known carries the news.
   // The handler then drops the record without calling a slot.
   if (strcmp(hostIf, "device") != 0) {
      Log("Unable to get disk info: unknown hostif type %s\n", hostIf);
      *known = false;
      return TARN_S_OK;
   }
   ZELIDiskDeviceInfo *d = info->device = g_new0(ZELIDiskDeviceInfo, 1);
   char dev[TARN_PATH_SIZE], access[TARN_PATH_SIZE];
   ret = ZELITarn_GetF(ctx, dev, sizeof dev, "%sout/hostif/device/hostdev/", op);
   if (ret >= 0) {
      ret = ZELITarn_GetF(ctx, access, sizeof access, "%sout/hostif/device/accessType/", op);
   }
   if (ret < 0) {
      return ret;
   }
   d->hostDev = g_strdup(dev);
   if (strcmp(access, "wholeDisk") == 0) {
      d->wholeDisk = TRUE;
   } else if (strcmp(access, "partition") == 0) {
      // Partitions read before a failing one are already on d->partitions, and the caller's
      // ZELIGtkTarn_FreeDiskInfo releases them together with the record.
      ret = ReadPartitions(ctx, std::string(op) + "out/hostif/device/accessType/partition/#/", &d->partitions);
   } else {
      // A record of a disk whose access cannot be told is no description of it.
      Log("Unable to get disk info: unknown access type %s\n", access);
      *known = false;
   }
   return ret;
}

/*
 * One preference request on the state: the entry's values and new/ in one
 * transaction.  new/ names the one request the owner processes; writing
 * over another request's name would lose that request, so a busy state is
 * waited out first.  Returns the entry's absolute path, or "" with *ret.
 */
std::string SendPlacement(TarnCtx *ctx, int left, int top, int width, int height, TarnRet *ret)
{
   static const char kPrefReq[] = "/user/prefState/req/#/";
   static const char kPrefNew[] = "/user/prefState/new/";
   // The request takes edges, not sizes: left 100, top 50, width 800 and height 600 are sent as
   // left 100, right 900, top 50 and bottom 650.
   const std::pair<const char *, int32_t> values[] = {
      {"val/zeli/placement/left/", left},
      {"val/zeli/placement/right/", left + width},
      {"val/zeli/placement/top/", top},
      {"val/zeli/placement/bottom/", top + height},
   };
   for (;;) {
      char entry[TARN_PATH_SIZE];
      char abs[TARN_PATH_SIZE];
      *ret = Tarn_WaitForChange(ctx, kPrefNew, "", TRUE, -1);
      if (*ret >= 0) {
         *ret = Tarn_NewArrayIndex(ctx, kPrefReq, entry);
      }
      if (*ret >= 0) {
         *ret = Tarn_GetAbsPath(ctx, entry, abs);
      }
      if (*ret < 0) {
         return "";
      }
      std::string path = WithSlash(abs);
      *ret = Tarn_BeginTransaction(ctx);
      for (const auto &v : values) {
         if (*ret >= 0) {
            *ret = ZELITarn_SetIntF(ctx, v.second, "%s%s", path.c_str(), v.first);
         }
      }
      bool busy = false;
      // Tested once more inside the transaction, because another request may have taken new/
      // between the end of the wait and the begin. An answer of 1 counts as busy: the values
      // written so far are dropped and the loop goes back to waiting.
      if (*ret >= 0) {
         *ret = Tarn_TestEqual(ctx, kPrefNew, "");
         busy = *ret == 1;
      }
      if (*ret >= 0 && !busy) {
         *ret = Tarn_Set(ctx, kPrefNew, path.c_str());
      }
      if (*ret < 0 || busy) {
         Tarn_EndTransaction(ctx, FALSE);
         if (*ret < 0) {
            return "";
         }
         continue;
      }
      *ret = Tarn_EndTransaction(ctx, TRUE);
      if (*ret == TARN_E_STALE) {
         // Another request took new/ meanwhile.
         continue;
      }
      return *ret < 0 ? "" : path;
   }
}

} // namespace

void ZELIGtkTarn_InitCmdWatcher(TarnCtx *ctx)
{
   // Only the first call creates it, with that call's context; later calls return at once, so
   // IssueAsync can call this for each command.
   if (cmdWatcher == nullptr) {
      cmdWatcher = ZELIMsgSignal_New(ctx);
      // A new GTK object has a floating reference. Sinking it makes the reference one of the
      // global variable's, dropped again in ZELIGtkTarn_ExitCmdWatcher.
      g_object_ref_sink(cmdWatcher);
   }
}

void ZELIGtkTarn_ExitCmdWatcher(void)
{
   if (cmdWatcher != nullptr) {
      // Destroying comes first because it ends the object's work even when someone else still
      // holds a reference; the unref then gives back the global's own. With the pointer null
      // again, a later command would make a new watcher.
      gtk_object_destroy(GTK_OBJECT(cmdWatcher));
      g_object_unref(cmdWatcher);
      cmdWatcher = nullptr;
   }
}

TarnRet ZELIGtkTarn_FileList(TarnCtx *ctx, const char *hostPrefix, const char *dir, const char *filter,
                             VSlot *dirsSlot, VSlot *filesSlot, VSlot *failSlot)
{
   // These references last as long as the command. ZELIGtkTarnOnFileListMsg returns them at the
   // first status that is neither none nor progress, and the failure branch below returns them
   // when no message will come. A slot passed in with count 0 is thereby freed after its answer; a
   // caller that wants to use it again must hold a reference of its own.
   for (VSlot *s : {dirsSlot, filesSlot, failSlot}) {
      if (s != nullptr) {
         VSlot_Ref(s);
      }
   }
   TarnRet ret = IssueAsync(
      ctx, hostPrefix, "%sutil/file/cmd/##", "ls",
      [&](TarnCtx *c, const char *op) -> TarnRet {
         TarnRet r = ZELITarn_SetF(c, dir, "%sin/dir/", op);
         if (r >= 0 && filter != nullptr && filter[0] != '\0') {
            r = ZELITarn_SetF(c, filter, "%sin/filter/", op);
         }
         return r;
      },
      VSLOT_FN(ZELIGtkTarnOnFileListMsg), {dirsSlot, filesSlot, failSlot});
   if (ret < 0) {
      Warning("ZELIGtkTarn_FileList: %s\n", Tarn_GetErrorText(ret));
      ReleaseSlots({dirsSlot, filesSlot, failSlot});
   }
   return ret;
}

gboolean ZELIGtkTarn_DirContains(TarnCtx *ctx, const char *dir, const char *name)
{
   // FALSE also when the host could not be asked. Callers that must tell "not there" from "not
   // known" use ZELIGtkTarn_CheckDirContains.
   gboolean found = FALSE;
   (void)ZELIGtkTarn_CheckDirContains(ctx, dir, name, &found);
   return found;
}

TarnRet ZELIGtkTarn_CheckDirContains(TarnCtx *ctx, const char *dir, const char *name, gboolean *found)
{
   // The status is not looked at: a listing that did not end "done" has no items.
   Listing ls(ctx, TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_CURPATH, dir, name);
   *found = FALSE;
   if (ls.ret >= 0) {
      // The name also serves as the listing's filter, but only an entry that equals it counts.
      // *found is written anew for each entry, so the walk has to stop at the match: with entries
      // "ba.iso", "a.iso", "xa.iso" and name "a.iso" it goes FALSE, TRUE and ends there; the third
      // entry would turn it back to FALSE.
      ls.Walk([&](const char *, const char *path) -> TarnRet {
         *found = strcmp(path, name) == 0;
         return *found ? TARN_S_FALSE : TARN_S_OK;
      });
   }
   return ls.ret < 0 ? ls.ret : TARN_S_OK;
}

TarnRet ZELIGtkTarn_CheckDir(TarnCtx *ctx, const char *dir)
{
   Listing ls(ctx, kAllCopies, dir, nullptr);
   if (ls.ret < 0) {
      Warning("ZELIGtkTarn_CheckDir: %s\n", Tarn_GetErrorText(ls.ret));
      return ls.ret;
   }
   // Three answers: TARN_S_OK when the host listed the directory, TARN_S_FALSE when it answered
   // but did not list it, negative when the question failed. ZELIGtkTarn_FindExistingParent climbs
   // to the parent only on the middle one.
   return ls.done ? TARN_S_OK : TARN_S_FALSE;
}

int32_t ZELIGtkTarn_GetCommandTimeout(void)
{
   if (commandTimeoutMs > 0) {
      return commandTimeoutMs;
   }
   int32_t sec = Preference_GetLong(kCommandTimeoutDefaultSec, kCommandTimeoutPref);
   // A setting outside 1 to 3600 seconds is replaced by the default, not cut to the nearest limit:
   // 45 gives 45000 ms, while 0 and 3601 both give 30000 ms.
   return (sec > 0 && sec <= 3600 ? sec : kCommandTimeoutDefaultSec) * 1000;
}

void ZELIGtkTarn_SetCommandTimeout(int32_t ms)
{
   // Zero or a negative value takes the override away, and ZELIGtkTarn_GetCommandTimeout reads the
   // setting again.
   commandTimeoutMs = ms > 0 ? ms : 0;
}

char *ZELIGtkTarn_NoAnswerText(TarnCtx *ctx)
{
   // The name the user knows the host by; the host's own where there is no application.
   ui::App *app = ui::App::Get();
   std::string name = app != nullptr ? app->GetCurrentServerName() : "";
   char host[TARN_PATH_SIZE], hostname[TARN_PATH_SIZE] = "";
   // The host is asked only when the application has no name for it. If that fails too, name stays
   // empty and the sentence is put together without one.
   if (name.empty() && ZELITarn_AppGetCurrentHost(ctx, host) >= 0 &&
       ZELITarn_GetF(ctx, hostname, sizeof hostname, "%sinfo/hostname/", host) >= 0) {
      name = hostname;
   }
   // Rounded up, so that a short timeout is not reported as 0 seconds: 400 ms gives 1 and the
   // singular unit, 1500 ms gives 2, 30000 ms gives 30.
   int32_t sec = (ZELIGtkTarn_GetCommandTimeout() + 999) / 1000;
   const char *unit = sec == 1 ? "second" : "seconds";
   return name.empty() ? g_strdup_printf("The server did not answer within %d %s", sec, unit)
                       : g_strdup_printf("The server %s did not answer within %d %s", name.c_str(), sec, unit);
}

char *ZELIGtkTarn_ErrorText(TarnCtx *ctx, TarnRet ret)
{
   if (ret == TARN_E_TIMEOUT) {
      return ZELIGtkTarn_NoAnswerText(ctx);
   }
   // The technical text goes to the log and the user gets a plain sentence. All three ways out
   // return a new string, which the caller frees with g_free.
   if (ret == TARN_E_PIPE_BROKEN) {
      Log("ZELIGtkTarn_ErrorText: %s\n", Tarn_GetErrorText(ret));
      return g_strdup("the connection to the server was lost");
   }
   return g_strdup(Tarn_GetErrorText(ret));
}

namespace {

/*
 * What the current host has at an absolute path; PATH_UNKNOWN where it
 * cannot tell, with the host's failure (a time-out among them) in *why.
 */
enum PathKind { PATH_UNKNOWN, PATH_NONE, PATH_FILE, PATH_FOLDER };

PathKind KindOnHost(TarnCtx *ctx, const char *path, TarnRet *why = nullptr)
{
   char d = '/';
   if (path == nullptr || ZELITarn_AppGetDelimiter(ctx, &d) < 0) {
      return PATH_UNKNOWN;
   }
   std::string p = path;
   // "/iso/cd//" becomes "/iso/cd", so that the last component is a name and not empty. The size
   // test keeps a lone delimiter, which the test for the root below needs.
   while (p.size() > 1 && p.back() == d) {
      p.pop_back();
   }
   size_t cut = p.rfind(d);
   // Without a delimiter the path has no parent that could be listed, so the answer is "unknown"
   // and not "none".
   if (cut == std::string::npos) {
      return PATH_UNKNOWN;
   }
   if (cut + 1 == p.size()) {
      return PATH_FOLDER;   // the root
   }
   // The console's own machine is looked at directly, as its file chooser does.
   Bool local = FALSE;
   if (ZELITarn_AppIsCurrentHostLocal(ctx, &local) >= 0 && local) {
      // The path is UTF-8, while the file functions want the file system's own encoding. A path
      // that cannot be converted is unknown, not missing.
      gchar *name = g_filename_from_utf8(p.c_str(), -1, nullptr, nullptr, nullptr);
      PathKind kind = name == nullptr                          ? PATH_UNKNOWN
                      : g_file_test(name, G_FILE_TEST_IS_DIR)  ? PATH_FOLDER
                      : g_file_test(name, G_FILE_TEST_EXISTS) ? PATH_FILE
                                                               : PATH_NONE;
      g_free(name);
      return kind;
   }
   // For example, "/iso/a.iso" splits at its last delimiter into the name "a.iso" and the
   // directory "/iso/", which keeps the delimiter at its end. The parent is listed rather than the
   // path itself, because a listing's entries carry the type that tells a file from a folder.
   std::string name = p.substr(cut + 1);
   // The filter matches anywhere in a name: only the entry of that very name counts.
   Listing ls(ctx, kAllCopies, p.substr(0, cut + 1).c_str(), name.c_str());
   if (ls.ret < 0) {
      if (why != nullptr) {
         *why = ls.ret;
      }
      return PATH_UNKNOWN;
   }
   PathKind kind = PATH_NONE;   // also where the parent cannot be listed
   if (ls.done) {
      ls.Walk([&](const char *type, const char *entry) -> TarnRet {
         if (name != entry) {
            return TARN_S_OK;
         }
         // Any type other than "dir" counts as a file. The stop that follows is enough because a
         // directory has one entry of a given name.
         kind = strcmp(type, "dir") == 0 ? PATH_FOLDER : PATH_FILE;
         return TARN_S_FALSE;
      });
   }
   return kind;
}

/* A device's file as the VM takes it, relative ones in its folder; NULL where that cannot be told. */
char *PathOfDeviceFile(TarnCtx *ctx, const char *dev, const char *path)
{
   char d = '/';
   if (path == nullptr || path[0] == '\0' || ZELITarn_AppGetDelimiter(ctx, &d) < 0) {
      return nullptr;
   }
   // With a backslash as delimiter, absolute means a drive, a colon and a backslash ("C:\\x");
   // otherwise a leading delimiter. The tests run from left to right and stop at the first
   // mismatch, so a path of one character is not read beyond its end.
   bool absolute = d == '\\' ? path[1] == ':' && path[2] == '\\' : path[0] == d;
   char *dir = nullptr;
   if (!absolute && dev != nullptr && ZELIGtkTarn_DevGetVMDir(ctx, dev, &dir) < 0) {
      dir = nullptr;
   }
   // A relative path means nothing without the VM's folder, so there is no answer then. Both
   // callers take NULL as "cannot be checked" and let the path through.
   if (!absolute && dir == nullptr) {
      return nullptr;
   }
   // The directory ends in the delimiter: its last component stays.
   char *full = ZELITarn_PathInDirOf(dir, path, d);
   g_free(dir);
   return full;
}

} // namespace

gboolean ZELIGtkTarn_IsFolder(TarnCtx *ctx, const char *path)
{
   // An unknown kind is answered FALSE, the same as a file or a missing path.
   // ZELIGtkTarn_CheckFolder also tells why.
   return KindOnHost(ctx, path) == PATH_FOLDER;
}

TarnRet ZELIGtkTarn_CheckFolder(TarnCtx *ctx, const char *path, gboolean *folder)
{
   // Stays TARN_S_OK unless a listing failed, so a null path or one without a delimiter gives
   // *folder FALSE with a good code.
   TarnRet why = TARN_S_OK;
   *folder = KindOnHost(ctx, path, &why) == PATH_FOLDER;
   return why;
}

gchar *ZELIGtkTarn_FolderRefusalText(const char *path, ZELIGtkTarnFileWanted wanted)
{
   // Indexed by wanted, so the texts have to stand in the order of the enum's values, and a new
   // value needs a new text here.
   static const char *const kWanted[] = {"an ISO image file", "a floppy image file",
                                         "a file for the serial port's output",
                                         "a file for the parallel port's output",
                                         "a virtual machine configuration file"};
   return g_strdup_printf("\"%s\" is a folder. Please choose %s.", path, kWanted[wanted]);
}

gboolean ZELIGtkTarn_RefuseFolder(TarnCtx *ctx, const char *dev, const char *path, GtkWidget *parent,
                                  ZELIGtkTarnFileWanted wanted)
{
   char *full = PathOfDeviceFile(ctx, dev, path);
   if (full == nullptr) {
      return FALSE;
   }
   gboolean folder = FALSE;
   TarnRet ret = ZELIGtkTarn_CheckFolder(ctx, full, &folder);
   g_free(full);
   // TRUE means refused, with the message already shown. Of the failures only the time-out
   // refuses; any other leaves folder FALSE and the path is accepted.
   if (ret == TARN_E_TIMEOUT) {
      // Unchecked is not accepted: the user may try again.
      char *text = ZELIGtkTarn_NoAnswerText(ctx);
      ZELIMsg_Error(parent, "Unable to check \"%s\": %s.", path, text);
      g_free(text);
      return TRUE;
   }
   if (folder) {
      gchar *text = ZELIGtkTarn_FolderRefusalText(path, wanted);
      ZELIMsg_Error(parent, "%s", text);
      g_free(text);
   }
   return folder;
}

gboolean ZELIGtkTarn_ConfirmMissingImage(TarnCtx *ctx, const char *dev, const char *path, GtkWidget *parent)
{
   char *full = PathOfDeviceFile(ctx, dev, path);
   // Only a definite "none" leads to the question. When the path could not be resolved or its kind
   // is unknown, the function returns TRUE without asking.
   bool missing = full != nullptr && KindOnHost(ctx, full) == PATH_NONE;
   g_free(full);
   // A typo is caught here; an image still to be made is the user's to keep.
   return !missing || ZELIMsg_Question(parent, ZELIMSG_SET_OK_CANCEL,
                                       "The ISO image \"%s\" does not exist. Do you want to use it anyway?", path);
}

TarnRet ZELIGtkTarn_FindExistingParent(TarnCtx *ctx, const char *path, char **out)
{
   char d = '/';
   TarnRet ret = ZELITarn_AppGetDelimiter(ctx, &d);
   std::string candidate = path != nullptr ? path : "";
   while (ret >= 0) {
      // Each round costs one listing. When a directory and its parent are both missing but the
      // grandparent exists, the answers are TARN_S_FALSE, TARN_S_FALSE, TARN_S_OK, and *out is the
      // grandparent. A negative answer ends the loop at once and leaves *out untouched.
      ret = ZELIGtkTarn_CheckDir(ctx, candidate.c_str());
      if (ret == TARN_S_OK) {
         *out = g_strdup(candidate.c_str());
         return TARN_S_OK;
      }
      if (ret > 0) {
         char *p = nullptr;
         ZELITarn_GetParentDir(candidate.c_str(), d, &p);
         std::string parent = p != nullptr ? p : "";
         g_free(p);
         // The top of a path is its own parent; without this test the loop would list it for ever.
         // Nothing was found then, which is told by an empty *out and TARN_S_FALSE.
         if (parent == candidate) {
            *out = g_strdup("");
            return TARN_S_FALSE;
         }
         candidate = parent;
      }
   }
   Warning("ZELIGtkTarn_FindExistingParent: %s\n", Tarn_GetErrorText(ret));
   return ret;
}

TarnRet ZELIGtkTarn_CheckVMDir(TarnCtx *ctx, const char *dir, char **msg)
{
   *msg = nullptr;
   // The answer has three grades. A negative code is a refusal with its reason in *msg,
   // TARN_S_FALSE is a directory that already has files of a VM, also with a text, and TARN_S_OK
   // leaves *msg null. The caller frees *msg.
   if (dir == nullptr || dir[0] == '\0') {
      *msg = g_strdup("no directory");
      return TARN_E_FAIL;
   }
   int bad = 0;
   if (ZELITarn_StrFindOneOf(dir, "!#%^&*><;'\"<>?", &bad) == TARN_S_OK) {
      *msg = g_strdup_printf("invalid character '%c' in directory", dir[bad]);
      return TARN_E_FAIL;
   }
   Listing ls(ctx, kAllCopies, dir, nullptr);
   TarnRet ret = ls.ret;
   TarnRet result = TARN_S_OK;
   // A directory the host does not list, such as one that is yet to be made, holds no VM's files
   // and passes as TARN_S_OK.
   if (ret >= 0 && ls.done) {
      ret = ls.Walk([&](const char *, const char *path) -> TarnRet {
         // The ending is looked for anywhere in the name, so "a.ryx.bak" counts as well. The first
         // match ends the walk, and it alone decides which ending the text names.
         if (strstr(path, ".ryx") == nullptr && strstr(path, ".rydk") == nullptr) {
            return TARN_S_OK;
         }
         *msg = g_strdup_printf("existing %s files", strstr(path, ".ryx") != nullptr ? ".ryx" : ".rydk");
         result = TARN_S_FALSE;
         return TARN_S_FALSE;
      });
   }
   if (ret < 0) {
      g_free(*msg);
      *msg = g_strdup(FailureText(ctx, ret).c_str());
      return ret;
   }
   return result;
}

TarnRet ZELIGtkTarn_CreateDiskName(TarnCtx *ctx, const char *cfgPath, char **out)
{
   *out = nullptr;
   char d = '/';
   TarnRet ret = ZELITarn_AppGetDelimiter(ctx, &d);
   std::string path = cfgPath != nullptr ? cfgPath : "";
   size_t cut = path.rfind(d);
   if (ret >= 0 && cut == std::string::npos) {
      ret = TARN_E_INVALID_ARG;
   }
   if (ret < 0) {
      Log("ZELIGtkTarn_CreateDiskName Error: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   // "/vm/work/work.ryx" gives dir "/vm/work/" and base "work". Only the last extension is cut,
   // and a dot at the very start is left, so ".work" keeps its whole name instead of becoming
   // empty.
   std::string dir = path.substr(0, cut + 1);
   std::string base = path.substr(cut + 1);
   size_t dot = base.rfind('.');
   if (dot != std::string::npos && dot != 0) {
      base.erase(dot);
   }
   Listing ls(ctx, kAllCopies, dir.c_str(), (base + "*.rydk").c_str());
   ret = ls.ret;
   std::string plain = dir + base + ".rydk";
   if (ret >= 0 && !ls.done) {
      *out = g_strdup(plain.c_str());
   } else if (ret >= 0) {
      // One walk: every later candidate is looked up among the names taken.
      std::unordered_set<std::string> taken;
      ret = ls.Walk([&](const char *, const char *name) -> TarnRet {
         // Entries are bare names, while the candidates are full paths, so dir goes in front
         // before the two are compared.
         taken.insert(dir + name);
         return TARN_S_OK;
      });
      // The round with n at -1 tries the plain name and the next ones "work-0.rydk" to
      // "work-997.rydk", 999 candidates in all. If every one is taken, *out stays null although
      // the code is not negative, so a caller has to test both.
      for (int n = -1; ret >= 0 && *out == nullptr && n < kDiskNameNumbers; n++) {
         std::string candidate = n < 0 ? plain : dir + base + "-" + std::to_string(n) + ".rydk";
         if (taken.count(candidate) == 0) {
            *out = g_strdup(candidate.c_str());
         }
      }
   }
   if (ret < 0) {
      Log("ZELIGtkTarn_CreateDiskName Error: %s\n", Tarn_GetErrorText(ret));
      g_free(*out);
      *out = nullptr;
   }
   return ret;
}

gboolean ZELIGtkTarn_CreatePhysicalDisk(TarnCtx *ctx, const char *file, const char *ctlrType,
                                        const char *scsiAdapterType, const char *hostDev,
                                        const char *accessType, int hwVersion, GList *partitions,
                                        char *errBuf, size_t errSize)
{
   std::string node;
   bool created = false;
   TarnRet ret = RunDiskCommand(
      ctx, "createDisk",
      [&](TarnCtx *c, const char *op) -> TarnRet {
         // The inputs are written in this order, so "in/hostif/" and its sub-entries follow one
         // another and accessType has its text before the partitions are hung below it. A null
         // text is written as "".
         const std::pair<const char *, const char *> texts[] = {
            {"in/file/", file},
            {"in/ctlrType/", ctlrType},
            {"in/scsiAdapterType/", scsiAdapterType},
            {"in/hostif/", "device"},
            {"in/hostif/device/hostdev/", hostDev},
            {"in/hostif/device/accessType/", accessType},
         };
         TarnRet r = TARN_S_OK;
         for (const auto &t : texts) {
            if (r >= 0) {
               r = ZELITarn_SetF(c, t.second != nullptr ? t.second : "", "%s%s", op, t.first);
            }
         }
         if (r >= 0) {
            r = ZELITarn_SetIntF(c, hwVersion, "%sin/hwVersion/", op);
         }
         // A null list writes nothing. The records are only read, and only until this call
         // returns, since the command is waited for; they stay the caller's.
         for (GList *l = partitions; r >= 0 && l != nullptr; l = l->next) {
            r = WritePartition(c, op, static_cast<const ZELIPartition *>(l->data));
         }
         return r;
      },
      &node, &created);
   return EndSync(ctx, node, created, ret, "Error creating virtual disk: ", errBuf, errSize);
}

gboolean ZELIGtkTarn_DeleteDisk(TarnCtx *ctx, const char *file, const char *madeDir, char *errBuf,
                                size_t errSize)
{
   std::string node;
   bool created = false;
   TarnRet ret = RunDiskCommand(
      ctx, "deleteDisk",
      [&](TarnCtx *c, const char *op) -> TarnRet {
         TarnRet r = ZELITarn_SetF(c, file, "%sin/file/", op);
         // madeDir is optional. When it is null the input is not written at all, so the host sees
         // it as unset rather than as an empty path.
         return r >= 0 && madeDir != nullptr ? ZELITarn_SetF(c, madeDir, "%sin/madeDir/", op) : r;
      },
      &node, &created);
   return EndSync(ctx, node, created, ret, "", errBuf, errSize);
}

TarnRet ZELIGtkTarn_CreateBlankFloppyImage(TarnCtx *ctx, const char *file, VSlot *doneSlot, VSlot *progressSlot,
                                           VSlot *failSlot)
{
   // The three slots are bound without a reference of their own, so they have to stay alive until
   // the command reports its end. This code only tells whether the command was issued; whether the
   // image was made comes through the slots.
   TarnRet ret = IssueAsync(
      ctx, nullptr, "%sutil/floppy/cmd/##/", "createFloppy",
      [&](TarnCtx *c, const char *op) -> TarnRet { return ZELITarn_SetF(c, file, "%sin/file/", op); },
      VSLOT_FN(ZELIGtkTarnOnCmdMsg), {doneSlot, progressSlot, failSlot});
   if (ret < 0) {
      Warning("ZELIGtkTarn_CreateBlankFloppyImage: error creating floppy image '%s' : %s\n", file,
              Tarn_GetErrorText(ret));
   }
   return ret;
}

TarnRet ZELIGtkTarn_GetDiskInfo(TarnCtx *ctx, const char *file, const char *, VSlot *doneSlot, VSlot *failSlot)
{
   // Needs no progress slot, so the handler takes only done and fail. That handler also removes
   // the command's node, which holds the outputs, once it has read them.
   TarnRet ret = IssueAsync(
      ctx, nullptr, "%sutil/disk/cmd/##/", "getDiskInfo",
      [&](TarnCtx *c, const char *op) -> TarnRet { return ZELITarn_SetF(c, file, "%sin/file/", op); },
      VSLOT_FN(ZELIGtkTarnOnGetDiskInfoMsg), {doneSlot, failSlot});
   if (ret < 0) {
      Warning("ZELIGtkTarn_GetDiskInfo: %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

void ZELIGtkTarn_FreeDiskInfo(ZELIDiskInfo *info, gboolean freeRecord)
{
   if (info == nullptr) {
      return;
   }
   g_free(info->ctlrType);
   g_free(info->hostIf);
   g_free(info->file);
   if (info->device != nullptr) {
      g_free(info->device->hostDev);
      ZELIGtkTarn_FreePartitions(info->device->partitions);
      // ZELIGtkTarn_FreePartitions frees the records but leaves the list's cells, hence this
      // second step.
      g_list_free(info->device->partitions);
      g_free(info->device);
   }
   // With freeRecord FALSE the record lives on, for instance inside another structure. Its
   // pointers are cleared so that it can be filled again, or passed here once more without a
   // double free.
   info->ctlrType = info->hostIf = nullptr;
   info->file = nullptr;
   info->device = nullptr;
   if (freeRecord) {
      g_free(info);
   }
}

void ZELIGtkTarn_FreePartitions(GList *partitions)
{
   for (GList *l = partitions; l != nullptr; l = l->next) {
      ZELIPartition *p = static_cast<ZELIPartition *>(l->data);
      g_free(p->type);
      g_free(p);
      // The cells outlive the records, so the dangling pointers are cleared; the list itself is
      // still to be freed by the caller.
      l->data = nullptr;
   }
}

gboolean ZELIGtkTarn_GetDiskPartitions(TarnCtx *ctx, const char *hostDev, GList **partitions, char *errBuf,
                                       size_t errSize)
{
   std::string node;
   bool created = false;
   TarnRet ret = RunDiskCommand(
      ctx, "getDiskPartitions",
      [&](TarnCtx *c, const char *op) -> TarnRet { return ZELITarn_SetF(c, hostDev, "%sin/hostdev/", op); }, &node,
      &created);
   std::string status, text;
   if (ret >= 0) {
      ret = ReadStatus(ctx, node, &status);
   }
   if (ret >= 0 && status == "done") {
      // Appends to *partitions, which must therefore be NULL or a valid list on entry. When a
      // later element cannot be read, the result is FALSE but the earlier ones remain on the list,
      // so the caller frees it in both cases.
      ret = ReadPartitions(ctx, node + "op/getDiskPartitions/out/partition/#/", partitions);
   } else if (ret >= 0) {
      text = ErrMsg(ctx, node, &ret);
      if (ret >= 0 && text.empty()) {
         text = kUnknownError;
      }
   }
   // The partitions or the error text have been read by now; nothing below looks at the node
   // again.
   RemoveNode(ctx, node, created);
   if (ret < 0) {
      text = FailureText(ctx, ret);
   }
   if (!text.empty()) {
      CopyText(errBuf, errSize,
               std::string("Failed to load partitions for device ") + (hostDev != nullptr ? hostDev : "") + ": " +
                  text);
      return FALSE;
   }
   return TRUE;
}

intptr_t ZELIGtkTarnOnCmdMsg(ZELIMsg *msg, VSlot *doneSlot, VSlot *progressSlot, VSlot *failSlot)
{
   switch (msg->status) {
   case ZELIMSG_STATUS_PROGRESS:
      if (progressSlot != nullptr) {
         VSlot_Call(progressSlot, 1, (intptr_t)msg->percent);
      }
      break;
   case ZELIMSG_STATUS_DONE:
      if (doneSlot != nullptr) {
         VSlot_Call(doneSlot, 0);
      }
      break;
   case ZELIMSG_STATUS_CANCELED:
   case ZELIMSG_STATUS_STALE:
      // The text is freed right after the call, so a slot that wants to keep it has to copy it.
      // The command's path is put in because these two states bring no text from the host.
      if (failSlot != nullptr) {
         char *text = g_strdup_printf(msg->status == ZELIMSG_STATUS_CANCELED ? "command %s was canceled"
                                                                             : "command %s has become stale",
                                      msg->path);
         VSlot_Call(failSlot, 1, (intptr_t)text);
         g_free(text);
      }
      break;
   case ZELIMSG_STATUS_ERROR:
      if (failSlot != nullptr) {
         // Passed on as the message has it, without the general text that OnValueMsg and the
         // listing handler put in for a missing one.
         VSlot_Call(failSlot, 1, (intptr_t)msg->errText);
      }
      break;
   default: break;
   }
   return 0;
}

intptr_t ZELIGtkTarnOnFileListMsg(ZELIMsg *msg, VSlot *dirsSlot, VSlot *filesSlot, VSlot *failSlot)
{
   // Returns before ReleaseSlots: the command is still running, and the slots are needed for its
   // end.
   if (msg->status == ZELIMSG_STATUS_NONE || msg->status == ZELIMSG_STATUS_PROGRESS) {
      return 0;
   }
   if (msg->status == ZELIMSG_STATUS_DONE) {
      std::vector<char *> dirs, files;
      std::string items = std::string(msg->path) + "op/ls/out/item/#/";
      TarnRet ret = WalkArray(msg->ctx, items, [&](const char *el) -> TarnRet {
         char *type = nullptr, *path = nullptr;
         TarnRet r = ZELITarn_AllocGetF(msg->ctx, nullptr, &type, "%stype/", el);
         if (r >= 0) {
            r = ZELITarn_AllocGetF(msg->ctx, nullptr, &path, "%spath/", el);
         }
         // An entry that lacks its type or path is skipped with a warning and the walk goes on, so
         // one odd entry does not cost the whole listing. Entries that are neither "dir" nor
         // "file" are left out silently.
         if (r >= 0 && (type == nullptr || path == nullptr)) {
            Warning("ZELIGtkTarnOnFileListMsg: null %s %s\n", type == nullptr ? "type" : "",
                    path == nullptr ? "path" : "");
         } else if (r >= 0) {
            if (strcmp(type, "dir") == 0) {
               dirs.push_back(g_strdup(path));
            } else if (strcmp(type, "file") == 0) {
               files.push_back(g_strdup(path));
            }
         }
         ZELITarn_FreeStrs(2, &type, &path);
         return r < 0 ? r : TARN_S_OK;
      });
      // With a part of the listing unread no list is handed out: the names gathered so far are
      // freed, and the slots are only released.
      if (ret < 0) {
         Warning("ZELIGtkTarnOnFileListMsg: error: %s\n", Tarn_GetErrorText(ret));
         FreeNames(dirs);
         FreeNames(files);
      } else {
         GList *dirList = SortedList(dirs);
         GList *fileList = SortedList(files);
         // The list and its strings pass to the slot, which frees them; without a slot they are
         // freed here. The directories come before the files, and an empty set still calls its
         // slot, with NULL as the list.
         if (dirsSlot != nullptr) {
            VSlot_Call(dirsSlot, 1, (intptr_t)dirList);
         } else {
            g_list_free_full(dirList, g_free);
         }
         if (filesSlot != nullptr) {
            VSlot_Call(filesSlot, 1, (intptr_t)fileList);
         } else {
            g_list_free_full(fileList, g_free);
         }
      }
   } else if (failSlot != nullptr) {
      char *text = msg->status == ZELIMSG_STATUS_CANCELED
                      ? g_strdup_printf("File list job %s was canceled", msg->path)
                   : msg->status == ZELIMSG_STATUS_STALE
                      ? g_strdup_printf("File list job %s has become stale", msg->path)
                      : g_strdup(msg->errText != nullptr ? msg->errText : kUnknownError);
      VSlot_Call(failSlot, 1, (intptr_t)text);
      g_free(text);
   }
   // Gives back the references taken in ZELIGtkTarn_FileList. It comes last because it may free
   // the very slots just called.
   ReleaseSlots({dirsSlot, filesSlot, failSlot});
   return 0;
}

intptr_t ZELIGtkTarnOnGetDiskInfoMsg(ZELIMsg *msg, VSlot *doneSlot, VSlot *failSlot)
{
   char op[TARN_PATH_SIZE];
   TarnRet ret = TarnUtil_GetAbsPath(msg->path, "op/getDiskInfo", op);
   std::string opPath = WithSlash(op);
   if (msg->status == ZELIMSG_STATUS_DONE && doneSlot != nullptr) {
      ZELIDiskInfo *info = g_new0(ZELIDiskInfo, 1);
      bool known = true;
      if (ret >= 0) {
         // known starts true and changes only in here, so a path that could not be built goes to
         // the warning branch with an info that is still empty.
         ret = ReadDiskInfo(msg->ctx, opPath.c_str(), info, &known);
      }
      if (ret < 0) {
         Warning("ZELIGtkTarnOnGetDiskInfoMsg: %s\n", Tarn_GetErrorText(ret));
         ZELIGtkTarn_FreeDiskInfo(info, TRUE);
      } else if (!known) {
         ZELIGtkTarn_FreeDiskInfo(info, TRUE);
      } else {
         // The record becomes the slot's, to be released with ZELIGtkTarn_FreeDiskInfo. It holds
         // copies of all it read, so it outlasts the node that is removed below.
         VSlot_Call(doneSlot, 1, (intptr_t)info);
      }
   } else if (msg->status == ZELIMSG_STATUS_ERROR && failSlot != nullptr) {
      VSlot_Call(failSlot, 1, (intptr_t)msg->errText);
   }
   if (msg->path != nullptr && msg->path[0] != '\0') {
      (void)Tarn_LocalArrayUnset(msg->ctx, msg->path, TRUE);
   }
   return 0;
}

intptr_t ZELIGtkTarnOnRegisterVMMsg(ZELIMsg *msg, VSlot *doneSlot, VSlot *progressSlot, VSlot *failSlot)
{
   if (msg->status == ZELIMSG_STATUS_PROGRESS) {
      if (progressSlot != nullptr) {
         VSlot_Call(progressSlot, 1, (intptr_t)msg->percent);
      }
      return 0;
   }
   if (msg->status != ZELIMSG_STATUS_DONE && msg->status != ZELIMSG_STATUS_ERROR) {
      return 0;
   }
   char *op = nullptr, *cfgPath = nullptr;
   int32_t code = 0;
   TarnRet ret = ZELITarn_AllocGetF(msg->ctx, nullptr, &op, "%sop", msg->path);
   if (ret >= 0) {
      // The operation's name is read from the node and used to find its input, so one handler
      // serves any command that has in/cfgPath/: with op "register" the path read is
      // "<node>op/register/in/cfgPath/".
      ret = ZELITarn_AllocGetF(msg->ctx, nullptr, &cfgPath, "%sop/%s/in/cfgPath/", msg->path,
                               op != nullptr ? op : "");
   }
   if (ret >= 0 && msg->status == ZELIMSG_STATUS_ERROR) {
      ret = ZELITarn_GetIntF(msg->ctx, &code, "%sstatus/error/errCode/", msg->path);
   }
   if (ret < 0) {
      Warning("ZELIGtkTarnOnRegisterVMMsg: error: %s\n", Tarn_GetErrorText(ret));
   } else if (msg->status == ZELIMSG_STATUS_DONE && doneSlot != nullptr) {
      VSlot_Call(doneSlot, 1, (intptr_t)(cfgPath != nullptr ? cfgPath : ""));
   } else if (msg->status == ZELIMSG_STATUS_ERROR && failSlot != nullptr) {
      // Three values in this order: configuration path, error text, error code. The path is freed
      // after the call, so a slot that needs it longer must copy it.
      VSlot_Call(failSlot, 3, (intptr_t)(cfgPath != nullptr ? cfgPath : ""), (intptr_t)msg->errText,
                 (intptr_t)code);
   }
   ZELITarn_FreeStrs(2, &op, &cfgPath);
   return 0;
}

gboolean ZELIGtkTarn_SavePlacement(TarnCtx *ctx, int left, int top, int width, int height)
{
   TarnRet ret = UseMainLoopWait(ctx);
   std::string path;
   if (ret >= 0) {
      path = SendPlacement(ctx, left, top, width, height, &ret);
   }
   // Called as the console ends: a host that does not answer costs the placement, never the exit.
   int32_t waitMs = std::min(ZELIGtkTarn_GetCommandTimeout(), kPlacementWaitMs);
   if (ret >= 0) {
      ret = ZELITarn_WaitForChangeF(ctx, "", FALSE, waitMs, "%sstatus/", path.c_str());
   }
   // Tested apart from the errors because a wait that ran out is not negative and would otherwise
   // go on to read a status that is not there.
   if (ret == TARN_S_FALSE) {
      Warning("ZELIGtkTarn_SavePlacement: the host did not answer within %d ms; the window's placement "
              "is not saved\n", (int)waitMs);
      return FALSE;
   }
   std::string status;
   if (ret >= 0) {
      ret = ReadStatus(ctx, path, &status);
   }
   if (ret < 0) {
      Warning("ZELIGtkTarn_SavePlacement: %s\n", Tarn_GetErrorText(ret));
      return FALSE;
   }
   // An answer other than "done" means the placement was not taken; it gives FALSE without a
   // warning.
   return status == "done";
}

gboolean ZELIGtkTarn_SetWindowPlacement(TarnCtx *ctx, int x, int y, int width, int height)
{
   return ZELIGtkTarn_SavePlacement(ctx, x, y, width, height);
}

namespace {

struct DevEntry {
   std::string path;
   int32_t ix;
};

/* The page type and help topic of a device class (subclass and backing for IDE and SCSI), or null. */
struct PageKind {
   const char *type;
   const char *help;
};

const PageKind *KindOf(const std::string &cls, const std::string &subclass, const std::string &backing)
{
   // The records are static, so the pointer returned stays valid and is not freed. A new device
   // class needs a record here and a row in the plain table, or a branch of its own when its
   // subclass matters.
   static const PageKind memory = {"VMConfigMemory", "configvm_memory.htm"};
   static const PageKind floppy = {"VMConfigFloppy", "devices_floppy.htm"};
   static const PageKind cpu = {"VMConfigCPU", "devices_processor.htm"};
   static const PageKind mouse = {"VMConfigMouse", "configvm_mouse.htm"};
   static const PageKind disk = {"VMConfigDisk", "configvm_virtualdisk.htm"};
   static const PageKind pdisk = {"VMConfigPDisk", "configvm_virtualdisk.htm"};
   static const PageKind cdrom = {"VMConfigCDROM", "devices_cdrom.htm"};
   static const PageKind scsi = {"VMConfigSCSI", "devices_genscsi_linux.htm"};
   static const PageKind usb = {"VMConfigUSB", "devices_usb.htm"};
   static const PageKind nic = {"VMConfigNIC", "networking.htm"};
   static const PageKind video = {"VMConfigVideo", "configvm.htm"};
   static const PageKind audio = {"VMConfigAudio", "devices_sound.htm"};
   static const PageKind serial = {"VMConfigSerial", "devices_serial.htm"};
   static const PageKind parallel = {"VMConfigParallel", "devices_parallel.htm"};
   if (cls == "ideDev" || cls == "scsiDev") {
      if (subclass == "disk") {
         // A disk needs its backing as well, since an image file and a physical disk have
         // different pages. Any other backing gives null, and ZELIGtkTarn_LoadDevice then logs the
         // class and shows no page.
         return backing == "file" ? &disk : backing == "device" ? &pdisk : nullptr;
      }
      if (subclass == "cdrom") {
         return &cdrom;
      }
      return cls == "scsiDev" && subclass == "passthru" ? &scsi : nullptr;
   }
   static const std::pair<const char *, const PageKind *> plain[] = {
      {"memory", &memory}, {"floppy", &floppy}, {"vcpu", &cpu}, {"mouse", &mouse}, {"usbCtlr", &usb},
      {"nic", &nic}, {"video", &video}, {"audio", &audio}, {"serial", &serial}, {"parallel", &parallel},
   };
   for (const auto &p : plain) {
      if (cls == p.first) {
         return p.second;
      }
   }
   return nullptr;
}

/*
 * An "ls" of dir asking for no entries, waited for: *done when the host
 * answered "done", then *bytes its free space there.
 */
TarnRet FreeSpaceOf(TarnCtx *clone, const char *host, const std::string &dir, bool *done, int64_t *bytes)
{
   *done = false;
   std::string node;
   bool created = false;
   TarnRet ret = RunSync(clone, host, "%sutil/file/cmd/##", "ls",
                         [&](TarnCtx *c, const char *op) -> TarnRet {
                            TarnRet r = ZELITarn_SetF(c, dir.c_str(), "%sin/dir/", op);
                            if (r >= 0) {
                               // Only the free space is wanted, so both kinds of entries are
                               // switched off and the answer stays short even for a large
                               // directory.
                               r = ZELITarn_SetBoolF(c, FALSE, "%sin/listDirs/", op);
                            }
                            if (r >= 0) {
                               r = ZELITarn_SetBoolF(c, FALSE, "%sin/listFiles/", op);
                            }
                            return r;
                         },
                         &node, &created);
   std::string status;
   if (ret >= 0) {
      ret = ReadStatus(clone, node, &status);
   }
   if (ret >= 0 && status == "done") {
      *done = true;
      ret = ZELITarn_GetInt64F(clone, bytes, "%sop/ls/out/bytesFree/", node.c_str());
   }
   // After the read of bytesFree, which lies below the node. *bytes has been written only if *done
   // is true.
   RemoveNode(clone, node, created);
   return ret < 0 ? ret : TARN_S_OK;
}

/* The run-as account command's inputs below its op/<op>/ path, by type ("unset" has none). */
TarnRet WriteAccount(TarnCtx *c, const char *op, int type, const char *user, const char *password)
{
   switch (type) {
   case ZELI_ACCOUNT_SYSTEM:
      // The system account takes neither name nor password from the caller: both arguments are
      // replaced before the shared branch writes them.
      user = "SYSTEM";
      password = "";
      // fall through
   case ZELI_ACCOUNT_USER: {
      TarnRet r = ZELITarn_SetF(c, user != nullptr ? user : "", "%sin/username", op);
      return r >= 0 ? ZELITarn_SetF(c, password != nullptr ? password : "", "%sin/password", op) : r;
   }
   default: return TARN_S_OK;
   }
}

/*
 * The handler of a command that answers one value: done hands doneSlot
 * what read gives (a failed read is warned and calls nothing), an error
 * hands failSlot its text, other statuses call nothing.
 */
template <typename Read>
intptr_t OnValueMsg(ZELIMsg *msg, VSlot *doneSlot, VSlot *failSlot, const char *routine, Read read)
{
   if (msg->status == ZELIMSG_STATUS_DONE) {
      intptr_t value = 0;
      TarnRet ret = read(msg, &value);
      if (ret < 0) {
         Warning("%s: error: %s\n", routine, Tarn_GetErrorText(ret));
      } else if (doneSlot != nullptr) {
         VSlot_Call(doneSlot, 1, value);
      }
   } else if (msg->status == ZELIMSG_STATUS_ERROR && failSlot != nullptr) {
      VSlot_Call(failSlot, 1, (intptr_t)(msg->errText != nullptr ? msg->errText : kUnknownError));
   }
   return 0;
}

} // namespace

TarnRet ZELIGtkTarn_LoadDevList(TarnCtx *ctx, ZELIVm *vm, const char *val, VMListCtl *list)
{
   VMListCtl_Clear(list);
   std::vector<DevEntry> entries;
   TarnRet ret = WalkArray(ctx, std::string(val) + "dev/#/", [&](const char *el) -> TarnRet {
      int32_t ix = 0;
      TarnRet r = ZELITarn_GetIntF(ctx, &ix, "%six/", el);
      if (r < 0) {
         return r;
      }
      // Inserted before the first entry whose ix is not smaller, which keeps the vector sorted
      // during the walk. Among equal ix the later one goes first: A with 2, B with 1 and C with 2
      // end up as B, C, A.
      auto at = std::find_if(entries.begin(), entries.end(), [&](const DevEntry &e) { return e.ix >= ix; });
      entries.insert(at, {el, ix});
      return TARN_S_OK;
   });
   if (ret < 0) {
      Warning("ZELIGtkTarn_LoadDevList: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   for (const DevEntry &e : entries) {
      // Loaded only after the whole walk, because the pages are added to the list in ix order and
      // not in the array's order. The result is dropped on purpose: a device that cannot be loaded
      // has been warned about and must not hide the others.
      VMListOpt *page = nullptr;
      (void)ZELIGtkTarn_LoadDevice(ctx, vm, e.path.c_str(), list, &page);
   }
   // A complete run ends in TARN_S_FALSE, so callers should test for a negative code and not
   // compare with TARN_S_OK.
   return TARN_S_FALSE;
}

TarnRet ZELIGtkTarn_LoadDevice(TarnCtx *ctx, ZELIVm *vm, const char *dev, VMListCtl *list, VMListOpt **page)
{
   *page = nullptr;
   // The clone reads the data of the host and the VM, while the device's own entries are read
   // through ctx. A null *page with TARN_S_OK is a normal outcome: the device is absent, or it has
   // no page on this host.
   Clone clone(ctx, kAllCopies);
   TarnRet ret = clone.ret;
   char host[TARN_PATH_SIZE] = "";
   char cls[256] = "";
   int os = ZELITARN_OS_UNKNOWN;
   Bool legacy = FALSE;
   Bool present = FALSE;
   if (ret >= 0) {
      ret = ZELITarn_GetF(clone.ctx, host, sizeof host, "%shost", vm->path);
   }
   if (ret >= 0) {
      ret = ZELITarn_HostGetOSType(clone.ctx, host, &os);
   }
   if (ret >= 0) {
      ret = ZELITarn_HostIsLegacyUI(clone.ctx, host, &legacy);
   }
   if (ret >= 0) {
      // The entry through ctx itself: it may exist only in ctx's open transaction.
      ret = ZELITarn_GetBoolF(ctx, &present, "%spresent/", dev);
   }
   if (ret >= 0 && !present) {
      return TARN_S_OK;
   }
   if (ret >= 0) {
      ret = ZELITarn_DevGetClass(ctx, dev, cls, sizeof cls);
   }
   std::string subclass, backing;
   if (ret >= 0 && (strcmp(cls, "ideDev") == 0 || strcmp(cls, "scsiDev") == 0)) {
      // Read only: the live device list loads from the VM's own state, which is never rewritten here.
      char *sub = nullptr;
      ret = ZELITarn_DevGetSubclass(ctx, dev, &sub);
      subclass = sub != nullptr ? sub : "";
      g_free(sub);
      // Only a disk's page depends on the backing, so the host interface is not read for other
      // subclasses.
      if (ret >= 0 && subclass == "disk") {
         char buf[256] = "";
         ret = ZELITarn_DiskGetHostif(ctx, dev, buf, sizeof buf);
         backing = buf;
      }
   }
   if (ret < 0) {
      Warning("ZELIGtkTarn_LoadDevice: unable to load device %s of type %s: %s\n", dev, cls, Tarn_GetErrorText(ret));
      return ret;
   }
   if (strcmp(cls, "vcpu") == 0 && ZELITarn_VMGetCfgVersion(clone.ctx, vm->path) < 8) {
      Log("ZELIGtkTarn_LoadDevice: no processor page for configuration version below 8: %s\n", dev);
      return TARN_S_OK;
   }
   // A mouse gets no page when the host runs Windows or has the legacy interface; this is decided
   // before KindOf, which would find one.
   if (strcmp(cls, "mouse") == 0 && (os == ZELITARN_OS_WIN32 || legacy)) {
      return TARN_S_OK;
   }
   const PageKind *kind = KindOf(cls, subclass, backing);
   // VMPage_New gets ctx and not the clone, since the clone is freed at the end of this function
   // while the page stays in the list.
   GtkWidget *w = kind != nullptr ? VMPage_New(kind->type, ctx, vm, dev) : nullptr;
   if (w == nullptr) {
      Log("ZELIGtkTarn_LoadDevice: unhandled device class %s\n", cls);
      return TARN_S_OK;
   }
   VMListOpt_SetHelp(VM_LIST_OPT(w), kind->help);
   VMListCtl_AddPage(list, VM_LIST_OPT(w));
   *page = VM_LIST_OPT(w);
   return TARN_S_OK;
}

TarnRet ZELIGtkTarn_HostGetFreeSpace(TarnCtx *ctx, const char *hostPrefix, const char *dir, int64_t *bytes)
{
   Clone clone(ctx, kAllCopies);
   TarnRet ret = clone.ret;
   char d = '/';
   if (ret >= 0) {
      ret = UseMainLoopWait(clone.ctx);
   }
   if (ret >= 0) {
      ret = ZELITarn_HostGetDelimiter(clone.ctx, hostPrefix, &d);
   }
   // The nearest existing directory: the first whose listing the host answers "done".
   std::string candidate = dir != nullptr ? dir : "";
   bool done = false;
   while (ret >= 0) {
      // Climbs from dir to its parents until a listing ends "done", so that the space can be asked
      // for a directory that is still to be made.
      ret = FreeSpaceOf(clone.ctx, hostPrefix, candidate, &done, bytes);
      if (ret < 0 || done) {
         break;
      }
      char *p = nullptr;
      ZELITarn_GetParentDir(candidate.c_str(), d, &p);
      std::string parent = p != nullptr ? p : "";
      g_free(p);
      // The top has been tried and was not listed either. done is still false, so the function
      // returns -1 and *bytes has not been set.
      if (parent == candidate) {
         break;
      }
      candidate = parent;
   }
   if (ret < 0) {
      Warning("ZELIGtkTarn_HostGetFreeSpace: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   return done ? TARN_S_OK : -1;
}

TarnRet ZELIGtkTarn_AppGetFreeSpace(TarnCtx *ctx, const char *dir, int64_t *bytes)
{
   char host[TARN_PATH_SIZE];
   TarnRet ret = ZELITarn_AppGetCurrentHost(ctx, host);
   if (ret < 0) {
      Warning("ZELIGtkTarn_AppGetFreeSpace: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   return ZELIGtkTarn_HostGetFreeSpace(ctx, host, dir, bytes);
}

TarnRet ZELIGtkTarn_CreateDisk(TarnCtx *ctx, const char *file, const char *ctlrType, const char *scsiAdapterType,
                               int64_t size, gboolean allocateNow, gboolean singleFile, int,
                               VSlot *doneSlot, VSlot *progressSlot, VSlot *failSlot, char **msg)
{
   *msg = nullptr;
   // Only a disk that takes its full size at once is checked beforehand; a growing one may be
   // larger than the space there is now. The check is synchronous, so the call can take up to the
   // command timeout before the command is issued.
   if (allocateNow) {
      char d = '/';
      (void)ZELITarn_AppGetDelimiter(ctx, &d);
      char *dir = nullptr;
      ZELITarn_GetParentDir(file, d, &dir);
      int64_t available = 0;
      TarnRet r = ZELIGtkTarn_AppGetFreeSpace(ctx, dir, &available);
      g_free(dir);
      if (r == TARN_E_TIMEOUT) {
         // A host that did not answer this would not make the disk either.
         *msg = ZELIGtkTarn_NoAnswerText(ctx);
         return r;
      }
      // With 4096 bytes available and 8192 needed the disk is refused here with a text. If the
      // space could not be found out for another reason than a time-out, creation goes ahead and
      // the host decides.
      if (r >= 0 && available < size) {
         *msg = g_strdup_printf("unable to create pre-allocated virtual disk: %" G_GINT64_FORMAT
                                " bytes available, %" G_GINT64_FORMAT " needed",
                                available, size);
         return -1;
      }
   }
   // From here the outcome comes through the slots. *msg is set only when issuing failed; the
   // caller frees it.
   TarnRet ret = IssueAsync(
      ctx, nullptr, "%sutil/disk/cmd/##/", "createDisk",
      [&](TarnCtx *c, const char *op) -> TarnRet {
         TarnRet r = ZELITarn_SetF(c, file, "%sin/file/", op);
         if (r >= 0) r = ZELITarn_SetF(c, ctlrType != nullptr ? ctlrType : "", "%sin/ctlrType/", op);
         if (r >= 0) r = ZELITarn_SetF(c, scsiAdapterType != nullptr ? scsiAdapterType : "", "%sin/scsiAdapterType/", op);
         if (r >= 0) r = ZELITarn_SetF(c, "file", "%sin/hostif/", op);
         if (r >= 0) r = ZELITarn_SetInt64F(c, size, "%sin/hostif/file/size/", op);
         if (r >= 0) r = ZELITarn_SetBoolF(c, allocateNow, "%sin/hostif/file/flat/", op);
         if (r >= 0) r = ZELITarn_SetBoolF(c, singleFile, "%sin/hostif/file/mono/", op);
         if (r >= 0) r = ZELITarn_SetBoolF(c, TRUE, "%sin/progress/", op);
         return r;
      },
      VSLOT_FN(ZELIGtkTarnOnCmdMsg), {doneSlot, progressSlot, failSlot});
   if (ret < 0) {
      *msg = g_strdup_printf("unable to create virtual disk: %s", Tarn_GetErrorText(ret));
      Warning("ZELIGtkTarn_CreateDisk: %s\n", *msg);
   }
   return ret;
}

TarnRet ZELIGtkTarn_GetVmAccess(TarnCtx *ctx, const char *hostPrefix, const char *cfgPath, VSlot *doneSlot,
                                VSlot *failSlot)
{
   TarnRet ret = IssueAsync(
      ctx, hostPrefix, "%sutil/access/cmd/##/", "getVmAccess",
      [&](TarnCtx *c, const char *op) -> TarnRet { return ZELITarn_SetF(c, cfgPath, "%sin/cfgPath/", op); },
      VSLOT_FN(ZELIGtkTarnOnGetVmAccessMsg), {doneSlot, failSlot});
   if (ret < 0) {
      Warning("ZELIGtkTarn_GetVmAccess: %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

intptr_t ZELIGtkTarnOnGetVmAccessMsg(ZELIMsg *msg, VSlot *doneSlot, VSlot *failSlot)
{
   return OnValueMsg(msg, doneSlot, failSlot, "ZELIGtkTarnOnGetVmAccessMsg", [](ZELIMsg *m, intptr_t *value) {
      Bool isPrivate = FALSE;
      TarnRet r = ZELITarn_GetBoolF(m->ctx, &isPrivate, "%sop/getVmAccess/out/access/private/", m->path);
      *value = isPrivate;
      return r;
   });
}

TarnRet ZELIGtkTarn_SetVmAccess(TarnCtx *ctx, const char *hostPrefix, const char *cfgPath, gboolean isPrivate,
                                VSlot *doneSlot, VSlot *failSlot)
{
   // ZELIGtkTarnOnCmdMsg expects done, progress and fail by position. The null in the middle keeps
   // failSlot in its place; leaving it out would shift failSlot into the progress parameter.
   TarnRet ret = IssueAsync(
      ctx, hostPrefix, "%sutil/access/cmd/##/", "setVmAccess",
      [&](TarnCtx *c, const char *op) -> TarnRet {
         TarnRet r = ZELITarn_SetF(c, cfgPath, "%sin/cfgPath/", op);
         return r >= 0 ? ZELITarn_SetBoolF(c, isPrivate, "%sin/access/private/", op) : r;
      },
      VSLOT_FN(ZELIGtkTarnOnCmdMsg), {doneSlot, nullptr, failSlot});
   if (ret < 0) {
      Warning("ZELIGtkTarn_SetVmAccess: %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

/*
 * The account command holds a password: the watcher removes done, stale
 * and failed nodes, but keeps canceled ones and those whose status the
 * host emptied when it dropped its side of the command (the node is the
 * console's own), so those two go here.  Nothing but the host writes the
 * status, so an empty one is never the command's start.
 */
static intptr_t OnAccountMsg(ZELIMsg *msg, VSlot *doneSlot, VSlot *failSlot)
{
   intptr_t r = 0;
   if (msg->status == ZELIMSG_STATUS_NONE) {
      if (failSlot != nullptr) {
         char *text = g_strdup_printf("command %s was dropped by the host", msg->path);
         VSlot_Call(failSlot, 1, (intptr_t)text);
         g_free(text);
      }
   } else {
      r = ZELIGtkTarnOnCmdMsg(msg, doneSlot, nullptr, failSlot);
   }
   bool kept = msg->status == ZELIMSG_STATUS_CANCELED || msg->status == ZELIMSG_STATUS_NONE;
   // The slot called above may already have caused the node to go, hence the test. The removal
   // comes after the slot call because the message's path and texts are still used there.
   if (kept && Tarn_IsSet(msg->ctx, msg->path) == TARN_S_OK) {
      TarnRet ret = Tarn_LocalArrayUnset(msg->ctx, msg->path, TRUE);
      if (ret < 0) {
         Warning("ZELIGtkTarn_SetVmAccount: %s\n", Tarn_GetErrorText(ret));
      }
   }
   return r;
}

TarnRet ZELIGtkTarn_SetVmAccount(TarnCtx *ctx, const char *vmPath, int type, const char *user,
                                 const char *password, VSlot *doneSlot, VSlot *failSlot)
{
   // An interactive VM has no account, so its entry is taken away instead of being written.
   const char *op = type == ZELI_ACCOUNT_INTERACTIVE ? "unset" : "set";
   // The pattern is formatted with the VM's path in the host's place: "/vm/5/" gives
   // "/vm/5/user/cmd/##/". vmPath must not be null, since IssueAsync would then put the current
   // host there.
   TarnRet ret = IssueAsync(
      ctx, vmPath, "%suser/cmd/##/", op,
      [&](TarnCtx *c, const char *opPath) -> TarnRet { return WriteAccount(c, opPath, type, user, password); },
      VSLOT_FN(OnAccountMsg), {doneSlot, failSlot});
   if (ret < 0) {
      Warning("ZELIGtkTarn_SetVmAccount: %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

TarnRet ZELIGtkTarn_GetVmAccount(TarnCtx *ctx, const char *vmPath, int *type, char **user)
{
   *user = nullptr;
   Clone clone(ctx, kAllCopies);
   TarnRet ret = clone.ret;
   if (ret >= 0) {
      ret = ZELITarn_AllocGetF(clone.ctx, nullptr, user, "%suser/username/", vmPath);
   }
   if (ret < 0) {
      Warning("ZELIGtkTarn_GetVmAccount: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   // Three cases come out of this: an unset name leaves *user null and means interactive, an empty
   // name becomes "" and counts as a user, and "SYSTEM" is the system account. The caller frees
   // *user.
   if (ret == TARN_S_OK && *user == nullptr) {
      // Set, but empty: a named user all the same.
      *user = g_strdup("");
   }
   *type = *user == nullptr ? ZELI_ACCOUNT_INTERACTIVE
                            : strcmp(*user, "SYSTEM") == 0 ? ZELI_ACCOUNT_SYSTEM : ZELI_ACCOUNT_USER;
   return TARN_S_OK;
}

TarnRet ZELITarn_GetVmMaxMb(TarnCtx *ctx, const char *hostPrefix, VSlot *doneSlot, VSlot *failSlot)
{
   int32_t allVMs = 0, minPct = 0;
   // The two host-wide memory settings are inputs of the command, so they are read first, and the
   // command is not issued without them.
   TarnRet ret = ZELITarn_GetGeneralMemoryDefaults(ctx, nullptr, &allVMs, &minPct, nullptr, nullptr);
   if (ret >= 0) {
      ret = IssueAsync(
         ctx, hostPrefix, "%sutil/memory/cmd/##", "getVmMaxMb",
         [&](TarnCtx *c, const char *op) -> TarnRet {
            TarnRet r = ZELITarn_SetIntF(c, allVMs, "%sin/hostMemForVms", op);
            return r >= 0 ? ZELITarn_SetIntF(c, minPct, "%sin/minVmMemPct", op) : r;
         },
         VSLOT_FN(ZELIGtkTarnOnGetVmMaxMb), {doneSlot, failSlot});
   }
   if (ret < 0) {
      Warning("ZELITarn_GetVmMaxMb: %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

intptr_t ZELIGtkTarnOnGetVmMaxMb(ZELIMsg *msg, VSlot *doneSlot, VSlot *failSlot)
{
   return OnValueMsg(msg, doneSlot, failSlot, "ZELIGtkTarnOnGetVmMaxMb", [](ZELIMsg *m, intptr_t *value) {
      int32_t mb = 0;
      TarnRet r = ZELITarn_GetIntF(m->ctx, &mb, "%sop/getVmMaxMb/out/vmMaxMb", m->path);
      *value = mb;
      return r;
   });
}

gboolean ZELITarn_AppGetRawSupport(TarnCtx *ctx, const char *device)
{
   gboolean raw = FALSE;
   (void)ZELITarn_AppCheckRawSupport(ctx, device, &raw);
   return raw;
}

TarnRet ZELITarn_AppCheckRawSupport(TarnCtx *ctx, const char *device, gboolean *raw)
{
   *raw = FALSE;
   Clone clone(ctx, kAllCopies);
   char host[TARN_PATH_SIZE];
   // Without a context or a host nobody could be asked; *raw stays FALSE and the code is good,
   // since only a time-out is reported to the caller.
   if (clone.ret < 0 || ZELITarn_AppGetCurrentHost(clone.ctx, host) < 0) {
      return TARN_S_OK;
   }
   std::string node;
   bool created = false;
   TarnRet ret = RunSync(clone.ctx, host, "%sutil/cdrom/cmd/##", "getRawSupport",
                         [&](TarnCtx *c, const char *op) -> TarnRet {
                            return ZELITarn_SetF(c, device != nullptr ? device : "", "%sin/device/", op);
                         },
                         &node, &created);
   std::string status;
   Bool said = FALSE;
   // ret is overwritten by the reads that follow, so the outcome of the command itself is kept
   // apart for the return value.
   TarnRet asked = ret;
   if (ret >= 0) {
      ret = ReadStatus(clone.ctx, node, &status);
   }
   if (ret >= 0 && status == "done" &&
       ZELITarn_GetBoolF(clone.ctx, &said, "%sop/getRawSupport/out/rawSupport", node.c_str()) < 0) {
      said = FALSE;
   }
   RemoveNode(clone.ctx, node, created);
   *raw = ret >= 0 && status == "done" && said;
   // Any other failure is no raw access; a host that did not answer is not known to lack it.
   return asked == TARN_E_TIMEOUT ? asked : TARN_S_OK;
}

// A variable, so another maker of the remote browser can be put in. While it is null, browsing on
// a remote host ends in TARN_E_FAIL.
ZELIRemoteBrowserNewFn ZELIGtkTarn_NewRemoteBrowser = RmtFileDlg_NewBrowser;

namespace {

void ReleaseAnswer(gpointer slot, GObject *)
{
   VSlot_Unref(static_cast<VSlot *>(slot));
}

void DestroyAfterAnswer(GtkWidget *chooser, gint, gpointer)
{
   gtk_widget_destroy(chooser);
}

void DestroyBrowser(GtkWidget *, GtkWidget *window)
{
   gtk_widget_destroy(window);
}

GtkWidget *LocalChooser(TarnCtx *clone, const char *title, const char *initial, gboolean destroyOnAnswer,
                        GtkFileChooserAction action, VSlot *answer, GtkWindow *parent)
{
   GtkWidget *w = gtk_file_chooser_dialog_new(title, parent, action, "gtk-cancel", GTK_RESPONSE_CANCEL, "gtk-ok",
                                              GTK_RESPONSE_OK, nullptr);
   // Only a full path is used; a relative one leaves the chooser where it opens by itself. A
   // folder is opened, while a file is selected in its folder.
   if (initial != nullptr && File_IsFullPath(initial)) {
      gchar *local = g_filename_from_utf8(initial, -1, nullptr, nullptr, nullptr);
      if (local != nullptr) {
         if (g_file_test(local, G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(w), local);
         } else {
            gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(w), local);
         }
         g_free(local);
      }
   }
   // The dialog outlives this call, so it holds a reference of its own on the answer, released by
   // the weak notification when the dialog goes, whichever way it is closed.
   VSlot_Ref(answer);
   g_object_weak_ref(G_OBJECT(w), ReleaseAnswer, answer);
   g_signal_connect(w, "response", G_CALLBACK(ZELIGtkTarnOnBrowseResponse), answer);
   bool folders = action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER || action == GTK_FILE_CHOOSER_ACTION_CREATE_FOLDER;
   gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(w), Lui_NewFileFilter(folders ? 1 : 0));
   char dflt[4096] = "";
   if (clone != nullptr && ZELITarn_GetDefaultVMPath(clone, dflt, sizeof dflt) >= 0 && dflt[0] != '\0') {
      gtk_file_chooser_add_shortcut_folder(GTK_FILE_CHOOSER(w), dflt, nullptr);
   }
   if (destroyOnAnswer) {
      // Connected to run after the ordinary handlers: ZELIGtkTarnOnBrowseResponse must have read
      // the chosen name before the dialog is destroyed.
      g_signal_connect_after(w, "response", G_CALLBACK(DestroyAfterAnswer), nullptr);
   }
   return w;
}

TarnRet RemoteBrowser(TarnCtx *clone, const char *title, const char *initial, gboolean destroyOnAnswer,
                      GtkFileChooserAction action, VSlot *answer, GtkWidget **out)
{
   char host[TARN_PATH_SIZE] = "", name[254] = "";
   TarnRet ret = ZELITarn_AppGetCurrentHost(clone, host);
   if (ret >= 0) {
      ret = ZELITarn_GetF(clone, name, sizeof name, "%sinfo/hostname", host);
   }
   char *dir = nullptr;
   if (ret >= 0 && initial != nullptr && initial[0] != '\0') {
      // The browser can only open a folder that exists, so it starts at the nearest one above
      // initial. When there is none, dir is "" and the browser gets that; only a negative code
      // ends the call.
      ret = ZELIGtkTarn_FindExistingParent(clone, initial, &dir);
   }
   if (ret < 0) {
      return ret;
   }
   // The host's name goes into the title: "Browse" on host "srv" becomes "Browse - srv". An empty
   // name leaves the title alone.
   std::string full = name[0] != '\0' ? std::string(title) + " - " + name : std::string(title);
   VSignal *chosen = nullptr;
   GtkWidget *ok = nullptr, *cancel = nullptr;
   GtkWidget *w = ZELIGtkTarn_NewRemoteBrowser != nullptr
                     ? ZELIGtkTarn_NewRemoteBrowser(clone, full.c_str(), dir != nullptr ? dir : "", action, &chosen,
                                                    &ok, &cancel)
                     : nullptr;
   g_free(dir);
   if (w == nullptr || chosen == nullptr) {
      return TARN_E_FAIL;
   }
   // The connection takes its own reference on answer, so here too the window may outlive the
   // caller's hold on the slot.
   VSignal_Connect(chosen, answer);
   if (destroyOnAnswer) {
      for (GtkWidget *b : {ok, cancel}) {
         if (b != nullptr) {
            g_signal_connect(b, "clicked", G_CALLBACK(DestroyBrowser), w);
         }
      }
   }
   *out = w;
   return TARN_S_OK;
}

} // namespace

TarnRet ZELIGtkTarn_Browse(TarnCtx *ctx, const char *title, const char *initial, gboolean destroyOnAnswer,
                           GtkFileChooserAction action, VSlot *answer, GtkWidget *parent, GtkWidget **window)
{
   GtkWidget *top = parent != nullptr ? gtk_widget_get_toplevel(parent) : nullptr;
   // A widget that is not yet in a window is its own toplevel, so the type is tested; the chooser
   // then opens without a parent.
   GtkWindow *parentWindow = top != nullptr && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
   // Without a context the chooser is the local one, without the default VM folder.
   std::unique_ptr<Clone> clone(ctx != nullptr ? new Clone(ctx, kAllCopies) : nullptr);
   TarnRet ret = clone != nullptr ? clone->ret : TARN_S_OK;
   TarnCtx *c = clone != nullptr ? clone->ctx : nullptr;
   Bool local = TRUE;
   if (c != nullptr && ret >= 0) {
      ret = ZELITarn_AppIsCurrentHostLocal(c, &local);
   }
   GtkWidget *w = nullptr;
   if (ret >= 0 && local) {
      w = LocalChooser(c, title, initial, destroyOnAnswer, action, answer, parentWindow);
   } else if (ret >= 0) {
      ret = RemoteBrowser(c, title, initial, destroyOnAnswer, action, answer, &w);
   }
   if (ret < 0) {
      Warning("ZELIGtkTarn_Browse: error launching file browser: %s\n", Tarn_GetErrorText(ret));
      if (window != nullptr) {
         *window = nullptr;
      }
      return ret;
   }
   gtk_window_set_modal(GTK_WINDOW(w), TRUE);
   if (parentWindow != nullptr) {
      gtk_window_set_transient_for(GTK_WINDOW(w), parentWindow);
      // It answers a page of that window: a lost connection or a closed tab that ends the window
      // ends it too, where it stayed modal over a console whose window it answered was gone.
      gtk_window_set_destroy_with_parent(GTK_WINDOW(w), TRUE);
   }
   // With destroyOnAnswer the window is gone after the answer, so a caller that keeps this pointer
   // must not use it from then on.
   if (window != nullptr) {
      *window = w;
   }
   // Not through the message boxes' presenter, which takes only their own windows.
   if (local) {
      gtk_window_present(GTK_WINDOW(w));
   } else {
      gtk_widget_show_all(w);
   }
   return TARN_S_OK;
}

gboolean ZELIGtkTarn_IsCurrentHostLost(TarnCtx *ctx)
{
   char host[TARN_PATH_SIZE] = "";
   Bool local = TRUE;
   // A missing context, an unknown host and the local machine are all answered "not lost", so only
   // a remote host that can be named gets as far as the connection check.
   if (ctx == nullptr || ZELITarn_AppGetCurrentHost(ctx, host) < 0 ||
       ZELITarn_AppIsCurrentHostLocal(ctx, &local) < 0 || local) {
      return FALSE;
   }
   char cnx[TARN_PATH_SIZE] = "";
   if (Tarn_GetPubConnection(Tarn_GetDb(ctx), host, cnx) != TARN_S_OK) {
      return TRUE;   // the server's trees went with their connection
   }
   int32_t lastError = 0;
   // A connection entry is still there but may be dead: a recorded error, or an entry that cannot
   // be read, counts as lost.
   return ZELITarn_GetIntF(ctx, &lastError, "%slastError/", cnx) < 0 || lastError != 0;
}

void ZELIGtkTarn_BrowseFailed(TarnCtx *ctx, GtkWidget *parent, TarnRet ret)
{
   // Given up on, or ended with its connection: the loss's message is the one the user reads.
   if (ret == TARN_E_CANCELLED || ZELIGtkTarn_IsCurrentHostLost(ctx)) {
      Log("ZELIGtkTarn_BrowseFailed: not shown: %s\n", Tarn_GetErrorText(ret));
      return;
   }
   char *why = ZELIGtkTarn_ErrorText(ctx, ret);
   ZELIMsg_Error(parent, "Unable to browse: %s.", why);
   g_free(why);
}

void ZELIGtkTarnOnBrowseResponse(GtkWidget *chooser, gint response, VSlot *answer)
{
   if (response == GTK_RESPONSE_OK) {
      gchar *name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
      // With no file chosen the folder shown is the answer, which suits a chooser that asks for
      // folders.
      if (name == nullptr) {
         name = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
      }
      gchar *utf8 = name != nullptr ? g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr) : nullptr;
      // A name that cannot be converted to UTF-8 gives no call at all. The string is freed after
      // the call, so the slot has to copy what it keeps.
      if (utf8 != nullptr) {
         VSlot_Call(answer, 1, (intptr_t)utf8);
      }
      g_free(utf8);
      g_free(name);
   }
   // Runs for every response, Cancel included. The dialog is only hidden, so a caller that did not
   // ask for destroyOnAnswer can show it again and has to destroy it in the end.
   gtk_widget_hide(chooser);
}
