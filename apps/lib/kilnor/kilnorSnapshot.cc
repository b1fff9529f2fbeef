/*
 * Snapshot handles and VM snapshot operations.
 *
 * A snapshot handle keeps only (VM handle, unique id); every read takes
 * the VM's lock (the handle shares it), reads the tree fresh and frees it.
 * The snapshot library is not thread-safe, so every call into it from
 * here is serialised by one process-wide mutex, taken after a record lock.
 *
 * The offline operations copy what they need from the VM under its lock
 * and run the library without it, so a long consolidation never blocks
 * the VM's other callers.  They hold their own reference on the VM (they
 * have no asynchronous owner), which also keeps a power operation from
 * cancelling them; only the running-VM requests, sent on the control
 * socket, belong to the VM's owner and end with its connection.
 */
#include "kilnor/kilnorSnapshot.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "file/file.h"
#include "kilnor/kilnorAsync.h"
#include "kilnor/kilnorGuest.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorInt.h"
#include "kilnor/kilnorJob.h"
#include "kilnor/kilnorVM.h"
#include "kilnor/kilnorVMCommit.h"
#include "kilnor/kilnorVMPower.h"
#include "misc/util.h"
#include "snapshot/snapshot.h"
/* The library's string lists are only defined there (see snapshot.h). */
#include "snapshot/snapshotInt.h"

typedef struct KilnorSnapshot {
   KilnorHandle vm;        /* referenced through the record's heldHandle */
   uint32_t uniqueId;
} KilnorSnapshot;

/* Operation words. */
#define OPW_OPTIONS 0
#define OPW_UID 1
#define OPW_PHASE 2        /* revert: what the internal job is doing */
#define OPW_HANDED_OVER 3  /* remove: the job went to the consolidate request */
#define OPW_CLONE_TYPE 1   /* clone: KILNOR_CLONETYPE_* */
#define OPW_CLONE 3        /* clone: the clone's VM handle once opened (referenced) */
#define OPW_STEP 5         /* what runs when the operation's internal job completes */

#define REVERT_POWERING_OFF 1
#define REVERT_POWERING_ON 2

#define SNAPSHOT_ROW(id, type, name) {(id), (type), KILNOR_STORAGE_COMPUTED, 1, (name), NULL, \
                                      NULL, 0, FALSE, NULL, NULL, NULL}

static const KilnorPropertyDesc snapshotProperties[] = {
   SNAPSHOT_ROW(KILNOR_SNAPSHOT_PROPERTY_DISPLAYNAME, KILNOR_PROPERTYTYPE_STRING, "displayName"),
   SNAPSHOT_ROW(KILNOR_SNAPSHOT_PROPERTY_DESCRIPTION, KILNOR_PROPERTYTYPE_STRING, "description"),
   SNAPSHOT_ROW(KILNOR_SNAPSHOT_PROPERTY_UID, KILNOR_PROPERTYTYPE_INTEGER, "snapshotUid"),
   SNAPSHOT_ROW(KILNOR_SNAPSHOT_PROPERTY_POWER_STATE, KILNOR_PROPERTYTYPE_INTEGER, NULL),
   SNAPSHOT_ROW(KILNOR_SNAPSHOT_PROPERTY_PARENT_INDEX, KILNOR_PROPERTYTYPE_INTEGER, NULL),
   SNAPSHOT_ROW(KILNOR_SNAPSHOT_PROPERTY_CREATE_TIME, KILNOR_PROPERTYTYPE_INT64, NULL),
   SNAPSHOT_ROW(KILNOR_SNAPSHOT_PROPERTY_IS_CURRENT, KILNOR_PROPERTYTYPE_BOOL, NULL),
   SNAPSHOT_ROW(0, 0, NULL),
};

static std::mutex &
LibraryLock()
{
   static std::mutex m;
   return m;
}

static KilnorError
ErrorOf(SnapshotError err)
{
   return Snapshot_IsSuccess(err) ? (KilnorError)KILNOR_OK : Kilnor_ErrorFromSnapshot(err.type);
}

/*
 * The VM's tree, freed with the holder.  A handle names a snapshot by its
 * uid, so the snapshots are the entries a uid finds: the first of each
 * uid, never uid 0.  An entry repeating a uid is no snapshot of its own
 * and is never counted, listed or reached; a snapshot's children are the
 * snapshots whose parent entry has its uid.
 */
struct Tree {
   SnapshotTreeInfo *info = nullptr;
   Tree() = default;
   Tree(const Tree &) = delete;
   Tree &operator=(const Tree &) = delete;
   ~Tree() { Snapshot_FreeTree(info); }

   KilnorError Read(const char *configPath)
   {
      if (configPath == NULL) {
         return KILNOR_INVALID_ARG;
      }
      std::lock_guard<std::mutex> l(LibraryLock());
      return ErrorOf(Snapshot_GetTree(configPath, &info));
   }
   int Count() const { return info != nullptr ? info->numSnapshots : 0; }
   const SnapshotTreeEntry &At(int i) const { return info->entries[i]; }
   /* The entry of uid, -1 when the tree has none. */
   int Find(uint32_t uid) const
   {
      for (int i = 0; i < Count(); i++) {
         if (At(i).uid == uid) {
            return i;
         }
      }
      return -1;
   }
   bool IsSnapshot(int i) const { return At(i).uid != 0 && Find(At(i).uid) == i; }
   /* The snapshot whose child entry i is, -1 for a root. */
   int ParentOf(int i) const
   {
      int p = At(i).parent;
      return p >= 0 && At(p).uid != 0 ? Find(At(p).uid) : -1;
   }
   /* The n-th snapshot (tree order) whose parent is `parent`, -1 past the end. */
   int NthChild(int parent, int n) const
   {
      for (int i = 0; i < Count(); i++) {
         if (IsSnapshot(i) && ParentOf(i) == parent && n-- == 0) {
            return i;
         }
      }
      return -1;
   }
   int CountChildren(int parent) const
   {
      int n = 0;
      for (int i = 0; i < Count(); i++) {
         n += IsSnapshot(i) && ParentOf(i) == parent;
      }
      return n;
   }
   bool IsCurrent(int i) const
   {
      return info->current >= 0 && info->current < Count() && Find(At(info->current).uid) == i;
   }
};

static const char *
Text(const char *s)
{
   return s != NULL ? s : "";
}

static KilnorHandleRecord *
FindVM(KilnorHandle handle, KilnorVM **outVm)
{
   void *object = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_VM, &object);
   *outVm = (KilnorVM *)object;
   return rec != NULL && object != NULL ? rec : NULL;
}

/* A snapshot handle with its VM. */
struct SnapshotRef {
   KilnorHandleRecord *rec = nullptr;
   KilnorSnapshot *snap = nullptr;
   KilnorHandleRecord *vmRec = nullptr;
   KilnorVM *vm = nullptr;
};

static Bool
ResolveRecord(KilnorHandleRecord *rec, SnapshotRef *out)
{
   out->rec = rec;
   out->snap = rec != NULL ? (KilnorSnapshot *)rec->object : NULL;
   out->vmRec = out->snap != NULL ? FindVM(out->snap->vm, &out->vm) : NULL;
   return out->vmRec != NULL;
}

static Bool
Resolve(KilnorHandle snapshot, SnapshotRef *out)
{
   return ResolveRecord(KilnorHandle_Find(snapshot, KILNOR_HANDLETYPE_SNAPSHOT, NULL), out);
}

/*
 * Runs f(tree, index of the snapshot) on a fresh tree under the VM's lock;
 * badHandle answers a handle that names no snapshot of a VM.
 */
template <class F>
static KilnorError
WithSnapshot(KilnorHandle snapshot, KilnorError badHandle, F f)
{
   SnapshotRef r;
   if (!Resolve(snapshot, &r)) {
      return badHandle;
   }
   KilnorRecordLock lock(r.vmRec);
   Tree tree;
   KilnorError err = tree.Read(r.vm->configPath);
   if (err != KILNOR_OK) {
      return err;
   }
   int index = tree.Find(r.snap->uniqueId);
   return index < 0 ? (KilnorError)KILNOR_INVALID_ARG : f(r, tree, index);
}

/* Runs f(tree) on a fresh tree of the VM under its lock. */
template <class F>
static KilnorError
WithVMTree(KilnorHandle vm, F f)
{
   KilnorVM *v = NULL;
   KilnorHandleRecord *rec = FindVM(vm, &v);
   if (rec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(rec);
   Tree tree;
   KilnorError err = tree.Read(v->configPath);
   return err != KILNOR_OK ? err : f(tree);
}

static uint32_t
PowerStateOf(int type)
{
   switch (type) {
   case SNAPSHOT_POWEREDON:
      return KILNOR_VMSTATE_POWERED_ON;
   case SNAPSHOT_SUSPENDED:
      return KILNOR_VMSTATE_SUSPENDED;
   default:
      return KILNOR_VMSTATE_POWERED_OFF;
   }
}

/*
 * The snapshot type's getters (rec is locked by the caller): property id,
 * which must be of the getter's type, read from a fresh tree into *out.
 */
static KilnorError
SnapshotValue(KilnorHandleRecord *rec, int id, int type, KilnorPropertyValue *out)
{
   const KilnorPropertyDesc *d = snapshotProperties;
   while (d->id != 0 && d->id != id) {
      d++;
   }
   if (d->id == 0 || d->valueType != type) {
      return KILNOR_INVALID_ARG;
   }
   return WithSnapshot(rec->id, KILNOR_INVALID_ARG, [&](const SnapshotRef &, const Tree &t, int i) {
      const SnapshotTreeEntry &e = t.At(i);
      switch (id) {
      case KILNOR_SNAPSHOT_PROPERTY_DISPLAYNAME:
         out->u.strValue = Util_SafeStrdup(Text(e.displayName));
         break;
      case KILNOR_SNAPSHOT_PROPERTY_DESCRIPTION:
         out->u.strValue = Util_SafeStrdup(Text(e.description));
         break;
      case KILNOR_SNAPSHOT_PROPERTY_UID:
         out->u.intValue = (int32_t)e.uid;
         break;
      case KILNOR_SNAPSHOT_PROPERTY_PARENT_INDEX:
         out->u.intValue = t.ParentOf(i);
         break;
      case KILNOR_SNAPSHOT_PROPERTY_POWER_STATE:
         out->u.intValue = (int32_t)PowerStateOf(e.type);
         break;
      case KILNOR_SNAPSHOT_PROPERTY_CREATE_TIME:
         out->u.int64Value = e.createTime;
         break;
      default:   /* KILNOR_SNAPSHOT_PROPERTY_IS_CURRENT */
         out->u.boolValue = t.IsCurrent(i);
         break;
      }
      return (KilnorError)KILNOR_OK;
   });
}

static KilnorError
SnapshotGetString(KilnorHandleRecord *rec, int id, char **out)
{
   KilnorPropertyValue v = {};
   KilnorError err = SnapshotValue(rec, id, KILNOR_PROPERTYTYPE_STRING, &v);
   *out = v.u.strValue;
   return err;
}

static KilnorError
SnapshotGetInt(KilnorHandleRecord *rec, int id, int32_t *out)
{
   KilnorPropertyValue v = {};
   KilnorError err = SnapshotValue(rec, id, KILNOR_PROPERTYTYPE_INTEGER, &v);
   *out = v.u.intValue;
   return err;
}

static KilnorError
SnapshotGetBool(KilnorHandleRecord *rec, int id, Bool *out)
{
   KilnorPropertyValue v = {};
   KilnorError err = SnapshotValue(rec, id, KILNOR_PROPERTYTYPE_BOOL, &v);
   *out = v.u.boolValue;
   return err;
}

static KilnorError
SnapshotGetInt64(KilnorHandleRecord *rec, int id, int64_t *out)
{
   KilnorPropertyValue v = {};
   KilnorError err = SnapshotValue(rec, id, KILNOR_PROPERTYTYPE_INT64, &v);
   *out = v.u.int64Value;
   return err;
}

static void
FreeSnapshot(void *object)
{
   free(object);
}

static KilnorTypeOps
MakeOps()
{
   KilnorTypeOps ops = {};
   ops.GetStringProperty = SnapshotGetString;
   ops.GetIntProperty = SnapshotGetInt;
   ops.GetBoolProperty = SnapshotGetBool;
   ops.GetInt64Property = SnapshotGetInt64;
   ops.FreeObject = FreeSnapshot;
   return ops;
}

static const KilnorTypeOps snapshotOps = MakeOps();

/* Registered on every call, which is cheap: a later registration of the type is undone. */
void
KilnorSnapshot_Setup(void)
{
   KilnorHandleType_Register(KILNOR_HANDLETYPE_SNAPSHOT, &snapshotOps, snapshotProperties);
   KilnorPropertyTables_Set(KILNOR_PROPTABLE_SNAPSHOT, snapshotProperties);
   KilnorJob_Setup();
}

/* Snapshot handle. */

KilnorError
KilnorSnapshot_New(KilnorHandle vm, uint32_t uniqueId, KilnorHandle *outHandle)
{
   KilnorSnapshot_Setup();
   KilnorVM *v = NULL;
   KilnorHandleRecord *vmRec = FindVM(vm, &v);
   if (outHandle == NULL || vmRec == NULL || uniqueId == 0) {
      return KILNOR_INVALID_ARG;
   }
   *outHandle = 0;
   KilnorHandle h = 0;
   KilnorHandleRecord *rec = KilnorHandle_Create(KILNOR_HANDLETYPE_SNAPSHOT, NULL, vmRec, &h);
   if (rec == NULL) {
      return KILNOR_TOO_MANY_HANDLES;
   }
   KilnorSnapshot *s = (KilnorSnapshot *)Util_SafeCalloc(1, sizeof *s);
   s->vm = vm;
   s->uniqueId = uniqueId;
   KILNOR_LOCK(rec);
   rec->object = s;
   /* The VM outlives its snapshot handles: they share its lock. */
   KILNOR_ADDREF(vm);
   rec->heldHandle = vm;
   KILNOR_UNLOCK(rec);
   *outHandle = h;
   return KILNOR_OK;
}

KilnorError
Kilnor_GetNumChildSnapshots(KilnorHandle snapshot, int *outCount)
{
   if (outCount == NULL) {
      return KILNOR_INVALID_ARG;
   }
   return WithSnapshot(snapshot, KILNOR_INVALID_ARG, [&](const SnapshotRef &, const Tree &t, int i) {
      *outCount = t.CountChildren(i);
      return (KilnorError)KILNOR_OK;
   });
}

KilnorError
Kilnor_GetChildSnapshot(KilnorHandle snapshot, int index, KilnorHandle *outHandle)
{
   if (outHandle == NULL || index < 0) {
      return KILNOR_INVALID_ARG;
   }
   *outHandle = 0;
   return WithSnapshot(snapshot, KILNOR_INVALID_ARG,
                       [&](const SnapshotRef &r, const Tree &t, int i) {
      int child = t.NthChild(i, index);
      return child < 0 ? (KilnorError)KILNOR_OK
                       : KilnorSnapshot_New(r.snap->vm, t.At(child).uid, outHandle);
   });
}

KilnorError
Kilnor_GetParentSnapshot(KilnorHandle snapshot, KilnorHandle *outHandle)
{
   if (outHandle == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outHandle = 0;
   return WithSnapshot(snapshot, KILNOR_INVALID_ARG,
                       [&](const SnapshotRef &r, const Tree &t, int i) {
      int parent = t.ParentOf(i);
      return parent < 0 ? (KilnorError)KILNOR_OK
                        : KilnorSnapshot_New(r.snap->vm, t.At(parent).uid, outHandle);
   });
}

/* The disks of a snapshot: file names and device nodes, index for index. */
static KilnorError
ReadDisks(const SnapshotRef &r, std::vector<std::string> *files,
          std::vector<std::string> *nodes)
{
   SnapshotStringList *nodeList = NULL, *fileList = NULL;
   SnapshotError err;
   {
      std::lock_guard<std::mutex> l(LibraryLock());
      err = Snapshot_GetDisks(r.vm->configPath, r.snap->uniqueId, &nodeList, &fileList);
   }
   if (!Snapshot_IsSuccess(err)) {
      return ErrorOf(err);
   }
   for (SnapshotStringList *l = fileList; l != NULL; l = l->next) {
      files->push_back(Text(l->string));
   }
   for (SnapshotStringList *l = nodeList; l != NULL; l = l->next) {
      nodes->push_back(Text(l->string));
   }
   SnapshotStringList_Free(nodeList);
   SnapshotStringList_Free(fileList);
   return KILNOR_OK;
}

KilnorError
Kilnor_GetSnapshotNumDisks(KilnorHandle snapshot, int deviceType, int *outCount)
{
   if (outCount == NULL || deviceType != KILNOR_HANDLETYPE_DISK) {
      return KILNOR_INVALID_ARG;
   }
   return WithSnapshot(snapshot, KILNOR_INVALID_ARG, [&](const SnapshotRef &r, const Tree &, int) {
      std::vector<std::string> files, nodes;
      KilnorError err = ReadDisks(r, &files, &nodes);
      *outCount = err == KILNOR_OK ? (int)files.size() : 0;
      return err;
   });
}

KilnorError
Kilnor_GetSnapshotDisk(KilnorHandle snapshot, int deviceType, int index, char **outFileName,
                       char **outNode)
{
   if (outFileName != NULL) {
      *outFileName = NULL;
   }
   if (outNode != NULL) {
      *outNode = NULL;
   }
   if (deviceType != KILNOR_HANDLETYPE_DISK || index < 0) {
      return KILNOR_INVALID_ARG;
   }
   return WithSnapshot(snapshot, KILNOR_INVALID_ARG, [&](const SnapshotRef &r, const Tree &, int) {
      std::vector<std::string> files, nodes;
      KilnorError err = ReadDisks(r, &files, &nodes);
      if (err == KILNOR_OK && outFileName != NULL && (size_t)index < files.size()) {
         *outFileName = Util_SafeStrdup(files[index].c_str());
      }
      if (err == KILNOR_OK && outNode != NULL && (size_t)index < nodes.size()) {
         *outNode = Util_SafeStrdup(nodes[index].c_str());
      }
      return err;
   });
}

KilnorError
Kilnor_GetSnapshotFiles(KilnorHandle snapshot, char ***outNames, int *outCount)
{
   if (outNames == NULL || outCount == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outNames = NULL;
   *outCount = 0;
   SnapshotRef r;
   if (!Resolve(snapshot, &r)) {
      return KILNOR_INVALID_HANDLE;
   }
   KilnorRecordLock lock(r.vmRec);
   if (r.vm->configPath == NULL) {
      return KILNOR_INVALID_ARG;
   }
   SnapshotStringList *list = NULL;
   uint32_t count = 0;
   SnapshotError err;
   {
      std::lock_guard<std::mutex> l(LibraryLock());
      err = SnapshotFileEnum_SnapshotFiles(r.vm->configPath, r.snap->uniqueId, &list, &count);
   }
   if (!Snapshot_IsSuccess(err)) {
      return ErrorOf(err);
   }
   std::vector<char *> names;
   for (SnapshotStringList *l = list; l != NULL; l = l->next) {
      names.push_back(Util_SafeStrdup(Text(l->string)));
   }
   SnapshotStringList_Free(list);
   if (!names.empty()) {
      *outNames = (char **)Util_SafeMalloc(names.size() * sizeof(char *));
      memcpy(*outNames, names.data(), names.size() * sizeof(char *));
   }
   *outCount = (int)names.size();
   return KILNOR_OK;
}

/* The caller holds the VM's lock. */
static KilnorError
DeleteLocked(const SnapshotRef &r, Bool removeChildren)
{
   if (r.vm->configPath == NULL) {
      return KILNOR_INVALID_ARG;
   }
   Bool poweredOn = (r.vm->state & KILNOR_VMSTATE_POWERED_ON) != 0;
   std::lock_guard<std::mutex> l(LibraryLock());
   return ErrorOf(Snapshot_Delete(r.vm->configPath, &r.snap->uniqueId, 1, removeChildren,
                                  poweredOn));
}

static KilnorError
RevertLocked(const SnapshotRef &r, SnapshotType *outType)
{
   if ((r.vm->state & KILNOR_VMSTATE_POWERED_ON) != 0) {
      return KILNOR_VM_IS_RUNNING;
   }
   if (r.vm->configPath == NULL) {
      return KILNOR_INVALID_ARG;
   }
   std::lock_guard<std::mutex> l(LibraryLock());
   return ErrorOf(Snapshot_RevertToSnapshot(r.vm->configPath, r.snap->uniqueId, outType));
}

KilnorError
KilnorSnapshot_Delete(KilnorHandle snapshot, Bool removeChildren)
{
   SnapshotRef r;
   if (!Resolve(snapshot, &r)) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(r.vmRec);
   return DeleteLocked(r, removeChildren);
}

KilnorError
KilnorSnapshot_Revert(KilnorHandle snapshot)
{
   SnapshotRef r;
   if (!Resolve(snapshot, &r)) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(r.vmRec);
   SnapshotType type;
   return RevertLocked(r, &type);
}

/* VM navigation. */

KilnorError
Kilnor_GetNumRootSnapshots(KilnorHandle vm, int *outCount)
{
   if (outCount == NULL) {
      return KILNOR_INVALID_ARG;
   }
   return WithVMTree(vm, [&](const Tree &t) {
      *outCount = t.CountChildren(-1);
      return (KilnorError)KILNOR_OK;
   });
}

KilnorError
Kilnor_GetRootSnapshot(KilnorHandle vm, int index, KilnorHandle *outHandle)
{
   if (outHandle == NULL || index < 0) {
      return KILNOR_INVALID_ARG;
   }
   *outHandle = 0;
   return WithVMTree(vm, [&](const Tree &t) {
      int root = t.NthChild(-1, index);
      return root < 0 ? (KilnorError)KILNOR_OK : KilnorSnapshot_New(vm, t.At(root).uid, outHandle);
   });
}

static Bool
IsSeparator(char c)
{
   return c == '/' || c == '\\';
}

/* The entry name names: a unique display name, else a path of them from the roots. */
static KilnorError
FindNamed(const Tree &t, const char *name, int *outIndex)
{
   int match = -1, matches = 0;
   for (int i = 0; i < t.Count(); i++) {
      if (t.IsSnapshot(i) && strcasecmp(Text(t.At(i).displayName), name) == 0) {
         match = i;
         matches++;
      }
   }
   if (matches == 1) {
      *outIndex = match;
      return KILNOR_OK;
   }
   int at = -1;
   Bool any = FALSE;
   for (const char *p = name; *p != '\0';) {
      if (IsSeparator(*p)) {
         p++;
         continue;
      }
      size_t len = 0;
      while (p[len] != '\0' && !IsSeparator(p[len])) {
         len++;
      }
      int found = -1, count = 0;
      for (int i = 0; i < t.Count(); i++) {
         const char *dn = Text(t.At(i).displayName);
         if (t.IsSnapshot(i) && t.ParentOf(i) == at && strlen(dn) == len &&
             strncasecmp(dn, p, len) == 0) {
            found = i;
            count++;
         }
      }
      if (count == 0) {
         return KILNOR_SNAPSHOT_NOTFOUND;
      }
      if (count > 1) {
         return KILNOR_SNAPSHOT_NONUNIQUE_NAME;
      }
      at = found;
      any = TRUE;
      p += len;
   }
   if (!any) {
      return KILNOR_SNAPSHOT_NOTFOUND;
   }
   *outIndex = at;
   return KILNOR_OK;
}

KilnorError
Kilnor_GetNamedSnapshot(KilnorHandle vm, const char *name, KilnorHandle *outHandle)
{
   if (outHandle == NULL || name == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outHandle = 0;
   return WithVMTree(vm, [&](const Tree &t) {
      int index = -1;
      KilnorError err = FindNamed(t, name, &index);
      return err != KILNOR_OK ? err : KilnorSnapshot_New(vm, t.At(index).uid, outHandle);
   });
}

KilnorError
Kilnor_ListSnapshotNames(KilnorHandle vm, KilnorHandle job)
{
   if (job == 0) {
      return KILNOR_INVALID_ARG;
   }
   KilnorJob_ResetIfCompleted(job);
   std::vector<std::string> names;
   KilnorError err = WithVMTree(vm, [&](const Tree &t) {
      for (int i = 0; i < t.Count(); i++) {
         if (t.IsSnapshot(i)) {
            names.push_back(Text(t.At(i).displayName));
         }
      }
      return (KilnorError)KILNOR_OK;
   });
   if (err != KILNOR_OK) {
      KilnorJob_Finish(job, vm, err);
      return err;
   }
   /* Every name is in the result before the job is done. */
   err = KilnorJob_AddResult(job, vm, KILNOR_OK);
   for (size_t i = 0; err == KILNOR_OK && i < names.size(); i++) {
      err = KilnorJob_AddResultString(job, KILNOR_PROPERTY_JOB_SNAPSHOT_NAME, names[i].c_str());
   }
   KilnorJob_CompleteOne(job);
   return err;
}

/* Asynchronous operations. */

/* An operation on vm of no owner's: it keeps the VM referenced itself. */
static KilnorAsyncOp *
NewOp(int type, KilnorAsyncRunFn run, KilnorAsyncCompleteFn complete, KilnorHandle vm,
      KilnorHandle job)
{
   KilnorAsyncOp *op = KilnorAsyncOp_Create(type, run, complete, NULL, job);
   if (op != NULL) {
      op->handle = vm;
      KILNOR_ADDREF(vm);
   }
   return op;
}

/* The VM's configuration path, copied under its lock; 3 without one. */
static KilnorError
ConfigPathOf(KilnorHandle vm, std::string *out)
{
   KilnorVM *v = NULL;
   KilnorHandleRecord *rec = FindVM(vm, &v);
   if (rec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(rec);
   if (v->configPath == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *out = v->configPath;
   return KILNOR_OK;
}

static int
TakeRun(KilnorAsyncOp *op)
{
   std::string cfg;
   KilnorError err = ConfigPathOf(op->handle, &cfg);
   if (err == KILNOR_OK) {
      std::lock_guard<std::mutex> l(LibraryLock());
      err = ErrorOf(Snapshot_Take(cfg.c_str(), op->strings[0], op->strings[1], NULL));
   }
   KilnorAsyncOp_Complete(err, op);
   return 0;
}

static int
ConsolidateRun(KilnorAsyncOp *op)
{
   std::string cfg;
   KilnorError err = ConfigPathOf(op->handle, &cfg);
   if (err == KILNOR_OK) {
      std::lock_guard<std::mutex> l(LibraryLock());
      err = ErrorOf(Snapshot_Consolidate(cfg.c_str(), NULL, NULL));
   }
   KilnorAsyncOp_Complete(err, op);
   return 0;
}

/*
 * The running-VM requests go through the guest requests' send step: the
 * VM's owner, so they end with its connection; the reply finishes the job.
 * The caller holds the VM's lock.
 */
static KilnorError
QueueRequest(KilnorHandleRecord *rec, KilnorVM *vm, int type, uint8_t *request, uint32_t size,
             KilnorHandle job)
{
   if (request == NULL) {
      return KILNOR_INVALID_ARG;
   }
   if (vm->controlSocket == NULL) {
      free(request);
      return KILNOR_VM_NOT_RUNNING;
   }
   return KilnorGuest_Send(rec, vm, type, request, size, NULL, job, NULL);
}

uint8_t *
KilnorSnapshot_BuildTakeRequest(uint32_t options, const char *name, const char *description,
                                uint32_t *outSize)
{
   size_t nameLength = strlen(Text(name));
   size_t descLength = strlen(Text(description));
   /* No larger than any request this side sends; both lengths then fit their 32-bit fields. */
   if (nameLength > KILNOR_GUEST_MAX_MESSAGE - KILNOR_SNAPSHOT_TAKE_FIXED_SIZE ||
       descLength > KILNOR_GUEST_MAX_MESSAGE - KILNOR_SNAPSHOT_TAKE_FIXED_SIZE - nameLength) {
      return NULL;
   }
   uint32_t size = (uint32_t)(KILNOR_SNAPSHOT_TAKE_FIXED_SIZE + nameLength + descLength);
   uint8_t *m = KilnorMsg_NewRequest(size, KILNOR_ASYNCOP_SNAPSHOT_SEND_TAKE, 0, 0);
   KilnorMsg_Put32(m, KILNOR_SNAPSHOT_TAKE_OFF_OPTIONS, options);
   m[KILNOR_SNAPSHOT_TAKE_OFF_FLAG0] = 0;
   m[KILNOR_SNAPSHOT_TAKE_OFF_FLAG1] = 1;
   KilnorMsg_Put32(m, KILNOR_SNAPSHOT_TAKE_OFF_NAME_LENGTH, (uint32_t)nameLength);
   KilnorMsg_Put32(m, KILNOR_SNAPSHOT_TAKE_OFF_DESC_LENGTH, (uint32_t)descLength);
   /* The NULs after each string are the zero fill of the new request. */
   memcpy(m + KILNOR_SNAPSHOT_TAKE_OFF_NAME, Text(name), nameLength);
   memcpy(m + KILNOR_SNAPSHOT_TAKE_OFF_NAME + nameLength + 1, Text(description), descLength);
   *outSize = size;
   return m;
}

uint8_t *
KilnorSnapshot_BuildConsolidateRequest(uint32_t options, uint32_t *outSize)
{
   uint8_t *m = KilnorMsg_NewRequest(KILNOR_SNAPSHOT_CONSOLIDATE_SIZE,
                                     KILNOR_ASYNCOP_SNAPSHOT_SEND_CONSOLIDATE, 0, 0);
   KilnorMsg_Put32(m, KILNOR_SNAPSHOT_CONSOLIDATE_OFF_OPTIONS, options);
   KilnorMsg_Put32(m, KILNOR_SNAPSHOT_CONSOLIDATE_OFF_ZERO, 0);
   *outSize = KILNOR_SNAPSHOT_CONSOLIDATE_SIZE;
   return m;
}

static KilnorError
QueueTake(KilnorHandleRecord *rec, KilnorVM *vm, uint32_t options, const char *name,
          const char *description, KilnorHandle job)
{
   uint32_t size = 0;
   uint8_t *m = KilnorSnapshot_BuildTakeRequest(options, name, description, &size);
   return QueueRequest(rec, vm, KILNOR_ASYNCOP_SNAPSHOT_SEND_TAKE, m, size, job);
}

static KilnorError
QueueConsolidate(KilnorHandleRecord *rec, KilnorVM *vm, uint32_t options, KilnorHandle job)
{
   uint32_t size = 0;
   uint8_t *m = KilnorSnapshot_BuildConsolidateRequest(options, &size);
   return QueueRequest(rec, vm, KILNOR_ASYNCOP_SNAPSHOT_SEND_CONSOLIDATE, m, size, job);
}

/* Runs start(rec, vm) under the VM's lock; an error it answers finishes the job at once. */
template <class F>
static KilnorError
StartOnVM(KilnorHandle vm, KilnorHandle job, F start)
{
   if (job != 0) {
      KilnorJob_ResetIfCompleted(job);
   }
   KilnorSnapshot_Setup();
   KilnorVM *v = NULL;
   KilnorHandleRecord *rec = FindVM(vm, &v);
   KilnorError err = KILNOR_INVALID_ARG;
   if (rec != NULL) {
      KilnorRecordLock lock(rec);
      err = start(rec, v);
   }
   if (err != KILNOR_OK) {
      KilnorJob_Finish(job, vm, err);   /* no job (0) is left alone */
   }
   return err;
}

KilnorError
KilnorVM_SendTakeSnapshot(KilnorHandle vm, uint32_t options, const char *name,
                          const char *description, KilnorHandle job)
{
   return StartOnVM(vm, job, [&](KilnorHandleRecord *rec, KilnorVM *v) {
      return QueueTake(rec, v, options, name, description, job);
   });
}

KilnorError
KilnorVM_SendConsolidate(KilnorHandle vm, uint32_t options, KilnorHandle job)
{
   return StartOnVM(vm, job, [&](KilnorHandleRecord *rec, KilnorVM *v) {
      return QueueConsolidate(rec, v, options, job);
   });
}

KilnorError
Kilnor_CreateSnapshot(KilnorHandle vm, const char *name, const char *description,
                      uint32_t options, KilnorHandle job)
{
   return StartOnVM(vm, job, [&](KilnorHandleRecord *rec, KilnorVM *v) -> KilnorError {
      if (v->controlSocket != NULL) {
         return QueueTake(rec, v, options, name, description, job);
      }
      KilnorAsyncOp *op = NewOp(KILNOR_ASYNCOP_SNAPSHOT_TAKE, TakeRun, KilnorAsyncOp_CompleteJob,
                                vm, job);
      if (op == NULL) {
         return KILNOR_OUT_OF_MEMORY;
      }
      op->strings[0] = name != NULL ? Util_SafeStrdup(name) : NULL;
      op->strings[1] = description != NULL ? Util_SafeStrdup(description) : NULL;
      KilnorAsyncOp_Start(op);
      return KILNOR_OK;
   });
}

KilnorError
Kilnor_ConsolidateSnapshots(KilnorHandle vm, uint32_t options, KilnorHandle job)
{
   return StartOnVM(vm, job, [&](KilnorHandleRecord *rec, KilnorVM *v) -> KilnorError {
      if (v->controlSocket != NULL) {
         return QueueConsolidate(rec, v, options, job);
      }
      KilnorAsyncOp *op = NewOp(KILNOR_ASYNCOP_SNAPSHOT_CONSOLIDATE, ConsolidateRun,
                                KilnorAsyncOp_CompleteJob, vm, job);
      if (op == NULL) {
         return KILNOR_OUT_OF_MEMORY;
      }
      KilnorAsyncOp_Start(op);
      return KILNOR_OK;
   });
}

/*
 * The unique id a snapshot handle names.  The VM operations apply it to
 * their own VM, which need not be the handle's: a team passes one member's
 * snapshot to every member, whose snapshots were taken together.
 */
static Bool
SnapshotUid(KilnorHandle snapshot, uint32_t *outUid)
{
   SnapshotRef r;
   if (!Resolve(snapshot, &r)) {
      return FALSE;
   }
   *outUid = r.snap->uniqueId;
   return TRUE;
}

/* Runs f(ref) with a snapshot reference of (op's VM, op's unique id) under the VM's lock. */
template <class F>
static KilnorError
WithOpSnapshot(KilnorAsyncOp *op, F f)
{
   SnapshotRef r;
   KilnorSnapshot s = { op->handle, (uint32_t)op->words[OPW_UID] };
   r.snap = &s;
   r.vmRec = FindVM(op->handle, &r.vm);
   if (r.vmRec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(r.vmRec);
   return f(r);
}

static int
RemoveRun(KilnorAsyncOp *op)
{
   Bool removeChildren = ((uint32_t)op->words[OPW_OPTIONS] & KILNOR_REMOVE_CHILDREN) != 0;
   std::string cfg;
   Bool running = FALSE;
   KilnorError err = WithOpSnapshot(op, [&](const SnapshotRef &r) {
      KilnorError e = DeleteLocked(r, removeChildren);
      if (e == KILNOR_OK && r.vm->controlSocket != NULL) {
         /* The VM process combines its open disks: the request ends the job. */
         running = TRUE;
         e = QueueConsolidate(r.vmRec, r.vm, 0, op->job);
         op->words[OPW_HANDED_OVER] = e == KILNOR_OK;
      } else if (e == KILNOR_OK) {
         cfg = r.vm->configPath;
      }
      return e;
   });
   if (err == KILNOR_OK && !running) {
      std::lock_guard<std::mutex> l(LibraryLock());
      err = ErrorOf(Snapshot_Consolidate(cfg.c_str(), NULL, NULL));
   }
   KilnorAsyncOp_Complete(err, op);
   return 0;
}

static void
RemoveDone(KilnorError code, KilnorAsyncOp *op, KilnorHandle job)
{
   if (!op->words[OPW_HANDED_OVER]) {
      KilnorAsyncOp_CompleteJob(code, op, job);
   }
}

KilnorError
Kilnor_RemoveSnapshot(KilnorHandle vm, KilnorHandle snapshot, uint32_t options,
                      KilnorHandle job)
{
   return StartOnVM(vm, job, [&](KilnorHandleRecord *, KilnorVM *) -> KilnorError {
      uint32_t uid = 0;
      if (!SnapshotUid(snapshot, &uid)) {
         return KILNOR_INVALID_ARG;
      }
      KilnorAsyncOp *op = NewOp(KILNOR_ASYNCOP_SNAPSHOT_REMOVE, RemoveRun, RemoveDone, vm, job);
      if (op == NULL) {
         return KILNOR_OUT_OF_MEMORY;
      }
      op->words[OPW_OPTIONS] = (intptr_t)options;
      op->words[OPW_UID] = (intptr_t)uid;
      KilnorAsyncOp_Start(op);
      return KILNOR_OK;
   });
}

/*
 * Operations that wait for an internal job (a revert's power operations, a
 * clone's open): the job's completion event arrives under the job's lock,
 * so the next step runs as an operation of its own, never inside it.  The
 * step is kept in the operation's OPW_STEP word.
 */
typedef void (*InnerStepFn)(KilnorAsyncOp *op, KilnorError innerError);

static int
InnerStepRun(KilnorAsyncOp *step)
{
   KilnorAsyncOp *op = (KilnorAsyncOp *)step->words[0];
   KilnorError innerError = (KilnorError)step->words[1];
   KilnorAsyncOp_Complete(KILNOR_OK, step);
   if (KilnorAsyncOp_IsRunning(op)) {
      ((InnerStepFn)op->words[OPW_STEP])(op, innerError);
   }
   return 0;
}

static void
NoCompletion(KilnorError, KilnorAsyncOp *, KilnorHandle)
{
}

static void
InnerJobDone(KilnorHandle job, int eventType, KilnorHandle, void *clientData)
{
   if (eventType != KILNOR_EVENT_JOB_COMPLETED) {
      return;
   }
   KilnorError err = KILNOR_OK;
   /* A job finished without results carries no error. */
   if (KilnorJob_GetCurrentResultIndex(job) >= 0) {
      err = KilnorCallback_GetError(job);
   }
   KilnorAsyncOp *step = KilnorAsyncOp_Create(KILNOR_ASYNCOP_INTERNAL, InnerStepRun,
                                              NoCompletion, NULL, 0);
   step->words[0] = (intptr_t)clientData;
   step->words[1] = err;
   KilnorAsyncOp_Start(step);
}

/* Gives op an internal job (op->innerJob) whose completion runs step. */
static KilnorError
StartInnerJob(KilnorAsyncOp *op, InnerStepFn step)
{
   KilnorHandle inner = 0;
   KilnorError err = KilnorJob_Create(&inner);
   if (err == KILNOR_OK) {
      op->innerJob = inner;
      op->words[OPW_STEP] = (intptr_t)step;
      err = Kilnor_RegisterEventCallback(inner, KILNOR_EVENT_JOB_COMPLETED, InnerJobDone, op);
   }
   return err;
}

/* The completion of such an operation: no step may run after it. */
static void
InnerJobOpDone(KilnorError code, KilnorAsyncOp *op, KilnorHandle job)
{
   if (op->innerJob != 0) {
      Kilnor_UnregisterEventCallback(op->innerJob, KILNOR_EVENT_JOB_COMPLETED, InnerJobDone, op);
   }
   KilnorAsyncOp_CompleteJob(code, op, job);
}

/*
 * Revert of a running VM: power off on an internal job, revert, and power
 * on again when the snapshot was taken powered on.
 */
static void
RevertStep(KilnorAsyncOp *op, KilnorError innerError)
{
   if (innerError != KILNOR_OK || op->words[OPW_PHASE] == REVERT_POWERING_ON) {
      KilnorAsyncOp_Complete(innerError, op);
      return;
   }
   SnapshotType type = SNAPSHOT_POWEREDOFF;
   uint32_t powerOnOptions = 0;
   KilnorError err = WithOpSnapshot(op, [&](const SnapshotRef &r) {
      powerOnOptions = r.vm->powerOnOptions;
      return RevertLocked(r, &type);
   });
   if (err != KILNOR_OK || PowerStateOf(type) != KILNOR_VMSTATE_POWERED_ON ||
       ((uint32_t)op->words[OPW_OPTIONS] & KILNOR_REVERT_NO_POWERON) != 0) {
      KilnorAsyncOp_Complete(err, op);
      return;
   }
   op->words[OPW_PHASE] = REVERT_POWERING_ON;
   KilnorVM_PowerOn(op->handle, powerOnOptions, 0, KILNOR_POWERON_MODE_HOST, 0, op->innerJob);
}

static int
RevertRun(KilnorAsyncOp *op)
{
   Bool poweredOn = FALSE;
   KilnorError err = WithOpSnapshot(op, [&](const SnapshotRef &r) {
      poweredOn = (r.vm->state & KILNOR_VMSTATE_POWERED_ON) != 0;
      SnapshotType type;
      return poweredOn ? (KilnorError)KILNOR_OK : RevertLocked(r, &type);
   });
   if (!poweredOn || err != KILNOR_OK) {
      KilnorAsyncOp_Complete(err, op);
      return 0;
   }
   err = StartInnerJob(op, RevertStep);
   if (err != KILNOR_OK) {
      KilnorAsyncOp_Complete(err, op);
      return 0;
   }
   op->words[OPW_PHASE] = REVERT_POWERING_OFF;
   Kilnor_PowerOffVM(op->handle, 0, op->innerJob);
   return 0;
}

KilnorError
Kilnor_RevertToSnapshot(KilnorHandle vm, KilnorHandle snapshot, uint32_t options,
                        KilnorHandle job)
{
   return StartOnVM(vm, job, [&](KilnorHandleRecord *, KilnorVM *) -> KilnorError {
      uint32_t uid = 0;
      if (!SnapshotUid(snapshot, &uid)) {
         return KILNOR_INVALID_ARG;
      }
      KilnorAsyncOp *op = NewOp(KILNOR_ASYNCOP_SNAPSHOT_REVERT, RevertRun, InnerJobOpDone, vm, job);
      if (op == NULL) {
         return KILNOR_OUT_OF_MEMORY;
      }
      op->flags |= KILNOR_ASYNCOP_NOT_CANCELLABLE;
      op->words[OPW_OPTIONS] = (intptr_t)options;
      op->words[OPW_UID] = (intptr_t)uid;
      KilnorAsyncOp_Start(op);
      return KILNOR_OK;
   });
}

/*
 * Cloning: a full clone copies the VM's current state, a linked clone
 * branches from its current snapshot (a linked clone shares a snapshot's
 * disks; the current state's disks are still written).  The clone gets its
 * own object file (KilnorVM_CloneWithObjectFile) and is then opened the way
 * its source was; the job's result names the source VM and carries the
 * clone's handle.  A clone that was made but cannot be opened stays on disk
 * and the job reports the open's error.
 */

/* Why vm cannot be cloned now, or 0 with its configuration path and open options (locked). */
static KilnorError
CloneSource(KilnorVM *vm, std::string *outConfig, uint32_t *outOpenOptions)
{
   const uint32_t busy = KILNOR_VMSTATE_POWERING_OFF | KILNOR_VMSTATE_POWERING_ON |
                         KILNOR_VMSTATE_POWERED_ON | KILNOR_VMSTATE_SUSPENDING |
                         KILNOR_VMSTATE_RESETTING;
   if (vm->proxy != NULL) {
      return KILNOR_ERROR_NOT_FOR_REMOTE_HOST;   /* its files are on the other host */
   }
   if ((vm->state & busy) != 0 || vm->controlSocket != NULL) {
      return KILNOR_VM_IS_RUNNING;
   }
   if (vm->configPath == NULL) {
      return KILNOR_INVALID_ARG;
   }
   if (outConfig != NULL) {
      *outConfig = vm->configPath;
      *outOpenOptions = vm->openOptions & (KILNOR_VMOPEN_NO_HOST | KILNOR_VMOPEN_MANAGE_FLAG |
                                           KILNOR_VMOPEN_ANY_VERSION);
   }
   return KILNOR_OK;
}

/* The unique id of the VM's current snapshot; 13003 when it has none. */
static KilnorError
CurrentSnapshotUid(const std::string &config, uint32_t *outUid)
{
   Tree tree;
   KilnorError err = tree.Read(config.c_str());
   if (err == KILNOR_OK && (tree.info->current < 0 || tree.info->current >= tree.Count())) {
      err = KILNOR_SNAPSHOT_NOTFOUND;
   }
   if (err == KILNOR_OK) {
      *outUid = tree.At(tree.info->current).uid;
   }
   return err;
}

/* Makes the missing directories of dir, outermost first; those made go into *made. */
static Bool
MakeDirectories(const std::string &dir, std::vector<std::string> *made)
{
   for (size_t at = dir.find('/', 1); ; at = dir.find('/', at + 1)) {
      std::string part = dir.substr(0, at);
      if (!part.empty() && !File_IsDirectory(part.c_str())) {
         if (!File_CreateDirectory(part.c_str())) {
            return FALSE;
         }
         made->push_back(part);
      }
      if (at == std::string::npos) {
         return TRUE;
      }
   }
}

static void
RemoveDirectories(const std::vector<std::string> &made)
{
   for (auto it = made.rbegin(); it != made.rend(); ++it) {
      File_DeleteEmptyDirectory(it->c_str());
   }
}

static Bool
CloneProgress(void *clientData, int percent)
{
   KilnorHandle job = (KilnorHandle)(intptr_t)clientData;
   if (job != 0) {
      KilnorJob_SetProgressTotal(job, 100);
      KilnorJob_SetProgressDone(job, percent);
   }
   return TRUE;
}

/* The clone is opened: its handle goes to the operation's result. */
static void
CloneOpened(KilnorAsyncOp *op, KilnorError innerError)
{
   KilnorHandle clone = 0;
   if (innerError == KILNOR_OK &&
       Kilnor_GetProperties(op->innerJob, KILNOR_PROPERTY_JOB_RESULT_HANDLE, &clone, 0) ==
          KILNOR_OK) {
      op->words[OPW_CLONE] = clone;
   }
   KilnorAsyncOp_Complete(innerError, op);
}

static int
CloneRun(KilnorAsyncOp *op)
{
   Bool linked = op->words[OPW_CLONE_TYPE] == KILNOR_CLONETYPE_LINKED;
   const char *destination = op->strings[0];
   std::string config;
   uint32_t openOptions = 0;
   KilnorVM *v = NULL;
   KilnorHandleRecord *rec = FindVM(op->handle, &v);
   KilnorError err = KILNOR_INVALID_ARG;
   if (rec != NULL) {
      KilnorRecordLock lock(rec);
      err = CloneSource(v, &config, &openOptions);
   }
   uint32_t uid = 0;
   if (err == KILNOR_OK && linked) {
      err = CurrentSnapshotUid(config, &uid);
   }
   if (err == KILNOR_OK && File_Exists(destination)) {
      err = KILNOR_FILE_ALREADY_EXISTS;
   }
   char *dir = NULL;
   char *base = NULL;
   File_GetPathName(destination, &dir, &base);
   std::vector<std::string> made;
   if (err == KILNOR_OK && dir[0] != '\0' && !MakeDirectories(dir, &made)) {
      err = KILNOR_FILE_ACCESS_ERROR;
   }
   if (err == KILNOR_OK) {
      /* The clone is named after its file, without the extension. */
      std::string name = base;
      size_t dot = name.rfind('.');
      if (dot != std::string::npos && dot > 0) {
         name.erase(dot);
      }
      SnapshotError snapErr = { 0, 0 };
      std::lock_guard<std::mutex> l(LibraryLock());
      err = KilnorVM_CloneWithObjectFile(config.c_str(), uid, linked, destination, name.c_str(),
                                         CloneProgress, (void *)(intptr_t)op->job, &snapErr);
      if (!Snapshot_IsSuccess(snapErr)) {
         err = ErrorOf(snapErr);
      }
   }
   free(dir);
   free(base);
   if (err != KILNOR_OK) {
      RemoveDirectories(made);
      KilnorAsyncOp_Complete(err, op);
      return 0;
   }
   err = StartInnerJob(op, CloneOpened);
   KilnorHandle host = err == KILNOR_OK ? Kilnor_GetHostHandle() : 0;
   if (err == KILNOR_OK) {
      KilnorVM_Open(host, NULL, destination, openOptions, NULL, op->innerJob);
   } else {
      KilnorAsyncOp_Complete(err, op);
   }
   KILNOR_RELEASE(host);
   return 0;
}

/* With the clone opened, the result carries its handle. */
static void
CloneDone(KilnorError code, KilnorAsyncOp *op, KilnorHandle job)
{
   KilnorHandle clone = (KilnorHandle)op->words[OPW_CLONE];
   if (clone == 0 || job == 0) {
      InnerJobOpDone(code, op, job);
   } else {
      Kilnor_UnregisterEventCallback(op->innerJob, KILNOR_EVENT_JOB_COMPLETED, InnerJobDone, op);
      KilnorJob_FinishWithHandle(job, op->handle, code, KILNOR_PROPERTY_JOB_RESULT_HANDLE, clone);
   }
   KILNOR_RELEASE(clone);
}

KilnorError
Kilnor_CloneVM(KilnorHandle vm, int cloneType, uint32_t options, const char *destinationPath,
               KilnorHandle job)
{
   if (job == 0) {
      return KILNOR_INVALID_ARG;
   }
   return StartOnVM(vm, job, [&](KilnorHandleRecord *, KilnorVM *v) -> KilnorError {
      /* No option is defined yet: a bit set is refused rather than ignored. */
      if (destinationPath == NULL || destinationPath[0] == '\0' || options != 0 ||
          (cloneType != KILNOR_CLONETYPE_LINKED && cloneType != KILNOR_CLONETYPE_FULL)) {
         return KILNOR_INVALID_ARG;
      }
      KilnorError err = CloneSource(v, NULL, NULL);
      if (err != KILNOR_OK) {
         return err;
      }
      KilnorAsyncOp *op = NewOp(KILNOR_ASYNCOP_SNAPSHOT_CLONE, CloneRun, CloneDone, vm, job);
      if (op == NULL) {
         return KILNOR_OUT_OF_MEMORY;
      }
      op->words[OPW_CLONE_TYPE] = cloneType;
      op->strings[0] = Util_SafeStrdup(destinationPath);
      KilnorAsyncOp_Start(op);
      return KILNOR_OK;
   });
}
