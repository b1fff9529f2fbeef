/*
 * Per-user security policy: creation, views, references, the mid-fix
 * tables and the access decision.
 *
 * A decision is two exact path-table lookups: the prefix table names the
 * object (the host or one VM) a path belongs to, the object's mid-fix table
 * the masks the rest of the path needs.  Prefixes are stored with "/"
 * appended so that a match always ends at a key boundary ("/vm/#1" never
 * decides "/vm/#10/").
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "misc/panic.h"
#include "string/str.h"
#include "tarnsecure/zirSecPolicyInt.h"
#include "user/hostinfo.h"
#include "user/log.h"

// Builds the policy record in the pool, wraps it in a per-process view, and answers the database's
// access questions through the view's vtable. A request is traced from session id to session
// rights and from path to object and mask, and is granted when the two share a bit and any extra
// check agrees. Positions in the VM table tie the parts together: a prefix entry, a VmInfo and a
// slot in each session's rights table use the same number. A policy must be allocated and given
// its host id, which fills the mid-fix tables, before a session is granted anything.
#define ZIR_PREFIX_ROOM 800
#define ZIR_VM_ROOM 200
#define ZIR_SESSION_ROOM 50
#define ZIR_PRIVATE_ROOM 200

// One row of a mid-fix table: the schema path below an object's prefix and what an access there
// needs. The path begins and ends with "/", and its keys are written as bare "#" or "##", the form
// ZirSPMakeSchemaPath produces.
typedef struct MidFixRow {
   const char *path;
   // Masks of sufficient rights, not of required ones: one shared bit is enough. With set 6, a
   // user holding only operate (2) passes since 2 & 6 is 2, while read (1) gives 0. A mask of 0
   // refuses everyone, privileged users included.
   int32_t get, set, unset;
   // A second condition for SET, tested after the mask has passed.
   ZirCheckFnId setFn;
} MidFixRow;

// The masks here are ZIR_VM_* bits. Read (1) may get anything but set nothing, operate (2) may
// also set most nodes, and the configuration nodes take configure (4) alone. The op node admits
// operate by mask and leaves it to the check to hold back the operations in kConfigureOps.
static const MidFixRow kVmRows[] = {
   {"/", 7, 6, 6, ZIR_CHECK_NONE},
   {"/ryx/rawCfgState/", 7, 4, 4, ZIR_CHECK_NONE},
   {"/ryx/cfgState/req/#/val/", 7, 4, 4, ZIR_CHECK_NONE},
   {"/cmd/##/op/", 7, 6, 6, ZIR_CHECK_HAS_CONFIGURE},
};

// Anyone with some right on the object may get; the zero masks refuse set and unset to all.
static const MidFixRow kReadOnlyRows[] = {
   {"/", 7, 0, 0, ZIR_CHECK_NONE},
};

// The masks here are ZIR_HOST_* bits, so the same numbers mean something else than in kVmRows: 5
// is user or privileged, 6 is create or privileged, 4 is privileged alone. A user without the
// create bit can thus post to "/host2/#/vms/cmd/" (1 & 5) but cannot name a file for createVM (1 &
// 6 is 0).
static const MidFixRow kHostRows[] = {
   {"/", 5, 0, 0, ZIR_CHECK_NONE},
   {"/access/", 4, 4, 4, ZIR_CHECK_NONE},
   {"/appdata/", 0, 0, 0, ZIR_CHECK_NONE},
   {"/db/connection/", 0, 0, 0, ZIR_CHECK_NONE},
   {"/db/info/", 5, 5, 5, ZIR_CHECK_NONE},
   {"/rmtDb/", 0, 0, 0, ZIR_CHECK_NONE},
   /* The web sessions' own records: their keys and scrambled passwords. */
   {"/sessionMgr/", 0, 0, 0, ZIR_CHECK_NONE},
   {"/stats/", 5, 0, 0, ZIR_CHECK_NONE},
   {"/stats/cmd/", 4, 4, 4, ZIR_CHECK_NONE},
   {"/hvcore/", 4, 4, 4, ZIR_CHECK_NONE},
   {"/user/", 0, 0, 0, ZIR_CHECK_NONE},
   {"/host2/#/koblaState/", 5, 4, 4, ZIR_CHECK_NONE},
   {"/host2/#/setup/sslSettings/", 5, 4, 4, ZIR_CHECK_NONE},
   {"/host2/#/settingsState/", 5, 4, 4, ZIR_CHECK_NONE},
   {"/host2/#/util/", 5, 5, 5, ZIR_CHECK_NONE},
   {"/host2/#/users/", 4, 4, 4, ZIR_CHECK_NONE},
   {"/host2/#/vms/runningvms/", 4, 0, 0, ZIR_CHECK_NONE},
   {"/host2/#/vms/list/", 4, 0, 0, ZIR_CHECK_NONE},
   {"/host2/#/cmd/", 5, 4, 4, ZIR_CHECK_NONE},
   {"/host2/#/vms/cmd/", 5, 5, 5, ZIR_CHECK_NONE},
   {"/host2/#/vms/cmd/##/op/register/in/cfgPath/", 5, 5, 5, ZIR_CHECK_CONFIGURATOR},
   {"/host2/#/vms/cmd/##/op/unregister/in/cfgPath/", 5, 5, 5, ZIR_CHECK_CONFIGURATOR},
   {"/host2/#/util/vm/cmd/##/op/createVM/in/file/", 5, 6, 6, ZIR_CHECK_NONE},
   {"/host2/#/util/vm/cmd/##/op/createVMCfg/in/file/", 5, 6, 6, ZIR_CHECK_NONE},
   {"/host2/#/util/disk/cmd/##/op/createDisk/in/file/", 5, 6, 6, ZIR_CHECK_NONE},
   {"/host2/#/util/disk/cmd/##/op/deleteDisk/in/file/", 5, 6, 6, ZIR_CHECK_NONE},
   {"/host2/#/util/disk/cmd/##/op/deleteDisk/in/madeDir/", 5, 6, 6, ZIR_CHECK_NONE},
   {"/host2/#/util/vm/cmd/##/op/deleteVM/in/cfgPath/", 5, 5, 5, ZIR_CHECK_CONFIGURATOR},
};

/*
 * VM operations that change the VM's configuration or its files: they need
 * the configure right, whatever else the command carries.
 */
static const char *const kConfigureOps[] = {
   "setCfgState",       "setRawCfgState",    "beginCreateSnapshot", "createSnapshot",
   "revertToSnapshot",  "removeSnapshot",    "cancelCreateSnapshot", "snapshotSetInfo",
   "snapshotClone",     "snapshotFork",      "snapshotConsolidate", "snapshotSetMRU",
   "poweredOffConsolidate", "supplyMissingFile", "decryptVM",       "encryptVM",
   "changePwd",         "resetPwd",
};

// In microseconds: 300000000 is five minutes.
uint32_t gZirSPCmdTimeoutUs = 300000000u;

Bool
ZirSPIsConfigureOp(const char *op)
{
   // NULL counts as no configure operation. The match is exact and case-sensitive, so a new
   // operation that changes the configuration needs its precise name in kConfigureOps, or the
   // operate right will be enough to post it.
   if (op == NULL) {
      return FALSE;
   }
   for (const char *name : kConfigureOps) {
      if (strcmp(name, op) == 0) {
         return TRUE;
      }
   }
   return FALSE;
}

MemHandle
ZirSPStrDup(ZirSecPolicy *sp, const char *s)
{
   // Strings are kept as handles because the record may be shared between processes, where a plain
   // pointer of one process need not be valid in another. NULL becomes handle 0, which
   // ZirSPStrFree accepts.
   if (s == NULL) {
      return 0;
   }
   char *copy = MemPool_StrDup(&sp->mp, s);
   ASSERT_MEM_ALLOC(copy);
   return MEMPOOL_P2H(&sp->mp, copy);
}

void
ZirSPStrFree(ZirSecPolicy *sp, MemHandle h)
{
   if (h != 0) {
      sp->mp.Free(&sp->mp, MEMPOOL_H2P(&sp->mp, char, h));
   }
}

int32_t
ZirSPParseSessionId(const char *subject)
{
   // At most ten characters, so the sum below stays under 10^10 and cannot overflow int64_t. Ten
   // digits can still exceed int32_t, hence the last test: "2147483647" is accepted, "2147483648"
   // gives -1. Signs, blanks and the empty string give -1 too.
   if (subject == NULL || subject[0] == '\0' || strlen(subject) > 10) {
      return -1;
   }
   int64_t v = 0;
   for (const char *s = subject; *s != '\0'; s++) {
      if (*s < '0' || *s > '9') {
         return -1;
      }
      v = v * 10 + (*s - '0');
   }
   return v > INT32_MAX ? -1 : (int32_t)v;
}

UserRightsTable *
ZirSPGetSession(ZirSecPolicy *sp, int32_t sessionId)
{
   _ZirSecPolicy *s = sp->_sp;
   // The -1 of ZirSPParseSessionId may be passed straight in; it ends as NULL like any id without
   // an open session.
   if (sessionId < 0 || !LookupTableIsValidLoc(&s->userInfoTable, sessionId, &sp->mp)) {
      return NULL;
   }
   LookupData *d = LookupTableGet(&s->userInfoTable, sessionId, &sp->mp);
   return MEMPOOL_H2P(&sp->mp, UserRightsTable, d->data);
}

VmInfo *
ZirSPGetVmInfo(ZirSecPolicy *sp, int32_t pos)
{
   _ZirSecPolicy *s = sp->_sp;
   // pos is the slot in vmInfoTable, the number that ZirSPAddVMPrefix stores as the object's id.
   if (pos < 0 || !LookupTableIsValidLoc(&s->vmInfoTable, pos, &sp->mp)) {
      return NULL;
   }
   return MEMPOOL_H2P(&sp->mp, VmInfo, LookupTableGet(&s->vmInfoTable, pos, &sp->mp)->data);
}

/* Schema form in place: every "#"-key keeps its leading "#" run only. */
Bool
ZirSPMakeSchemaPath(char *path)
{
   // Works in one buffer since out never overtakes in. "/cmd/##5/op/" becomes "/cmd/##/op/": the
   // slash and the "#" run are copied and the "5" is skipped. The closing "/" that the assertion
   // demands is what stops the skipping loop.
   size_t len = strlen(path);
   ASSERT(len > 0 && path[0] == '/' && path[len - 1] == '/');
   char *out = path;
   const char *in = path;
   while (*in != '\0') {
      if (*in == '/' && in[1] == '#') {
         *out++ = *in++;
         while (*in == '#') {
            *out++ = *in++;
         }
         if (*in == '/') {
            // A bare "#" names no actual key, so a path such as "/cmd/##/op/" is refused instead
            // of passing for its own schema form. The buffer may be half rewritten by then and
            // must not be used.
            return FALSE;
         }
         while (*in != '/') {
            in++;
         }
         continue;
      }
      *out++ = *in++;
   }
   *out = '\0';
   // The result still begins and ends with "/", as the rows of the mid-fix tables do.
   return TRUE;
}

/* ---- prefixes ---- */

void
ZirSPAddPrefix(ZirSecPolicy *sp, const char *prefix, int32_t id, ObjectType type,
               PathInfoTable *midfix)
{
   // Callers pass the prefix without its closing slash. The host passes "", which turns into the
   // key "/".
   size_t len = strlen(prefix);
   ASSERT(len == 0 || prefix[len - 1] != '/');
   ObjectData *od = (ObjectData *)sp->mp.Calloc(&sp->mp, 1, sizeof *od);
   ASSERT_MEM_ALLOC(od);
   od->id = id;
   od->type = type;
   // Only a reference: the tables are members of the policy record and are shared by many
   // prefixes, so removing a prefix must leave its table alone.
   od->midfix = MEMPOOL_P2H(&sp->mp, midfix);
   std::string key = std::string(prefix) + "/";
   if (PathInfoTableInsert(&sp->_sp->prefixTable, key.c_str(), MEMPOOL_P2H(&sp->mp, od),
                           &sp->mp) < 0) {
      /* Two objects claiming one prefix: the first keeps it. */
      Log("SP: Prefix already in use: %s\n", prefix);
      // The table did not take the entry, so it has to be freed here.
      sp->mp.Free(&sp->mp, od);
   }
}

void
ZirSPAddVMPrefix(ZirSecPolicy *sp, const char *prefix, int32_t pos, PathInfoTable *midfix)
{
   ZirSPAddPrefix(sp, prefix, pos, QARSEN_VM, midfix);
}

void
ZirSPRemoveVMPrefixes(ZirSecPolicy *sp, int32_t pos)
{
   PathInfoTable *t = &sp->_sp->prefixTable;
   int32_t i = 0;
   while (i < t->currSize) {
      // Fetched anew on each round, because a deletion changes the array and its size.
      PathInformation *e = &MEMPOOL_H2P(&sp->mp, PathInformation, t->pathInfoH)[i];
      ObjectData *od = MEMPOOL_H2P(&sp->mp, ObjectData, e->data);
      // The type must be compared as well as the id: the host's entry has id 0, which is also a
      // valid VM position, and removing VM 0 must not take the host's prefix with it.
      if (od != NULL && od->type == QARSEN_VM && od->id == pos) {
         sp->mp.Free(&sp->mp, od);
         // i stays where it is, since the next entry moves into the freed slot. A VM can have
         // several prefixes, so the scan runs on to the end.
         PathInfoTableDelete(t, i, &sp->mp);
      } else {
         i++;
      }
   }
}

/* ---- mid-fix tables ---- */

static void
ZirSPAddMidFixFull(ZirSecPolicy *sp, PathInfoTable *table, const MidFixRow &row)
{
   size_t len = strlen(row.path);
   ASSERT(len > 0 && row.path[0] == '/' && row.path[len - 1] == '/');
   CheckTable *ct = (CheckTable *)sp->mp.Calloc(&sp->mp, 1, sizeof *ct);
   ASSERT_MEM_ALLOC(ct);
   ct->getAccess = row.get;
   ct->setAccess = row.set;
   ct->unsetAccess = row.unset;
   // getFn and unsetFn are not taken from the row and keep the zero from Calloc.
   ct->setFn = row.setFn;
   int32_t at = PathInfoTableInsert(table, row.path, MEMPOOL_P2H(&sp->mp, ct), &sp->mp);
   // Rows are fixed at build time, so a failed insert, such as a path listed twice in one table,
   // is a programming error.
   ASSERT(at >= 0);
}

static void
ZirSPFreeMidFix(ZirSecPolicy *sp, PathInfoTable *table)
{
   // Zero before the first build, as the record comes from Calloc.
   if (table->pathInfoH == 0) {
      return;
   }
   PathInformation *e = MEMPOOL_H2P(&sp->mp, PathInformation, table->pathInfoH);
   for (int32_t i = 0; i < table->currSize; i++) {
      // The table holds only handles, so each CheckTable is freed before the array that leads to
      // it.
      sp->mp.Free(&sp->mp, MEMPOOL_H2P(&sp->mp, CheckTable, e[i].data));
   }
   PathInfoTableFree(table, &sp->mp);
}

template <size_t N>
static void
ZirSPBuildMidFix(ZirSecPolicy *sp, PathInfoTable *table, int32_t room, const MidFixRow (&rows)[N])
{
   // Dropping the old rows first lets the host id be set repeatedly. The table itself stays at its
   // address, so the handles in the prefix entries remain valid across a rebuild.
   ZirSPFreeMidFix(sp, table);
   PathInfoTableAlloc(table, room, &sp->mp);
   for (const MidFixRow &row : rows) {
      ZirSPAddMidFixFull(sp, table, row);
   }
}

static void
ZirSPSetupMidFixTables(ZirSecPolicy *sp)
{
   _ZirSecPolicy *s = sp->_sp;
   // The rooms cover the rows above: 4 for the VM, 1 for each read-only table, and 30 for the
   // host's 28. Adjust them when adding rows.
   ZirSPBuildMidFix(sp, &s->vmMidFix, 4, kVmRows);
   ZirSPBuildMidFix(sp, &s->registeredMidFix, 1, kReadOnlyRows);
   ZirSPBuildMidFix(sp, &s->listMidFix, 1, kReadOnlyRows);
   ZirSPBuildMidFix(sp, &s->statsMidFix, 1, kReadOnlyRows);
   ZirSPBuildMidFix(sp, &s->hostMidFix, 30, kHostRows);
}

/* ---- the decision ---- */

static Bool
ZirSPCheckHasConfigure(int32_t rights, const char *midfix, const char *val)
{
   // Only the op node itself is examined; for another path, or an operation outside kConfigureOps,
   // the mask alone decides. With rights 2, setting op to "createSnapshot" is refused because 2 &
   // 4 is 0.
   if (strcmp(midfix, "/cmd/##/op/") != 0 || !ZirSPIsConfigureOp(val)) {
      return TRUE;
   }
   return (rights & ZIR_VM_CONFIGURE) != 0;
}

static Bool
ZirSPCheckConfigurator(ZirSecPolicy *sp, const char *val, UserRightsTable *u)
{
   // val is the configuration file named by the command. Privileged users may name any file;
   // without a value there is nothing to judge, so others are refused.
   if (u->hostRights & ZIR_HOST_PRIVILEGED) {
      return TRUE;
   }
   if (val == NULL) {
      return FALSE;
   }
   int32_t pos = ZirSPFindVm(sp, val);
   if (pos >= 0) {
      // Each session is expected to have a rights slot for every known VM, at the VM's own
      // position.
      ASSERT(LookupTableIsValidLoc(&u->table, pos, &sp->mp));
      VmRights *r = MEMPOOL_H2P(&sp->mp, VmRights, LookupTableGet(&u->table, pos, &sp->mp)->data);
      return (r->accessLevel & ZIR_VM_CONFIGURE) != 0;
   }
   // The VM is not registered, so no stored rights exist and they are computed for this user and
   // file.
   return (ZirSPGetUserRights(sp, ZirSPStr(sp, u->username), val, NULL) & ZIR_VM_CONFIGURE) != 0;
}

static TarnRet
ZirSPGetAccess(ZirSecPolicy *sp, const CheckTable *ct, int32_t action, int32_t rights,
               const char *midfix, const char *value, UserRightsTable *u)
{
   int32_t mask;
   int32_t fn;
   switch (action) {
   case TARN_ACTION_GET: mask = ct->getAccess; fn = ct->getFn; break;
   case TARN_ACTION_SET: mask = ct->setAccess; fn = ct->setFn; break;
   case TARN_ACTION_UNSET: mask = ct->unsetAccess; fn = ct->unsetFn; break;
   default: Panic("Unknown TARN operation: %d\n", action);
   }
   // Tested before the extra check, which can therefore only narrow what the mask grants.
   if ((rights & mask) == 0) {
      return TARN_E_PERMISSION;
   }
   Bool ok = TRUE;
   switch (fn) {
   case ZIR_CHECK_NONE:
      break;
   case ZIR_CHECK_HAS_CONFIGURE:
      ok = ZirSPCheckHasConfigure(rights, midfix, value);
      break;
   case ZIR_CHECK_CONFIGURATOR:
      /* A remote instance has no file access of the users: the mask decides. */
      ok = !sp->_sp->localInstance || ZirSPCheckConfigurator(sp, value, u);
      break;
   default:
      NOT_REACHED();
   }
   return ok ? TARN_S_OK : TARN_E_PERMISSION;
}

TarnRet
ZirSPDecide(ZirSecPolicy *sp, int32_t sessionId, const char *path, int32_t action,
            const char *value)
{
   _ZirSecPolicy *s = sp->_sp;
   MemPool *mp = &sp->mp;
   size_t len = strlen(path);
   // The closing slash is needed for prefixes to match at key boundaries, and the length limit
   // guarantees that the remainder fits in rest.
   if (len == 0 || path[0] != '/' || path[len - 1] != '/' || len >= TARN_PATH_SIZE) {
      return TARN_E_PERMISSION;
   }
   int32_t prefixLen = 0;
   PathInformation *pe = PathInfoTableFindExact(&s->prefixTable, path, &prefixLen, NULL, mp);
   if (pe == NULL) {
      Log("SP: Not found in path table: %s\n", path);
      return TARN_E_PERMISSION;
   }
   ObjectData *od = MEMPOOL_H2P(mp, ObjectData, pe->data);
   char rest[TARN_PATH_SIZE];
   // prefixLen counts the prefix's closing slash, and stepping back by one keeps it as the start
   // of the rest. For "/vm/#1/cmd/##5/op/" with prefix "/vm/#1/" (7), the rest starts at offset 6:
   // "/cmd/##5/op/". The host prefix "/" (1) leaves the whole path.
   Str_Strcpy(rest, path + prefixLen - 1, sizeof rest);
   if (!ZirSPMakeSchemaPath(rest)) {
      return TARN_E_PERMISSION;
   }
   PathInfoTable *midfix = MEMPOOL_H2P(mp, PathInfoTable, od->midfix);
   PathInformation *me = PathInfoTableFindExact(midfix, rest, NULL, NULL, mp);
   if (me == NULL) {
      return TARN_E_PERMISSION;
   }
   UserRightsTable *u = ZirSPGetSession(sp, sessionId);
   if (u == NULL) {
      Log("SP: Couldnt find user in GetSecAccess: %d Path: %s, Action: %d\n", sessionId, path,
          action);
      return TARN_E_PERMISSION;
   }
   int32_t rights;
   switch (od->type) {
   case QARSEN_HOST:
      rights = u->hostRights;
      break;
   case QARSEN_VM: {
      // The VM's position has no slot in this session's table, so no rights are known and access
      // is refused.
      if (!LookupTableIsValidLoc(&u->table, od->id, mp)) {
         Log("SP: Couldnt find vm in GetSecAccess: user: %d Path: %s, Action: %d: VM pos: %d\n",
             sessionId, path, action, od->id);
         return TARN_E_PERMISSION;
      }
      VmRights *r = MEMPOOL_H2P(mp, VmRights, LookupTableGet(&u->table, od->id, mp)->data);
      // Guards the shared numbering: a mismatch would apply another VM's rights.
      ASSERT(r->vmId == od->id);
      rights = r->accessLevel;
      break;
   }
   default:
      Panic("Unknown object type: %d\n", od->type);
   }
   return ZirSPGetAccess(sp, MEMPOOL_H2P(mp, CheckTable, me->data), action, rights, rest, value,
                         u);
}

static TarnRet
ZirSPGetSecAccess(ITarnSecPolicy *iSp, const char *subjectName, const char *objectName,
                  TarnAction action, const char *value, TarnSecId *sidSubject,
                  TarnSecId *sidObject)
{
   (void)sidSubject;
   (void)sidObject;
   ZirSecPolicy *sp = ZirSPView(iSp);
   ASSERT(objectName != NULL);
   // No subject means the context does not act for a user session, so nothing is restricted, even
   // before a host id is set.
   if (subjectName == NULL) {
      return TARN_S_OK;
   }
   // Without a host id the mid-fix tables are not built yet, so sessions are refused.
   if (sp->_sp->hostIdH == 0) {
      return TARN_E_PERMISSION;
   }
   int32_t id = ZirSPParseSessionId(subjectName);
   if (id < 0) {
      return TARN_E_PERMISSION;
   }
   return ZirSPDecide(sp, id, objectName, action, value);
}

/* The "user/" node of the first command element ("##"-key) in path, or "". */
static std::string
ZirSPOnBehalfPath(const char *path)
{
   // Turns "/vm/#1/cmd/##5/op/" into "/vm/#1/cmd/##5/user/". The key must be closed by a slash,
   // otherwise the result is empty.
   const char *k = strstr(path, "/##");
   if (k == NULL) {
      return "";
   }
   const char *end = strchr(k + 1, '/');
   if (end == NULL) {
      return "";
   }
   return std::string(path, (size_t)(end - path) + 1) + "user/";
}

static TarnRet
ZirSPGetTransSecAccess(ITarnSecPolicy *iSp, const char *subjectName, TarnSecId *sidSubject,
                       TarnUpdateInfo *updates)
{
   (void)sidSubject;
   ZirSecPolicy *sp = ZirSPView(iSp);
   ASSERT(updates != NULL);
   if (subjectName == NULL) {
      return TARN_S_OK;
   }
   int32_t id = ZirSPParseSessionId(subjectName);
   // The poster's own session must exist even if another session's rights end up deciding.
   UserRightsTable *u = sp->_sp->hostIdH != 0 ? ZirSPGetSession(sp, id) : NULL;
   if (u == NULL) {
      return TARN_E_PERMISSION;
   }
   std::string userPath;
   std::string subject = subjectName;
   // A privileged session can post a command on behalf of another: if the transaction sets the
   // command's "user/" node, the session id found there replaces the poster's for every update.
   // Others are always judged by their own rights, whatever that node says.
   if (u->hostRights & ZIR_HOST_PRIVILEGED) {
      // Only the first update's path selects the command.
      userPath = ZirSPOnBehalfPath(updates->path);
      if (!userPath.empty()) {
         for (TarnUpdateInfo *up = updates; up != NULL; up = (TarnUpdateInfo *)up->next) {
            if (up->value != NULL && up->action == TARN_ACTION_SET && userPath == up->path) {
               subject = up->value;
               // A value that is no session id gives -1, which rejects the transaction below
               // instead of falling back to the poster's rights.
               id = ZirSPParseSessionId(up->value);
            }
         }
      }
   }
   for (TarnUpdateInfo *up = updates; up != NULL; up = (TarnUpdateInfo *)up->next) {
      // All or nothing: one refused update refuses the whole transaction.
      TarnRet ret = id < 0 ? TARN_E_PERMISSION
                           : ZirSPDecide(sp, id, up->path, up->action, up->value);
      if (ret != TARN_S_OK) {
         Log("SP: Rejecting command base on path: %s: %s\n", userPath.c_str(), subject.c_str());
         return TARN_E_PERMISSION;
      }
   }
   return TARN_S_OK;
}

/* ---- references, lock, views ---- */

static void ZirSPFree(ZirSecPolicy *sp);

static void
ZirSPAddRef(ITarnSecPolicy *iSp)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   ZirSPLock lock(sp);
   sp->_sp->refCount++;
   Log("SP: Ref count incremented to :%d\n", sp->_sp->refCount);
}

static void
ZirSPRelease(ITarnSecPolicy *iSp)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   int32_t old;
   {
      // The inner scope ends before ZirSPFree is called, because the lock lives in the record that
      // is about to be freed. old carries the count read under the lock out of the scope.
      ZirSPLock lock(sp);
      old = sp->_sp->refCount;
      Log("SP: Ref count decremented to :%d\n", old - 1);
      sp->_sp->refCount--;
   }
   if (old == 1) {
      ZirSPFree(sp);
   }
}

static void
ZirSPLockSP(ITarnSecPolicy *iSp, Bool lock)
{
   // The mutex is recursive, so each lock needs an unlock of its own.
   ZirSecPolicy *sp = ZirSPView(iSp);
   if (lock) {
      (void)Tarn_LockDbRecMutex(sp->db, &sp->_sp->mutex);
   } else {
      SyncRecMutex_Unlock(&sp->_sp->mutex);
   }
}

void
ZirSPCallbackDispatchCb(void *cbCtx, void *cbData, TarnUpdate *updates)
{
   // The context passes the view as cbCtx, set in Zir_SPInitFromMemPool; the handler to run
   // travels as the callback's own data.
   ZirSPHandler handler = (ZirSPHandler)cbData;
   handler((ZirSecPolicy *)cbCtx, updates);
}

void
ZirSPDefaultWaitCB(int32_t *remainingTimeout)
{
   int64_t start = Hostinfo_ReadRealTime();
   struct timespec ts = {1, 0};
   // An interrupted nanosleep writes the unslept time back into ts, so the loop finishes the
   // second rather than starting it over.
   while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
   }
   // The clock is read in microseconds, the timeout is kept in milliseconds. With 5000 left and
   // 1002 passed, 3998 remain; with 600 left the result is clamped to 0.
   int64_t passedMs = (Hostinfo_ReadRealTime() - start) / 1000;
   *remainingTimeout = passedMs >= *remainingTimeout ? 0 : *remainingTimeout - (int32_t)passedMs;
}

ITarnSecPolicy *
Zir_SPInitFromMemPool(TarnDb *db, MemPool *mp, MemHandle ptr)
{
   ASSERT(db != NULL && mp != NULL);
   ZirSecPolicy *sp = (ZirSecPolicy *)calloc(1, sizeof *sp);
   ASSERT_MEM_ALLOC(sp);
   sp->_vtbl.AddRef = ZirSPAddRef;
   sp->_vtbl.Release = ZirSPRelease;
   sp->_vtbl.Lock = ZirSPLockSP;
   sp->_vtbl.GetSecAccess = ZirSPGetSecAccess;
   sp->_vtbl.GetTransSecAccess = ZirSPGetTransSecAccess;
   sp->db = db;
   // The pool descriptor is copied, so the caller's may be a local variable, as in Zir_SPAlloc.
   sp->mp = *mp;
   sp->_sp = MEMPOOL_H2P(mp, _ZirSecPolicy, ptr);
   Log("SP: Adding from MemPool\n");
   if (Tarn_AllocCtx(db, &sp->ctx) != TARN_S_OK) {
      free(sp);
      return NULL;
   }
   if (Tarn_SetCtxParam(sp->ctx, TARN_P_CALLBACK_FN, (uintptr_t)ZirSPCallbackDispatchCb) != 0 ||
       Tarn_SetCtxParam(sp->ctx, TARN_P_CALLBACK_CTX, (uintptr_t)sp) != 0 ||
       Tarn_SetCtxParam(sp->ctx, TARN_P_WAIT_CB_FN, (uintptr_t)ZirSPDefaultWaitCB) != 0) {
      Tarn_FreeCtx(sp->ctx);
      free(sp);
      return NULL;
   }
   return &sp->_vtbl;
}

void
Zir_SPSetWaitCB(ITarnSecPolicy *iSp, TarnWaitCbFn waitFn)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   // NULL brings back the one-second sleep.
   if (Tarn_SetCtxParam(sp->ctx, TARN_P_WAIT_CB_FN,
                        (uintptr_t)(waitFn != NULL ? waitFn : ZirSPDefaultWaitCB)) != 0) {
      NOT_REACHED();
   }
}

MemHandle
Zir_SPGetDataHandle(ITarnSecPolicy *iSp)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   // This handle is what another process passes to Zir_SPInitFromMemPool to get its own view of
   // the same record.
   return sp->_sp == NULL ? 0 : MEMPOOL_P2H(&sp->mp, sp->_sp);
}

void
Zir_SPReleaseFromMemPool(ITarnSecPolicy *iSp)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   if (sp->ctx != NULL) {
      Tarn_FreeCtx(sp->ctx);
   }
   Log("SP: Releasing from MemPool\n");
   delete sp->unreleased;
   free(sp);
}

static void
ZirSPFreeRecords(ZirSecPolicy *sp)
{
   _ZirSecPolicy *s = sp->_sp;
   MemPool *mp = &sp->mp;
   int32_t i;
   // In each block below, what an entry refers to goes first, then the entry, then the table,
   // since the handles are stored in the memory being freed. A zero handle marks a table that was
   // not allocated.
   if (s->vmInfoTable.lkDataH != 0) {
      LookupTableStartIter(&s->vmInfoTable);
      for (LookupData *d; (d = LookupTableGetNext(&s->vmInfoTable, &i, mp)) != NULL;) {
         VmInfo *vi = MEMPOOL_H2P(mp, VmInfo, d->data);
         ZirSPStrFree(sp, vi->cfgH);
         ZirSPStrFree(sp, vi->privateUserH);
         mp->Free(mp, vi);
      }
      LookupTableFree(&s->vmInfoTable, mp);
   }
   if (s->privateUserVms.lkDataH != 0) {
      LookupTableStartIter(&s->privateUserVms);
      for (LookupData *d; (d = LookupTableGetNext(&s->privateUserVms, &i, mp)) != NULL;) {
         PrivateVm *pv = MEMPOOL_H2P(mp, PrivateVm, d->data);
         ZirSPStrFree(sp, pv->privateUser);
         ZirSPStrFree(sp, pv->config);
         mp->Free(mp, pv);
      }
      LookupTableFree(&s->privateUserVms, mp);
   }
   ZirSPFreeMidFix(sp, &s->vmMidFix);
   ZirSPFreeMidFix(sp, &s->registeredMidFix);
   ZirSPFreeMidFix(sp, &s->listMidFix);
   ZirSPFreeMidFix(sp, &s->statsMidFix);
   ZirSPFreeMidFix(sp, &s->hostMidFix);
   if (s->prefixTable.pathInfoH != 0) {
      PathInformation *e = MEMPOOL_H2P(mp, PathInformation, s->prefixTable.pathInfoH);
      for (int32_t k = 0; k < s->prefixTable.currSize; k++) {
         // Frees the ObjectData only; the mid-fix tables it refers to were freed just above, once
         // each.
         mp->Free(mp, MEMPOOL_H2P(mp, ObjectData, e[k].data));
      }
      PathInfoTableFree(&s->prefixTable, mp);
   }
   if (s->userInfoTable.lkDataH != 0) {
      LookupTableStartIter(&s->userInfoTable);
      for (LookupData *d; (d = LookupTableGetNext(&s->userInfoTable, &i, mp)) != NULL;) {
         ZirSPFreeSession(sp, MEMPOOL_H2P(mp, UserRightsTable, d->data));
      }
      LookupTableFree(&s->userInfoTable, mp);
   }
   ZirSPStrFree(sp, s->kroUserNameH);
   ZirSPStrFree(sp, s->hostIdH);
   ZirSPStrFree(sp, s->createAccessFileH);
}

static void
ZirSPFree(ZirSecPolicy *sp)
{
   ASSERT(sp != NULL);
   if (sp->ctx != NULL) {
      // Zir_SPAlloc gave up the database reference that belongs to the context. It is taken again
      // here so that freeing the context has one to drop.
      Tarn_AddRefDb(sp->db);
      Tarn_FreeCtx(sp->ctx);
      sp->ctx = NULL;
   }
   if (sp->_sp != NULL) {
      ZirSPFreeRecords(sp);
      // Comes after the records and before the record's own memory, which contains the mutex.
      SyncRecMutex_Destroy(&sp->_sp->mutex);
      sp->mp.Free(&sp->mp, sp->_sp);
   }
   delete sp->unreleased;
   free(sp);
   Log("SP: Security policy freed\n");
}

static TarnRet
ZirSPAlloc(ZirSecPolicy *sp, const char *path)
{
   MemPool *mp = &sp->mp;
   _ZirSecPolicy *s = (_ZirSecPolicy *)mp->Calloc(mp, 1, sizeof *s);
   if (s == NULL) {
      return TARN_E_NO_MEMORY;
   }
   s->kroUserActive = FALSE;
   // A new policy is local until Zir_SPSetPolicyLoc says otherwise.
   s->localInstance = TRUE;
   if (!SyncRecMutex_Init(&s->mutex, path)) {
      mp->Free(mp, s);
      return TARN_E_FAIL;
   }
   sp->_sp = s;
   PathInfoTableAlloc(&s->prefixTable, ZIR_PREFIX_ROOM, mp);
   LookupTableAlloc(&s->vmInfoTable, ZIR_VM_ROOM, mp);
   LookupTableAlloc(&s->userInfoTable, ZIR_SESSION_ROOM, mp);
   LookupTableAlloc(&s->privateUserVms, ZIR_PRIVATE_ROOM, mp);
   // The host's table is still empty here; its address is already fixed, and Zir_SPSetHostId fills
   // it later.
   ZirSPAddPrefix(sp, "", 0, QARSEN_HOST, &s->hostMidFix);
   return TARN_S_OK;
}

ITarnSecPolicy *
Zir_SPAlloc(TarnDb *db, MemPool *mp, const char *path)
{
   MemPool heap;
   if (mp == NULL) {
      MemPool_InitOnStdHeap(&heap);
      mp = &heap;
   }
   // Handle 0 makes a view without a record; ZirSPAlloc attaches one.
   ITarnSecPolicy *iSp = Zir_SPInitFromMemPool(db, mp, 0);
   if (iSp == NULL) {
      NOT_IMPLEMENTED();
   }
   ZirSecPolicy *sp = ZirSPView(iSp);
   TarnRet ret = ZirSPAlloc(sp, path);
   if (ret != TARN_S_OK) {
      Log("SP: Failed to allocate a new security policy: %s\n", Tarn_GetErrorText(ret));
      // ZirSPFree would be wrong here: there is no record, and the context still has its database
      // reference.
      Tarn_FreeCtx(sp->ctx);
      free(sp);
      return NULL;
   }
   /* The database holds the policy; the policy's context must not hold the database. */
   Tarn_ReleaseDb(db);
   Log("SP: Allocated a new security policy\n");
   return iSp;
}

/* ---- settings ---- */

void
Zir_SPSetHostId(ITarnSecPolicy *iSp, const char *hostId)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   ASSERT_MEM_ALLOC(hostId);
   // Held across the rebuild and the Tarn_Set below, which keeps to the order of policy lock
   // before database lock.
   ZirSPLock lock(sp);
   ZirSPStrFree(sp, sp->_sp->hostIdH);
   sp->_sp->hostIdH = ZirSPStrDup(sp, hostId);
   ZirSPSetupMidFixTables(sp);
   if (sp->_sp->localInstance) {
      Tarn_Set(sp->ctx, "/access/vmuser/hostId", hostId);
   }
   Log("SP: Host ID set to : %s\n", hostId);
}

void
Zir_SPSetPolicyLoc(ITarnSecPolicy *iSp, Bool isLocal)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   ZirSPLock lock(sp);
   // Call this before Zir_SPSetHostId on a remote instance, which would otherwise write the hostId
   // node as a local one does. The flag also decides whether ZIR_CHECK_CONFIGURATOR looks at
   // rights on files.
   sp->_sp->localInstance = isLocal ? TRUE : FALSE;
   Log("SP: Instance location: %d\n", isLocal ? 1 : 0);
}

void
Zir_SPSetAccessCheckType(ITarnSecPolicy *iSp, AccessCheckType type)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   // ACT_LAST only marks the end of the enum and is not accepted.
   ASSERT(type == ACT_ACCESS_CHECK || type == ACT_CREATE_FILE);
   sp->_sp->checkType = type;
}

void
Zir_SPSetCreateAccessFile(ITarnSecPolicy *iSp, const char *filename)
{
   ZirSecPolicy *sp = ZirSPView(iSp);
   ASSERT(filename != NULL);
   // The policy keeps its own copy in the pool; the previous one, if any, is released.
   ZirSPStrFree(sp, sp->_sp->createAccessFileH);
   sp->_sp->createAccessFileH = ZirSPStrDup(sp, filename);
}
