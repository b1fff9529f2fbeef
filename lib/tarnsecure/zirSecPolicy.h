/*
 * Per-user security policy of a Tarn database.
 *
 * Decides every access of a context that acts for a user session (the
 * context's user is the session id in decimal) from the session's host
 * rights and its rights on each VM.  The local instance computes rights from
 * the password database and the permissions of the files, publishes users,
 * sessions and VMs under /access/vmuser/ and executes the session commands
 * posted there; a remote instance mirrors that tree over a Tarn connection
 * and asks the local instance for sessions.
 *
 * Everything the policy keeps lives in a memory pool, possibly shared
 * between processes; each process uses it through a view, whose pointer is
 * the ITarnSecPolicy the database holds.
 *
 * Lock order: the policy lock before the database lock, always.
 */
#ifndef QARSEN_TARNSECURE_ZIRSECPOLICY_H
#define QARSEN_TARNSECURE_ZIRSECPOLICY_H

#include <stdint.h>

#include "mempool/mempool.h"
#include "misc/basicTypes.h"
#include "misc/dbllnklst.h"
#include "tarn/tarn.h"

/* Host rights bits. */
#define ZIR_HOST_USER       0x1
#define ZIR_HOST_CREATE     0x2
#define ZIR_HOST_PRIVILEGED 0x4

/* VM rights bits. */
#define ZIR_VM_READ      0x1
#define ZIR_VM_OPERATE   0x2
#define ZIR_VM_CONFIGURE 0x4

typedef enum AccessCheckType {
   ACT_ACCESS_CHECK = 0,
   ACT_CREATE_FILE = 1,
   ACT_LAST = 2,
} AccessCheckType;

/* Called with (session id, data) after a session is made / before it goes. */
typedef void (*SessionCreateCb)(int32_t sessionId, void *data);
typedef void (*SessionDeleteCb)(int32_t sessionId, void *data);

/* Elements of the lists returned to callers (process memory, caller frees). */
typedef struct ZirUserList {
   int32_t sessionId;
   DblLnkLst_Links l;
} ZirUserList;

typedef struct ZirVmList {
   char *cfg;
   DblLnkLst_Links l;
} ZirVmList;

/*
 * Creation and views.  mp NULL: the process heap.  path names the policy
 * lock so that every process sharing the pool shares it (NULL: process-local).
 * The new policy is a local instance without references or host id.
 */
ITarnSecPolicy *Zir_SPAlloc(TarnDb *db, MemPool *mp, const char *path);
/* A view of this process over the shared record at handle ptr (0: none yet). */
ITarnSecPolicy *Zir_SPInitFromMemPool(TarnDb *db, MemPool *mp, MemHandle ptr);
MemHandle Zir_SPGetDataHandle(ITarnSecPolicy *iSp);
/* Frees the view and its context; the shared record stays. */
void Zir_SPReleaseFromMemPool(ITarnSecPolicy *iSp);
/*
 * What this process's view runs while a command it posted waits for its
 * answer (NULL: a one-second sleep); a process with a loop of its own pumps it.
 */
void Zir_SPSetWaitCB(ITarnSecPolicy *iSp, TarnWaitCbFn waitFn);

/* Settings. */
void Zir_SPSetHostId(ITarnSecPolicy *iSp, const char *hostId);
void Zir_SPSetPolicyLoc(ITarnSecPolicy *iSp, Bool isLocal);
void Zir_SPSetAccessCheckType(ITarnSecPolicy *iSp, AccessCheckType type);
void Zir_SPSetCreateAccessFile(ITarnSecPolicy *iSp, const char *filename);

/* The management-server user. */
void Zir_SPSetKroUser(ITarnSecPolicy *iSp, const char *user);
void Zir_SPSetKroUserActive(ITarnSecPolicy *iSp, Bool isActive);
/* Points into the pool; NULL unless set and active. */
const char *Zir_SPGetKroUser(ITarnSecPolicy *iSp);

/* VMs.  Zir_SPAddVM: local instance; regIndex may be NULL; vmPath holds a "#" key. */
TarnRet Zir_SPAddVM(ITarnSecPolicy *iSp, const char *canonicalCfgPath, const char *vmPath,
                    const char *regIndex, const char *listIndex);
void Zir_SPRemoveVM(ITarnSecPolicy *iSp, const char *canonicalCfgPath);
/* A new copy (caller frees) or NULL. */
char *Zir_SPGetVMPrivateUser(ITarnSecPolicy *iSp, const char *canonicalCfg);
/*
 * user NULL: no private user.  Saved for later when the VM is not known yet
 * (one saved record per file: a later call replaces it).
 */
Bool Zir_SPSetVMPrivateUser(ITarnSecPolicy *iSp, const char *config, const char *user);
/*
 * The rights user has on the VM of canonicalCfg, as the policy grants them:
 * ZIR_VM_RIGHT_* bits, 0 for none (a VM private to someone else).
 */
#define ZIR_VM_RIGHT_READ      0x1
#define ZIR_VM_RIGHT_OPERATE   0x2
#define ZIR_VM_RIGHT_CONFIGURE 0x4
int32_t Zir_SPGetVMRights(ITarnSecPolicy *iSp, const char *user, const char *canonicalCfg);
/* Circular lists; the returned links belong to a head element.  NULL: VM unknown. */
DblLnkLst_Links *Zir_SPGetUserList(ITarnSecPolicy *iSp, const char *canonicalCfg);
DblLnkLst_Links *Zir_SPGetVmList(ITarnSecPolicy *iSp, int32_t sessionId);
/* Frees a list returned above, head included (NULL does nothing). */
void Zir_SPFreeUserList(DblLnkLst_Links *list);
void Zir_SPFreeVmList(DblLnkLst_Links *list);

/*
 * Sessions.  Zir_SPCreateUserSession: local instance, for a user the caller
 * authenticated; returns the session id.  Zir_SPDestroyUserSession: 0, or
 * TARN_E_INVALID_ARG for a session that is not open.  Zir_SPGetUsername:
 * sessionId is decimal text; a new copy, NULL when no such session.
 */
int32_t Zir_SPCreateUserSession(ITarnSecPolicy *iSp, const char *user, void *token);
TarnRet Zir_SPDestroyUserSession(ITarnSecPolicy *iSp, int32_t sessionId);
char *Zir_SPGetUsername(ITarnSecPolicy *iSp, const char *sessionId);
/* TRUE when the user's host part is privileged; local instance. */
Bool Zir_SPIsPrivUser(ITarnSecPolicy *iSp, const char *username, void *token);
void Zir_SPSetSessionCreateCb(ITarnSecPolicy *iSp, SessionCreateCb createCb, void *data);
void Zir_SPSetSessionDeleteCb(ITarnSecPolicy *iSp, SessionDeleteCb deleteCb, void *data);

/* Requester side (remote instance): the new id or -1; TRUE when posted. */
int32_t Zir_SPCreateRemoteUserSession(ITarnSecPolicy *iSp, const char *user, const char *passwd);
/*
 * The same with the answer awaited at most waitUs microseconds instead of
 * the policy's command wait.  *why (when given) tells a failure's cause:
 * TARN_S_OK when the server answered (a refusal), TARN_E_TIMEOUT when it
 * did not answer in time, else the error of posting the command (such as
 * TARN_E_TIMEOUT or TARN_E_PIPE_BROKEN from the connection's process, see
 * Tarn_SetCallWait).
 */
int32_t Zir_SPCreateRemoteUserSessionEx(ITarnSecPolicy *iSp, const char *user, const char *passwd,
                                        uint32_t waitUs, TarnRet *why);
Bool Zir_SPDestroyRemoteUserSession(ITarnSecPolicy *iSp, int32_t sessionId);
/*
 * The login commands whose release the connection took no call for in
 * time; this process's next command releases them.
 */
int32_t Zir_SPUnreleasedCommands(ITarnSecPolicy *iSp);

/* Watches: Zir_SPSetPolicyLoc first.  Loading: remote instance. */
TarnRet Zir_SPPollRegister(ITarnSecPolicy *iSp, ITarnPoll *poll);
void Zir_SPPollUnregister(ITarnSecPolicy *iSp, ITarnPoll *poll);
void Zir_SPLoadAccessRules(ITarnSecPolicy *iSp);

#endif
