/*
 * The screen state interface.  Each interface owns one context whose
 * current path is the VM's mks/ node; every watch is registered on it with
 * a MKSIFWatch as its registration data, and the context's callback
 * function hands the update list to that watch's forwarder.
 *
 * The display side and the guest write what the forwarders read, so an
 * unexpected text or update list is logged and skipped, never fatal.  A
 * client callback may destroy its interface: the dispatcher then frees the
 * record once the forwarder has returned, and forwarders touch nothing
 * after a client call that may have done so.
 */
#include "mksinterface/mksinterface.h"

#include <stdlib.h>
#include <string.h>

#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

// The record must outlive every forwarder running on it. MKSInterface_Destroy therefore frees it
// at once only when dispatching is 0; otherwise it sets destroyed, and the outermost MKSIFDispatch
// does the freeing.
struct MKSInterface {
   uintptr_t userData;
   MKSInterfaceCallbacks callbacks;
   TarnCtx *ctx;
   int dispatching;   /* forwarders running on this interface */
   Bool destroyed;    /* destroyed by a callback; freed when dispatching ends */
};

typedef void (*MKSIFForwarder)(MKSInterface *mksif, TarnUpdate *updates);

// A watch serves as both routing entry and identity: its address is the registration data, which
// MKSIFDispatch turns back into the forwarder and which unregistering must repeat. Watches must
// therefore be static objects.
typedef struct MKSIFWatch {
   const char *path;   /* relative to mks/; NULL for the per-request watches */
   uint32_t flags;
   MKSIFForwarder forward;
} MKSIFWatch;

// References held from MKSInterface_Init to MKSInterface_Exit; MKSInterface_Create needs both.
static TarnDb *mksifDb;
static ITarnPoll *mksifPoll;

static void MKSIFForwardPresentChange(MKSInterface *mksif, TarnUpdate *updates);
static void MKSIFForwardVirtualScreenChange(MKSInterface *mksif, TarnUpdate *updates);
static void MKSIFForwardGrabStateChange(MKSInterface *mksif, TarnUpdate *updates);
static void MKSIFForwardReleaseEventChange(MKSInterface *mksif, TarnUpdate *updates);
static void MKSIFForwardWindowStateChange(MKSInterface *mksif, TarnUpdate *updates);
static void MKSIFForwardHookedKeys(MKSInterface *mksif, TarnUpdate *updates);
static void MKSIFForwardMsgEvent(MKSInterface *mksif, TarnUpdate *updates);
static void MKSIFForwardRemoteConnected(MKSInterface *mksif, TarnUpdate *updates);
static void MKSIFForwardConsolesChange(MKSInterface *mksif, TarnUpdate *updates);
static void MKSIFForwardResolutionCapChange(MKSInterface *mksif, TarnUpdate *updates);
static void MKSIFHandleStateChangeComplete(MKSInterface *mksif, TarnUpdate *updates);
static void MKSIFResolutionSetDone(MKSInterface *mksif, TarnUpdate *updates);
static void MKSIFReconnectCmdComplete(MKSInterface *mksif, TarnUpdate *updates);

// MKSInterface_CreateFromCtx registers these after the current path has become mks/, and
// MKSInterface_Destroy unregisters them by the same path and address.
static const MKSIFWatch kMksWatches[] = {
   {"present", 0, MKSIFForwardPresentChange},
   {"virtualScreen", TARN_CB_RECURSIVE, MKSIFForwardVirtualScreenChange},
   {"grabState/val", 0, MKSIFForwardGrabStateChange},
   {"releaseEvent", TARN_CB_UPDATES, MKSIFForwardReleaseEventChange},
   {"windowState/val", 0, MKSIFForwardWindowStateChange},
   {"uiHookedKeys/pressed", TARN_CB_UPDATES, MKSIFForwardHookedKeys},
   {"msg/event/#/id", TARN_CB_SUPPRESSIBLE, MKSIFForwardMsgEvent},
   {"remote/connected", TARN_CB_UPDATES, MKSIFForwardRemoteConnected},
   {"consoles/local/#", TARN_CB_RECURSIVE, MKSIFForwardConsolesChange},
};
// Kept out of the table because its path starts at the VM's node, not at mks/; it is registered
// before the current path moves down.
static const MKSIFWatch kResolutionCapWatch = {"guest/caps/resolutionSet", TARN_CB_UPDATES,
                                               MKSIFForwardResolutionCapChange};
// These have no fixed path: the request that starts the work registers them on its own node, and
// their handlers unregister them when it ends.
static const MKSIFWatch kStateChangeWatch = {NULL, TARN_CB_UPDATES, MKSIFHandleStateChangeComplete};
static const MKSIFWatch kResolutionJobWatch = {NULL, TARN_CB_UPDATES, MKSIFResolutionSetDone};
static const MKSIFWatch kReconnectWatch = {NULL, TARN_CB_RECURSIVE | TARN_CB_UPDATES,
                                           MKSIFReconnectCmdComplete};


// The single entry point for every update. Counting matters because a client callback may lead to
// another dispatch on the same interface: if it destroys the interface at depth 2, the inner
// return leaves the count at 1 and the outer one frees the record.
static void
MKSIFDispatch(void *cbCtx, void *cbData, TarnUpdate *updates)
{
   MKSInterface *mksif = (MKSInterface *)cbCtx;
   const MKSIFWatch *watch = (const MKSIFWatch *)cbData;
   // Updates may still arrive while a destroyed record waits for an outer dispatch to finish; its
   // context pointer is NULL by then.
   if (mksif->destroyed) {
      return;
   }
   mksif->dispatching++;
   watch->forward(mksif, updates);
   if (--mksif->dispatching == 0 && mksif->destroyed) {
      free(mksif);
   }
}


Bool
MKSInterface_Init(TarnDb *db, ITarnPoll *poll)
{
   if (db == NULL || poll == NULL) {
      Warning("MKSInterface_Init: no database or poll object\n");
      return FALSE;
   }
   // The new references are taken before the old ones are dropped, so passing the same objects
   // again cannot release their last reference in between.
   Tarn_AddRefDb(db);
   poll->AddRef(poll);
   /* A second start replaces the first one's references instead of leaking them. */
   MKSInterface_Exit();
   mksifDb = db;
   mksifPoll = poll;
   return TRUE;
}


// May be called without a preceding start or twice in a row, since the pointers are cleared as
// they are released.
Bool
MKSInterface_Exit(void)
{
   if (mksifPoll != NULL) {
      mksifPoll->Release(mksifPoll);
      mksifPoll = NULL;
   }
   if (mksifDb != NULL) {
      Tarn_ReleaseDb(mksifDb);
      mksifDb = NULL;
   }
   return TRUE;
}


// Builds a temporary context with polling attached and lets MKSInterface_CreateFromCtx clone it.
// Calling this before MKSInterface_Init ends in NOT_IMPLEMENTED. The result is NULL on failure and
// otherwise goes to MKSInterface_Destroy.
MKSInterface *
MKSInterface_Create(const char *vmPath, const MKSInterfaceCallbacks *callbacks,
                    uintptr_t userData)
{
   if (mksifDb == NULL || mksifPoll == NULL) {
      NOT_IMPLEMENTED();
   }
   TarnCtx *ctx = NULL;
   TarnRet ret = Tarn_AllocCtx(mksifDb, &ctx);
   if (ret < 0) {
      Warning("Unable to create ctx: %d.\n", ret);
      ctx = NULL;
   } else {
      ret = Tarn_PollRegister(ctx, mksifPoll);
      if (ret < 0) {
         Warning("Tarn_PollRegister: fail, code %d\n", ret);
      }
   }
   MKSInterface *mksif = NULL;
   if (ret >= 0) {
      mksif = MKSInterface_CreateFromCtx(ctx, vmPath, callbacks, userData);
   } else {
      Warning("MKSInterface_Create: fail\n");
   }
   // The interface works on its own clone, so the temporary context is freed on success and
   // failure alike.
   if (ctx != NULL) {
      Tarn_FreeCtx(ctx);
   }
   return mksif;
}


// ctx stays the caller's, and the callbacks are copied, so that structure may be short-lived. ret
// carries the first failure through the steps: once it is negative, the remaining ones are skipped
// and the partial record is destroyed.
MKSInterface *
MKSInterface_CreateFromCtx(TarnCtx *ctx, const char *vmPath,
                           const MKSInterfaceCallbacks *callbacks, uintptr_t userData)
{
   ASSERT(ctx != NULL && vmPath != NULL && callbacks != NULL);
   MKSInterface *mksif = (MKSInterface *)Util_SafeCalloc(1, sizeof *mksif);
   TarnRet ret = Tarn_CloneCtx(ctx, TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_CURPATH |
                                       TARN_CLONE_POLL, &mksif->ctx);
   if (ret < 0) {
      // Lets MKSInterface_Destroy see that there is no context to clean up.
      mksif->ctx = NULL;
      Warning("Tarn_CloneCtx: fail, code %d\n", ret);
   }
   mksif->callbacks = *callbacks;
   mksif->userData = userData;
   if (ret >= 0) {
      // The callback function and its context are set before any watch is registered, so each
      // registration already leads to MKSIFDispatch with this record.
      ret = Tarn_SetCtxParam(mksif->ctx, TARN_P_CALLBACK_FN, (uintptr_t)MKSIFDispatch);
      if (ret < 0) {
         Warning("Tarn_SetCtxParam(CALLBACK_FN): fail, code %d\n", ret);
      }
   }
   if (ret >= 0) {
      ret = Tarn_SetCtxParam(mksif->ctx, TARN_P_CALLBACK_CTX, (uintptr_t)mksif);
      if (ret < 0) {
         Warning("Tarn_SetCtxParam(CALLBACK_CTX): fail, code %d\n", ret);
      }
   }
   if (ret >= 0) {
      ret = Tarn_SetCurrentPath(mksif->ctx, vmPath);
      if (ret < 0) {
         Warning("Tarn_SetCurrentPath: fail, path %s, code %d\n", vmPath, ret);
      } else {
         (void)Tarn_RegisterCallback(mksif->ctx, kResolutionCapWatch.path,
                                     kResolutionCapWatch.flags, (void *)&kResolutionCapWatch);
      }
   }
   if (ret >= 0) {
      // Relative to the VM path set above, which is why the two steps cannot be swapped.
      ret = Tarn_SetCurrentPath(mksif->ctx, "mks/");
      if (ret < 0) {
         Warning("Tarn_SetCurrentPath: fail, path mks/, code %d\n", ret);
      }
   }
   if (ret < 0) {
      Warning("MKSInterface_CreateFromCtx: fail\n");
      MKSInterface_Destroy(mksif);
      return NULL;
   }
   /* A node the peer's schema lacks leaves just that watch out. */
   for (const MKSIFWatch &w : kMksWatches) {
      (void)Tarn_RegisterCallback(mksif->ctx, w.path, w.flags, (void *)&w);
   }
   return mksif;
}


// Accepts NULL and a record already marked destroyed. Called from a client callback, it leaves the
// record allocated but without a context, so the client must make no further calls on it.
void
MKSInterface_Destroy(MKSInterface *mksif)
{
   if (mksif == NULL || mksif->destroyed) {
      return;
   }
   if (mksif->ctx != NULL) {
      for (const MKSIFWatch &w : kMksWatches) {
         (void)Tarn_UnregisterCallback(mksif->ctx, w.path, (void *)&w);
      }
      /* From inside one of its callbacks Tarn completes this free afterwards. */
      Tarn_FreeCtx(mksif->ctx);
      mksif->ctx = NULL;
   }
   if (mksif->dispatching > 0) {
      mksif->destroyed = TRUE;
   } else {
      free(mksif);
   }
}


/* Helpers. */

static TarnCtx *
Ctx(MKSInterface *mksif)
{
   // Fails for an interface destroyed from its own callback, whose context is already NULL.
   // Forwarders therefore fetch what they need before calling the client.
   ASSERT(mksif != NULL && mksif->ctx != NULL);
   return mksif->ctx;
}


/* dir followed by key into out (not dir); a path too long for a buffer is no path. */
static TarnRet
MKSIFJoin(char *out, const char *dir, const char *key)
{
   // out must hold TARN_PATH_SIZE bytes. snprintf returns the length the full text would have had,
   // so a cut path is detected and emptied instead of naming some other node.
   int n = snprintf(out, TARN_PATH_SIZE, "%s%s", dir, key);
   if (n < 0 || n > TARN_PATH_MAX_LEN) {
      out[0] = '\0';
      return TARN_E_INVALID_PATH;
   }
   return TARN_S_OK;
}


/* The VM's path: the parent of the mks/ node. */
static TarnRet
MKSIFGetVMPath(MKSInterface *mksif, char *vmPath)
{
   // The current path must be at mks/ here. vmPath ends in a slash, so callers append keys such as
   // "guest/caps/resolutionSet" directly.
   char cur[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetCurrentPath(Ctx(mksif), cur);
   if (ret >= 0) {
      ret = TarnUtil_GetParentPath(cur, vmPath);
   }
   return ret;
}


/* The hexadecimal number after the last "#" of path, -1 when there is none. */
static int
MKSIFGetJobIndex(const char *path)
{
   // A path ending in "#1a/" gives 26, as the parse stops at the slash. "#" without digits, a
   // negative number or one above INT32_MAX gives -1.
   const char *hash = strrchr(path, '#');
   if (hash == NULL) {
      return -1;
   }
   char *end = NULL;
   long index = strtol(hash + 1, &end, 16);
   if (end == hash + 1 || index < 0 || index > INT32_MAX) {
      return -1;
   }
   return (int)index;
}


static int
MKSIFGetWindowState(MKSInterface *mksif)
{
   TarnCtx *ctx = Ctx(mksif);
   // Asks whether the node is set before reading it, so a schema default is not reported as a real
   // window state.
   if (Tarn_IsSet(ctx, "windowState/val") != TARN_S_OK) {
      return MKSIF_WINDOW_UNSET;
   }
   char *value = NULL;
   TarnRet ret = Tarn_AllocGet(ctx, NULL, "windowState/val", &value);
   int state = MKSIF_WINDOW_UNSET;
   // Read errors and unknown words are logged and reported as unset, so callers see one of three
   // values.
   if (ret < 0) {
      Log("MKSIFGetWindowState: can't read windowState (%d)\n", ret);
   } else if (value != NULL && strcmp(value, "fullScreen") == 0) {
      state = MKSIF_WINDOW_FULLSCREEN;
   } else if (value != NULL && strcmp(value, "windowed") == 0) {
      state = MKSIF_WINDOW_WINDOWED;
   } else {
      Log("Bad value for windowState: %s\n", value != NULL ? value : "");
   }
   free(value);
   return state;
}


// A state that cannot be read or is not known counts as hard ungrabbed, so MKSInterface_IsGrabbed
// does not claim a grab without evidence.
static int
MKSIFGetGrabState(MKSInterface *mksif)
{
   char *value = NULL;
   if (Tarn_AllocGet(Ctx(mksif), NULL, "grabState/val", &value) < 0) {
      return MKSIF_GRAB_UNGRABBED_HARD;
   }
   int state = MKSIF_GRAB_UNGRABBED_HARD;
   /* The motion grab is a grab as far as the client is concerned. */
   if (value != NULL && (strcmp(value, "grabbed") == 0 || strcmp(value, "grabbedMotion") == 0)) {
      state = MKSIF_GRAB_GRABBED;
   } else if (value != NULL && strcmp(value, "ungrabbedSoft") == 0) {
      state = MKSIF_GRAB_UNGRABBED_SOFT;
   } else if (value == NULL || strcmp(value, "ungrabbedHard") != 0) {
      Log("Bad value for grabState: %s\n", value != NULL ? value : "");
   }
   free(value);
   return state;
}


/*
 * A request of state kind name (windowState, grabState) for value, made
 * only while no request of that kind is pending.  TRUE when it was made.
 */
static Bool
MKSIFRequestStateChange(MKSInterface *mksif, const char *name, const char *value)
{
   // name/new holds the path of the pending request and is empty when there is none. A request for
   // "fullScreen" adds an element under windowState/req/#, sets its val, and stores the element's
   // absolute path in windowState/new. MKSIFHandleStateChangeComplete removes the element once
   // new/ is unset.
   TarnCtx *ctx = Ctx(mksif);
   char newPath[TARN_PATH_SIZE], reqArray[TARN_PATH_SIZE];
   char elem[TARN_PATH_SIZE], valPath[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
   if (MKSIFJoin(newPath, name, "/new") < 0 || MKSIFJoin(reqArray, name, "/req/#") < 0) {
      return FALSE;
   }

   // The test for a pending request and the writes share one transaction, so a request is never
   // committed half made.
   TarnRet ret = Tarn_BeginTransaction(ctx);
   if (ret < 0) {
      Warning("Tarn_BeginTransaction: fail, code %d\n", ret);
      return FALSE;
   }
   Bool made = FALSE;
   char pending[TARN_PATH_SIZE] = "";
   // A failed read is treated like a pending request: nothing is written and the caller gets
   // FALSE.
   if (Tarn_Get(ctx, newPath, pending, sizeof pending) >= 0 && pending[0] == '\0') {
      if ((ret = Tarn_NewArrayIndex(ctx, reqArray, elem)) < 0) {
         Warning("Tarn_NewArrayIndex(%s): fail, code %d\n", name, ret);
      } else if ((ret = MKSIFJoin(valPath, elem, "val")) < 0 ||
                 (ret = Tarn_Set(ctx, valPath, value)) < 0) {
         Warning("Tarn_Set(%s): fail, code %d\n", valPath, ret);
      } else if ((ret = Tarn_GetAbsPath(ctx, elem, abs)) < 0) {
         Warning("Tarn_GetAbsPath: fail, code %d\n", ret);
      } else if ((ret = Tarn_Set(ctx, newPath, abs)) < 0) {
         Warning("Tarn_Set(%s/new): fail, code %d\n", name, ret);
      } else {
         made = TRUE;
      }
   }
   // made doubles as the commit flag: if any step failed, or a request was already pending, the
   // transaction is discarded.
   ret = Tarn_EndTransaction(ctx, made);
   if (made && ret < 0) {
      Warning("Tarn_EndTransaction(%s): fail, code %d\n", name, ret);
      made = FALSE;
   }
   if (made) {
      ret = Tarn_RegisterCallback(ctx, newPath, kStateChangeWatch.flags,
                                  (void *)&kStateChangeWatch);
      // The request is already committed at this point, so a failure here is logged and the result
      // stays TRUE.
      if (ret < 0) {
         Warning("Tarn_RegisterCallback(%s): fail, code %d\n", name, ret);
      }
   }
   return made;
}


/*
 * Whether elem is an element of the req/ array beside the new/ node at
 * newPath.  The display side wrote the value that names elem, so nothing
 * else is removed on its word.
 */
static Bool
MKSIFIsRequestOf(const char *newPath, const char *elem)
{
   // For ".../windowState/new" the array prefix is ".../windowState/req/#". The element
   // ".../windowState/req/#5/" passes; a path in another branch does not.
   char state[TARN_PATH_SIZE], reqDir[TARN_PATH_SIZE];
   if (TarnUtil_GetParentPath(newPath, state) < 0 || MKSIFJoin(reqDir, state, "req/#") < 0) {
      return FALSE;
   }
   size_t n = strlen(reqDir);
   if (strncmp(elem, reqDir, n) != 0) {
      return FALSE;
   }
   /* One key below the array. */
   const char *key = elem + n;
   const char *slash = strchr(key, '/');
   // What follows the prefix must be a non-empty key and one closing slash: "5/" passes, while
   // "/", "5" and "5/val" are refused.
   return slash != NULL && slash != key && slash[1] == '\0';
}


/* The display side took the request (unset new/): the request entry goes. */
static void
MKSIFHandleStateChangeComplete(MKSInterface *mksif, TarnUpdate *updates)
{
   // Handles the first unset in the list and ignores the rest. The update's value is the path that
   // new/ held, so it names the request entry to remove.
   for (TarnUpdate *u = updates; u != NULL; u = u->next) {
      if (u->action != TARN_ACTION_UNSET || u->path == NULL) {
         continue;
      }
      TarnCtx *ctx = Ctx(mksif);
      // Dropped before the value is checked, since the watch belongs to the finished request; the
      // next one registers it again.
      TarnRet ret = Tarn_UnregisterCallback(ctx, u->path, (void *)&kStateChangeWatch);
      if (ret < 0) {
         Warning("MKSIFHandleStateChangeComplete: can't unregister cb (%d)\n", ret);
      }
      char elem[TARN_PATH_SIZE];
      ret = TarnUtil_GetAbsPath(u->path, u->value != NULL ? u->value : "", elem);
      // A missing value, a path that cannot be resolved or one outside req/ ends the handling with
      // nothing removed.
      if (ret < 0 || u->value == NULL || !MKSIFIsRequestOf(u->path, elem)) {
         Warning("MKSIFHandleStateChangeComplete: can't compute path (%d)\n", ret);
         return;
      }
      ret = Tarn_Unset(ctx, elem);
      if (ret < 0) {
         Warning("MKSIFHandleStateChangeComplete: can't destroy job (%d)\n", ret);
      }
      return;
   }
}


/* Forwarders. */

#define MKSIF_CALL(mksif, slot, ...)                                               \
   do {                                                                          \
      if ((mksif)->callbacks.slot != NULL) {                                     \
         (mksif)->callbacks.slot((mksif), (mksif)->userData, ##__VA_ARGS__);     \
      }                                                                          \
   } while (0)

// Reports 1 for present, 0 for absent and -1 when the value cannot be read. MKSInterface_IsPresent
// folds the last two into FALSE.
static void
MKSIFForwardPresentChange(MKSInterface *mksif, TarnUpdate *)
{
   int32_t value = 0;
   /* An older peer's free text may hold any number: every one but 0 is present, as IsPresent reads it. */
   signed char present = -1;
   if (Tarn_GetInt(Ctx(mksif), "present", &value) >= 0) {
      present = value != 0 ? 1 : 0;
   }
   MKSIF_CALL(mksif, presentChanged, present);
}


static void
MKSIFForwardVirtualScreenChange(MKSInterface *mksif, TarnUpdate *)
{
   MKSIF_CALL(mksif, virtualScreenChanged);
}


static void
MKSIFForwardConsolesChange(MKSInterface *mksif, TarnUpdate *)
{
   MKSIF_CALL(mksif, localConsolesChanged);
}


static void
MKSIFForwardGrabStateChange(MKSInterface *mksif, TarnUpdate *)
{
   // The state is read afresh instead of being taken from the update, so the client gets the value
   // current at dispatch, mapped as in MKSInterface_IsGrabbed.
   MKSIF_CALL(mksif, grabStateChanged, MKSIFGetGrabState(mksif));
}


static void
MKSIFForwardWindowStateChange(MKSInterface *mksif, TarnUpdate *)
{
   MKSIF_CALL(mksif, windowStateChanged, MKSIFGetWindowState(mksif));
}


static void
MKSIFForwardReleaseEventChange(MKSInterface *mksif, TarnUpdate *updates)
{
   // Just the first update is examined, and an unset is not reported as a release.
   if (updates == NULL || updates->action != TARN_ACTION_SET) {
      return;
   }
   Bool released = FALSE;
   if (Tarn_GetBool(Ctx(mksif), "releaseEvent", &released) < 0) {
      Log("MKSIFForwardReleaseEventChange unable to retrieve value\n");
      return;
   }
   MKSIF_CALL(mksif, releaseEventChanged, released);
}


static void
MKSIFForwardHookedKeys(MKSInterface *mksif, TarnUpdate *updates)
{
   // The flag is tested again after each client call, because that call may have destroyed the
   // interface. The record is still readable then, since MKSIFDispatch holds its count above 0.
   for (TarnUpdate *u = updates; u != NULL && !mksif->destroyed; u = u->next) {
      if (u->action == TARN_ACTION_SET) {
         MKSIF_CALL(mksif, hookedKeysPressed, u->value != NULL ? u->value : "");
      }
   }
}


static void
MKSIFForwardMsgEvent(MKSInterface *mksif, TarnUpdate *updates)
{
   MKSIF_CALL(mksif, msgEvent, updates);
}


static void
MKSIFForwardRemoteConnected(MKSInterface *mksif, TarnUpdate *updates)
{
   if (updates == NULL || updates->action != TARN_ACTION_SET) {
      return;
   }
   // Read as a decimal number: "1" is connected, while an empty or non-numeric text gives 0 and so
   // FALSE.
   const char *value = updates->value != NULL ? updates->value : "";
   MKSIF_CALL(mksif, remoteConnected, strtol(value, NULL, 10) != 0);
}


static void
MKSIFForwardResolutionCapChange(MKSInterface *mksif, TarnUpdate *updates)
{
   if (updates == NULL || updates->action != TARN_ACTION_SET || updates->path == NULL) {
      return;
   }
   Bool canSet = FALSE;
   // Reads by the path from the update because this node lies outside mks/, where a path relative
   // to the current one would not find it.
   if (Tarn_GetBool(Ctx(mksif), updates->path, &canSet) < 0) {
      Log("MKSIFForwardResolutionCapChange unable to retrieve value\n");
      return;
   }
   MKSIF_CALL(mksif, resolutionCapChanged, canSet);
}


/* Operations. */

Bool
MKSInterface_IsPresent(MKSInterface *mksif)
{
   int32_t present = 0;
   return Tarn_GetInt(Ctx(mksif), "present", &present) >= 0 && present != 0;
}


Bool
MKSInterface_SendFocusEvent(MKSInterface *mksif)
{
   return Tarn_SetInt(Ctx(mksif), "focusEvent", 1) >= 0;
}


Bool
MKSInterface_SendCtrlAltDel(MKSInterface *mksif)
{
   return Tarn_SetInt(Ctx(mksif), "ctrlAltDelEvent", 1) >= 0;
}


Bool
MKSInterface_SetView(MKSInterface *mksif, int view)
{
   return Tarn_SetInt(Ctx(mksif), "view/val", view) >= 0;
}


Bool
MKSInterface_SetFullscreenDesktop(MKSInterface *mksif, int desktop)
{
   return Tarn_SetInt(Ctx(mksif), "fullscreenDesktop", desktop) >= 0;
}


Bool
MKSInterface_IsFullScreen(MKSInterface *mksif)
{
   // An unset or unreadable state counts as not full screen.
   return MKSIFGetWindowState(mksif) == MKSIF_WINDOW_FULLSCREEN;
}


Bool
MKSInterface_RequestWindowState(MKSInterface *mksif, Bool full)
{
   // TRUE means that the request was recorded, not that the window has changed; the change itself
   // arrives through windowStateChanged.
   return MKSIFRequestStateChange(mksif, "windowState", full ? "fullScreen" : "windowed");
}


Bool
MKSInterface_IsGrabbed(MKSInterface *mksif)
{
   return MKSIFGetGrabState(mksif) == MKSIF_GRAB_GRABBED;
}


// TRUE means already grabbed or request made. Kind 0 is honoured only from the soft ungrabbed
// state, kinds 1 to 3 from either ungrabbed state, and higher kinds are refused.
Bool
MKSInterface_RequestGrab(MKSInterface *mksif, unsigned kind)
{
   int state = MKSIFGetGrabState(mksif);
   if (state == MKSIF_GRAB_GRABBED) {
      return TRUE;
   }
   if (kind > 3 || (kind == 0 && state != MKSIF_GRAB_UNGRABBED_SOFT)) {
      return FALSE;
   }
   return MKSIFRequestStateChange(mksif, "grabState", "grabbed");
}


Bool
MKSInterface_SetReleaseEvent(MKSInterface *mksif, Bool released)
{
   return Tarn_SetBool(Ctx(mksif), "releaseEvent", released) >= 0;
}


Bool
MKSInterface_SetAllowButtonDownMotionUngrab(MKSInterface *mksif, Bool allow)
{
   return Tarn_SetBool(Ctx(mksif), "allowButtonDownMotionUngrab", allow) >= 0;
}


Bool
MKSInterface_SetAllowKeyboardUngrab(MKSInterface *mksif, Bool allow)
{
   return Tarn_SetBool(Ctx(mksif), "allowKeyboardUngrab", allow) >= 0;
}


/* A schema default is not a size the display side reported. */
static int
MKSIFGetSetInt(MKSInterface *mksif, const char *path)
{
   int32_t value = 0;
   // Gives -1 when the value is not set or cannot be read.
   if (Tarn_IsSet(Ctx(mksif), path) != TARN_S_OK || Tarn_GetInt(Ctx(mksif), path, &value) < 0) {
      return -1;
   }
   return value;
}


int
MKSInterface_GetVirtualScreenWidth(MKSInterface *mksif)
{
   return MKSIFGetSetInt(mksif, "virtualScreen/width");
}


int
MKSInterface_GetVirtualScreenHeight(MKSInterface *mksif)
{
   return MKSIFGetSetInt(mksif, "virtualScreen/height");
}


// The four values go into one transaction, so a reader does not see a new x with an old width. The
// first failed write stops the chain and the others are discarded.
Bool
MKSInterface_SetClip(MKSInterface *mksif, int x, int y, int width, int height)
{
   TarnCtx *ctx = Ctx(mksif);
   if (Tarn_BeginTransaction(ctx) < 0) {
      return FALSE;
   }
   Bool ok = Tarn_SetInt(ctx, "view/clip/x", x) >= 0 && Tarn_SetInt(ctx, "view/clip/y", y) >= 0 &&
             Tarn_SetInt(ctx, "view/clip/width", width) >= 0 &&
             Tarn_SetInt(ctx, "view/clip/height", height) >= 0;
   TarnRet ret = Tarn_EndTransaction(ctx, ok);
   return ok && ret >= 0;
}


Bool
MKSInterface_SetHookedKeys(MKSInterface *mksif, const char *keyList)
{
   return Tarn_Set(Ctx(mksif), "uiHookedKeys/keylist", keyList) >= 0;
}


// Finds the display window that belongs to uiWindow; 0 takes the first console listed. The result
// is 0 when nothing matches.
int
MKSInterface_GetMksWindow(MKSInterface *mksif, int uiWindow)
{
   TarnCtx *ctx = Ctx(mksif);
   char elem[TARN_PATH_SIZE], path[TARN_PATH_SIZE];
   /* The elements follow the array's "#" placeholder in key order. */
   for (TarnRet ret = Tarn_GetNextSibling(ctx, "consoles/local/#", elem); ret == TARN_S_OK;
        ret = Tarn_GetNextSibling(ctx, elem, elem)) {
      int32_t ui = 0;
      if (MKSIFJoin(path, elem, "uiWindow") < 0 || Tarn_GetInt(ctx, path, &ui) < 0) {
         // An element that cannot be read ends the search; later elements are not tried.
         return 0;
      }
      if (uiWindow == 0 || uiWindow == ui) {
         int32_t mks = 0;
         if (MKSIFJoin(path, elem, "mksWindow") < 0 || Tarn_GetInt(ctx, path, &mks) < 0) {
            return 0;
         }
         return mks;
      }
   }
   return 0;
}


static Bool
MKSIFCanSetResolution(MKSInterface *mksif, const char *vmPath)
{
   char path[TARN_PATH_SIZE];
   int32_t cap = 0;
   // Only the low byte of the capability decides: 0x100 counts as no, 0x101 as yes.
   return MKSIFJoin(path, vmPath, "guest/caps/resolutionSet") >= 0 &&
          Tarn_GetInt(Ctx(mksif), path, &cap) >= 0 && (cap & 0xff) != 0;
}


// Returns 0 when the guest lacks the capability, -1 when the VM is not powered on or a step fails,
// and otherwise the job's index. resolutionSetDone later passes the same index, as both come from
// MKSIFGetJobIndex on the job's path.
int
MKSInterface_SetResolution(MKSInterface *mksif, int width, int height)
{
   TarnCtx *ctx = Ctx(mksif);
   char vmPath[TARN_PATH_SIZE], path[TARN_PATH_SIZE];
   char rel[TARN_PATH_SIZE], job[TARN_PATH_SIZE], status[TARN_PATH_SIZE];
   if (MKSIFGetVMPath(mksif, vmPath) < 0 || !MKSIFCanSetResolution(mksif, vmPath)) {
      return 0;
   }
   if (MKSIFJoin(path, vmPath, "ryx/execState/val") < 0 ||
       Tarn_TestEqual(ctx, path, "poweredOn") != TARN_S_OK) {
      return -1;
   }

   // watching and job record how far the steps came, so the cleanup at the end undoes just what
   // was done.
   Bool watching = FALSE;
   job[0] = '\0';
   TarnRet ret = MKSIFJoin(path, vmPath, "guest/resolutionSetJob/#");
   if (ret >= 0) {
      ret = Tarn_NewArrayIndex(ctx, path, rel);
   }
   if (ret >= 0) {
      // The later paths are built on the absolute form, and it is also what the cleanup unsets.
      ret = Tarn_GetAbsPath(ctx, rel, job);
   }
   if (ret >= 0) {
      ret = MKSIFJoin(path, job, "in/width");
   }
   if (ret >= 0) {
      ret = Tarn_SetInt(ctx, path, width);
   }
   if (ret >= 0) {
      ret = MKSIFJoin(path, job, "in/height");
   }
   if (ret >= 0) {
      ret = Tarn_SetInt(ctx, path, height);
   }
   if (ret >= 0) {
      ret = MKSIFJoin(status, job, "status/");
   }
   if (ret >= 0) {
      // The watch is in place before the job is started below, so its first status cannot be
      // missed.
      ret = Tarn_RegisterCallback(ctx, status, kResolutionJobWatch.flags,
                                  (void *)&kResolutionJobWatch);
      watching = ret >= 0;
   }
   if (ret >= 0) {
      ret = MKSIFJoin(path, job, "run");
   }
   if (ret >= 0) {
      // run is written last, when both inputs are in place, because it is what starts the job.
      ret = Tarn_SetInt(ctx, path, 1);
   }
   if (ret >= 0) {
      return MKSIFGetJobIndex(job);
   }
   if (ret == TARN_E_PERMISSION) {
      Log("Resolution change permission denied\n");
   } else {
      Log("Resolution change failed: %d\n", ret);
   }
   /* No half-made job is left for the guest to run. */
   if (watching) {
      (void)Tarn_UnregisterCallback(ctx, status, (void *)&kResolutionJobWatch);
   }
   if (job[0] != '\0') {
      (void)Tarn_Unset(ctx, job);
   }
   return -1;
}


/*
 * A job's status arrived.  A progress report is not its end; the job is
 * removed before the client hears of it, since the client may destroy
 * the interface from its callback.
 */
static void
MKSIFResolutionSetDone(MKSInterface *mksif, TarnUpdate *updates)
{
   // Updates that are not sets, or that carry no path, are passed over; the first remaining one is
   // taken as the status.
   TarnUpdate *u = updates;
   while (u != NULL && (u->action != TARN_ACTION_SET || u->path == NULL)) {
      u = u->next;
   }
   if (u == NULL || (u->value != NULL && strcmp(u->value, "progress") == 0)) {
      return;
   }
   TarnCtx *ctx = Ctx(mksif);
   const char *value = u->value != NULL ? u->value : "";
   Bool success = strcmp(value, "done") == 0;
   char job[TARN_PATH_SIZE], path[TARN_PATH_SIZE];
   // The error text lies below the job's status node, so it must be read before the job is unset.
   // If it cannot be read, the warning shows the status word instead.
   if (strcmp(value, "error") == 0) {
      char *text = NULL;
      if (MKSIFJoin(path, u->path, "error/text") >= 0) {
         (void)Tarn_AllocGet(ctx, NULL, path, &text);
      }
      Warning("Resolution set job failed '%s'\n", text != NULL ? text : value);
      free(text);
   }
   int index = -1;
   // The parent of the status node is the job. If it cannot be found, nothing is removed and the
   // client gets index -1.
   if (TarnUtil_GetParentPath(u->path, job) >= 0) {
      index = MKSIFGetJobIndex(job);
      (void)Tarn_UnregisterCallback(ctx, u->path, (void *)&kResolutionJobWatch);
      (void)Tarn_Unset(ctx, job);
   }
   // Must stay last, as the interface may be gone when it returns. success is TRUE for "done"
   // alone.
   MKSIF_CALL(mksif, resolutionSetDone, index, success);
}


Bool
MKSInterface_SetAttemptReconnect(MKSInterface *mksif, Bool attempt)
{
   return Tarn_SetBool(Ctx(mksif), "remote/attemptReconnect", attempt) >= 0;
}


/*
 * Writes the command from its own element as current path.  A failure
 * after the transaction began discards it and puts the path back, so the
 * interface's later calls still start from mks/.
 */
Bool
MKSInterface_Reconnect(MKSInterface *mksif, Bool sslRequired)
{
   TarnCtx *ctx = Ctx(mksif);
   char rel[TARN_PATH_SIZE], cur[TARN_PATH_SIZE], cmd[TARN_PATH_SIZE];
   // cur keeps the path to return to, and cmd keeps the new element's absolute path for the
   // cleanup. The current path moves last, so a failure in an earlier step leaves it where it was.
   if (Tarn_NewArrayIndex(ctx, "remote/cmd/##", rel) < 0 || Tarn_GetCurrentPath(ctx, cur) < 0 ||
       Tarn_GetAbsPath(ctx, rel, cmd) < 0 || Tarn_SetCurrentPath(ctx, cmd) < 0) {
      return FALSE;
   }
   TarnRet ret = Tarn_BeginTransaction(ctx);
   if (ret < 0) {
      (void)Tarn_SetCurrentPath(ctx, cur);
      return FALSE;
   }
   Bool watching = FALSE;
   // The keys here and below are relative to the command element, which is now the current path.
   ret = Tarn_Set(ctx, "op", "reconnect");
   if (ret >= 0) {
      ret = Tarn_SetBool(ctx, "op/reconnect/in/sslRequired", sslRequired);
   }
   if (ret >= 0) {
      ret = Tarn_RegisterCallback(ctx, "status", kReconnectWatch.flags, (void *)&kReconnectWatch);
      watching = ret >= 0;
   }
   // Put back whether or not the writes succeeded. A failure to do so also discards the command,
   // through the flag given to Tarn_EndTransaction.
   TarnRet pathRet = Tarn_SetCurrentPath(ctx, cur);
   TarnRet end = Tarn_EndTransaction(ctx, ret >= 0 && pathRet >= 0);
   if (ret >= 0 && pathRet >= 0 && end >= 0) {
      return TRUE;
   }
   if (watching) {
      char status[TARN_PATH_SIZE];
      // The current path is mks/ again, so the watch has to be named by the element's absolute
      // path.
      if (MKSIFJoin(status, cmd, "status") >= 0) {
         (void)Tarn_UnregisterCallback(ctx, status, (void *)&kReconnectWatch);
      }
   }
   return FALSE;
}


/* The command element of a path at or below its status/ node. */
static Bool
MKSIFCmdElement(const char *path, char *elem)
{
   // Takes the last "/##" and cuts after the next slash: ".../remote/cmd/##2a/status/" gives
   // ".../remote/cmd/##2a/". Other arrays higher up in the path are thereby passed over.
   const char *at = strstr(path, "/##");
   const char *last = NULL;
   for (; at != NULL; at = strstr(at + 1, "/##")) {
      last = at;
   }
   const char *slash = last != NULL ? strchr(last + 1, '/') : NULL;
   // The copied length includes the slash; refusing TARN_PATH_SIZE or more keeps one byte for the
   // NUL.
   if (slash == NULL || (size_t)(slash + 1 - path) >= TARN_PATH_SIZE) {
      return FALSE;
   }
   memcpy(elem, path, (size_t)(slash + 1 - path));
   elem[slash + 1 - path] = '\0';
   return TRUE;
}


/*
 * The command's outcome arrived: its element goes.  The display side may
 * write status/ with its details in one commit and may report progress
 * first; the element stays until the status node holds its end.
 */
static void
MKSIFReconnectCmdComplete(MKSInterface *mksif, TarnUpdate *updates)
{
   // The watch is recursive, so detail nodes below status/ arrive as well. The path ending
   // "/status/", eight characters, picks out the status node itself, and any value but
   // "inProgress" counts as the end.
   TarnUpdate *end = NULL;
   for (TarnUpdate *u = updates; u != NULL && end == NULL; u = u->next) {
      size_t n = u->path != NULL ? strlen(u->path) : 0;
      if (u->action == TARN_ACTION_SET && n >= 8 && strcmp(u->path + n - 8, "/status/") == 0 &&
          u->value != NULL && strcmp(u->value, "inProgress") != 0) {
         end = u;
      }
   }
   if (end == NULL) {
      return;
   }
   TarnCtx *ctx = Ctx(mksif);
   char elem[TARN_PATH_SIZE];
   Bool ok = MKSIFCmdElement(end->path, elem);
   if (ok) {
      ok = Tarn_BeginTransaction(ctx) >= 0;
      if (ok) {
         // The later calls come before "&& ok" so that they run even after a failure: the watch is
         // dropped and the transaction closed in any case, and ok decides whether it commits.
         ok = Tarn_LocalArrayUnset(ctx, elem, TRUE) >= 0;
         ok = Tarn_UnregisterCallback(ctx, end->path, (void *)&kReconnectWatch) >= 0 && ok;
         ok = Tarn_EndTransaction(ctx, ok) >= 0 && ok;
      }
   }
   if (!ok) {
      Warning("MKSIFReconnectCmdComplete failed to clean up command state\n");
   }
}
