/*
 * Records of the per-user security policy and the operations its three
 * source files share.  Everything reachable from _ZirSecPolicy lives in the
 * pool and is named by handle; only the view (ZirSecPolicy) holds process
 * pointers.  Check functions are kept as ids, not function pointers, since
 * code addresses differ between the processes that share the pool.
 */
#ifndef QARSEN_TARNSECURE_ZIRSECPOLICYINT_H
#define QARSEN_TARNSECURE_ZIRSECPOLICYINT_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "sync/sync.h"
#include "tarnsecure/pathInfo.h"
#include "tarnsecure/zirSecPolicy.h"

typedef enum ObjectType {
   QARSEN_HOST = 0,
   QARSEN_VM = 1,
   QARSEN_UNKNOWN = 2,
} ObjectType;

typedef struct ObjectData {
   int32_t id;          /* VM position; 0 for the host */
   int32_t type;        /* ObjectType */
   MemHandle midfix;    /* one of the five mid-fix tables of the shared record */
} ObjectData;
static_assert(sizeof(ObjectData) == 12, "ObjectData is a shared-memory layout");

typedef enum ZirCheckFnId {
   ZIR_CHECK_NONE = 0,
   ZIR_CHECK_HAS_CONFIGURE = 1,   /* value-only: runs in every instance */
   ZIR_CHECK_CONFIGURATOR = 2,    /* probes files: local instance only */
} ZirCheckFnId;

typedef struct CheckTable {
   int32_t getAccess;
   int32_t setAccess;
   int32_t unsetAccess;
   int32_t getFn;       /* ZirCheckFnId */
   int32_t setFn;
   int32_t unsetFn;
} CheckTable;
static_assert(sizeof(CheckTable) == 24, "CheckTable is a shared-memory layout");

typedef struct VmRights {
   int32_t vmId;
   int32_t accessLevel;
   Bool getsAdmin;
   uint8_t pad[3];
} VmRights;
static_assert(sizeof(VmRights) == 12, "VmRights is a shared-memory layout");

typedef struct UserRightsTable {
   int32_t id;
   MemHandle username;
   int32_t hostRights;
   Bool isLocal;
   uint8_t pad[3];
   LookupTable table;   /* VmRights by VM position */
} UserRightsTable;
static_assert(sizeof(UserRightsTable) == 32, "UserRightsTable is a shared-memory layout");

typedef struct VmInfo {
   MemHandle cfgH;
   MemHandle privateUserH;
} VmInfo;
static_assert(sizeof(VmInfo) == 8, "VmInfo is a shared-memory layout");

typedef struct PrivateVm {
   MemHandle privateUser;
   MemHandle config;
} PrivateVm;
static_assert(sizeof(PrivateVm) == 8, "PrivateVm is a shared-memory layout");

typedef struct _ZirSecPolicy {
   int32_t refCount;
   uint32_t pad0;
   SyncRecMutex mutex;
   MemHandle hostIdH;
   MemHandle kroUserNameH;
   Bool kroUserActive;
   Bool localInstance;
   uint8_t pad1[2];
   PathInfoTable prefixTable;
   PathInfoTable vmMidFix;
   PathInfoTable registeredMidFix;
   PathInfoTable listMidFix;
   PathInfoTable statsMidFix;
   PathInfoTable hostMidFix;
   LookupTable vmInfoTable;
   LookupTable userInfoTable;
   LookupTable privateUserVms;
   int32_t checkType;
   MemHandle createAccessFileH;
} _ZirSecPolicy;
static_assert(offsetof(_ZirSecPolicy, mutex) == 8, "SyncRecMutex needs 8-byte alignment");
static_assert(sizeof(_ZirSecPolicy) == 480, "_ZirSecPolicy is a shared-memory layout");

/* The process view; a pointer to it is the ITarnSecPolicy. */
typedef struct ZirSecPolicy {
   ITarnSecPolicy _vtbl;
   TarnCtx *ctx;
   TarnDb *db;
   ITarnPoll *poll;
   _ZirSecPolicy *_sp;
   MemPool mp;
   /* Session callbacks are process code, so they stay with the view. */
   SessionCreateCb createCb;
   void *createData;
   SessionDeleteCb deleteCb;
   void *deleteData;
   /*
    * This process's login commands whose release its connection took no
    * call for (its process busy or stopped): its next command releases
    * them.  NULL while there are none.
    */
   std::vector<std::string> *unreleased;
} ZirSecPolicy;

/* A context change handler: (view, updates). */
typedef void (*ZirSPHandler)(ZirSecPolicy *sp, TarnUpdate *updates);

static inline ZirSecPolicy *
ZirSPView(ITarnSecPolicy *iSp)
{
   ASSERT(iSp != NULL);
   return (ZirSecPolicy *)iSp;
}

static inline const char *
ZirSPStr(ZirSecPolicy *sp, MemHandle h)
{
   return MEMPOOL_H2P(&sp->mp, const char, h);
}

/* A pool copy of s as a handle (0 for NULL); allocation failure is fatal. */
MemHandle ZirSPStrDup(ZirSecPolicy *sp, const char *s);
void ZirSPStrFree(ZirSecPolicy *sp, MemHandle h);

/*
 * RAII guard of the policy lock.  Its records live in the database's pool:
 * the lock is waited for as the database's own (Tarn_LockDbRecMutex).
 */
class ZirSPLock {
public:
   explicit ZirSPLock(ZirSecPolicy *sp) : sp_(sp) { (void)Tarn_LockDbRecMutex(sp_->db, &sp_->_sp->mutex); }
   ~ZirSPLock() { SyncRecMutex_Unlock(&sp_->_sp->mutex); }
   ZirSPLock(const ZirSPLock &) = delete;
   ZirSPLock &operator=(const ZirSPLock &) = delete;

private:
   ZirSecPolicy *sp_;
};

/*
 * Runs body (returning TarnRet) in one transaction of ctx, committed when
 * body succeeded; the first failure is the result.
 */
template <typename Body>
static inline TarnRet
ZirSPInTransaction(TarnCtx *ctx, Body body)
{
   TarnRet ret = Tarn_BeginTransaction(ctx);
   if (ret < 0) {
      return ret;
   }
   ret = body();
   TarnRet end = Tarn_EndTransaction(ctx, ret >= 0);
   return ret < 0 ? ret : end;
}

/* Session id of a subject: decimal digits only, fitting int32; -1 otherwise. */
int32_t ZirSPParseSessionId(const char *subject);

/* Decision core (zirSecPolicy.cc). */
Bool ZirSPMakeSchemaPath(char *path);
void ZirSPAddPrefix(ZirSecPolicy *sp, const char *prefix, int32_t id, ObjectType type,
                    PathInfoTable *midfix);
void ZirSPAddVMPrefix(ZirSecPolicy *sp, const char *prefix, int32_t pos, PathInfoTable *midfix);
void ZirSPRemoveVMPrefixes(ZirSecPolicy *sp, int32_t pos);
TarnRet ZirSPDecide(ZirSecPolicy *sp, int32_t sessionId, const char *path, int32_t action,
                    const char *value);
void ZirSPCallbackDispatchCb(void *cbCtx, void *cbData, TarnUpdate *updates);
void ZirSPDefaultWaitCB(int32_t *remainingTimeout);
UserRightsTable *ZirSPGetSession(ZirSecPolicy *sp, int32_t sessionId);
VmInfo *ZirSPGetVmInfo(ZirSecPolicy *sp, int32_t pos);
/* Operation names that change a VM's configuration or files. */
Bool ZirSPIsConfigureOp(const char *op);

/* Rights and VMs (zirSecPolicyRights.cc). */
int32_t ZirSPHostUserRights(ZirSecPolicy *sp, const char *user);
int32_t ZirSPCreateRights(ZirSecPolicy *sp, const char *user);
int32_t ZirSPGetUserRights(ZirSecPolicy *sp, const char *user, const char *cfg, Bool *getsAdmin);
int32_t ZirSPSetVMPrivateUserInt(ZirSecPolicy *sp, const char *config, const char *user);
void ZirSPUpdateUserTables(ZirSecPolicy *sp, const char *cfgPath, int32_t pos, int op);
void ZirSPAddVMInt(ZirSecPolicy *sp, const char *cfg, const char *vmPath, const char *regIndex,
                   const char *listIndex, int32_t pos);
int32_t ZirSPFindVm(ZirSecPolicy *sp, const char *cfg);
/* Access bits (4 read, 2 write, 1 search) that st's mode grants uid with these groups. */
int ZirSPModeAccess(const struct stat *st, uint32_t uid, const uint32_t *groups, int nGroups);

/* Sessions (zirSecPolicySession.cc). */
int32_t ZirSPCreateUserSession(ZirSecPolicy *sp, const char *user, void *token, Bool isLocal);
UserRightsTable *ZirSPCreateSessionInt(ZirSecPolicy *sp, Bool isLocal, int32_t hostRights,
                                       const char *user);
void ZirSPFreeSession(ZirSecPolicy *sp, UserRightsTable *u);
/* A session's rights on the VM at pos in its table: added (pos must be free), dropped. */
void ZirSPStoreVmRights(ZirSecPolicy *sp, UserRightsTable *u, int32_t pos, int32_t rights,
                        Bool getsAdmin);
void ZirSPDropVmRights(ZirSecPolicy *sp, UserRightsTable *u, int32_t pos);
/* The published form: "/access/vmuser/user/#<session>/vmList/#<pos>/" and its three values. */
std::string ZirSPUserVmEntry(int32_t session, int32_t pos);
TarnRet ZirSPPublishVmRights(TarnCtx *ctx, int32_t session, int32_t pos, int32_t rights,
                             Bool getsAdmin);
TarnRet ZirSPWaitForCmdStatus(TarnCtx *ctx, uint32_t timeoutUs);
/* Limit of the requester's wait in microseconds (five minutes); tests lower it. */
extern uint32_t gZirSPCmdTimeoutUs;

#endif
