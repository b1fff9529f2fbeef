/*
 * Per-user security policy: rights of users on the host and on each VM, the
 * VMs the policy knows with their private users, and the management-server
 * user.
 *
 * Rights are computed from the password database and the file's status: the
 * owner, group or other bits of the mode that apply to the user's uid and
 * groups, with search permission on every directory above the file.  The
 * process's own identity never enters (it is usually root on a server, and
 * acting as another user changes nothing on this platform).
 */
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "err/err.h"
#include "misc/panic.h"
#include "string/str.h"
#include "tarnsecure/zirSecPolicyInt.h"
#include "user/log.h"

#define ZIR_PWBUF_SIZE 8192

namespace {

struct Account {
   uint32_t uid = 0;
   std::vector<uint32_t> groups;
};

}  // namespace

/* The account of name with all its groups; FALSE with errno-style err when unknown. */
static Bool
ZirSPLookupAccount(const char *name, Account *acct, int *err)
{
   struct passwd pw;
   struct passwd *res = NULL;
   std::vector<char> buf(ZIR_PWBUF_SIZE);
   int rc = getpwnam_r(name, &pw, buf.data(), buf.size(), &res);
   if (rc != 0 || res == NULL) {
      *err = rc != 0 ? rc : ENOENT;
      return FALSE;
   }
   acct->uid = pw.pw_uid;
   int n = 32;
   std::vector<gid_t> groups;
   for (int tries = 0; tries < 8; tries++) {
      groups.resize((size_t)n);
      int want = n;
      if (getgrouplist(name, pw.pw_gid, groups.data(), &want) >= 0) {
         groups.resize((size_t)want);
         break;
      }
      n = want > n ? want : n * 2;
      groups.clear();
   }
   if (groups.empty()) {
      groups.push_back(pw.pw_gid);
   }
   acct->groups.assign(groups.begin(), groups.end());
   return TRUE;
}

int
ZirSPModeAccess(const struct stat *st, uint32_t uid, const uint32_t *groups, int nGroups)
{
   if (uid == 0) {
      return 7;
   }
   if (st->st_uid == uid) {
      return (st->st_mode >> 6) & 7;
   }
   for (int i = 0; i < nGroups; i++) {
      if (groups[i] == st->st_gid) {
         return (st->st_mode >> 3) & 7;
      }
   }
   return st->st_mode & 7;
}

static int
AccountAccess(const struct stat *st, const Account &a)
{
   return ZirSPModeAccess(st, a.uid, a.groups.data(), (int)a.groups.size());
}

/*
 * The access bits the account has on path (0 when the file's status cannot
 * be read or a directory above it cannot be searched by the account).
 */
static int
ZirSPFileAccess(const char *path, const Account &a)
{
   struct stat st;
   if (stat(path, &st) != 0) {
      return 0;
   }
   std::string p = path;
   for (size_t slash = p.find('/', 1); slash != std::string::npos; slash = p.find('/', slash + 1)) {
      struct stat dst;
      if (stat(p.substr(0, slash).c_str(), &dst) != 0 || (AccountAccess(&dst, a) & 1) == 0) {
         return 0;
      }
   }
   if (p[0] == '/') {
      struct stat rst;
      if (stat("/", &rst) != 0 || (AccountAccess(&rst, a) & 1) == 0) {
         return 0;
      }
   }
   return AccountAccess(&st, a);
}

int32_t
ZirSPFindVm(ZirSecPolicy *sp, const char *cfg)
{
   LookupTable *t = &sp->_sp->vmInfoTable;
   for (int32_t i = 0; i < t->currSize; i++) {
      if (!LookupTableIsValidLoc(t, i, &sp->mp)) {
         continue;
      }
      VmInfo *vi = MEMPOOL_H2P(&sp->mp, VmInfo, LookupTableGet(t, i, &sp->mp)->data);
      if (strcmp(ZirSPStr(sp, vi->cfgH), cfg) == 0) {
         return i;
      }
   }
   return -1;
}

int32_t
ZirSPHostUserRights(ZirSecPolicy *sp, const char *user)
{
   ASSERT(sp->_sp->localInstance);
   const char *kro = Zir_SPGetKroUser(&sp->_vtbl);
   if (kro != NULL && strcmp(kro, user) == 0) {
      return ZIR_HOST_PRIVILEGED;
   }
   Account a;
   int err = 0;
   if (!ZirSPLookupAccount(user, &a, &err)) {
      Log("Failed to get password entry for : %s. Reason: %s\n", user, Err_Errno2String(err));
      return ZIR_HOST_USER;
   }
   return a.uid == 0 ? ZIR_HOST_PRIVILEGED : ZIR_HOST_USER;
}

/* The create right: write access to the create-access file; none without one. */
int32_t
ZirSPCreateRights(ZirSecPolicy *sp, const char *user)
{
   const char *file = ZirSPStr(sp, sp->_sp->createAccessFileH);
   if (file == NULL) {
      return 0;
   }
   Account a;
   int err = 0;
   if (!ZirSPLookupAccount(user, &a, &err)) {
      return 0;
   }
   return (ZirSPFileAccess(file, a) & 2) ? ZIR_HOST_CREATE : 0;
}

int32_t
ZirSPGetUserRights(ZirSecPolicy *sp, const char *user, const char *cfg, Bool *getsAdmin)
{
   ASSERT(user != NULL && cfg != NULL);
   if (getsAdmin != NULL) {
      *getsAdmin = TRUE;
   }
   if (ZirSPHostUserRights(sp, user) == ZIR_HOST_PRIVILEGED) {
      return 7;
   }
   char *priv = Zir_SPGetVMPrivateUser(&sp->_vtbl, cfg);
   Bool other = priv != NULL && strcmp(priv, user) != 0;
   free(priv);
   if (other) {
      return 0;
   }
   Account a;
   int err = 0;
   if (!ZirSPLookupAccount(user, &a, &err)) {
      Log("SP: Failed to impersonate as : %s\n", user);
      return 0;
   }
   int bits = ZirSPFileAccess(cfg, a);
   if ((bits & 4) == 0) {
      return 0;
   }
   return (bits & 2) ? 7 : 3;
}

/* ---- VMs ---- */

void
ZirSPAddVMInt(ZirSecPolicy *sp, const char *cfg, const char *vmPath, const char *regIndex,
              const char *listIndex, int32_t pos)
{
   _ZirSecPolicy *s = sp->_sp;
   ASSERT(s->hostIdH != 0);
   Log("SP: Adding VM: %s, %s, %s, %s\n", cfg, vmPath, regIndex != NULL ? regIndex : "",
       listIndex != NULL ? listIndex : "");
   const char *key = strrchr(vmPath, '#');
   ASSERT(key != NULL);
   const char *hostId = ZirSPStr(sp, s->hostIdH);
   ZirSPAddVMPrefix(sp, vmPath, pos, &s->vmMidFix);
   if (regIndex != NULL) {
      ZirSPAddVMPrefix(sp, (std::string(hostId) + "vms/registeredvms/#" + regIndex).c_str(), pos,
                       &s->registeredMidFix);
   }
   if (listIndex != NULL) {
      ZirSPAddVMPrefix(sp, (std::string(hostId) + "vms/list/#" + listIndex).c_str(), pos,
                       &s->listMidFix);
   }
   ZirSPAddVMPrefix(sp, (std::string("/stats/vm/") + key).c_str(), pos, &s->statsMidFix);
}

static std::string
VmEntry(int32_t pos)
{
   char buf[TARN_PATH_SIZE];
   Str_Sprintf(buf, sizeof buf, "/access/vmuser/vm/#%d/", pos);
   return buf;
}

TarnRet
Zir_SPAddVM(ITarnSecPolicy *iSp, const char *canonicalCfgPath, const char *vmPath,
            const char *regIndex, const char *listIndex)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   ASSERT(canonicalCfgPath != NULL && vmPath != NULL);
   ZirSPLock lock(sp);
   _ZirSecPolicy *s = sp->_sp;
   MemPool *mp = &sp->mp;
   ASSERT(s->localInstance);
   VmInfo *vi = (VmInfo *)mp->Calloc(mp, 1, sizeof *vi);
   ASSERT_MEM_ALLOC(vi);
   vi->cfgH = ZirSPStrDup(sp, canonicalCfgPath);
   int32_t pos = LookupTableInsert(&s->vmInfoTable, MEMPOOL_P2H(mp, vi), mp);
   ZirSPAddVMInt(sp, canonicalCfgPath, vmPath, regIndex, listIndex, pos);

   const char *priv = NULL;
   Bool saved = FALSE;
   for (int32_t i = 0; i < s->privateUserVms.currSize; i++) {
      if (!LookupTableIsValidLoc(&s->privateUserVms, i, mp)) {
         continue;
      }
      PrivateVm *pv = MEMPOOL_H2P(mp, PrivateVm, LookupTableGet(&s->privateUserVms, i, mp)->data);
      if (strcmp(ZirSPStr(sp, pv->config), canonicalCfgPath) == 0) {
         priv = ZirSPStr(sp, pv->privateUser);
         saved = TRUE;
      }
   }
   if (saved && priv != NULL) {
      Log("SP: Setting private user: %s, %s\n", canonicalCfgPath, priv);
      if (ZirSPSetVMPrivateUserInt(sp, canonicalCfgPath, priv) != pos) {
         NOT_REACHED();
      }
   }
   ZirSPUpdateUserTables(sp, canonicalCfgPath, pos, 1);

   std::string e = VmEntry(pos);
   TarnRet ret = ZirSPInTransaction(sp->ctx, [&]() -> TarnRet {
      ASSERT(Tarn_IsSet(sp->ctx, (e + "cfg").c_str()) == TARN_S_FALSE);
      TarnRet r = TARN_S_OK;
      if (priv != NULL) {
         r = Tarn_Set(sp->ctx, (e + "privateUser").c_str(), priv);
      }
      if (r >= 0) r = Tarn_Set(sp->ctx, (e + "cfg").c_str(), canonicalCfgPath);
      if (r >= 0) r = Tarn_Set(sp->ctx, (e + "vmPath").c_str(), vmPath);
      if (r >= 0 && regIndex != NULL) r = Tarn_Set(sp->ctx, (e + "regIndex").c_str(), regIndex);
      if (r >= 0 && listIndex != NULL) {
         r = Tarn_Set(sp->ctx, (e + "listIndex").c_str(), listIndex);
      }
      if (r >= 0) r = Tarn_SetInt(sp->ctx, (e + "pos").c_str(), pos);
      return r;
   });
   if (ret < 0) {
      NOT_IMPLEMENTED();
   }
   return TARN_S_OK;
}

void
Zir_SPRemoveVM(ITarnSecPolicy *iSp, const char *canonicalCfgPath)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   ASSERT(canonicalCfgPath != NULL);
   ZirSPLock lock(sp);
   MemPool *mp = &sp->mp;
   Log("SP: Removing VM: %s\n", canonicalCfgPath);
   int32_t pos = ZirSPFindVm(sp, canonicalCfgPath);
   if (pos < 0) {
      Log("SP: VM removed that was never added: %s\n", canonicalCfgPath);
      return;
   }
   VmInfo *vi = ZirSPGetVmInfo(sp, pos);
   ZirSPStrFree(sp, vi->cfgH);
   ZirSPStrFree(sp, vi->privateUserH);
   mp->Free(mp, vi);
   LookupTableDelete(&sp->_sp->vmInfoTable, pos, mp);
   if (sp->_sp->localInstance) {
      ZirSPUpdateUserTables(sp, canonicalCfgPath, pos, 0);
   }
   ZirSPRemoveVMPrefixes(sp, pos);
   if (sp->_sp->localInstance && Tarn_Unset(sp->ctx, VmEntry(pos).c_str()) < 0) {
      NOT_IMPLEMENTED();
   }
}

char *
Zir_SPGetVMPrivateUser(ITarnSecPolicy *iSp, const char *canonicalCfg)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   ASSERT(canonicalCfg != NULL);
   ZirSPLock lock(sp);
   int32_t pos = ZirSPFindVm(sp, canonicalCfg);
   if (pos < 0) {
      Log("SP: Cannot find VM info for %s\n", canonicalCfg);
      return NULL;
   }
   const char *priv = ZirSPStr(sp, ZirSPGetVmInfo(sp, pos)->privateUserH);
   if (priv == NULL) {
      return NULL;
   }
   char *copy = strdup(priv);
   ASSERT_MEM_ALLOC(copy);
   return copy;
}

int32_t
ZirSPSetVMPrivateUserInt(ZirSecPolicy *sp, const char *config, const char *user)
{
   ZirSPLock lock(sp);
   int32_t pos = ZirSPFindVm(sp, config);
   if (pos < 0) {
      return -1;
   }
   VmInfo *vi = ZirSPGetVmInfo(sp, pos);
   MemHandle old = vi->privateUserH;
   vi->privateUserH = ZirSPStrDup(sp, user);
   ZirSPStrFree(sp, old);
   Log("SP: Set private user for: %s to %s\n", config, user != NULL ? user : "");
   return pos;
}

Bool
Zir_SPSetVMPrivateUser(ITarnSecPolicy *iSp, const char *config, const char *user)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   ASSERT(config != NULL);
   ZirSPLock lock(sp);
   int32_t pos = ZirSPSetVMPrivateUserInt(sp, config, user);
   if (pos >= 0) {
      std::string e = VmEntry(pos);
      TarnRet ret = ZirSPInTransaction(sp->ctx, [&]() -> TarnRet {
         ASSERT(Tarn_IsSet(sp->ctx, (e + "cfg").c_str()) == TARN_S_OK);
         if (user == NULL) {
            return Tarn_IsSet(sp->ctx, (e + "privateUser").c_str()) == TARN_S_OK
                      ? Tarn_Unset(sp->ctx, (e + "privateUser").c_str())
                      : TARN_S_OK;
         }
         return Tarn_Set(sp->ctx, (e + "privateUser").c_str(), user);
      });
      if (ret < 0) {
         NOT_IMPLEMENTED();
      }
      return TRUE;
   }
   MemPool *mp = &sp->mp;
   LookupTable *saved = &sp->_sp->privateUserVms;
   for (int32_t i = 0; i < saved->currSize; i++) {
      if (!LookupTableIsValidLoc(saved, i, mp)) {
         continue;
      }
      PrivateVm *pv = MEMPOOL_H2P(mp, PrivateVm, LookupTableGet(saved, i, mp)->data);
      if (strcmp(ZirSPStr(sp, pv->config), config) == 0) {
         MemHandle old = pv->privateUser;
         pv->privateUser = ZirSPStrDup(sp, user);
         ZirSPStrFree(sp, old);
         Log("SP: Set private user config not found, Saving: %s, %d\n", config, i);
         return TRUE;
      }
   }
   PrivateVm *pv = (PrivateVm *)mp->Calloc(mp, 1, sizeof *pv);
   ASSERT_MEM_ALLOC(pv);
   pv->privateUser = ZirSPStrDup(sp, user);
   pv->config = ZirSPStrDup(sp, config);
   int32_t slot = LookupTableInsert(saved, MEMPOOL_P2H(mp, pv), mp);
   Log("SP: Set private user config not found, Saving: %s, %d\n", config, slot);
   return TRUE;
}


int32_t
Zir_SPGetVMRights(ITarnSecPolicy *iSp, const char *user, const char *canonicalCfg)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   if (user == NULL || canonicalCfg == NULL) {
      return 0;
   }
   ZirSPLock lock(sp);
   return ZirSPGetUserRights(sp, user, canonicalCfg, NULL);
}

void
ZirSPUpdateUserTables(ZirSecPolicy *sp, const char *cfgPath, int32_t pos, int op)
{
   _ZirSecPolicy *s = sp->_sp;
   MemPool *mp = &sp->mp;
   ASSERT(s->localInstance);
   for (int32_t id = 0; id < s->userInfoTable.currSize; id++) {
      UserRightsTable *u = ZirSPGetSession(sp, id);
      if (u == NULL) {
         continue;
      }
      if (op == 1) {
         Bool getsAdmin = FALSE;
         int32_t rights = ZirSPGetUserRights(sp, ZirSPStr(sp, u->username), cfgPath, &getsAdmin);
         ZirSPStoreVmRights(sp, u, pos, rights, getsAdmin);
         TarnRet ret = ZirSPInTransaction(sp->ctx, [&]() -> TarnRet {
            return ZirSPPublishVmRights(sp->ctx, id, pos, rights, getsAdmin);
         });
         if (ret < 0) {
            NOT_IMPLEMENTED();
         }
      } else {
         ASSERT(LookupTableIsValidLoc(&u->table, pos, mp));
         ZirSPDropVmRights(sp, u, pos);
         if (Tarn_Unset(sp->ctx, ZirSPUserVmEntry(id, pos).c_str()) < 0) {
            NOT_IMPLEMENTED();
         }
      }
   }
}

DblLnkLst_Links *
Zir_SPGetUserList(ITarnSecPolicy *iSp, const char *canonicalCfg)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   ZirSPLock lock(sp);
   MemPool *mp = &sp->mp;
   int32_t pos = ZirSPFindVm(sp, canonicalCfg);
   if (pos < 0) {
      return NULL;
   }
   ZirUserList *head = (ZirUserList *)calloc(1, sizeof *head);
   ASSERT_MEM_ALLOC(head);
   head->sessionId = -1;
   DblLnkLst_Init(&head->l);
   for (int32_t id = 0; id < sp->_sp->userInfoTable.currSize; id++) {
      UserRightsTable *u = ZirSPGetSession(sp, id);
      if (u == NULL || !LookupTableIsValidLoc(&u->table, pos, mp)) {
         continue;
      }
      VmRights *r = MEMPOOL_H2P(mp, VmRights, LookupTableGet(&u->table, pos, mp)->data);
      ASSERT(r->vmId == pos);
      if ((r->accessLevel & ZIR_VM_READ) == 0 || r->getsAdmin) {
         continue;
      }
      ZirUserList *el = (ZirUserList *)calloc(1, sizeof *el);
      ASSERT_MEM_ALLOC(el);
      el->sessionId = id;
      DblLnkLst_Init(&el->l);
      if (u->hostRights & ZIR_HOST_PRIVILEGED) {
         DblLnkLst_LinkLast(&head->l, &el->l);
      } else {
         DblLnkLst_LinkFirst(&head->l, &el->l);
      }
   }
   return &head->l;
}

DblLnkLst_Links *
Zir_SPGetVmList(ITarnSecPolicy *iSp, int32_t sessionId)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   ZirSPLock lock(sp);
   MemPool *mp = &sp->mp;
   ZirVmList *head = (ZirVmList *)calloc(1, sizeof *head);
   ASSERT_MEM_ALLOC(head);
   DblLnkLst_Init(&head->l);
   UserRightsTable *u = ZirSPGetSession(sp, sessionId);
   if (u == NULL) {
      return &head->l;
   }
   for (int32_t pos = 0; pos < u->table.currSize; pos++) {
      if (!LookupTableIsValidLoc(&u->table, pos, mp)) {
         continue;
      }
      VmRights *r = MEMPOOL_H2P(mp, VmRights, LookupTableGet(&u->table, pos, mp)->data);
      VmInfo *vi = ZirSPGetVmInfo(sp, pos);
      if ((r->accessLevel & ZIR_VM_READ) == 0 || vi == NULL) {
         continue;
      }
      ZirVmList *el = (ZirVmList *)calloc(1, sizeof *el);
      ASSERT_MEM_ALLOC(el);
      el->cfg = strdup(ZirSPStr(sp, vi->cfgH));
      ASSERT_MEM_ALLOC(el->cfg);
      DblLnkLst_Init(&el->l);
      DblLnkLst_LinkLast(&head->l, &el->l);
   }
   return &head->l;
}

void
Zir_SPFreeUserList(DblLnkLst_Links *list)
{
   if (list == NULL) {
      return;
   }
   DblLnkLst_Links *cur, *nxt;
   DblLnkLst_ForEachSafe(cur, nxt, list) {
      free(DblLnkLst_Container(cur, ZirUserList, l));
   }
   free(DblLnkLst_Container(list, ZirUserList, l));
}

void
Zir_SPFreeVmList(DblLnkLst_Links *list)
{
   if (list == NULL) {
      return;
   }
   DblLnkLst_Links *cur, *nxt;
   DblLnkLst_ForEachSafe(cur, nxt, list) {
      ZirVmList *el = DblLnkLst_Container(cur, ZirVmList, l);
      free(el->cfg);
      free(el);
   }
   ZirVmList *head = DblLnkLst_Container(list, ZirVmList, l);
   free(head);
}

/* ---- management-server user ---- */

void
Zir_SPSetKroUser(ITarnSecPolicy *iSp, const char *user)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   ASSERT_MEM_ALLOC(user);
   ZirSPLock lock(sp);
   ZirSPStrFree(sp, sp->_sp->kroUserNameH);
   sp->_sp->kroUserNameH = ZirSPStrDup(sp, user);
   if (sp->_sp->localInstance) {
      Tarn_Set(sp->ctx, "/access/vmuser/krouser", user);
   }
   Log("SP: KRO user set to : %s\n", user);
}

void
Zir_SPSetKroUserActive(ITarnSecPolicy *iSp, Bool isActive)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   ZirSPLock lock(sp);
   sp->_sp->kroUserActive = isActive ? TRUE : FALSE;
}

const char *
Zir_SPGetKroUser(ITarnSecPolicy *iSp)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   if (!sp->_sp->kroUserActive) {
      return NULL;
   }
   return ZirSPStr(sp, sp->_sp->kroUserNameH);
}
