/*
 * Tarn databases: creating the shared record, binding process openings to
 * it, reference counting, the database lock, the security-policy slot and
 * the debug settings and statistics.
 *
 * The reference count and the interface counter live in the shared record
 * and change with atomic instructions only.  Lock order: the opening's
 * policy lock before the database mutex, always (TarnDbLock retries when a
 * policy appears between the two).
 */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "misc/panic.h"
#include "string/str.h"
#include "tarn/tarnInt.h"
#include "tarn/tarnCbTreeInt.h"
#include "tarn/tarnCtxInt.h"
#include "tarn/wqpool.h"
#include "user/hostinfo.h"
#include "user/log.h"


TarnRet
Tarn_AllocDb(TarnDb **db)
{
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   return Tarn_AllocDbEx(&mp, NULL, db);
}


TarnRet
Tarn_AllocDbEx(MemPool *pool, const char *namedPipeDir, TarnDb **db)
{
   *db = NULL;
   /* Process memory: the object holds this process's pointers. */
   TarnDb *obj = (TarnDb *)calloc(1, sizeof *obj);
   if (obj == NULL) {
      return TARN_E_NO_MEMORY;
   }
   Tarn_InitDbInterface(obj, pool, NULL, 0, TRUE);
   TarnRet ret = Tarn_CreateDbData(obj, namedPipeDir);
   if (ret < 0) {
      Tarn_DestroyDbInterface(obj);
      free(obj);
      return ret;
   }
   Tarn_AddRefDb(obj);
   *db = obj;
   return TARN_S_OK;
}


TarnRet
Tarn_CreateDbData(TarnDb *db, const char *namedPipeDir)
{
   ASSERT(db->_db == NULL);
   db->_db = TarnAllocDbData(&db->mp, namedPipeDir);
   if (db->_db == NULL) {
      return TARN_E_NO_MEMORY;
   }
   TarnRet ret = TarnDbInitLock(db, namedPipeDir);
   if (ret >= 0) {
      ret = TarnDbAddRootSchema(db);
   }
   if (ret >= 0) {
      ret = TarnDbDeclSchema(db);
   }
   if (ret < 0) {
      TarnFreeDbData(&db->mp, db->_db);
      db->_db = NULL;
      return ret;
   }
   TarnAssignInterfaceId(db);
   return TARN_S_OK;
}


/*
 * The page before the process heap's image in a database image: which
 * record is the database, and the record layouts the image was made with.
 */
#define DB_IMAGE_MAGIC "QTARNIMG"
#define DB_IMAGE_VERSION 1u

typedef struct DbImageHdr {
   char magic[8];
   uint32_t version;
   MemHandle dbH;
   uint32_t dbSize;
   uint32_t schemaSize;
   uint32_t tupleSize;
   uint32_t ctxSize;
} DbImageHdr;

static void
FillDbImageHdr(DbImageHdr *h, MemHandle dbH)
{
   memset(h, 0, sizeof *h);
   memcpy(h->magic, DB_IMAGE_MAGIC, sizeof h->magic);
   h->version = DB_IMAGE_VERSION;
   h->dbH = dbH;
   h->dbSize = sizeof(_TarnDb);
   h->schemaSize = sizeof(TarnSchema);
   h->tupleSize = sizeof(TarnTuple);
   h->ctxSize = sizeof(_TarnCtx);
}


TarnRet
Tarn_WriteDbImage(TarnDb *db, int fd)
{
   if (db == NULL || db->_db == NULL) {
      return TARN_E_INVALID_POINTER;
   }
   long page = sysconf(_SC_PAGESIZE);
   if (page <= 0) {
      return TARN_E_FAIL;
   }
   /* Checked and written under the lock: no context or callback comes in between. */
   TarnDbLockGuard lock(db);
   MemPool *mp = &db->mp;
   _TarnDb *rec = db->_db;
   Rbtree cnxs;
   TarnInitTree(&cnxs, mp, rec->cnxsH, NULL);
   RbtPFP subs;
   RBT_InitTreeRecord(&subs, mp, rec->subsH);
   const _WQPool *wqp = MEMPOOL_H2P(mp, _WQPool, rec->wqpH);
   /* What another process would find of this one's: its contexts, peers, policy and pipes. */
   if (!MemPool_IsStdHeap(mp) || db->secPolicy != NULL || rec->firstCtxH != 0 ||
       rec->namedPipeDirH != 0 || RBT_GetSize(&cnxs) != 0 || RBT_GetSize(&subs) != 0 ||
       wqp == NULL || wqp->firstPollH != 0 || !TarnCbTreeIsEmpty(rec->callbacksH, mp)) {
      return TARN_E_INVALID_ARG;
   }
   std::vector<char> hdrPage((size_t)page, '\0');
   DbImageHdr h;
   FillDbImageHdr(&h, MEMPOOL_P2H(mp, rec));
   memcpy(hdrPage.data(), &h, sizeof h);
   Bool ok = pwrite(fd, hdrPage.data(), (size_t)page, 0) == page &&
             MemPool_StdHeapWriteImage(fd, (off_t)page);
   return ok ? TARN_S_OK : TARN_E_FAIL;
}


TarnRet
Tarn_OpenDbImage(int fd, off_t at, TarnDb **db)
{
   *db = NULL;
   long page = sysconf(_SC_PAGESIZE);
   DbImageHdr h;
   DbImageHdr want;
   if (page <= 0 || at % page != 0 || pread(fd, &h, sizeof h, at) != (ssize_t)sizeof h) {
      return TARN_E_INVALID_ARG;
   }
   FillDbImageHdr(&want, h.dbH);
   if (h.dbH == 0 || memcmp(&h, &want, sizeof h) != 0) {
      return TARN_E_INVALID_ARG;
   }
   if (!MemPool_StdHeapStartFromImage(fd, at + page)) {
      return TARN_E_FAIL;
   }
   TarnDb *obj = (TarnDb *)calloc(1, sizeof *obj);
   if (obj == NULL) {
      return TARN_E_NO_MEMORY;
   }
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   _TarnDb *rec = MEMPOOL_H2P(&mp, _TarnDb, h.dbH);
   _WQPool *wqp = MEMPOOL_H2P(&mp, _WQPool, rec->wqpH);
   /*
    * The maker's references and locks were its own: the locks' pipes are
    * made anew (the numbers in the image are the maker's descriptors).
    */
   rec->refCount = 0;
   rec->changing = 0;
   if (!SyncRecMutex_Init(&rec->mutex, NULL)) {
      free(obj);
      return TARN_E_FAIL;
   }
   if (!SyncRecMutex_Init(&wqp->mutex, NULL)) {
      SyncRecMutex_Destroy(&rec->mutex);
      free(obj);
      return TARN_E_FAIL;
   }
   Tarn_InitDbInterface(obj, &mp, NULL, h.dbH, TRUE);
   *db = obj;
   return TARN_S_OK;
}


void
Tarn_InitDbInterface(TarnDb *db, const MemPool *mp, ITarnSecPolicy *policy, MemHandle dbH,
                     Bool ownInterface)
{
   db->mp = *mp;
   db->ownInterface = ownInterface;
   db->_db = MEMPOOL_H2P(&db->mp, _TarnDb, dbH);
   db->secPolicy = policy;
   if (policy != NULL) {
      policy->AddRef(policy);
   }
   if (db->_db != NULL) {
      Tarn_AddRefDb(db);
      TarnAssignInterfaceId(db);
   }
}


void
TarnAssignInterfaceId(TarnDb *db)
{
   ASSERT(db->_db != NULL);
   db->interfaceId = (int32_t)__atomic_fetch_add(&db->_db->nextInterfaceId, 1, __ATOMIC_SEQ_CST);
}


void
Tarn_DestroyDbInterface(TarnDb *db)
{
   ITarnSecPolicy *policy = db->secPolicy;
   db->secPolicy = NULL;
   if (policy != NULL) {
      policy->Release(policy);
   }
   if (db->_db != NULL) {
      Tarn_ReleaseDb(db);
   }
}


uint32_t
Tarn_AddRefDb(TarnDb *db)
{
   ASSERT(db->_db != NULL);
   return __atomic_add_fetch(&db->_db->refCount, 1, __ATOMIC_SEQ_CST);
}


uint32_t
Tarn_ReleaseDb(TarnDb *db)
{
   ASSERT(db->_db != NULL);
   uint32_t old = __atomic_fetch_sub(&db->_db->refCount, 1, __ATOMIC_SEQ_CST);
   ASSERT(old != 0);
   if (old != 1) {
      return old - 1;
   }

   /* Hold the record alive through the teardown's own locking. */
   __atomic_store_n(&db->_db->refCount, 1, __ATOMIC_SEQ_CST);
   Rbtree cnxs;
   TarnInitTree(&cnxs, &db->mp, db->_db->cnxsH, NULL);
   ASSERT(RBT_GetSize(&cnxs) == 0);
   TarnReleaseSecPolicy(db);
   ASSERT(db->_db->firstCtxH == 0);
   TarnFreeDbData(&db->mp, db->_db);
   db->_db = NULL;
   TarnDbFreeSchemaFacts(db);
   if (db->ownInterface) {
      memset(db, 0, sizeof *db);
      free(db);
   }
   return 0;
}


TarnRet
TarnDbInitLock(TarnDb *db, const char *namedPipeDir)
{
   if (namedPipeDir == NULL) {
      return SyncRecMutex_Init(&db->_db->mutex, NULL) ? TARN_S_OK : TARN_E_FAIL;
   }
   char name[SYNC_WAITQ_PATH_SIZE];
   if (Str_Snprintf(name, sizeof name, "%s/dbMx%d.%p", namedPipeDir,
                    (int)db->_db->nextInterfaceId, (void *)&db->_db->mutex) < 0) {
      return TARN_E_FAIL;
   }
   return SyncRecMutex_Init(&db->_db->mutex, name) ? TARN_S_OK : TARN_E_FAIL;
}


static TarnDbUnusableFn gUnusableFn;
static void (*gChangeStepFn)(void);

void
Tarn_SetDbUnusableFn(TarnDbUnusableFn fn)
{
   gUnusableFn = fn;
}


void
Tarn_SetChangeStepFn(void (*fn)(void))
{
   gChangeStepFn = fn;
}


uint32_t
Tarn_SetLockWait(TarnDb *db, uint32_t ms)
{
   uint32_t was = db->lockWaitMs;
   db->lockWaitMs = ms;
   return was;
}


void
TarnDbBeginChange(TarnDb *db)
{
   /* Ordered before the change's writes: a holder killed after one of them has its mark set. */
   __atomic_add_fetch(&db->_db->changing, 1, __ATOMIC_SEQ_CST);
}


void
TarnDbEndChange(TarnDb *db)
{
   ASSERT(db->_db->changing != 0);
   __atomic_sub_fetch(&db->_db->changing, 1, __ATOMIC_SEQ_CST);
}


void
TarnDbChangeStep(void)
{
   if (gChangeStepFn != NULL) {
      gChangeStepFn();
   }
}


static const char *
StateText(TarnDbState state)
{
   switch (state) {
   case TARN_DB_DAMAGED:
      return "was left half changed by a process that ended in the middle of a change";
   case TARN_DB_STUCK:
      return "is held by a stopped process past the lock wait";
   default:
      return "is sound";
   }
}


/* A call met an unusable database on its way and holds none of its locks. */
static NORETURN void
GiveUp(TarnDb *db, TarnDbState state)
{
   if (gUnusableFn != NULL) {
      gUnusableFn(db, state);
   }
   Panic("Tarn: database %d %s\n", (int)db->interfaceId, StateText(state));
}


#define DB_LOCK_STUCK (-2)

/*
 * Takes m, a lock of db's records (SYNC_LOCK_ results), waiting at most
 * waitMs (0: no limit) while one holder stays stopped: DB_LOCK_STUCK then.
 * A holder that runs lets go in its own time and is waited for.
 */
static int
LockDbMutex(TarnDb *db, SyncRecMutex *m, uint32_t waitMs)
{
   if (waitMs == 0) {
      return SyncRecMutex_LockRobust(m, -1);
   }
   int64_t slice = waitMs < SYNC_HOLDER_CHECK_MS ? waitMs : SYNC_HOLDER_CHECK_MS;
   uint64_t stopped = 0;
   int64_t stoppedSince = 0;
   for (;;) {
      int got = SyncRecMutex_LockRobust(m, slice);
      if (got != SYNC_LOCK_TIMED_OUT) {
         return got;
      }
      uint64_t holder = __atomic_load_n(&m->mutex.holder, __ATOMIC_SEQ_CST);
      int64_t now = Hostinfo_MonotonicUs() / 1000;
      if (holder == 0 || !SyncMutex_IdentityStopped(holder)) {
         stopped = 0;
         continue;
      }
      if (holder != stopped) {
         /* Held through the whole slice just waited. */
         stopped = holder;
         stoppedSince = now - slice;
      }
      if (now - stoppedSince >= (int64_t)waitMs) {
         Warning("Tarn: process %d, stopped, has held the lock of database %d for %u ms\n",
                 (int)(uint32_t)holder, (int)db->interfaceId, (unsigned)waitMs);
         return DB_LOCK_STUCK;
      }
   }
}


/* Whether a holder before this one ended in the middle of a change; the mutex is held. */
static Bool
LeftHalfChanged(TarnDb *db)
{
   return db->_db->mutex.refCount == 1 && __atomic_load_n(&db->_db->changing, __ATOMIC_SEQ_CST) != 0;
}


TarnDbState
Tarn_GetDbState(TarnDb *db, uint32_t waitMs)
{
   ASSERT(db->_db != NULL);
   if (MemPool_SharedHeapDamaged(&db->mp)) {
      return TARN_DB_DAMAGED;
   }
   int got = LockDbMutex(db, &db->_db->mutex, waitMs);
   if (got == DB_LOCK_STUCK) {
      return TARN_DB_STUCK;
   }
   ASSERT(got >= SYNC_LOCK_TAKEN);
   Bool half = LeftHalfChanged(db);
   Bool unlocked = SyncRecMutex_Unlock(&db->_db->mutex);
   ASSERT(unlocked);
   return half ? TARN_DB_DAMAGED : TARN_DB_SOUND;
}


int
Tarn_LockDbRecMutex(TarnDb *db, SyncRecMutex *mutex)
{
   int got = LockDbMutex(db, mutex, db->lockWaitMs);
   if (got == DB_LOCK_STUCK) {
      GiveUp(db, TARN_DB_STUCK);
   }
   return got;
}


void
TarnDbLock(TarnDb *db)
{
   ASSERT(db->_db != NULL);
   for (;;) {
      ITarnSecPolicy *policy = db->secPolicy;
      if (policy != NULL) {
         policy->Lock(policy, TRUE);
      }
      int got = LockDbMutex(db, &db->_db->mutex, db->lockWaitMs);
      if (got == DB_LOCK_STUCK) {
         if (policy != NULL) {
            policy->Lock(policy, FALSE);
         }
         GiveUp(db, TARN_DB_STUCK);
      }
      ASSERT(got >= SYNC_LOCK_TAKEN);
      if (LeftHalfChanged(db)) {
         Warning("Tarn: a process ended in the middle of a change of database %d: it is not used\n",
                 (int)db->interfaceId);
         Bool unlocked = SyncRecMutex_Unlock(&db->_db->mutex);
         ASSERT(unlocked);
         if (policy != NULL) {
            policy->Lock(policy, FALSE);
         }
         GiveUp(db, TARN_DB_DAMAGED);
      }
      if (got == SYNC_LOCK_HOLDER_DIED) {
         /* It ended between changes: what it left is whole. */
         Warning("Tarn: a process ended holding the lock of database %d outside a change; its records are used on\n",
                 (int)db->interfaceId);
      }
      if (db->secPolicy == policy) {
         return;
      }
      if (policy != NULL) {
         /* A policy is replaced or removed only by teardown code. */
         NOT_IMPLEMENTED();
      }
      /* A policy arrived meanwhile: its lock must come first. */
      Bool unlocked = SyncRecMutex_Unlock(&db->_db->mutex);
      ASSERT(unlocked);
   }
}


void
TarnDbUnlock(TarnDb *db)
{
   Bool unlocked = SyncRecMutex_Unlock(&db->_db->mutex);
   ASSERT(unlocked);
   ITarnSecPolicy *policy = db->secPolicy;
   if (policy != NULL) {
      policy->Lock(policy, FALSE);
   }
}


void
TarnCtxDbLock(TarnCtx *ctx)
{
   if ((ctx->_ctx->acFlags & TARN_CTX_NOLOCK) == 0) {
      TarnDbLock(ctx->db);
   }
}


void
TarnCtxDbUnlock(TarnCtx *ctx)
{
   if ((ctx->_ctx->acFlags & TARN_CTX_NOLOCK) == 0) {
      TarnDbUnlock(ctx->db);
   }
}


TarnRet
Tarn_SetSecPolicy(TarnDb *db, ITarnSecPolicy *policy)
{
   if (policy == NULL) {
      NOT_IMPLEMENTED();
   }
   policy->Lock(policy, TRUE);
   TarnDbLock(db);
   /* Checked under the lock: two openings may race to install theirs. */
   if (db->secPolicy != NULL) {
      /* Releases the installed policy's lock with the database's. */
      TarnDbUnlock(db);
      policy->Lock(policy, FALSE);
      Log("Tarn_SetSecPolicy: the database already has a security policy\n");
      return TARN_E_EXISTS;
   }
   policy->AddRef(policy);
   db->secPolicy = policy;
   /* Releases the policy's lock too, now that it is installed. */
   TarnDbUnlock(db);
   return TARN_S_OK;
}


ITarnSecPolicy *
Tarn_GetSecPolicy(TarnDb *db)
{
   return db->secPolicy;
}


MemPool *
Tarn_GetDbPool(TarnDb *db)
{
   return &db->mp;
}


void
TarnReleaseSecPolicy(TarnDb *db)
{
   ITarnSecPolicy *policy = db->secPolicy;
   if (policy == NULL) {
      return;
   }
   TarnDbLock(db);
   db->secPolicy = NULL;
   Bool unlocked = SyncRecMutex_Unlock(&db->_db->mutex);
   ASSERT(unlocked);
   policy->Lock(policy, FALSE);
   /* Last: the release may free the policy. */
   policy->Release(policy);
}


void
TarnDbSetDebugLevel(TarnDb *db, int32_t level)
{
   ASSERT(db->_db != NULL);
   Log("Debug level changing: Old: %d : New: %d\n", (int)db->_db->debugLevel, (int)level);
   db->_db->debugLevel = level;
}


void
Tarn_SetDebugLevel(TarnCtx *ctx, int32_t level)
{
   TarnDbSetDebugLevel(ctx->db, level);
}


void
Tarn_SetDebugFunction(TarnCtx *ctx, TarnDebugFn fn)
{
   ctx->db->debugFn = fn;
}


static int
TreeSize(const MemPool *mp, MemHandle h)
{
   Rbtree t;
   TarnInitTree(&t, mp, h, NULL);
   return RBT_GetSize(&t);
}


TarnRet
Tarn_GetDbFreeBytes(TarnDb *db, uint32_t *freeBytes)
{
   return db != NULL && freeBytes != NULL && MemPool_SharedHeapFreeBytes(&db->mp, freeBytes)
             ? TARN_S_OK : TARN_E_INVALID_ARG;
}


void
Tarn_PrintDbStats(TarnDb *db, Bool printNullUpdates)
{
   MemPool *mp = &db->mp;
   _TarnDb *d = db->_db;
   TarnDbLock(db);
   Warning("\n*********************************************************\n");
   Warning("Tarn tuples=%d schema=%d xrefs=%d subs=%d cnxs=%d\n", TreeSize(mp, d->tuplesH),
           TreeSize(mp, d->schemaH), TreeSize(mp, d->xrefsH), TreeSize(mp, d->subsH),
           TreeSize(mp, d->cnxsH));
   int n = 1;
   for (MemHandle h = d->firstCtxH; h != 0; n++) {
      _TarnCtx *c = MEMPOOL_H2P(mp, _TarnCtx, h);
      const char *name = TarnStrFromH(mp, c->nameH);
      /* The record's handle: its address differs between processes. */
      Warning("Context(%2d)=0x%08x stmts=%-8d name=%s\n", n, (unsigned)h,
              TreeSize(mp, c->stmtsH), name != NULL ? name : "(null)");
      for (MemHandle e = c->cbListHeadH; e != 0;) {
         VmCallbackList *entry = MEMPOOL_H2P(mp, VmCallbackList, e);
         TarnCb *cb = MEMPOOL_H2P(mp, TarnCb, entry->cbH);
         int updates = cb != NULL && cb->cbUpdatesH != 0 ? TreeSize(mp, cb->cbUpdatesH) : 0;
         if (printNullUpdates || updates > 0) {
            Warning("   updates=%-8d path=%s\n", updates, TarnStrFromH(mp, entry->pathH));
         }
         e = entry->nextH;
      }
      h = c->nextH;
   }
   TarnDbUnlock(db);
}
