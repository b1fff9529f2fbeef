/*
 * Tarn connections: set-up with the version exchange, the publisher
 * serving SUBSCRIBE and TUPLES, the subscriber mirroring what its publisher
 * sends, commits under a mount (synchronous and asynchronous), calls from
 * other processes, disconnect with "lastError", and removal.
 *
 * A connection has a shared record in the database pool (TarnCnx: what the
 * connection and subscription tables hold, and the RPC fields) and a
 * process record in its home (Cnx: pipe, poll, context), found through a
 * handle table; poll callbacks carry handles, so one that fires after its
 * connection is gone finds nothing.  Everything that touches the pipe runs
 * in the home under the connection lock; other processes hand their calls
 * to the home through the work-queue pool.
 *
 * Every section from the peer goes through the section codec, whose
 * refusals end the connection (never the process).
 */

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "tarn/tarn.h"
#include "tarn/tarnCnx.h"
#include "tarn/tarnCbTreeInt.h"
#include "tarn/tarnCnxInt.h"
#include "tarn/tarnInt.h"
#include "tarn/tarnCtxInt.h"
#include "tarn/rbtpfp.h"
#include "tarn/tarnPathInt.h"
#include "tarn/wqpool.h"
#include "user/log.h"

#define CNX_TIMEOUT_MS 180000u

/* Broken invariants of the RPC bookkeeping end the process. */
#define CNX_VERIFY(cond) \
   do { if (__builtin_expect(!(cond), 0)) Panic("TarnCnx: %s failed at %s:%d\n", #cond, __FILE__, __LINE__); } while (0)

namespace {

/* A queued asynchronous commit; list and path belong to the connection. */
struct Pending {
   MemHandle pathH;
   TarnUpdate *first;
   uint64_t flags;
};

struct Cnx {
   int handle;
   TarnDb *db;
   TarnCnx *rec;                /* the shared record */
   MemHandle recH;
   std::recursive_mutex mx;     /* the connection lock (taken only in the home) */
   int lockDepth;
   TarnCnxType type;
   TarnCnxFlags flags;
   ITarnPipe2 *pipe;            /* NULL once disconnected */
   ITarnPoll *poll;
   TarnCtx *ctx;
   MemHandle userH;             /* pool copy of the user, 0 for none */
   WQPEntry *rpcWqpe;           /* runs calls from other processes */
   int writeTimeoutCount;       /* publisher timer ticks with a write still in progress */
   uint32_t maxQueued;          /* publisher: changes that may wait while a write is in progress */
   uint32_t maxElements;        /* publisher: array elements a peer may hold made at once */
   std::set<std::string> peerElements;   /* elements the peer made, some perhaps gone since */
   uint32_t stallMs;            /* publisher: how long a write may stay unfinished */
   std::string path, pathT, id;
   std::vector<std::string> localPaths, remotePaths;
   std::vector<std::string *> cbPaths;   /* registration data of served paths */
   TarnPipeVersion peerVersion;
   Bool versionPending;         /* sub: the version offer awaits its answer (TARN_CNX_FLAG_ASYNC_VERSION) */
   Bool draining;
   /*
    * Its version exchange is under way, with its lock held: a caller whose
    * wait runs its loop may run the connection's own callbacks meanwhile,
    * which wait for the exchange's end (the drain after it serves them).
    */
   Bool handshaking;
   std::deque<Pending> asyncTrans;       /* oldest first */
   Bool asyncInFlight;                   /* the oldest was sent and awaits its STATUS */
   /*
    * Synchronous exchanges under way (a commit, a mount, an unmount), each
    * waiting for the peer.  A program whose waits run its own loop may come
    * back to this connection inside one: nothing else is sent meanwhile, so
    * the answer read is the exchange's own.
    */
   int syncWaits;
};

std::mutex gMx;
std::map<int, Cnx *> gByHandle;
int gLastHandle;

void
Lock(Cnx *c)
{
   c->mx.lock();
   c->lockDepth++;
}

void
Unlock(Cnx *c)
{
   c->lockDepth--;
   c->mx.unlock();
}

Cnx *
ByHandle(int h)
{
   std::lock_guard<std::mutex> g(gMx);
   auto it = gByHandle.find(h);
   return it != gByHandle.end() ? it->second : NULL;
}

Cnx *
ByPath(TarnDb *db, const char *path)
{
   std::lock_guard<std::mutex> g(gMx);
   for (auto &kv : gByHandle) {
      if (kv.second->db == db && kv.second->path == path) {
         return kv.second;
      }
   }
   return NULL;
}

/*
 * The connection of a handle (or a path of this process), referenced and
 * locked; NULL when it is gone or going.  Leave undoes both, and the last
 * reference removes the connection only then, never under a caller.
 */
Cnx *
Enter(Cnx *c)
{
   if (c == NULL || !TarnCnxSafeAddRef(c->rec)) {
      return NULL;
   }
   Lock(c);
   return c;
}

Cnx *
EnterHandle(int h)
{
   std::unique_lock<std::mutex> g(gMx);
   auto it = gByHandle.find(h);
   if (it == gByHandle.end() || !TarnCnxSafeAddRef(it->second->rec)) {
      return NULL;
   }
   Cnx *c = it->second;
   g.unlock();
   Lock(c);
   return c;
}

void
Leave(Cnx *c)
{
   TarnCnx *rec = c->rec;
   TarnDb *db = c->db;
   Unlock(c);
   TarnCnxSafeRelease(rec, db);
}

void *
HandleData(int h)
{
   return (void *)(intptr_t)h;
}

/* Privileged writes of the connection's own nodes. */
struct Priv {
   TarnCtx *ctx;
   uintptr_t old = 0;
   explicit Priv(TarnCtx *c) : ctx(c)
   {
      (void)Tarn_GetCtxParam(c, TARN_P_PRIV, &old);
      (void)Tarn_SetCtxParam(c, TARN_P_PRIV, 1);
   }
   ~Priv() { (void)Tarn_SetCtxParam(ctx, TARN_P_PRIV, old); }
};

void Disconnect(Cnx *c, TarnRet err);
void TimeoutCb(void *data);
TarnRet Drain(Cnx *c);
void HandleMountRequest(Cnx *c);

/* A pipe event on the read (1) or write (0) side: process it, then drain. */
void
PipeEvent(void *data, int which)
{
   Cnx *c = EnterHandle((int)(intptr_t)data);
   if (c == NULL) {
      return;
   }
   if (c->pipe != NULL && !c->handshaking) {
      TarnRet r = c->pipe->ProcessEvent(c->pipe, which);
      if (r < 0) {
         Disconnect(c, r);
      } else {
         (void)Drain(c);
      }
   }
   Leave(c);
}

void
ReadReadyCb(void *data)
{
   PipeEvent(data, 1);
}

void
WriteReadyCb(void *data)
{
   PipeEvent(data, 0);
}

/*
 * Publisher timer, three ticks to the stall limit: a write still in
 * background at the third tick in a row drops the peer (-41); a tick that
 * finds the pipe written out starts the count again, so only a peer that
 * stays stuck is dropped.
 */
void
TimeoutCb(void *data)
{
   Cnx *c = EnterHandle((int)(intptr_t)data);
   if (c == NULL) {
      return;
   }
   if (c->pipe != NULL) {
      if ((c->pipe->GetState(c->pipe) & TARN_PIPE2_WRITE_CB) == 0) {
         c->writeTimeoutCount = 0;
      } else if (c->writeTimeoutCount++ >= 2) {
         Warning("TarnCnx: %s: the peer took nothing for %u ms; ending the connection\n",
                 c->path.c_str(), c->stallMs);
         Disconnect(c, TARN_E_TIMEOUT);
      }
   }
   Leave(c);
}

/*
 * Publisher: while a write to the peer is in progress its changes wait in
 * the context (one per path); a peer that lets more pile up than allowed
 * is ended rather than held in memory.
 */
Bool
PeerQueueOverflows(Cnx *c)
{
   if (c->type != TARN_CNX_PUB || c->pipe == NULL ||
       (c->pipe->GetState(c->pipe) & TARN_PIPE2_WRITE_CB) == 0) {
      return FALSE;
   }
   uint32_t queued = TarnCtxQueuedUpdates(c->ctx);
   if (queued <= c->maxQueued) {
      return FALSE;
   }
   Warning("TarnCnx: %s: the peer is not reading and %u changes wait for it; ending the "
           "connection\n", c->path.c_str(), queued);
   Disconnect(c, TARN_E_PIPE_WRITE_FAILED);
   return TRUE;
}


/* Hands a failed asynchronous commit's result to its writers. */
void
FailPending(Cnx *c, const Pending &p, TarnRet status)
{
   MemPool *mp = &c->db->mp;
   for (TarnUpdate *u = p.first; u != NULL; u = u->next) {
      u->asyncResult = status;
   }
   (void)TarnDbQueueCallbacks(c->db, p.first, 0);
   TarnFreeUpdateList(mp, p.first);
   TarnFreeStrH(mp, p.pathH);
}


void
Disconnect(Cnx *c, TarnRet err)
{
   if (c->pipe == NULL) {
      return;
   }
   if (c->type == TARN_CNX_PUB && c->poll != NULL && c->poll->RegisterTimer != NULL &&
       c->poll->UnregisterTimer != NULL) {
      c->poll->UnregisterTimer(c->poll, TimeoutCb, HandleData(c->handle));
   }
   ITarnPipe2 *p = c->pipe;
   c->pipe = NULL;
   p->Release(p);
   /* Queued commits can no longer complete: their writers learn it now. */
   std::deque<Pending> pending;
   pending.swap(c->asyncTrans);
   c->asyncInFlight = FALSE;
   for (const Pending &pd : pending) {
      FailPending(c, pd, err < 0 ? err : TARN_E_PIPE_BROKEN);
   }
   Priv priv(c->ctx);
   if (err < 0) {
      (void)Tarn_SetInt(c->ctx, (c->path + "lastError/").c_str(), err);
   }
   if (c->type == TARN_CNX_PUB) {
      (void)Tarn_Unset(c->ctx, c->path.c_str());
      /*
       * The context does not hear its own unset: wake it, so that its poll
       * callback finds the node gone and removes the connection from the
       * loop, outside whatever call disconnected it.
       */
      TarnDbLockGuard lock(c->db);
      TarnDbSignalCallbacks(c->db, c->ctx->_ctx);
   }
}


/* The schema forms of the served paths, so schema changes find their publishers. */
void
ServedChange(Cnx *c, const std::string &p, Bool add)
{
   char sp[TARN_PATH_SIZE];
   if (TarnUtil_GetSchemaPath(p.c_str(), sp) != TARN_S_OK) {
      return;
   }
   TarnDbChangeGuard change(c->db);
   Rbtree t;
   TarnInitTree(&t, &c->db->mp, c->rec->servedH, NULL);
   RbtNode *n;
   if (add) {
      (void)RBT_Insert(&t, sp, 0);
   } else if ((n = RBT_Find(&t, sp)) != NULL) {
      RBT_Remove(&t, n);
   }
}

/* The group of ApplyOrder a received entry goes to. */
int
ApplyGroup(int32_t action, const char *path, size_t pathLen, size_t rootLen)
{
   if (action != TARN_WIRE_ACTION_UNSET) {
      return 2;
   }
   return pathLen > rootLen && TarnIsPathArrayIndex(path) ? 1 : 0;
}

/*
 * Order in which a received section is applied: unsets of fields, then
 * unsets of whole array elements, then the rest, each in arrival order.
 * Field unsets first so none leaves a record below an element removed
 * before it; sets last so an element replaced in one section ends up set.
 */
std::vector<const TarnWireTuple *>
ApplyOrder(const std::vector<TarnWireTuple> &tuples, size_t rootLen)
{
   std::vector<const TarnWireTuple *> order;
   order.reserve(tuples.size());
   for (int group = 0; group < 3; group++) {
      for (const TarnWireTuple &t : tuples) {
         if (ApplyGroup(t.action, t.path.c_str(), t.path.size(), rootLen) == group) {
            order.push_back(&t);
         }
      }
   }
   return order;
}

/*
 * Subscriber: a TUPLES section from the publisher becomes an update list
 * as it is read, in ApplyOrder's order, with its paths under the local
 * mount root.
 */
std::string ToLocal(const Cnx *c, const std::string &remote);

struct PeerTuples {
   Cnx *c;
   const TarnWireSection *s;
   Bool started = FALSE;
   std::string local;           /* "" when the section's path is not mounted */
   Bool moved = FALSE;          /* local is not the section's path */
   Bool tooLong = FALSE;        /* a path would exceed the limit under local */
   TarnUpdate *first[3] = { NULL, NULL, NULL };
   TarnUpdate **tail[3] = { &first[0], &first[1], &first[2] };
   TarnUpdate *last[3] = { NULL, NULL, NULL };   /* links are made by handle too, as they grow */
   /*
    * The updates and their strings are carved from a few large pool blocks,
    * freed together once the section is committed: a subtree of many
    * values costs a handful of allocations, not one per value.
    */
   static constexpr size_t kBlock = 64 * 1024;
   std::vector<void *> blocks;
   char *room = NULL;
   size_t roomLeft = 0;

   PeerTuples(Cnx *cnx, const TarnWireSection *sect) : c(cnx), s(sect) {}
   PeerTuples(const PeerTuples &) = delete;
   PeerTuples &operator=(const PeerTuples &) = delete;
   ~PeerTuples() { Free(); }
   void Free()
   {
      MemPool *mp = &c->db->mp;
      for (void *b : blocks) {
         mp->Free(mp, b);
      }
      blocks.clear();
      room = NULL;
      roomLeft = 0;
      for (int g = 0; g < 3; g++) {
         first[g] = NULL;
         tail[g] = &first[g];
         last[g] = NULL;
      }
   }
   /* The whole list, groups in order; it lives as long as this. */
   TarnUpdate *List()
   {
      MemPool *mp = &c->db->mp;
      TarnUpdate *all = NULL, **t = &all, *end = NULL;
      for (int g = 0; g < 3; g++) {
         if (first[g] != NULL) {
            *t = first[g];
            if (end != NULL) {
               end->nextH = MEMPOOL_P2H(mp, first[g]);
            }
            t = tail[g];
            end = last[g];
         }
      }
      *t = NULL;
      if (end != NULL) {
         end->nextH = 0;
      }
      return all;
   }
   /* As TarnAllocUpdate makes it, path and value behind it, in the current block. */
   TarnUpdate *NewUpdate(int32_t action, const char *path, size_t pathLen, const char *value, uint64_t seq)
   {
      MemPool *mp = &c->db->mp;
      size_t nv = value != NULL ? strlen(value) + 1 : 0;
      size_t need = (sizeof(TarnUpdate) + pathLen + 1 + nv + 7) & ~(size_t)7;
      if (need > roomLeft) {
         size_t size = need > kBlock ? need : kBlock;
         void *b = mp->Malloc(mp, size);
         if (b == NULL) {
            return NULL;
         }
         blocks.push_back(b);
         room = (char *)b;
         roomLeft = size;
      }
      TarnUpdate *u = (TarnUpdate *)room;
      room += need;
      roomLeft -= need;
      memset(u, 0, sizeof *u);
      char *strs = (char *)(u + 1);
      memcpy(strs, path, pathLen + 1);
      u->pathH = MEMPOOL_P2H(mp, strs);
      u->path = strs;
      if (nv > 0) {
         memcpy(strs + pathLen + 1, value, nv);
         u->valueH = MEMPOOL_P2H(mp, strs + pathLen + 1);
         u->value = strs + pathLen + 1;
      }
      u->action = action;
      u->seq = seq;
      return u;
   }

   static TarnRet Add(void *data, int32_t action, const char *absPath, size_t absLen, uint64_t seq,
                      const char *value)
   {
      PeerTuples *pt = (PeerTuples *)data;
      const std::string &arg = pt->s->arg;
      if (!pt->started) {
         pt->started = TRUE;
         pt->local = ToLocal(pt->c, arg);
         pt->moved = pt->local != arg;
      }
      if (pt->local.empty() || pt->tooLong) {
         return TARN_S_OK;
      }
      char buf[TARN_PATH_SIZE];
      const char *path = absPath;
      size_t len = absLen;
      if (pt->moved) {
         size_t rest = len - arg.size();
         if (pt->local.size() + rest > TARN_PATH_MAX_LEN) {
            pt->tooLong = TRUE;
            return TARN_S_OK;
         }
         memcpy(buf, pt->local.data(), pt->local.size());
         memcpy(buf + pt->local.size(), absPath + arg.size(), rest + 1);
         path = buf;
         len = pt->local.size() + rest;
      }
      TarnUpdate *u = pt->NewUpdate(action, path, len, action == TARN_WIRE_ACTION_SET ? value : NULL, seq);
      if (u == NULL) {
         return TARN_E_NO_MEMORY;
      }
      int g = ApplyGroup(action, path, len, pt->local.size());
      *pt->tail[g] = u;
      pt->tail[g] = &u->next;
      if (pt->last[g] != NULL) {
         pt->last[g]->nextH = MEMPOOL_P2H(&pt->c->db->mp, u);
      }
      pt->last[g] = u;
      return TARN_S_OK;
   }
};

/*
 * Subscriber: commits what the publisher sent as coming from this
 * connection, so it is checked against the schema and never sent back.
 * The list (PeerTuples', linked by handle too) stays the caller's.
 */
TarnRet
CommitFromPeer(Cnx *c, TarnUpdate *first)
{
   Bool local = FALSE;
   return first == NULL ? TARN_S_OK : TarnDbCommitUpdates(c->db, first, NULL, c->rec, FALSE, &local);
}


Bool
SubsInsert(Cnx *c, const std::string &local)
{
   TarnDbChangeGuard change(c->db);
   Rbtree subs;
   TarnInitTree(&subs, &c->db->mp, c->db->_db->subsH, NULL);
   return RBTPFP_Insert(&subs, local.c_str(), c->recH) != NULL;
}


/*
 * Drops the local copy of a mounted subtree.  With tell, as a mount ends,
 * its watchers hear it as the unset of every value it held, coming from
 * this connection: a copy that went unseen would leave them showing a
 * publisher that is gone (a VM process's display side, its LEDs, its
 * status).  The copy a new mount replaces, and the copies of a connection
 * being removed, go silently: the new tuples, or the connection's own
 * state, say what is there instead.
 */
void
ClearLocal(Cnx *c, const std::string &local, Bool tell)
{
   TarnDb *db = c->db;
   MemPool *mp = &db->mp;
   TarnDbChangeGuard change(db);
   TarnUpdate *first = NULL, **tail = &first;
   char omega[TARN_PATH_SIZE];
   if (tell && !TarnCbTreeIsEmpty(db->_db->callbacksH, mp) &&
       TarnGetPathOmega(local.c_str(), omega) != NULL) {
      Rbtree t;
      TarnInitTree(&t, mp, db->_db->tuplesH, NULL);
      for (RbtNode *n = RBT_LowerBound(&t, local.c_str());
           n != NULL && strcmp(RBT_GetKey(&t, n), omega) < 0; n = RBT_Next(&t, n)) {
         const TarnTuple *tuple = MEMPOOL_H2P(mp, TarnTuple, n->val);
         if (!tuple->isSet) {
            continue;
         }
         TarnUpdate *u = TarnAllocUpdate(mp, TARN_ACTION_UNSET, RBT_GetKey(&t, n), NULL,
                                         tuple->seq + 1, 0, NULL);
         if (u == NULL) {
            /* The copy goes all the same; only the rest of the news is lost. */
            Warning("TarnCnx: no memory to tell the watchers of %s that it went\n", local.c_str());
            break;
         }
         *tail = u;
         tail = &u->next;
      }
   }
   TarnDbRemoveSubtree(db, local.c_str());
   for (TarnUpdate *u = first; u != NULL; u = u->next) {
      u->nextH = u->next != NULL ? MEMPOOL_P2H(mp, u->next) : 0;
   }
   if (first != NULL) {
      (void)TarnDbQueueCallbacks(db, first, MEMPOOL_P2H(mp, c->ctx->_ctx));
      TarnFreeUpdateList(mp, first);
   }
}


void
SubsRemove(Cnx *c, const std::string &local)
{
   TarnDbChangeGuard change(c->db);
   Rbtree subs;
   TarnInitTree(&subs, &c->db->mp, c->db->_db->subsH, NULL);
   RbtPFPNode *n = RBTPFP_Find(&subs, local.c_str());
   if (n != NULL && n->val == c->recH && strcmp(RBTPFP_GetKey(&subs, n), local.c_str()) == 0) {
      RBTPFP_Remove(&subs, n);
   }
}


/*
 * Publisher: a tuple goes to the peer only when its schema grants peer
 * read and the user of ctx (the connection's) may read it.
 */
Bool
CtxPeerMayRead(TarnCtx *ctx, const char *path, const char *value)
{
   return TarnValidateFieldProtection(ctx->db, path, TARN_PROT_READ) == TARN_S_OK &&
          TarnAuthorize(ctx, NULL, path, TARN_ACTION_GET, value) == TARN_S_OK;
}

Bool
PeerMayRead(const Cnx *c, const char *path, const char *value)
{
   return CtxPeerMayRead(c->ctx, path, value);
}

/*
 * Publisher: the local-array elements of the peer's own making ("##<id>...")
 * that a section removes, each ending in "/".  The peer takes such an
 * element whole: the unsets of its fields that come with the removal are
 * part of it, also of fields only the publisher writes (a command's status)
 * and whatever their numbers (the publisher may have let its side go when
 * it answered, or changed them since).
 */
std::vector<std::string>
OwnElementsRemoved(const Cnx *c, const std::vector<TarnWireTuple> &tuples)
{
   std::vector<std::string> out;
   const std::string mark = "/##" + c->id;
   for (const TarnWireTuple &t : tuples) {
      if (t.action != TARN_WIRE_ACTION_UNSET || !TarnIsPathArrayIndex(t.path.c_str())) {
         continue;
      }
      std::string e = t.path.back() == '/' ? t.path : t.path + "/";
      size_t last = e.rfind('/', e.size() - 2);
      if (last != std::string::npos && e.compare(last, mark.size(), mark) == 0) {
         out.push_back(e);
      }
   }
   return out;
}

/* One of the elements (each ending in "/") or a node below it. */
bool
Within(const std::vector<std::string> &elements, const std::string &path)
{
   for (const std::string &e : elements) {
      if (path.compare(0, e.size(), e) == 0 || path + "/" == e) {
         return true;
      }
   }
   return false;
}

/*
 * Publisher: a peer may set or unset only nodes whose schema grants it.
 * The tuples are applied as a local transaction of the connection's
 * context, which the commit does not check for this, so the whole section
 * is checked here before anything is applied.
 */
TarnRet
CheckPeerWrites(const Cnx *c, const std::vector<TarnWireTuple> &tuples,
                const std::vector<std::string> &ownRemoved)
{
   for (const TarnWireTuple &t : tuples) {
      uint32_t bit = t.action == TARN_WIRE_ACTION_SET ? TARN_PROT_SET : TARN_PROT_UNSET;
      if (bit == TARN_PROT_UNSET && Within(ownRemoved, t.path)) {
         continue;
      }
      TarnRet r = TarnValidateFieldProtection(c->db, t.path.c_str(), bit);
      if (r == TARN_E_PERMISSION) {
         Warning("Attempt to violate field protection bit: %s\n", t.path.c_str());
         return r;
      }
   }
   return TARN_S_OK;
}

/*
 * A peer's write carries the number of the value it was based on plus 1;
 * its statement takes that number so the commit refuses it as stale when
 * another writer changed the value since.  A peer never learns the value or
 * number of an entry it may not read, so its write there simply replaces it.
 */
void
TakePeerSeq(Cnx *c, const TarnWireTuple &t)
{
   if (TarnValidateFieldProtection(c->db, t.path.c_str(), TARN_PROT_READ) != TARN_S_OK) {
      return;
   }
   TarnCtxLock lock(c->ctx);
   TarnStmt *stmt = TarnCtxFindStmt(c->ctx, t.path.c_str());
   if (stmt != NULL) {
      stmt->seq = t.seq;
   }
}

/*
 * Publisher: the array elements a section would make that do not exist
 * yet, each as its path up to and with the element's key.
 */
std::set<std::string>
NewElements(Cnx *c, const std::vector<TarnWireTuple> &tuples)
{
   std::set<std::string> made, seen;
   Priv priv(c->ctx);
   for (const TarnWireTuple &t : tuples) {
      if (t.action != TARN_WIRE_ACTION_SET) {
         continue;
      }
      for (size_t pos = t.path.find("/#"); pos != std::string::npos;
           pos = t.path.find("/#", pos + 1)) {
         size_t end = t.path.find('/', pos + 1);
         if (end == std::string::npos) {
            break;
         }
         std::string element = t.path.substr(0, end + 1);
         if (seen.insert(element).second && Tarn_IsSet(c->ctx, element.c_str()) != TARN_S_OK) {
            made.insert(element);
         }
      }
   }
   return made;
}

/*
 * A peer may hold only so many array elements it made (commands, requests,
 * entries): past the bound its section is refused, so one peer cannot fill
 * the database.  Elements gone since are forgotten first.
 */
TarnRet
CheckPeerElements(Cnx *c, const std::vector<TarnWireTuple> &tuples)
{
   std::set<std::string> made = NewElements(c, tuples);
   if (made.empty()) {
      return TARN_S_OK;
   }
   if (c->peerElements.size() + made.size() > c->maxElements) {
      Priv priv(c->ctx);
      for (auto it = c->peerElements.begin(); it != c->peerElements.end();) {
         it = Tarn_IsSet(c->ctx, it->c_str()) == TARN_S_OK ? std::next(it)
                                                           : c->peerElements.erase(it);
      }
   }
   if (c->peerElements.size() + made.size() > c->maxElements) {
      Warning("TarnCnx: %s: the peer holds %zu array elements it made; refusing %zu more\n",
              c->path.c_str(), c->peerElements.size(), made.size());
      return TARN_E_NO_MEMORY;
   }
   c->peerElements.insert(made.begin(), made.end());
   return TARN_S_OK;
}

/* Applies a list of tuples through the connection's context. */
TarnRet
Apply(Cnx *c, const std::vector<TarnWireTuple> &tuples, size_t rootLen)
{
   std::vector<std::string> ownRemoved = OwnElementsRemoved(c, tuples);
   TarnRet pr = CheckPeerWrites(c, tuples, ownRemoved);
   if (pr >= 0) {
      pr = CheckPeerElements(c, tuples);
   }
   if (pr < 0) {
      return pr;
   }
   /* Unsets first, so an element replaced in one section ends up set. */
   TarnRet r = Tarn_BeginTransaction(c->ctx);
   if (r < 0) {
      return r;
   }
   for (const TarnWireTuple *tp : ApplyOrder(tuples, rootLen)) {
      const TarnWireTuple &t = *tp;
      r = t.action == TARN_WIRE_ACTION_SET ? Tarn_Set(c->ctx, t.path.c_str(), t.value.c_str())
                                           : Tarn_Unset(c->ctx, t.path.c_str());
      /*
       * Nothing to remove: a path gone already, or one in a branch of a
       * choice not taken (the peer still holds the record of a value the
       * choice's change removed, as when a request's status went from
       * progress to done).
       */
      if ((r == TARN_E_NOT_FOUND || r == TARN_E_ONEOF) && t.action == TARN_WIRE_ACTION_UNSET) {
         r = TARN_S_OK;
      }
      if (r < 0) {
         break;
      }
      if (t.action == TARN_WIRE_ACTION_SET || !Within(ownRemoved, t.path)) {
         TakePeerSeq(c, t);
      }
   }
   if (r < 0) {
      (void)Tarn_EndTransaction(c->ctx, FALSE);
      return r;
   }
   return Tarn_EndTransaction(c->ctx, TRUE);
}

struct TupleCollect {
   TarnCtx *ctx;
   const char *id;
   std::vector<TarnWireTuple> *out;
};

TarnRet
CollectTuple(TarnCtx *ctx, const char *absPath, void *data)
{
   TupleCollect *tc = (TupleCollect *)data;
   if (Tarn_IsSet(ctx, absPath) != TARN_S_OK) {
      return TARN_S_OK;
   }
   char *value = NULL;
   if (Tarn_AllocGet(ctx, NULL, absPath, &value) < 0) {
      return TARN_S_OK;
   }
   /*
    * The peer's copy carries the publisher's numbers, or its writes would all
    * be stale, and the value as stored: cross references stay relative to
    * their entry, as every later change sends them, and mean the same below
    * whatever path the peer mounts the tree.
    */
   TarnSeq seq = 0;
   std::string stored = value != NULL ? value : "";
   {
      TarnCtxLock lock(ctx);
      const TarnTuple *t = TarnDbFindTuple(ctx->db, absPath);
      if (t != NULL) {
         seq = t->seq;
         const char *raw = TarnStrFromH(&ctx->db->mp, t->valueH);
         if (raw != NULL) {
            stored = raw;
         }
      }
   }
   char out[TARN_PATH_SIZE];
   if (CtxPeerMayRead(tc->ctx, absPath, value) &&
       TarnWire_ContractLocalIndices(absPath, tc->id, out)) {
      tc->out->push_back({ TARN_WIRE_ACTION_SET, out, seq, std::move(stored) });
   }
   free(value);
   return TARN_S_OK;
}

/*
 * Records kept only for their number (values unset, also in branches of a
 * choice not taken) go out as unsets, so the peer's next write of such a
 * path is based on the right number.  A number of 0 is what a peer without
 * the record assumes anyway.
 */
TarnRet
CollectUnsetRecord(void *data, const char *, const char *path, void *entry)
{
   const TarnTuple *t = (const TarnTuple *)entry;
   if (!t->isSet && t->seq != 0) {
      ((std::vector<TarnWireTuple> *)data)->push_back({ TARN_WIRE_ACTION_UNSET, path, t->seq, "" });
   }
   return TARN_S_OK;
}

/* Appends the unset records under path that the peer may see. */
void
CollectUnsetRecords(TarnCtx *ctx, const char *id, const char *path, std::vector<TarnWireTuple> *out)
{
   std::vector<TarnWireTuple> found;
   (void)TarnDbEnumSubtree(ctx->db, path, FALSE, CollectUnsetRecord, &found);
   for (TarnWireTuple &t : found) {
      char contracted[TARN_PATH_SIZE];
      if (CtxPeerMayRead(ctx, t.path.c_str(), NULL) &&
          TarnWire_ContractLocalIndices(t.path.c_str(), id, contracted)) {
         t.path = contracted;
         out->push_back(std::move(t));
      }
   }
}

/* Sent just before the TUPLES, once they are collected: nothing goes out when collecting fails. */
struct BeforeTuples {
   TarnRet (*fn)(void *data);
   void *data;
   TarnRet Run() const { return fn != NULL ? fn(data) : TARN_S_OK; }
};

/* The node walk's TUPLES of the subtree at path. */
TarnRet
SendByNodeWalk(TarnCtx *ctx, const char *id, const char *path, ITarnPipe2 *pipe,
               const BeforeTuples &before)
{
   std::vector<TarnWireTuple> tuples;
   TupleCollect tc = { ctx, id, &tuples };
   /* A walk that stops early would publish part of the subtree as all of it. */
   TarnRet r = Tarn_Traverse(ctx, path, CollectTuple, &tc, TARN_TRAVERSE_PREORDER);
   if (r < 0) {
      return r;
   }
   CollectUnsetRecords(ctx, id, path, &tuples);
   if ((r = before.Run()) < 0) {
      return r;
   }
   return TarnWire_SendTuples(pipe, path, tuples);
}

/* Stops the schema enumeration at the first entry the ordered pass cannot follow. */
TarnRet
SchemaBreaksOrder(void *data, const char *, const char *, void *entry)
{
   const TarnSchema *s = (const TarnSchema *)entry;
   if (s == NULL || s->dataType == TARN_TYPE_ONEOF || s->dataType == TARN_TYPE_XREF ||
       s->baseRootH != 0) {
      *(Bool *)data = TRUE;
      return TARN_E_INVALID_ARG;
   }
   return TARN_S_OK;
}

/*
 * The node walk visits fixed keys from the schema and array elements from
 * the values, each subtree before the next sibling: with every path ending
 * in "/", that is the byte order of the value tree.  It diverges where a
 * choice hides branches, a cross reference or derived array redirects a
 * read, a policy decides per value or an open transaction adds statements.
 */
Bool
OrderedPassFits(TarnCtx *ctx, const char *path)
{
   TarnDb *db = ctx->db;
   const _TarnCtx *cc = ctx->_ctx;
   Bool policyDecides = db->secPolicy != NULL && (cc->acFlags & TARN_CTX_NOLOCK) == 0 &&
                        (cc->rcFlags & TARN_RC_PRIV) == 0;
   if (cc->inTransaction || policyDecides) {
      return FALSE;
   }
   /* A served path holding a local index contracts outside its own section: the walk serves it. */
   if (strstr(path, "##") != NULL) {
      return FALSE;
   }
   char resolved[TARN_PATH_SIZE], sbuf[TARN_PATH_SIZE];
   const char *sp = TarnGetSchemaPath(path, sbuf);
   if (sp == NULL || TarnCtxResolve(ctx, path, resolved) < 0 || strcmp(resolved, path) != 0) {
      return FALSE;
   }
   TarnDbLockGuard lock(db);
   char child[TARN_PATH_SIZE], parent[TARN_PATH_SIZE], key[TARN_PATH_SIZE];
   /* Without a schema entry the walk refuses the path: it answers. */
   if (TarnDbFindSchema(db, sp) == NULL || TarnCopyPath(child, sp) < 0) {
      return FALSE;
   }
   while (strcmp(child, "/") != 0) {
      if (!TarnSplitPath(child, parent, key)) {
         return FALSE;
      }
      const TarnSchema *ps = TarnDbFindSchema(db, parent);
      if (ps != NULL && ps->dataType == TARN_TYPE_ONEOF) {
         return FALSE;
      }
      memcpy(child, parent, strlen(parent) + 1);
   }
   Bool breaks = FALSE;
   (void)TarnDbEnumSubtree(db, sp, TRUE, SchemaBreaksOrder, &breaks);
   if (breaks) {
      return FALSE;
   }
   RbtPFP xrefs;
   TarnInitTree(&xrefs, &db->mp, db->_db->xrefsH, NULL);
   size_t sl = strlen(sp);
   for (RbtPFPNode *n = RBTPFP_First(&xrefs); n != NULL; n = RBTPFP_Next(&xrefs, n)) {
      const char *k = RBTPFP_GetKey(&xrefs, n);
      size_t kl = strlen(k);
      if (strncmp(k, sp, kl < sl ? kl : sl) == 0) {
         return FALSE;
      }
   }
   return TRUE;
}

/* An array element open in the ordered pass: sent once a set value lies at or under it. */
struct OpenElement {
   size_t len;
   Bool readable;               /* the peer may see it */
   Bool sent;
   TarnWireTupleRef ref;
   size_t indexAt;              /* where its index key starts */
   const TarnSchema *schema;
};

/*
 * The entries of the ordered pass's last paths by shape: a path whose
 * deepest index key (at head, ending at the '/' at tail or at the end) is
 * the only thing it does not share with one looked up before has that
 * one's entry, found without forming its schema path.  The paths are
 * database keys, in place for the whole pass.
 */
struct ShapeMemo {
   struct Slot {
      const char *path;
      size_t head, tail, len;
      const TarnSchema *schema;
   };
   enum { kSlots = 4 };
   Slot slot[kSlots] = {};
   int next = 0;

   const TarnSchema *Find(const char *p, size_t head, size_t tail, size_t len) const
   {
      Bool local = p[head + 1] == '#';
      for (const Slot &c : slot) {
         if (c.path != NULL && c.head == head && c.len - c.tail == len - tail &&
             (c.path[head + 1] == '#') == local && memcmp(c.path, p, head) == 0 &&
             memcmp(c.path + c.tail, p + tail, len - tail) == 0) {
            return c.schema;
         }
      }
      return NULL;
   }
   void Put(const char *p, size_t head, size_t tail, size_t len, const TarnSchema *schema)
   {
      slot[next] = { p, head, tail, len, schema };
      next = (next + 1) % kSlots;
   }
};

/* A placeholder key ("#" or "##"): the walk neither visits nor descends it. */
Bool
IsPlaceholderKey(const char *k, size_t kl)
{
   return (kl == 1 && k[0] == '#') || (kl == 2 && k[0] == '#' && k[1] == '#');
}

/*
 * The ordered pass over the subtree at path, under the database lock:
 * each value in byte order, with the array elements the walk reads through
 * their values (set when anything at or under them is), then the records
 * kept for their numbers.  Elements go out when their first set value is
 * met, nothing having been sent in between.
 */
TarnRet
SendOrdered(TarnCtx *ctx, const char *id, const char *path, TarnWireTupleWriter *w)
{
   TarnDb *db = ctx->db;
   MemPool *mp = &db->mp;
   char omega[TARN_PATH_SIZE];
   if (TarnGetPathOmega(path, omega) == NULL) {
      return TARN_E_INVALID_PATH;
   }
   size_t plen = strlen(path);
   std::deque<std::string> own;            /* entry paths not in the database */
   std::vector<TarnWireTupleRef> unsets;
   std::vector<OpenElement> open;
   TarnSchemaMemo memo;
   ShapeMemo shapes;
   auto schemaOf = [&](const char *p) -> const TarnSchema * {
      char sbuf[TARN_PATH_SIZE];
      const char *sp = TarnGetSchemaPath(p, sbuf);
      return sp != NULL ? memo.Find(db, sp) : NULL;
   };
   /* The entry's path (len characters of p) as the peer gets it, NULL when it may not. */
   auto peerPath = [&](const char *p, size_t len, size_t *outLen) -> const char * {
      Bool local = FALSE;
      for (const char *h = (const char *)memchr(p, '#', len); h != NULL && !local;
           h = (const char *)memchr(h + 1, '#', len - (size_t)(h + 1 - p))) {
         local = (size_t)(h + 1 - p) < len && h[1] == '#';
      }
      if (!local) {
         *outLen = len;
         return p;
      }
      char out[TARN_PATH_SIZE];
      if (!TarnWire_ContractLocalIndices(std::string(p, len).c_str(), id, out)) {
         return NULL;
      }
      own.emplace_back(out);
      *outLen = own.back().size();
      return own.back().c_str();
   };

   Rbtree tuples;
   TarnInitTree(&tuples, mp, db->_db->tuplesH, NULL);
   const char *prevKey = NULL;
   const char *skipBelow = NULL;           /* a placeholder's subtree */
   size_t skipLen = 0;
   TarnRet r = TARN_S_OK;
   /* A set value makes the elements it lies under set: those not yet sent go out now. */
   auto sendOpen = [&]() {
      for (OpenElement &e : open) {
         if (!e.sent && r >= 0) {
            e.sent = TRUE;
            if (e.readable) {
               r = TarnWire_TupleWriterAdd(w, &e.ref);
            }
         }
      }
   };
   for (RbtNode *n = RBT_LowerBound(&tuples, path); n != NULL && r >= 0; n = RBT_Next(&tuples, n)) {
      const char *key = RBT_GetKey(&tuples, n);
      if (strcmp(key, omega) >= 0) {
         break;
      }
      const TarnTuple *t = MEMPOOL_H2P(mp, TarnTuple, n->val);
      if (skipBelow != NULL && strncmp(key, skipBelow, skipLen) == 0) {
         if (t->isSet) {
            sendOpen();
         }
         continue;
      }
      skipBelow = NULL;
      size_t klen = strlen(key);
      /* Elements this value is not under are done with. */
      size_t keep = 0;
      while (keep < open.size() && strncmp(key, prevKey, open[keep].len) == 0) {
         keep++;
      }
      open.resize(keep);
      /* Elements at or under path that this value opens, outermost first. */
      size_t deepest = open.empty() ? 0 : open.back().len;
      for (size_t i = 0; i + 1 < klen && skipBelow == NULL; i++) {
         if (key[i] != '/') {
            continue;
         }
         const char *k = key + i + 1;
         const char *slash = strchr(k, '/');
         if (slash == NULL) {
            break;
         }
         size_t elen = (size_t)(slash - key) + 1, kl = (size_t)(slash - k);
         if (elen < plen || k[0] != '#' || elen <= deepest) {
            continue;
         }
         if (IsPlaceholderKey(k, kl)) {
            skipBelow = key;
            skipLen = elen;
            break;
         }
         Bool itself = elen == klen;
         size_t at = (size_t)(k - key);
         const TarnSchema *es = shapes.Find(key, at, elen - 1, elen);
         if (es == NULL && (es = schemaOf(itself ? key : std::string(key, elen).c_str())) != NULL) {
            shapes.Put(key, at, elen - 1, elen, es);
         }
         open.push_back({ elen, FALSE, FALSE, { TARN_WIRE_ACTION_SET, NULL, 0, 0, "" }, at, es });
         OpenElement &oe = open.back();
         size_t pl;
         const char *pp;
         /* An element without a schema entry is never set to the walk. */
         if (es != NULL && (es->flags & TARN_PROT_READ) != 0 && (pp = peerPath(key, elen, &pl)) != NULL) {
            /* Read as the walk reads an element: its value, else its schema's default. */
            const char *raw = itself ? TarnStrFromH(mp, t->valueH) : NULL;
            const char *cur = raw;
            if (!(itself && t->isSet) && es->dataType != TARN_TYPE_NONE) {
               cur = TarnStrFromH(mp, es->defaultValueH);
            }
            const char *value = cur != NULL && cur[0] != '\0' ? cur : NULL;
            oe.readable = TRUE;
            oe.ref = { TARN_WIRE_ACTION_SET, pp, pl, itself ? t->seq : 0,
                       raw != NULL ? raw : value != NULL ? value : "" };
         }
         oe.sent = es == NULL;
         deepest = elen;
      }
      if (skipBelow != NULL) {
         if (t->isSet) {
            sendOpen();
         }
         prevKey = key;
         continue;
      }
      Bool isElement = !open.empty() && open.back().len == klen;
      const TarnSchema *s = NULL;
      if (open.empty() || open.back().schema == NULL) {
         s = schemaOf(key);
      } else if (isElement) {
         s = open.back().schema;
      } else {
         /* Below its deepest element a value holds no index key: its shape is that element's and the rest. */
         const OpenElement &d = open.back();
         if ((s = shapes.Find(key, d.indexAt, d.len - 1, klen)) == NULL &&
             (s = schemaOf(key)) != NULL) {
            shapes.Put(key, d.indexAt, d.len - 1, klen, s);
         }
      }
      /* A value without a schema entry is no peer's to read (the walk's field check). */
      Bool readable = s != NULL && (s->flags & TARN_PROT_READ) != 0;
      if (t->isSet) {
         sendOpen();
         size_t pl;
         const char *pp;
         if (r >= 0 && !isElement && readable && (pp = peerPath(key, klen, &pl)) != NULL) {
            const char *raw = TarnStrFromH(mp, t->valueH);
            TarnWireTupleRef ref = { TARN_WIRE_ACTION_SET, pp, pl, t->seq, raw != NULL ? raw : "" };
            r = TarnWire_TupleWriterAdd(w, &ref);
         }
      } else if (t->seq != 0 && readable) {
         size_t pl;
         const char *pp = peerPath(key, klen, &pl);
         if (pp != NULL) {
            unsets.push_back({ TARN_WIRE_ACTION_UNSET, pp, pl, t->seq, "" });
         }
      }
      prevKey = key;
   }
   for (size_t i = 0; i < unsets.size() && r >= 0; i++) {
      r = TarnWire_TupleWriterAdd(w, &unsets[i]);
   }
   return r;
}

TarnRet
SendServedTuples(TarnCtx *ctx, const char *cnxId, const char *path, ITarnPipe2 *pipe,
                 Bool nodeWalk, const BeforeTuples &before)
{
   if (nodeWalk || !OrderedPassFits(ctx, path)) {
      return SendByNodeWalk(ctx, cnxId, path, pipe, before);
   }
   TarnRet r = before.Run();
   if (r < 0) {
      return r;
   }
   /* The entries point into the database: held until the section is written. */
   TarnDbLockGuard lock(ctx->db);
   TarnWireTupleWriter w;
   TarnWire_TupleWriterBegin(&w, pipe, path);
   r = SendOrdered(ctx, cnxId, path, &w);
   TarnRet e = TarnWire_TupleWriterEnd(&w);
   return r < 0 ? r : e;
}

} // namespace


TarnRet
TarnCnxSendServedTuples(TarnCtx *ctx, const char *cnxId, const char *path, ITarnPipe2 *pipe,
                        Bool nodeWalk)
{
   return SendServedTuples(ctx, cnxId, path, pipe, nodeWalk, BeforeTuples{ NULL, NULL });
}


namespace {

struct SchemaCollect {
   TarnDb *db;
   std::vector<TarnWireSchema> *out;
};

TarnRet
CollectSchema(void *data, const char *, const char *entryPath, void *entry)
{
   SchemaCollect *sc = (SchemaCollect *)data;
   TarnSchemaInfo si;
   memset(&si, 0, sizeof si);
   if (entry == NULL || TarnAllocSchemaInfoMembers(&sc->db->mp, (const TarnSchema *)entry, &si) < 0) {
      return TARN_S_OK;
   }
   /*
    * A peer learns the schema of every entry it may read or write, so it can
    * fill write-only inputs; entries granting it nothing stay unknown to it.
    */
   if ((si.flags & (TARN_PROT_READ | TARN_PROT_SET | TARN_PROT_UNSET)) == 0) {
      TarnFreeSchemaInfoMembers(&sc->db->mp, &si);
      return TARN_S_OK;
   }
   TarnWireSchema e;
   e.path = entryPath;
   e.flags = si.flags;
   e.type = (int32_t)si.dataType;
   /* A default is a value: one the peer may not read stays here. */
   e.defaultValue = si.defaultValue != NULL && (si.flags & TARN_PROT_READ) != 0 ? si.defaultValue : "";
   e.baseRoot = si.baseRoot != NULL ? si.baseRoot : "";
   e.subRoot = si.subRoot != NULL ? si.subRoot : "";
   e.xrefPath = si.xrefPath != NULL ? si.xrefPath : "";
   for (int32_t i = 0; i < si.enumTagsSize; i++) {
      e.tags.push_back(si.enumTags[i]);
   }
   TarnFreeSchemaInfoMembers(&sc->db->mp, &si);
   sc->out->push_back(std::move(e));
   return TARN_S_OK;
}

/* SCHEMA of the schema subtree at from, sent as a section of the served path sectPath. */
TarnRet
SendSchemaSubtree(Cnx *c, const char *sectPath, const char *sectSchema, const char *from)
{
   std::vector<TarnWireSchema> schema;
   SchemaCollect sc = { c->db, &schema };
   (void)TarnDbEnumSubtree(c->db, from, TRUE, CollectSchema, &sc);
   return TarnWire_SendSchema(c->pipe, sectPath, sectSchema, schema);
}

struct ServeSchema {
   Cnx *c;
   const char *path, *schemaPath;
};

TarnRet
SendServeSchema(void *data)
{
   const ServeSchema *ss = (const ServeSchema *)data;
   return SendSchemaSubtree(ss->c, ss->path, ss->schemaPath, ss->schemaPath);
}

/* Publisher: schema, current tuples, PUBLISH for newly served paths. */
TarnRet
Serve(Cnx *c, const std::vector<std::string> &paths)
{
   for (const std::string &p : paths) {
      char schemaPath[TARN_PATH_SIZE];
      if (TarnUtil_GetSchemaPath(p.c_str(), schemaPath) != TARN_S_OK) {
         return TARN_E_INVALID_PATH;
      }
      if (!TarnDbHasSchema(c->db, p.c_str())) {
         return TARN_E_NOT_FOUND;
      }
   }
   TarnRet r = TARN_S_OK;
   for (const std::string &p : paths) {
      char schemaPath[TARN_PATH_SIZE];
      (void)TarnUtil_GetSchemaPath(p.c_str(), schemaPath);
      ServeSchema ss = { c, p.c_str(), schemaPath };
      if ((r = SendServedTuples(c->ctx, c->id.c_str(), p.c_str(), c->pipe, FALSE,
                                BeforeTuples{ SendServeSchema, &ss })) < 0) {
         return r;
      }
   }
   for (const std::string &p : paths) {
      std::string *data = new std::string(p);
      if (Tarn_RegisterCallback(c->ctx, p.c_str(), TARN_CB_RECURSIVE | TARN_CB_UPDATES |
                                TARN_CB_SUPPRESSIBLE, data) < 0) {
         delete data;
         continue;
      }
      c->cbPaths.push_back(data);
      c->localPaths.push_back(p);
      ServedChange(c, p, TRUE);
   }
   /* Sent in the background by the drain: a peer that does not read stalls only itself. */
   return TarnWire_SendPublish(c->pipe);
}

/* The local mount root of a remote section path, or "". */
std::string
ToLocal(const Cnx *c, const std::string &remote)
{
   for (size_t i = 0; i < c->remotePaths.size(); i++) {
      if (c->remotePaths[i] == remote) {
         return c->localPaths[i];
      }
   }
   return std::string();
}

/*
 * The TUPLES of a commit under the mount root mountPath: -52 when it is
 * not a mount root of this connection.
 */
TarnRet
BuildTuples(const Cnx *c, const char *mountPath, TarnUpdate *first, std::string *remote,
            std::vector<TarnWireTuple> *tuples)
{
   MemPool *mp = &c->db->mp;
   size_t idx = c->localPaths.size();
   for (size_t i = 0; mountPath != NULL && i < c->localPaths.size(); i++) {
      if (c->localPaths[i] == mountPath) {
         idx = i;
      }
   }
   if (idx == c->localPaths.size()) {
      return TARN_E_SUB;
   }
   const std::string &local = c->localPaths[idx];
   *remote = c->remotePaths[idx];
   for (TarnUpdate *u = first; u != NULL; u = u->next) {
      if (u->action != TARN_ACTION_SET && u->action != TARN_ACTION_UNSET) {
         continue;
      }
      const char *p = TarnStrFromH(mp, u->pathH);
      if (p == NULL || strncmp(p, local.c_str(), local.size()) != 0) {
         return TARN_E_SUB;
      }
      const char *v = u->valueH != 0 ? TarnStrFromH(mp, u->valueH) : "";
      tuples->push_back({ u->action, *remote + (p + local.size()), u->seq, v != NULL ? v : "" });
   }
   return TARN_S_OK;
}

TarnRet HandleSection(Cnx *c, uint32_t mask, TarnWireSection *s);

/*
 * Reads sections (mask) until one of the kinds in until has been read;
 * s is the last section.  The result is that section's handling result, or
 * the failure of a wait or read before it.
 */
TarnRet
AwaitSection(Cnx *c, uint32_t mask, uint32_t until, TarnWireSection *s)
{
   TarnRet r = TARN_S_OK;
   for (s->which = 0; (s->which & until) == 0;) {
      /* A section handled on the way may have ended the connection. */
      if (c->pipe == NULL) {
         return TARN_E_PIPE_BROKEN;
      }
      if ((r = c->pipe->WaitRecv(c->pipe, CNX_TIMEOUT_MS)) < 0) {
         return r;
      }
      /* A wait that ran the program's loop may have seen the connection removed. */
      if (c->pipe == NULL) {
         return TARN_E_PIPE_BROKEN;
      }
      *s = TarnWireSection();
      if ((r = HandleSection(c, mask, s)) < 0 && (s->which & until) == 0) {
         return r;
      }
   }
   return r;
}

/* Sends the oldest queued asynchronous commit. */
TarnRet
SendOldest(Cnx *c)
{
   const Pending &p = c->asyncTrans.front();
   std::string remote;
   std::vector<TarnWireTuple> tuples;
   TarnRet r = BuildTuples(c, TarnStrFromH(&c->db->mp, p.pathH), p.first, &remote, &tuples);
   if (r >= 0) {
      r = TarnWire_SendTuples(c->pipe, remote.c_str(), tuples);
   }
   if (r >= 0) {
      c->asyncInFlight = TRUE;
   }
   return r;
}

/* 0 sent, 1 sending in background; a failure disconnects. */
TarnRet
FlushPipe(Cnx *c)
{
   ASSERT((c->pipe->GetState(c->pipe) & TARN_PIPE2_WRITE_CB) == 0);
   TarnRet r = c->pipe->RegisterWriteReady(c->pipe, WriteReadyCb, HandleData(c->handle));
   if (r < 0) {
      Disconnect(c, r);
   }
   return r;
}

/* A STATUS for the oldest asynchronous commit in flight. */
void
CompleteAsync(Cnx *c, TarnRet status)
{
   MemPool *mp = &c->db->mp;
   Pending p = c->asyncTrans.front();
   c->asyncTrans.pop_front();
   c->asyncInFlight = FALSE;
   if (status == TARN_S_OK) {
      TarnRet r = TarnDbCommitUpdatesLocally(c->db, p.first, (MemHandle)p.flags);
      if (r < 0) {
         Warning("Tarn error %d sending asynchronous update in TarnCnxRecvStatus\n", r);
      }
      TarnFreeUpdateList(mp, p.first);
      TarnFreeStrH(mp, p.pathH);
      return;
   }
   if (p.first != NULL && p.first->asyncData == NULL) {
      /* Nobody waits for this result: make the failure visible in the log. */
      Warning("------------------------------------------------------------\n");
      Warning("Bug 68812: Unhandled async transaction failure. %d %s\n", status,
              Tarn_GetErrorText(status));
      for (TarnUpdate *u = p.first; u != NULL; u = u->next) {
         Log("%s action:%u, testAndSet:%u, seq:%u\n", TarnStrForPrint(mp, u->pathH),
             (unsigned)u->action, (unsigned)u->testAndSet, (unsigned)(uint32_t)u->seq);
      }
      Warning("\n");
      Warning("BUG FILING INSTRUCTIONS:\n");
      Warning("Please submit the UI and RYX log files.  Backtraces and core\n");
      Warning("dumps are not necessary.\n");
      Warning("------------------------------------------------------------\n");
   }
   FailPending(c, p, status);
}

void SubscribeEnded(Cnx *c, const std::string &p);

/* Handles one section read from the peer. */
TarnRet
HandleSection(Cnx *c, uint32_t mask, TarnWireSection *s)
{
   TarnWireRecvOpts opts = { c->type == TARN_CNX_PUB, c->id.c_str(), &c->localPaths };
   /* A subscriber turns TUPLES entries into its update list as they are read. */
   PeerTuples peer(c, s);
   TarnWireTupleSink sink = { PeerTuples::Add, &peer };
   TarnRet r = c->type == TARN_CNX_PUB ? TarnWire_RecvSectionEx(c->pipe, mask, &opts, s)
                                       : TarnWire_RecvSectionSink(c->pipe, mask, s, &sink);
   if (r < 0) {
      return r;
   }
   switch (s->which) {
   case TARN_SECT_VERSION:
      c->peerVersion = s->version;
      if (c->type == TARN_CNX_PUB) {
         TarnRet st = s->versionOk && s->version.major == TARN_WIRE_VERSION_MAJOR &&
                      s->version.minor == TARN_WIRE_VERSION_MINOR ? TARN_S_OK
                                                                   : TARN_E_PIPE_BAD_VERSION;
         if ((r = TarnWire_SendVersion(c->pipe)) < 0 || (r = TarnWire_SendStatus(c->pipe, st)) < 0) {
            return r;
         }
         if (st < 0) {
            /* The connection ends: what the socket takes at once tells the peer why. */
            (void)c->pipe->FlushWait(c->pipe, 0);
         }
         return st;
      }
      return s->versionOk ? TARN_S_OK : TARN_E_PIPE_BAD_VERSION;
   case TARN_SECT_SUBSCRIBE:
      if ((r = Serve(c, s->paths)) < 0) {
         Warning("TarnCnxRecvSubscribe failed: (%d) %s\n", r, Tarn_GetErrorText(r));
         if (c->pipe != NULL && (c->pipe->GetState(c->pipe) & TARN_PIPE_BROKEN) == 0) {
            (void)TarnWire_SendStatus(c->pipe, r);
         }
         return TARN_S_OK;
      }
      return r;
   case TARN_SECT_TUPLES:
      if (c->type == TARN_CNX_PUB) {
         TarnRet st = Apply(c, s->tuples, s->arg.size());
         return TarnWire_SendStatus(c->pipe, st);
      } else {
         if (!peer.started) {
            peer.local = ToLocal(c, s->arg);
         }
         if (peer.local.empty()) {
            Log("TarnCnxRecvTuples got invalid remote path %s\n", s->arg.c_str());
            return TARN_S_OK;
         }
         if (peer.tooLong) {
            return TARN_E_INVALID_PATH;
         }
         r = CommitFromPeer(c, peer.List());
         peer.Free();
         if (r < 0 && r != TARN_E_PERMISSION) {
            Log("TarnCnxRecvTuples failed: (%d) %s\n", r, Tarn_GetErrorText(r));
            return r;
         }
         return TARN_S_OK;
      }
   case TARN_SECT_SCHEMA: {
      std::string local = ToLocal(c, s->arg);
      if (local.empty()) {
         return TARN_E_INVALID_PATH;
      }
      char remoteSchema[TARN_PATH_SIZE], localSchema[TARN_PATH_SIZE];
      if (TarnUtil_GetSchemaPath(s->arg.c_str(), remoteSchema) != TARN_S_OK ||
          TarnUtil_GetSchemaPath(local.c_str(), localSchema) != TARN_S_OK) {
         return TARN_E_INVALID_PATH;
      }
      for (const TarnWireSchema &e : s->schema) {
         std::string p = std::string(localSchema) + e.path.substr(strlen(remoteSchema));
         if (p.size() > TARN_PATH_MAX_LEN) {
            return TARN_E_INVALID_PATH;
         }
         std::vector<char *> tags;
         for (const std::string &t : e.tags) {
            tags.push_back(const_cast<char *>(t.c_str()));
         }
         TarnSchemaInfo si;
         memset(&si, 0, sizeof si);
         si.flags = e.flags;
         si.dataType = (TarnDataType)e.type;
         si.defaultValue = e.defaultValue.empty() ? NULL : const_cast<char *>(e.defaultValue.c_str());
         si.baseRoot = e.baseRoot.empty() ? NULL : const_cast<char *>(e.baseRoot.c_str());
         si.subRoot = e.subRoot.empty() ? NULL : const_cast<char *>(e.subRoot.c_str());
         si.xrefPath = e.xrefPath.empty() ? NULL : const_cast<char *>(e.xrefPath.c_str());
         si.enumTags = tags.empty() ? NULL : tags.data();
         si.enumTagsSize = (int32_t)tags.size();
         /*
          * The publisher keeps the default of an entry this side may not
          * read: a local declaration's own default is then no mismatch.
          */
         TarnSchemaInfo mine;
         Bool haveMine = (e.flags & TARN_PROT_READ) == 0 && si.defaultValue == NULL &&
                         Tarn_GetSchema(c->db, p.c_str(), &mine) == TARN_S_OK;
         if (haveMine) {
            si.defaultValue = mine.defaultValue;
         }
         r = (c->flags & TARN_CNX_FLAG_VALIDATE_SCHEMA) != 0 ? Tarn_ValidateSchema(c->db, p.c_str(), &si)
                                                              : Tarn_AddSchema(c->db, p.c_str(), &si);
         if (haveMine) {
            Tarn_FreeSchemaInfoMembers(c->db, &mine);
         }
         if (r < 0 && !(r == TARN_E_NOT_FOUND && (c->flags & TARN_CNX_FLAG_VALIDATE_SCHEMA) != 0)) {
            Warning("TarnCnxRecvSchema failed for '%s': (%d) %s\n", p.c_str(), r, Tarn_GetErrorText(r));
            return r;
         }
      }
      return TARN_S_OK;
   }
   case TARN_SECT_STATUS:
      if (c->versionPending) {
         c->versionPending = FALSE;
         return s->status;
      }
      if (c->asyncInFlight && !c->asyncTrans.empty()) {
         CompleteAsync(c, s->status);
         return TARN_S_OK;
      }
      return s->status;
   case TARN_SECT_END:
      for (const std::string &p : s->paths) {
         SubscribeEnded(c, p);
      }
      return TARN_S_OK;
   default:
      return TARN_S_OK;
   }
}

/*
 * The peer ends path p.  A publisher's peer no longer wants it; a
 * subscriber's publisher names its own path, so every mount of that remote
 * ends as an unmount by this side would, the local copy with it.
 */
void
SubscribeEnded(Cnx *c, const std::string &p)
{
   if (c->type == TARN_CNX_SUB) {
      for (size_t i = c->remotePaths.size(); i-- > 0;) {
         if (c->remotePaths[i] == p) {
            std::string local = c->localPaths[i];
            c->localPaths.erase(c->localPaths.begin() + (long)i);
            c->remotePaths.erase(c->remotePaths.begin() + (long)i);
            SubsRemove(c, local);
            ClearLocal(c, local, TRUE);
         }
      }
      return;
   }
   for (size_t i = 0; i < c->cbPaths.size(); i++) {
      if (*c->cbPaths[i] == p) {
         Priv priv(c->ctx);
         (void)Tarn_UnregisterCallback(c->ctx, p.c_str(), c->cbPaths[i]);
         delete c->cbPaths[i];
         c->cbPaths.erase(c->cbPaths.begin() + (long)i);
         break;
      }
   }
   for (size_t i = 0; i < c->localPaths.size(); i++) {
      if (c->localPaths[i] == p) {
         c->localPaths.erase(c->localPaths.begin() + (long)i);
         ServedChange(c, p, FALSE);
         break;
      }
   }
}

TarnRet
Drain(Cnx *c)
{
   if (c->draining) {
      return TARN_S_OK;
   }
   c->draining = TRUE;
   TarnRet r = TARN_S_OK;
   while (c->pipe != NULL) {
      uint32_t st = c->pipe->GetState(c->pipe);
      /* A reply not yet on its way goes out before the next section is read. */
      if ((st & (TARN_PIPE2_UNFLUSHED | TARN_PIPE2_WRITE_CB)) == TARN_PIPE2_UNFLUSHED) {
         if ((r = c->pipe->RegisterWriteReady(c->pipe, WriteReadyCb, HandleData(c->handle))) < 0) {
            Disconnect(c, r);
            break;
         }
         continue;
      }
      if ((st & (TARN_PIPE_READ_READY | TARN_PIPE2_WRITE_CB)) == TARN_PIPE_READ_READY) {
         TarnWireSection s;
         Bool offered = c->versionPending;
         r = HandleSection(c, offered ? TARN_SECT_VERSION | TARN_SECT_STATUS
                              : c->type == TARN_CNX_PUB ? TARN_SECT_MASK_PUB : TARN_SECT_MASK_SUB, &s);
         if (r < 0) {
            Disconnect(c, r);
            break;
         }
         if (offered && !c->versionPending) {
            /* Agreed: a mount request posted meanwhile runs now. */
            HandleMountRequest(c);
         }
         continue;
      }
      if ((st & TARN_PIPE2_WRITE_CB) == 0) {
         (void)Tarn_ProcessCallbacks(c->ctx);
         /* The next queued commit goes out once the previous one has its answer. */
         while (c->pipe != NULL && c->type == TARN_CNX_SUB && !c->asyncTrans.empty() &&
                !c->asyncInFlight && (c->pipe->GetState(c->pipe) & TARN_PIPE2_WRITE_CB) == 0) {
            TarnRet sr = SendOldest(c);
            if (sr == TARN_E_SUB) {
               /* Its mount ended while it waited. */
               Pending p = c->asyncTrans.front();
               c->asyncTrans.pop_front();
               FailPending(c, p, TARN_E_SUB);
            } else if (sr < 0) {
               Disconnect(c, sr);
               r = sr;
            } else {
               break;
            }
         }
         if (c->pipe == NULL) {
            break;
         }
         st = c->pipe->GetState(c->pipe);
         if ((st & TARN_PIPE2_UNFLUSHED) != 0 &&
             (r = c->pipe->RegisterWriteReady(c->pipe, WriteReadyCb, HandleData(c->handle))) < 0) {
            Disconnect(c, r);
            break;
         }
      }
      if (c->pipe != NULL && (c->pipe->GetState(c->pipe) & (TARN_PIPE2_READ_CB | TARN_PIPE_BROKEN)) == 0) {
         r = c->pipe->RegisterReadReady(c->pipe, ReadReadyCb, HandleData(c->handle));
         /*
          * A section readable while a write is still in the background (a
          * peer that sent several SUBSCRIBEs at once) waits for the write's
          * end, whose callback drains again: going round here would spin
          * until the peer has read it all.
          */
         if (r == 0 && (c->pipe->GetState(c->pipe) & TARN_PIPE2_WRITE_CB) == 0) {
            continue;
         }
      }
      if (c->pipe != NULL && (c->pipe->GetState(c->pipe) & TARN_PIPE_BROKEN) != 0 &&
          (c->pipe->GetState(c->pipe) & TARN_PIPE_READ_READY) == 0) {
         Disconnect(c, TARN_E_PIPE_BROKEN);
         r = TARN_E_PIPE_BROKEN;
      }
      break;
   }
   c->draining = FALSE;
   return r;
}

/*
 * Tarn_RemoveConnection.  wait FALSE for a caller that holds the
 * connection itself (its own callbacks): its Leave runs the teardown.
 */
TarnRet RemoveConnection(TarnDb *db, const char *cnxPath, Bool wait);

/*
 * Queued change callbacks of the connection context: with a pipe, send and
 * flush them; without one, deliver them all the same, so that a connection
 * whose node is gone (a publisher's peer departed) is removed.
 */
void
CtxPollCb(void *data)
{
   Cnx *c = EnterHandle((int)(intptr_t)data);
   if (c == NULL) {
      return;
   }
   if (c->handshaking) {
      /* What is queued for the connection's context stays for the drain after the exchange. */
   } else if (c->pipe != NULL) {
      if (!PeerQueueOverflows(c)) {
         (void)Drain(c);
      }
   } else {
      (void)Tarn_ProcessCallbacks(c->ctx);
      Bool gone;
      {
         Priv priv(c->ctx);
         gone = Tarn_IsSet(c->ctx, c->path.c_str()) != TARN_S_OK;
      }
      if (gone && c->rec->registered) {
         (void)RemoveConnection(c->db, c->path.c_str(), FALSE);
      }
   }
   Leave(c);
}

void HandleMountRequest(Cnx *c);

/*
 * Publisher: SCHEMA for the schema paths added since the last send, each
 * under every served path it lies in, so the peer knows the new nodes
 * before their values arrive.
 */
TarnRet
SendSchemaChanges(Cnx *c)
{
   std::vector<std::string> changed;
   {
      TarnDbChangeGuard change(c->db);
      Rbtree t;
      TarnInitTree(&t, &c->db->mp, c->rec->schemaPathsH, NULL);
      for (RbtNode *n = RBT_First(&t); n != NULL; n = RBT_Next(&t, n)) {
         changed.push_back(RBT_GetKey(&t, n));
      }
      RBT_Clear(&t);
   }
   for (const std::string &p : changed) {
      for (const std::string &served : c->localPaths) {
         char sp[TARN_PATH_SIZE];
         if (TarnUtil_GetSchemaPath(served.c_str(), sp) != TARN_S_OK ||
             strncmp(p.c_str(), sp, strlen(sp)) != 0) {
            continue;
         }
         TarnRet r = SendSchemaSubtree(c, served.c_str(), sp, p.c_str());
         if (r < 0) {
            return r;
         }
      }
   }
   return TARN_S_OK;
}

/* Change callback of the connection context. */
void
CtxCb(void *cbCtx, void *cbData, TarnUpdate *updates)
{
   Cnx *c = EnterHandle((int)(intptr_t)cbCtx);
   if (c == NULL) {
      return;
   }
   if (cbData == NULL) {
      /* The connection node or its mount request changed. */
      Bool gone;
      {
         Priv priv(c->ctx);
         gone = Tarn_IsSet(c->ctx, c->path.c_str()) != TARN_S_OK;
      }
      if (gone) {
         (void)RemoveConnection(c->db, c->path.c_str(), FALSE);
      } else if (c->type == TARN_CNX_SUB) {
         HandleMountRequest(c);
      }
      Leave(c);
      return;
   }
   if (c->pipe == NULL) {
      Leave(c);
      return;
   }
   const std::string &root = *(const std::string *)cbData;
   std::vector<TarnWireTuple> tuples;
   for (TarnUpdate *u = updates; u != NULL; u = u->next) {
      const char *path = u->path != NULL ? u->path : TarnStrFromH(&c->db->mp, u->pathH);
      char out[TARN_PATH_SIZE];
      if (path == NULL || (u->action != TARN_WIRE_ACTION_SET && u->action != TARN_WIRE_ACTION_UNSET) ||
          !TarnWire_ContractLocalIndices(path, c->id.c_str(), out)) {
         continue;
      }
      const char *value = u->value != NULL ? u->value
                          : u->valueH != 0 ? TarnStrFromH(&c->db->mp, u->valueH) : "";
      if (!PeerMayRead(c, path, value)) {
         continue;
      }
      tuples.push_back({ u->action, out, u->seq, value != NULL ? value : "" });
   }
   TarnRet r = SendSchemaChanges(c);
   if (r >= 0) {
      r = TarnWire_SendTuples(c->pipe, root.c_str(), tuples);
   }
   if (r < 0) {
      Disconnect(c, r);
      Leave(c);
      return;
   }
   /* Show whom the connection acts for once it has served something. */
   if (c->userH != 0) {
      Priv priv(c->ctx);
      if (Tarn_IsSet(c->ctx, c->path.c_str()) == TARN_S_OK) {
         r = Tarn_SetIfModified(c->ctx, (c->path + "user/").c_str(),
                                TarnStrFromH(&c->db->mp, c->userH), NULL);
         ASSERT(r >= 0);
      }
   }
   Leave(c);
}


/*
 * Removal in the home, under the connection lock (held once), as the
 * removal call: the process side goes and the shared record is left for
 * the call's end (toBeFreed).
 */
void
RemoveProper(Cnx *c)
{
   CNX_VERIFY(c->lockDepth == 1);
   TarnDb *db = c->db;
   MemPool *mp = &db->mp;
   TarnCnx *rec = c->rec;
   {
      std::lock_guard<std::mutex> g(gMx);
      gByHandle.erase(c->handle);
   }
   Disconnect(c, 0);
   {
      Priv priv(c->ctx);
      for (std::string *p : c->cbPaths) {
         (void)Tarn_UnregisterCallback(c->ctx, p->c_str(), p);
      }
      if (c->type == TARN_CNX_SUB) {
         for (const std::string &p : c->localPaths) {
            SubsRemove(c, p);
            ClearLocal(c, p, FALSE);
         }
      }
      (void)Tarn_UnregisterCallback(c->ctx, c->path.c_str(), NULL);
      (void)Tarn_Unset(c->ctx, c->path.c_str());
   }
   for (std::string *p : c->cbPaths) {
      delete p;
   }
   /* Disconnect above failed any queued commits to their writers. */
   ASSERT(c->asyncTrans.empty());
   if (c->rpcWqpe != NULL) {
      WQPool wqp;
      WQPool_InitInterface(&wqp, mp, db->interfaceId, MEMPOOL_H2P(mp, _WQPool, db->_db->wqpH));
      (void)WQPool_Unregister(&wqp, c->rpcWqpe);
      c->rpcWqpe = NULL;
   }
   {
      TarnDbChangeGuard change(db);
      Rbtree t;
      TarnInitTree(&t, mp, db->_db->cnxsH, NULL);
      RbtNode *n = RBT_Find(&t, c->path.c_str());
      if (n != NULL && n->val == c->recH) {
         RBT_Remove(&t, n);
      }
      TarnInitTree(&t, mp, rec->schemaPathsH, NULL);
      RBT_FreeTree(&t);
      TarnInitTree(&t, mp, rec->servedH, NULL);
      RBT_FreeTree(&t);
      rec->schemaPathsH = rec->servedH = 0;
      TarnFreeStrH(mp, rec->cnxPathH);
      rec->cnxPathH = 0;
      rec->rpcWqpeH = 0;
   }
   if (c->poll != NULL) {
      c->poll->Release(c->poll);
   }
   TarnFreeStrH(mp, c->userH);
   (void)Tarn_FreeCtx(c->ctx);
   /* The removal always runs as a call; its caller frees the record. */
   CNX_VERIFY(rec->rpcFun != TARN_CNX_RPC_NONE);
   rec->toBeFreed = TRUE;
   Unlock(c);
   delete c;
}


/* Publisher flush: the background write finished and what is queued sent. */
TarnRet
FlushRpc(Cnx *c)
{
   if (c->type != TARN_CNX_PUB || c->pipe == NULL) {
      return TARN_S_OK;
   }
   TarnRet r = c->pipe->FinishWrite(c->pipe, c->stallMs);
   if (r >= 0) {
      if ((c->pipe->GetState(c->pipe) & TARN_PIPE2_WRITE_CB) != 0) {
         r = TARN_E_FAIL;
      } else {
         r = Drain(c);
         if (r >= 0 && c->pipe != NULL) {
            r = c->pipe->FinishWrite(c->pipe, c->stallMs);
         }
         if (r >= 0 && c->pipe != NULL) {
            r = Drain(c);
         }
      }
   }
   if (r < 0) {
      Disconnect(c, r);
   }
   return r;
}


/*
 * One synchronous exchange with the peer: counted (see syncWaits), and
 * the pipe kept alive through it, so that a removal of the connection
 * from inside a wait leaves the waiting frames a pipe to return through.
 */
struct SyncExchange {
   explicit SyncExchange(Cnx *cnx) : c(cnx), pipe(cnx->pipe)
   {
      c->syncWaits++;
      pipe->AddRef(pipe);
   }
   ~SyncExchange() { End(); }
   /* The answer is in: what follows (the callbacks it set off among them) may use the connection. */
   void End()
   {
      if (pipe != NULL) {
         c->syncWaits--;
         pipe->Release(pipe);
         pipe = NULL;
      }
   }
   SyncExchange(const SyncExchange &) = delete;
   SyncExchange &operator=(const SyncExchange &) = delete;

   Cnx *c;
   ITarnPipe2 *pipe;
};


/* Synchronous commit: the publisher's STATUS decides, then the local commit. */
TarnRet
CommitSync(Cnx *c, const char *mountPath, TarnUpdate *first, uint64_t flags)
{
   CNX_VERIFY(c->type == TARN_CNX_SUB);
   if (c->pipe == NULL) {
      return TARN_E_PIPE_BROKEN;
   }
   if (c->syncWaits > 0) {
      return TARN_E_IN_PROGRESS;
   }
   if (!c->asyncTrans.empty()) {
      return TARN_E_COMMIT_PENDING;
   }
   std::string remote;
   std::vector<TarnWireTuple> tuples;
   TarnRet r = BuildTuples(c, mountPath, first, &remote, &tuples);
   if (r < 0) {
      return r;
   }
   SyncExchange exchange(c);
   Bool wasDraining = c->draining;
   c->draining = TRUE;
   r = TarnWire_SendTuples(c->pipe, remote.c_str(), tuples);
   if (r >= 0) {
      r = c->pipe->FlushWait(c->pipe, CNX_TIMEOUT_MS);
   }
   TarnRet status = TARN_E_PIPE_BROKEN;
   if (r >= 0) {
      TarnWireSection s;
      r = AwaitSection(c, TARN_SECT_MASK_SUB, TARN_SECT_STATUS, &s);
      /* A refusing STATUS is the commit's answer, not a broken connection. */
      if (s.which == TARN_SECT_STATUS && r == s.status) {
         status = s.status;
         r = TARN_S_OK;
      }
   }
   c->draining = wasDraining;
   exchange.End();
   if (r < 0) {
      /* A wait given up on (-48) ends the connection as a silent one does. */
      if (c->pipe != NULL) {
         Disconnect(c, r == TARN_E_TIMEOUT || r == TARN_E_CANCELLED ? TARN_E_PIPE_BROKEN : r);
      }
      return r == TARN_E_TIMEOUT ? TARN_E_PIPE_BROKEN : r;
   }
   if (status != TARN_S_OK) {
      (void)Drain(c);
      return status;
   }
   r = TarnDbCommitUpdatesLocally(c->db, first, (MemHandle)flags);
   /* The waits may have used up the read registration: watch the peer again. */
   (void)Drain(c);
   return r;
}


/*
 * Asynchronous commit: queued, sequence numbers carried on from the value
 * and from the commits queued before, sent when nothing else is in flight.
 */
TarnRet
CommitAsync(Cnx *c, MemHandle pathH, TarnUpdate *first, uint64_t flags)
{
   CNX_VERIFY(c->type == TARN_CNX_SUB);
   if (c->pipe == NULL) {
      return TARN_E_PIPE_BROKEN;
   }
   MemPool *mp = &c->db->mp;
   {
      std::string remote;
      std::vector<TarnWireTuple> tuples;
      TarnRet r = BuildTuples(c, TarnStrFromH(mp, pathH), first, &remote, &tuples);
      if (r < 0) {
         return r;
      }
   }
   {
      TarnDbLockGuard lock(c->db);
      for (TarnUpdate *u = first; u != NULL; u = u->next) {
         if (u->action == TARN_ACTION_GET || u->testAndSet) {
            continue;
         }
         const TarnTuple *t = TarnDbFindTuple(c->db, TarnStrFromH(mp, u->pathH));
         if (t != NULL) {
            u->seq = t->seq + 1;
         }
      }
   }
   for (const Pending &p : c->asyncTrans) {
      for (TarnUpdate *pu = p.first; pu != NULL; pu = pu->next) {
         if (pu->action == TARN_ACTION_GET) {
            continue;
         }
         for (TarnUpdate *u = first; u != NULL; u = u->next) {
            if (u->action != TARN_ACTION_GET && !u->testAndSet &&
                strcmp(TarnStrFromH(mp, u->pathH), TarnStrFromH(mp, pu->pathH)) == 0) {
               u->seq = pu->seq + 1;
            }
         }
      }
   }
   c->asyncTrans.push_back({ pathH, first, flags });
   /* Behind an exchange that waits, it goes out when that one has its answer (Drain). */
   if (c->asyncTrans.size() > 1 || c->syncWaits > 0 ||
       (c->pipe->GetState(c->pipe) & TARN_PIPE2_WRITE_CB) != 0) {
      return TARN_S_OK;
   }
   TarnRet r = SendOldest(c);
   if (r >= 0) {
      r = FlushPipe(c);
      if (r >= 0) {
         return TARN_S_OK;
      }
      /* The flush failure disconnected, which already failed the commit. */
      return r;
   }
   c->asyncTrans.pop_back();
   c->asyncInFlight = FALSE;
   if (r != TARN_E_SUB) {
      Disconnect(c, r);
   }
   return r;
}


void RunHandedCall(Cnx *c);

/* Runs a call in the home, connection lock held; a removal releases it. */
TarnRet
ExecRpcFun(Cnx *c, int32_t fun, const uint64_t args[3])
{
   MemPool *mp = &c->db->mp;
   switch (fun) {
   case TARN_CNX_RPC_COMMIT_UPDATES:
      return CommitSync(c, TarnStrFromH(mp, (MemHandle)args[0]),
                        MEMPOOL_H2P(mp, TarnUpdate, (MemHandle)args[1]), args[2]);
   case TARN_CNX_RPC_REMOVE_CONNECTION:
      RemoveProper(c);
      return TARN_S_OK;
   case TARN_CNX_RPC_FLUSH_CONNECTION:
      return FlushRpc(c);
   case TARN_CNX_RPC_COMMIT_UPDATES_ASYNC:
      return CommitAsync(c, (MemHandle)args[0], MEMPOOL_H2P(mp, TarnUpdate, (MemHandle)args[1]),
                         args[2]);
   default:
      NOT_IMPLEMENTED();
   }
}


/* The home's work-queue callback: runs the call another process handed over. */
void
RpcCb(void *data)
{
   Cnx *c = ByHandle((int)(intptr_t)data);
   if (c == NULL || c->handshaking) {
      return;
   }
   RunHandedCall(c);
}


void
RunHandedCall(Cnx *c)
{
   TarnCnx *rec = c->rec;
   int32_t handed = 1;
   if (!__atomic_compare_exchange_n(&rec->rpcPending, &handed, 2, FALSE, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      return;
   }
   MemPool *mp = &c->db->mp;
   Lock(c);
   int32_t fun = rec->rpcFun;
   uint64_t args[3] = { rec->rpcArg[0], rec->rpcArg[1], rec->rpcArg[2] };
   if (fun == TARN_CNX_RPC_COMMIT_UPDATES || fun == TARN_CNX_RPC_COMMIT_UPDATES_ASYNC) {
      TarnRebaseUpdateList(mp, MEMPOOL_H2P(mp, TarnUpdate, (MemHandle)args[1]));
   }
   TarnRet ret = ExecRpcFun(c, fun, args);
   if (fun != TARN_CNX_RPC_REMOVE_CONNECTION) {
      Unlock(c);
   }
   rec->rpcRet = ret;
   /* Before the barrier: the caller may free the record once it has the barrier back. */
   int32_t running = 2;
   (void)__atomic_compare_exchange_n(&rec->rpcPending, &running, 0, FALSE, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
   CNX_VERIFY(SyncMutex_Unlock(&rec->rpcBarrierMutex));
}


/* One round of a wait on other callers of rec: the home (non-NULL) runs a call handed over. */
void
ServeOrNap(TarnCnx *rec, Cnx *home)
{
   if (home != NULL && __atomic_load_n(&rec->rpcPending, __ATOMIC_ACQUIRE) == 1) {
      RunHandedCall(home);
   } else {
      usleep(1000);
   }
}


Bool
IsHome(const TarnCnx *rec, const TarnDb *db)
{
#if QARSEN_WEB
   (void)db;
   return rec->homeThreadId == (uint64_t)Util_GetCurrentThreadId();
#else
   return rec->homeInterfaceId == db->interfaceId;
#endif
}


int64_t
MonotonicMs()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}


/*
 * Whether rec's home (a thread, in the web module a process of its own)
 * still runs: one that ended is gone, also while its parent has yet to
 * reap it, and so is one whose pid another process has taken since.
 */
Bool
HomeRuns(const TarnCnx *rec)
{
   pid_t id = (pid_t)rec->homeThreadId;
   if (id <= 0) {
      return TRUE;
   }
   return rec->homeIdentity != 0 ? SyncMutex_IdentityRuns(rec->homeIdentity)
                                 : SyncMutex_ProcessIdentity((int)id) != 0;
}


/*
 * Waits until deadline (monotonic ms) for the home to run the call handed
 * over.  A call it has not taken by then is withdrawn; one it has taken is
 * waited for as long as the home runs, since the home works on the
 * caller's update list; with the home gone the call is lost.  The barrier
 * is free again whatever the outcome; *done tells whether the home ran the
 * call (its result is then rpcRet).
 */
TarnRet
AwaitHome(TarnCnx *rec, int64_t deadline, Bool *done)
{
   *done = FALSE;
   for (;;) {
      int64_t left = deadline - MonotonicMs();
      int got = SyncMutex_LockWithin(&rec->rpcBarrierMutex,
                                     (uint32_t)(left < 1 ? 1 : left > 1000 ? 1000 : left));
      CNX_VERIFY(got >= 0);
      if (got > 0) {
         CNX_VERIFY(SyncMutex_Unlock(&rec->rpcBarrierMutex));
         *done = TRUE;
         return rec->rpcRet;
      }
      Bool gone = !HomeRuns(rec);
      if (!gone && MonotonicMs() < deadline) {
         continue;
      }
      int32_t pending = 1;
      Bool withdrawn = __atomic_compare_exchange_n(&rec->rpcPending, &pending, 0, FALSE,
                                                   __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
      if (withdrawn || gone) {
         /* Nobody else releases the barrier now: this caller took it, the home never will. */
         CNX_VERIFY(SyncMutex_Unlock(&rec->rpcBarrierMutex));
         return gone ? TARN_E_PIPE_BROKEN : TARN_E_TIMEOUT;
      }
   }
}


/*
 * The serialiser was taken from a caller whose process ended during its
 * call: give back what that call held.  A call handed over and not yet
 * taken is withdrawn with its barrier; a call the home runs (rpcPending 2)
 * keeps the barrier until the home is done; a barrier the dead caller
 * took without handing a call over is freed, and so is the reference its
 * call held.
 */
void
ReclaimDeadCall(TarnCnx *rec, MemPool *mp)
{
   Warning("TarnCnx: connection %s: a process ended during its call; the connection takes calls again\n",
           TarnStrForPrint(mp, rec->cnxPathH));
   int32_t handed = 1;
   if (__atomic_compare_exchange_n(&rec->rpcPending, &handed, 0, FALSE, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
      CNX_VERIFY(SyncMutex_Unlock(&rec->rpcBarrierMutex));
   } else if (handed == 0 && SyncMutex_TakeFromDeadHolder(&rec->rpcBarrierMutex)) {
      CNX_VERIFY(SyncMutex_Unlock(&rec->rpcBarrierMutex));
   }
   int32_t fun = rec->rpcFun;
   if (fun == TARN_CNX_RPC_COMMIT_UPDATES || fun == TARN_CNX_RPC_COMMIT_UPDATES_ASYNC ||
       fun == TARN_CNX_RPC_FLUSH_CONNECTION) {
      /* These calls hold a reference to the connection, which the dead caller never gave back. */
      int32_t n = __atomic_load_n(&rec->refCount, __ATOMIC_ACQUIRE);
      while (n > 1 && !__atomic_compare_exchange_n(&rec->refCount, &n, n - 1, FALSE,
                                                   __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      }
   }
   rec->rpcFun = TARN_CNX_RPC_NONE;
}


/*
 * The barrier without a limit, for a caller without a call wait.  It is
 * never taken over from a dead holder: the home may still run that call.
 */
void
WaitBarrier(TarnCnx *rec)
{
   int got;
   while ((got = SyncMutex_LockWithin(&rec->rpcBarrierMutex, 5000)) == 0) {
   }
   CNX_VERIFY(got > 0);
}


/* The barrier, by deadline (monotonic ms). */
Bool
TakeBarrier(TarnCnx *rec, int64_t deadline)
{
   int64_t left = deadline - MonotonicMs();
   int got = SyncMutex_LockWithin(&rec->rpcBarrierMutex, (uint32_t)(left < 1 ? 1 : left));
   CNX_VERIFY(got >= 0);
   return got > 0;
}


/*
 * The connections this thread is making a call on, innermost last.  A
 * call's wait may run the caller's loop, and what runs there (a timer, a
 * callback) may call on the same connection: its serialiser is this
 * thread's own, so such a call is refused at once rather than waited for.
 */
thread_local std::vector<const TarnCnx *> tInCall;

struct InCall {
   explicit InCall(const TarnCnx *rec) { tInCall.push_back(rec); }
   ~InCall() { tInCall.pop_back(); }
   InCall(const InCall &) = delete;
   InCall &operator=(const InCall &) = delete;
};

Bool
InCallOn(const TarnCnx *rec)
{
   return std::find(tInCall.begin(), tInCall.end(), rec) != tInCall.end();
}


/* One call on a connection, from any process; see TarnCnx and Tarn_SetCallWait. */
TarnRet
DoRpc(TarnCnx *rec, TarnDb *db, int32_t fun, uint64_t a0, uint64_t a1, uint64_t a2)
{
   MemPool *mp = &db->mp;
   if (InCallOn(rec)) {
      Warning("TarnCnx: connection %s: a call from inside a call on it is refused\n",
              TarnStrForPrint(mp, rec->cnxPathH));
      return TARN_E_IN_PROGRESS;
   }
   Bool home = IsHome(rec, db);
   uint32_t waitMs = home ? 0 : db->callWaitMs;
   int64_t deadline = waitMs != 0 ? MonotonicMs() + waitMs : 0;
   if (home) {
      /*
       * Another process may hold the serialiser waiting for this very
       * process: run its call while waiting, or neither would go on.
       */
      Cnx *c = ByHandle(rec->handle);
      int64_t nextCheck = MonotonicMs() + SYNC_HOLDER_CHECK_MS;
      while (!SyncMutex_TryLock(&rec->rpcSerialMutex)) {
         ServeOrNap(rec, c);
         if (MonotonicMs() >= nextCheck) {
            if (SyncMutex_TakeFromDeadHolder(&rec->rpcSerialMutex)) {
               ReclaimDeadCall(rec, mp);
               break;
            }
            nextCheck = MonotonicMs() + SYNC_HOLDER_CHECK_MS;
         }
      }
   } else {
      int got = SyncMutex_LockRobust(&rec->rpcSerialMutex, waitMs == 0 ? -1 : (int64_t)waitMs);
      CNX_VERIFY(got >= 0);
      if (got == SYNC_LOCK_TIMED_OUT) {
         Warning("TarnCnx: connection %s took no call for %u ms\n", TarnStrForPrint(mp, rec->cnxPathH),
                 waitMs);
         return TARN_E_TIMEOUT;
      }
      if (got == SYNC_LOCK_HOLDER_DIED) {
         ReclaimDeadCall(rec, mp);
      }
   }
   CNX_VERIFY(rec->rpcFun == TARN_CNX_RPC_NONE);
   rec->rpcFun = fun;
   TarnRet ret;
   InCall inCall(rec);
   if (home) {
      Cnx *c = ByHandle(rec->handle);
      uint64_t args[3] = { a0, a1, a2 };
      if (c == NULL) {
         ret = TARN_E_PIPE_BROKEN;
      } else {
         Lock(c);
         ret = ExecRpcFun(c, fun, args);
         if (fun != TARN_CNX_RPC_REMOVE_CONNECTION) {
            Unlock(c);
         }
      }
   } else if (rec->rpcWqpeH == 0) {
      Warning("TarnCnx: connection %s has no poll loop to run calls from other processes\n",
              TarnStrForPrint(mp, rec->cnxPathH));
      ret = TARN_E_PIPE_BROKEN;
   } else if (waitMs != 0 && !HomeRuns(rec)) {
      Warning("TarnCnx: connection %s: the process it lives in is gone\n", TarnStrForPrint(mp, rec->cnxPathH));
      ret = TARN_E_PIPE_BROKEN;
   } else if (waitMs != 0 && !TakeBarrier(rec, deadline)) {
      /* An earlier caller's call is still with the home. */
      Warning("TarnCnx: connection %s took no call for %u ms\n", TarnStrForPrint(mp, rec->cnxPathH),
              waitMs);
      ret = TARN_E_TIMEOUT;
   } else {
      if (waitMs == 0) {
         WaitBarrier(rec);
      }
      CNX_VERIFY(!rec->toBeFreed);
      rec->rpcArg[0] = a0;
      rec->rpcArg[1] = a1;
      rec->rpcArg[2] = a2;
      rec->rpcRet = -1;
      __atomic_store_n(&rec->rpcPending, 1, __ATOMIC_RELEASE);
      WQPool wqp;
      WQPool_InitInterface(&wqp, mp, db->interfaceId, MEMPOOL_H2P(mp, _WQPool, db->_db->wqpH));
      CNX_VERIFY(WQPool_WakeUp(&wqp, MEMPOOL_H2P(mp, WQPEntry, rec->rpcWqpeH)) == TARN_S_OK);
      Bool done = TRUE;
      if (waitMs == 0) {
         /* The home releases the barrier when the call is done. */
         WaitBarrier(rec);
         CNX_VERIFY(SyncMutex_Unlock(&rec->rpcBarrierMutex));
         ret = rec->rpcRet;
      } else {
         ret = AwaitHome(rec, deadline, &done);
         if (!done) {
            Warning("TarnCnx: connection %s: %s\n", TarnStrForPrint(mp, rec->cnxPathH),
                    ret == TARN_E_TIMEOUT ? "its process took no call in time"
                                          : "the process it lives in is gone");
         }
      }
      /* The home saw the list at its own addresses; this process needs its own again. */
      if (fun == TARN_CNX_RPC_COMMIT_UPDATES || (fun == TARN_CNX_RPC_COMMIT_UPDATES_ASYNC && ret < 0)) {
         TarnRebaseUpdateList(mp, MEMPOOL_H2P(mp, TarnUpdate, (MemHandle)a1));
      }
   }
   rec->rpcFun = TARN_CNX_RPC_NONE;
   Bool freeIt = rec->toBeFreed;
   CNX_VERIFY(SyncMutex_Unlock(&rec->rpcSerialMutex));
   if (freeIt) {
      SyncMutex_Destroy(&rec->rpcBarrierMutex);
      SyncMutex_Destroy(&rec->rpcSerialMutex);
      mp->Free(mp, rec);
      if (fun != TARN_CNX_RPC_REMOVE_CONNECTION) {
         ret = TARN_E_PIPE_BROKEN;
      }
   }
   return ret;
}

/*
 * Reads the answer to one SUBSCRIBE: answer receives the mount's outcome
 * (0 on PUBLISH, the publisher's refusal from STATUS).  The result is the
 * failure of a wait or read on the way, after which nothing read later can
 * be told apart as whose answer it is.  The STATUS of an asynchronous
 * commit sent before the SUBSCRIBEs comes first and completes that commit.
 */
TarnRet
AwaitSubscribed(Cnx *c, TarnRet *answer)
{
   for (;;) {
      Bool async = c->asyncInFlight && !c->asyncTrans.empty();
      TarnWireSection s;
      TarnRet r = AwaitSection(c, 0x3D, TARN_SECT_PUBLISH | TARN_SECT_STATUS, &s);
      if (s.which == TARN_SECT_STATUS && async && !c->asyncInFlight && r >= 0) {
         continue;
      }
      if (s.which == TARN_SECT_PUBLISH && r >= 0) {
         *answer = TARN_S_OK;
         return TARN_S_OK;
      }
      if (s.which == TARN_SECT_STATUS && r == s.status) {
         *answer = s.status < 0 ? s.status : TARN_E_PIPE_BAD_TOKEN;
         return TARN_S_OK;
      }
      return r < 0 ? r : TARN_E_PIPE_BAD_TOKEN;
   }
}

/*
 * Mounts remotes[i] at locals[i], results[i] receiving each mount's
 * outcome; in the home, connection lock held.  The result is the first
 * failure in list order, or 0.
 *
 * The SUBSCRIBEs go out in one write and their answers are read one after
 * the other: a publisher answers each whole (SCHEMA, TUPLES, then PUBLISH,
 * or STATUS with its refusal) before it reads the next, so the mounts cost
 * one round trip together.  A path refused here (overlap, memory) or by the
 * publisher fails alone.  A wait or read that fails (a silent peer, a wait
 * given up on, a lost connection) fails every mount of the list, those
 * already answered too, and ends the connection: nothing of the list stays
 * mounted for later code to trust.
 */
TarnRet
SubscribeList(Cnx *c, const std::vector<std::string> &remotes, const std::vector<std::string> &locals,
              std::vector<TarnRet> *results)
{
   CNX_VERIFY(remotes.size() == locals.size());
   TarnRet r = c->type != TARN_CNX_SUB ? TARN_E_INVALID_ARG
               : c->pipe == NULL       ? TARN_E_PIPE_BROKEN
               : c->syncWaits > 0 || c->versionPending ? TARN_E_IN_PROGRESS
                                       : TARN_S_OK;
   results->assign(locals.size(), r);
   if (r < 0) {
      return r;
   }
   /* Mounts of one database never overlap, whichever connection made them (or this list). */
   std::vector<size_t> sent;
   {
      TarnDbLockGuard lock(c->db);
      for (size_t i = 0; i < locals.size(); i++) {
         RbtPFP subs;
         TarnInitTree(&subs, &c->db->mp, c->db->_db->subsH, NULL);
         if (RBTPFP_Find(&subs, locals[i].c_str()) != NULL) {
            (*results)[i] = TARN_E_ALREADY_SUBSCRIBED;
         } else if (!SubsInsert(c, locals[i])) {
            (*results)[i] = TARN_E_NO_MEMORY;
         } else {
            sent.push_back(i);
         }
      }
   }
   for (size_t i : sent) {
      c->localPaths.push_back(locals[i]);
      c->remotePaths.push_back(remotes[i]);
      ClearLocal(c, locals[i], FALSE);
   }
   if (!sent.empty()) {
      SyncExchange exchange(c);
      Bool wasDraining = c->draining;
      c->draining = TRUE;
      for (size_t k = 0; k < sent.size() && r >= 0; k++) {
         r = TarnWire_SendPaths(c->pipe, "SUBSCRIBE", { remotes[sent[k]] });
      }
      if (r >= 0) {
         r = c->pipe->FlushWait(c->pipe, CNX_TIMEOUT_MS);
      }
      for (size_t k = 0; k < sent.size() && r >= 0; k++) {
         r = AwaitSubscribed(c, &(*results)[sent[k]]);
      }
      c->draining = wasDraining;
      exchange.End();
   }
   /*
    * The sections read while waiting may have ended these mounts (END) or
    * others: each record is found again by its local path, never assumed
    * where it was put.
    */
   for (size_t i : sent) {
      TarnRet &res = (*results)[i];
      size_t at = 0;
      while (at < c->localPaths.size() && c->localPaths[at] != locals[i]) {
         at++;
      }
      if (r < 0) {
         res = r;
      } else if (res >= 0 && at == c->localPaths.size()) {
         res = TARN_E_SUB;
      }
      if (res < 0) {
         SubsRemove(c, locals[i]);
         ClearLocal(c, locals[i], FALSE);
         if (at < c->localPaths.size()) {
            c->localPaths.erase(c->localPaths.begin() + (long)at);
            c->remotePaths.erase(c->remotePaths.begin() + (long)at);
         }
      }
   }
   if (r < 0) {
      /* Where the peer's answers stand is unknown: the connection ends, a wait given up on as a silent one. */
      Disconnect(c, r == TARN_E_TIMEOUT || r == TARN_E_CANCELLED ? TARN_E_PIPE_BROKEN : r);
      return r;
   }
   if (c->pipe != NULL) {
      /* The waits may have used up the read registration: watch the peer again. */
      (void)Drain(c);
   }
   for (TarnRet res : *results) {
      if (res < 0) {
         return res;
      }
   }
   return TARN_S_OK;
}


/* Ends the mount at local; in the home, connection lock held. */
TarnRet
UnsubscribeIn(Cnx *c, const char *localPath, Bool doUnset)
{
   if (c->type != TARN_CNX_SUB) {
      return TARN_E_INVALID_ARG;
   }
   for (size_t i = 0; i < c->localPaths.size(); i++) {
      if (c->localPaths[i] != localPath) {
         continue;
      }
      TarnRet r = TARN_S_OK;
      if (c->syncWaits > 0) {
         return TARN_E_IN_PROGRESS;
      }
      if (c->pipe != NULL && (c->pipe->GetState(c->pipe) & TARN_PIPE_BROKEN) == 0) {
         SyncExchange exchange(c);
         r = TarnWire_SendPaths(c->pipe, "END", { c->remotePaths[i] });
         if (r >= 0) {
            r = c->pipe->FlushWait(c->pipe, CNX_TIMEOUT_MS);
         }
         if (r < 0) {
            Disconnect(c, r == TARN_E_CANCELLED ? TARN_E_PIPE_BROKEN : r);
         }
      }
      std::string local = c->localPaths[i];
      c->localPaths.erase(c->localPaths.begin() + (long)i);
      c->remotePaths.erase(c->remotePaths.begin() + (long)i);
      SubsRemove(c, local);
      if (doUnset) {
         ClearLocal(c, local, TRUE);
      }
      return r;
   }
   /* Not mounted here: nothing to end. */
   return TARN_S_OK;
}


/* The sub's half of the version exchange. */
TarnRet
OfferVersion(Cnx *c, TarnPipeVersion offer)
{
   TarnRet r = TarnWire_SendVersionEx(c->pipe, &offer);
   if (r >= 0) {
      r = c->pipe->FlushWait(c->pipe, CNX_TIMEOUT_MS);
   }
   if (r >= 0) {
      TarnWireSection s;
      r = AwaitSection(c, TARN_SECT_VERSION | TARN_SECT_STATUS, TARN_SECT_STATUS, &s);
   }
   return r;
}

} // namespace


Bool
TarnCnxSafeAddRef(TarnCnx *cnx)
{
   int32_t n = __atomic_load_n(&cnx->refCount, __ATOMIC_ACQUIRE);
   while (n > 0) {
      if (__atomic_compare_exchange_n(&cnx->refCount, &n, n + 1, FALSE, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE)) {
         return TRUE;
      }
   }
   return FALSE;
}


void
TarnCnxSafeRelease(TarnCnx *cnx, TarnDb *db)
{
   int32_t old = __atomic_fetch_sub(&cnx->refCount, 1, __ATOMIC_ACQ_REL);
   CNX_VERIFY(old > 0);
   if (old == 1) {
      CNX_VERIFY(!cnx->registered);
      (void)DoRpc(cnx, db, TARN_CNX_RPC_REMOVE_CONNECTION, 0, 0, 0);
   }
}


TarnRet
TarnCnxSafeCommitUpdates(TarnCnx *cnx, TarnDb *db, MemHandle pathH, TarnUpdate *first,
                         uint64_t flags, Bool async)
{
#if QARSEN_WEB
   /* The web module has no queue of commits: every commit waits for its answer. */
   async = FALSE;
#endif
   return DoRpc(cnx, db, async ? TARN_CNX_RPC_COMMIT_UPDATES_ASYNC : TARN_CNX_RPC_COMMIT_UPDATES,
                pathH, MEMPOOL_P2H(&db->mp, first), flags);
}


void
TarnRebaseUpdateList(MemPool *mp, TarnUpdate *first)
{
   for (TarnUpdate *u = first; u != NULL;) {
      u->path = TarnStrFromH(mp, u->pathH);
      u->value = u->valueH != 0 ? TarnStrFromH(mp, u->valueH) : NULL;
      TarnUpdate *next = u->nextH != 0 ? MEMPOOL_H2P(mp, TarnUpdate, u->nextH) : NULL;
      u->next = next;
      u = next;
   }
}


/* Under the database lock: remembers a schema change for each publisher serving it. */
void
TarnQueueSchemaChanges(TarnDb *db, const char *path)
{
   MemPool *mp = &db->mp;
   Rbtree cnxs;
   TarnInitTree(&cnxs, mp, db->_db->cnxsH, NULL);
   for (RbtNode *n = RBT_First(&cnxs); n != NULL; n = RBT_Next(&cnxs, n)) {
      TarnCnx *rec = MEMPOOL_H2P(mp, TarnCnx, n->val);
      if (rec->cnxType != TARN_CNX_PUB || rec->servedH == 0) {
         continue;
      }
      Rbtree served;
      TarnInitTree(&served, mp, rec->servedH, NULL);
      Bool under = FALSE;
      for (RbtNode *s = RBT_First(&served); s != NULL && !under; s = RBT_Next(&served, s)) {
         const char *key = RBT_GetKey(&served, s);
         under = strncmp(path, key, strlen(key)) == 0;
      }
      if (!under) {
         continue;
      }
      /* A path already covered by a queued prefix adds nothing; one that covers others replaces them. */
      Rbtree t;
      TarnInitTree(&t, mp, rec->schemaPathsH, NULL);
      Bool covered = FALSE;
      size_t len = strlen(path);
      for (RbtNode *q = RBT_First(&t); q != NULL && !covered;) {
         const char *key = RBT_GetKey(&t, q);
         RbtNode *next = RBT_Next(&t, q);
         if (strncmp(path, key, strlen(key)) == 0) {
            covered = TRUE;
         } else if (strncmp(key, path, len) == 0) {
            RBT_Remove(&t, q);
         }
         q = next;
      }
      if (!covered) {
         (void)RBT_Insert(&t, path, 0);
      }
   }
}


TarnRet
TarnCnx_AddOnPipe2(TarnDb *db, TarnCnxType type, ITarnPipe2 *pipe, ITarnPoll *poll,
                   const char *user, TarnCnxFlags flags, char *cnxPath)
{
   MemPool *mp = &db->mp;
   TarnCtx *ctx;
   TarnRet r = Tarn_AllocCtx_Secure(db, user, &ctx);
   if (r < 0) {
      return r;
   }
   char idx[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
   {
      Priv priv(ctx);
      if ((r = Tarn_NewArrayIndex(ctx, "/db/connection/#/", idx)) < 0 ||
          (r = Tarn_GetAbsPath(ctx, idx, abs)) < 0) {
         (void)Tarn_FreeCtx(ctx);
         return r;
      }
      std::string p(abs);
      if (p.back() != '/') {
         p += '/';
      }
      strcpy(abs, p.c_str());
      if ((r = Tarn_Set(ctx, (p + "type/").c_str(), type == TARN_CNX_SUB ? "sub" : "pub")) < 0) {
         (void)Tarn_Unset(ctx, abs);
         (void)Tarn_FreeCtx(ctx);
         return r;
      }
   }

   /* The shared record. */
   TarnCnx *rec = (TarnCnx *)mp->Calloc(mp, 1, sizeof *rec);
   char *userCopy = user != NULL ? MemPool_StrDup(mp, user) : NULL;
   char *pathCopy = MemPool_StrDup(mp, abs);
   Rbtree t1, t2;
   RBT_InitTreeRecord(&t1, mp, 0);
   RBT_InitTreeRecord(&t2, mp, 0);
   Bool ok = rec != NULL && (user == NULL || userCopy != NULL) && pathCopy != NULL &&
             RBT_CreateTreeData(&t1) && RBT_CreateTreeData(&t2);
   char mx2[SYNC_WAITQ_PATH_SIZE] = "", mx3[SYNC_WAITQ_PATH_SIZE] = "";
   const char *dir = TarnStrFromH(mp, db->_db->namedPipeDirH);
   if (ok && dir != NULL) {
      ok = Str_Snprintf(mx2, sizeof mx2, "%s/cnxRPCMX2-%d.%p", dir, (int)db->interfaceId,
                        (void *)&rec->rpcBarrierMutex) >= 0 &&
           Str_Snprintf(mx3, sizeof mx3, "%s/cnxRPCMX3-%d.%p", dir, (int)db->interfaceId,
                        (void *)&rec->rpcSerialMutex) >= 0;
   }
   Bool mx2ok = ok && SyncMutex_Init(&rec->rpcBarrierMutex, dir != NULL ? mx2 : NULL);
   Bool mx3ok = mx2ok && SyncMutex_Init(&rec->rpcSerialMutex, dir != NULL ? mx3 : NULL);
   if (!mx3ok) {
      if (mx2ok) {
         SyncMutex_Destroy(&rec->rpcBarrierMutex);
      }
      RBT_FreeTree(&t1);
      RBT_FreeTree(&t2);
      if (pathCopy != NULL) {
         mp->Free(mp, pathCopy);
      }
      if (userCopy != NULL) {
         mp->Free(mp, userCopy);
      }
      if (rec != NULL) {
         mp->Free(mp, rec);
      }
      Priv priv(ctx);
      (void)Tarn_Unset(ctx, abs);
      (void)Tarn_FreeCtx(ctx);
      return TARN_E_NO_MEMORY;
   }
   rec->homeInterfaceId = db->interfaceId;
   rec->homeThreadId = (uint64_t)Util_GetCurrentThreadId();
   rec->homeIdentity = SyncMutex_ProcessIdentity((int)rec->homeThreadId);
   rec->cnxPathH = MEMPOOL_P2H(mp, pathCopy);
   rec->schemaPathsH = RBT_GetTreeDataHandle(&t1);
   rec->servedH = RBT_GetTreeDataHandle(&t2);
   rec->flags = flags;
   rec->cnxType = type;
   rec->refCount = 1;

   Cnx *c = new Cnx();
   c->db = db;
   c->rec = rec;
   c->recH = MEMPOOL_P2H(mp, rec);
   c->type = type;
   c->flags = flags;
   c->pipe = pipe;
   pipe->AddRef(pipe);
   c->poll = poll;
   if (poll != NULL) {
      poll->AddRef(poll);
   }
   c->ctx = ctx;
   c->userH = userCopy != NULL ? MEMPOOL_P2H(mp, userCopy) : 0;
   c->path = abs;
   c->pathT = c->path + (type == TARN_CNX_SUB ? "type/sub/" : "type/pub/");
   TarnCnxPeerLimits limits;
   Tarn_GetPeerLimits(db, &limits);
   c->maxQueued = limits.maxQueued;
   c->maxElements = limits.maxElements;
   c->stallMs = limits.stallMs;
   size_t hash = c->path.rfind('#');
   ASSERT(hash != std::string::npos);
   c->id = c->path.substr(hash + 1);
   c->id.back() = '_';
   {
      std::lock_guard<std::mutex> g(gMx);
      do {
         gLastHandle = gLastHandle == INT32_MAX ? 1 : gLastHandle + 1;
      } while (gByHandle.count(gLastHandle) != 0);
      c->handle = gLastHandle;
      rec->handle = c->handle;
      gByHandle[c->handle] = c;
   }
   Lock(c);
   {
      TarnDbChangeGuard change(db);
      Rbtree cnxs;
      TarnInitTree(&cnxs, mp, db->_db->cnxsH, NULL);
      if (RBT_Insert(&cnxs, abs, c->recH) != NULL) {
         rec->registered = TRUE;
      }
   }
   strcpy(cnxPath, abs);
   if (!rec->registered) {
      r = TARN_E_NO_MEMORY;
   } else {
      (void)Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_FN, (uintptr_t)CtxCb);
      (void)Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_CTX, (uintptr_t)HandleData(c->handle));
      (void)Tarn_SetCtxParam(ctx, TARN_P_NO_CB_FEEDBACK, 1);
      if (poll != NULL) {
         WQPool wqp;
         WQPool_InitInterface(&wqp, mp, db->interfaceId, MEMPOOL_H2P(mp, _WQPool, db->_db->wqpH));
         if (WQPool_Register(&wqp, poll, RpcCb, HandleData(c->handle), &c->rpcWqpe) == TARN_S_OK) {
            rec->rpcWqpeH = MEMPOOL_P2H(mp, c->rpcWqpe);
         }
         (void)Tarn_PollRegisterCb(ctx, poll, CtxPollCb, HandleData(c->handle));
      }
      {
         Priv priv(ctx);
         (void)Tarn_RegisterCallback(ctx, c->path.c_str(), TARN_CB_RECURSIVE | TARN_CB_UPDATES, NULL);
         if (type == TARN_CNX_SUB) {
            (void)Tarn_RegisterCallback(ctx, (c->pathT + "mountState/new/").c_str(), 0, NULL);
         }
      }
      if (type == TARN_CNX_PUB && poll != NULL && poll->RegisterTimer != NULL &&
          poll->UnregisterTimer != NULL) {
         uint64_t tickUs = (uint64_t)c->stallMs * 1000 / 3;
         (void)poll->RegisterTimer(poll, TimeoutCb, HandleData(c->handle),
                                   (uint32_t)(tickUs == 0 ? 1 : tickUs > UINT32_MAX ? UINT32_MAX : tickUs));
      }
      if (type == TARN_CNX_SUB && (flags & TARN_CNX_FLAG_ASYNC_VERSION) != 0) {
         TarnPipeVersion offer = { TARN_WIRE_VERSION_MAJOR, TARN_WIRE_VERSION_MINOR };
         r = TarnWire_SendVersionEx(c->pipe, &offer);
         /* Sent and answered in the background (Drain). */
         c->versionPending = r >= 0;
      } else if (type == TARN_CNX_SUB) {
         TarnPipeVersion offer = { TARN_WIRE_VERSION_MAJOR, TARN_WIRE_VERSION_MINOR };
         c->handshaking = TRUE;
         r = OfferVersion(c, offer);
#if QARSEN_WEB
         /* An older server refuses 1.3: the web module offers 1.2 once more. */
         if (r < 0 && r != TARN_E_TIMEOUT && c->pipe != NULL &&
             (c->pipe->GetState(c->pipe) & TARN_PIPE_BROKEN) == 0) {
            offer.minor = 2;
            r = OfferVersion(c, offer);
         }
#endif
         c->handshaking = FALSE;
      }
   }
   if (r < 0) {
      Bool registered = rec->registered;
      Disconnect(c, r);
      Unlock(c);
      if (registered) {
         (void)Tarn_RemoveConnection(db, cnxPath);
      } else {
         /* Never entered the table: the set-up's reference is the last. */
         TarnCnxSafeRelease(rec, db);
      }
      cnxPath[0] = '\0';
      return r;
   }
   (void)Drain(c);
   /* A call handed over while the exchange was under way. */
   if (__atomic_load_n(&rec->rpcPending, __ATOMIC_ACQUIRE) == 1) {
      RunHandedCall(c);
   }
   Unlock(c);
   return TARN_S_OK;
}


uint32_t
Tarn_SetCallWait(TarnDb *db, uint32_t ms)
{
   uint32_t was = db->callWaitMs;
   db->callWaitMs = ms;
   return was;
}


void
Tarn_SetPeerLimits(TarnDb *db, const TarnCnxPeerLimits *limits)
{
   db->peerMaxQueued = limits->maxQueued;
   db->peerStallMs = limits->stallMs;
   db->peerMaxElements = limits->maxElements;
}


void
Tarn_GetPeerLimits(const TarnDb *db, TarnCnxPeerLimits *limits)
{
   limits->maxQueued = db->peerMaxQueued != 0 ? db->peerMaxQueued : TARN_PEER_DEFAULT_MAX_QUEUED;
   limits->stallMs = db->peerStallMs != 0 ? db->peerStallMs : TARN_PEER_DEFAULT_STALL_MS;
   limits->maxElements =
      db->peerMaxElements != 0 ? db->peerMaxElements : TARN_PEER_DEFAULT_MAX_ELEMENTS;
}


TarnRet
Tarn_AddConnectionEx(TarnDb *db, TarnCnxType type, ITarnPipe *pipe, ITarnPoll *poll,
                     const char *user, TarnCnxFlags flags, char *cnxPath)
{
   ITarnPipe2 *p2 = TarnPipe2_AllocOnPipe(pipe, poll);
   if (p2 == NULL) {
      return TARN_E_NO_MEMORY;
   }
   p2->AddRef(p2);
   TarnRet r = TarnCnx_AddOnPipe2(db, type, p2, poll, user, flags, cnxPath);
   p2->Release(p2);
   return r;
}


TarnRet
Tarn_AddConnection_Secure(TarnDb *db, TarnCnxType type, ITarnPipe *pipe, ITarnPoll *poll,
                          const char *user, char *cnxPath)
{
   return Tarn_AddConnectionEx(db, type, pipe, poll, user, 0, cnxPath);
}


TarnRet
Tarn_AddConnection(TarnDb *db, TarnCnxType type, ITarnPipe *pipe, ITarnPoll *poll, char *cnxPath)
{
   return Tarn_AddConnection_Secure(db, type, pipe, poll, NULL, cnxPath);
}


namespace {

/*
 * Out of both tables, then the table's reference goes; the last reference
 * runs the teardown in the connection's home.  Other references are held
 * only while a call on the connection runs (the home's poll callbacks,
 * commits under its mounts): waiting for them and dropping the last here
 * keeps the teardown, which clears the mounted copies, from undoing what
 * the caller writes there once this returns.
 */
TarnRet
RemoveConnection(TarnDb *db, const char *cnxPath, Bool wait)
{
   MemPool *mp = &db->mp;
   for (;;) {
      TarnCnx *rec = NULL;
      {
         TarnDbChangeGuard change(db);
         Rbtree cnxs;
         TarnInitTree(&cnxs, mp, db->_db->cnxsH, NULL);
         RbtNode *n = cnxPath != NULL ? RBT_Find(&cnxs, cnxPath) : RBT_First(&cnxs);
         if (n != NULL) {
            MemHandle recH = n->val;
            rec = MEMPOOL_H2P(mp, TarnCnx, recH);
            RBT_Remove(&cnxs, n);
            RbtPFP subs;
            TarnInitTree(&subs, mp, db->_db->subsH, NULL);
            for (RbtPFPNode *s = RBTPFP_First(&subs); s != NULL;) {
               RbtPFPNode *next = RBTPFP_Next(&subs, s);
               if (s->val == recH) {
                  RBTPFP_Remove(&subs, s);
               }
               s = next;
            }
            rec->registered = FALSE;
         }
      }
      if (rec == NULL) {
         return cnxPath == NULL ? TARN_S_FALSE : TARN_S_OK;
      }
      if (wait && InCallOn(rec)) {
         /*
          * Removed from inside a call on it (its wait ran the loop): the
          * call's reference cannot go before it returns, so the last
          * holder's release completes the removal.
          */
         TarnCnxSafeRelease(rec, db);
      } else if (wait) {
         Cnx *home = IsHome(rec, db) ? ByHandle(rec->handle) : NULL;
         /*
          * With a call wait every call ends within it, so a reference kept
          * past two of them most likely belongs to a process that ended
          * mid-call.  The removal is then left to the last holder's release
          * (never, for a dead one: the record stays, unreachable), rather
          * than freeing a record a live holder may still use.
          */
         int64_t giveUp = db->callWaitMs != 0 ? MonotonicMs() + 2 * (int64_t)db->callWaitMs : -1;
         int32_t one = 1;
         Bool removed = TRUE;
         while (!__atomic_compare_exchange_n(&rec->refCount, &one, 0, FALSE, __ATOMIC_ACQ_REL,
                                             __ATOMIC_ACQUIRE)) {
            if (giveUp >= 0 && MonotonicMs() >= giveUp) {
               Warning("TarnCnx: connection %s: %d references were not given back; left to their holders\n",
                       TarnStrForPrint(mp, rec->cnxPathH), (int)one - 1);
               TarnCnxSafeRelease(rec, db);
               removed = FALSE;
               break;
            }
            ServeOrNap(rec, home);
            one = 1;
         }
         if (removed) {
            (void)DoRpc(rec, db, TARN_CNX_RPC_REMOVE_CONNECTION, 0, 0, 0);
         }
      } else {
         TarnCnxSafeRelease(rec, db);
      }
      if (cnxPath != NULL) {
         return TARN_S_OK;
      }
   }
}

} // namespace


TarnRet
Tarn_RemoveConnection(TarnDb *db, const char *cnxPath)
{
   return RemoveConnection(db, cnxPath, TRUE);
}


TarnRet
Tarn_DisconnectConnection(TarnDb *db, const char *cnxPath, TarnRet why)
{
   TarnCnx *rec = NULL;
   {
      TarnDbLockGuard lock(db);
      Rbtree cnxs;
      TarnInitTree(&cnxs, &db->mp, db->_db->cnxsH, NULL);
      RbtNode *n = RBT_Find(&cnxs, cnxPath);
      if (n != NULL) {
         rec = MEMPOOL_H2P(&db->mp, TarnCnx, n->val);
         if (!TarnCnxSafeAddRef(rec)) {
            rec = NULL;
         }
      }
   }
   if (rec == NULL) {
      return TARN_S_FALSE;
   }
   TarnRet r = TARN_S_OK;
   Cnx *c = IsHome(rec, db) ? ByHandle(rec->handle) : NULL;
   if (c == NULL) {
      r = TARN_E_BAD_STATE;
   } else {
      Lock(c);
      Disconnect(c, why < 0 ? why : TARN_E_PIPE_BROKEN);
      Unlock(c);
   }
   TarnCnxSafeRelease(rec, db);
   return r;
}


TarnRet
Tarn_FlushConnection(TarnDb *db, const char *cnxPath)
{
   MemPool *mp = &db->mp;
   if (cnxPath == NULL) {
      std::vector<std::string> paths;
      {
         TarnDbLockGuard lock(db);
         Rbtree cnxs;
         TarnInitTree(&cnxs, mp, db->_db->cnxsH, NULL);
         for (RbtNode *n = RBT_First(&cnxs); n != NULL; n = RBT_Next(&cnxs, n)) {
            paths.push_back(RBT_GetKey(&cnxs, n));
         }
      }
      for (const std::string &p : paths) {
         (void)Tarn_FlushConnection(db, p.c_str());
      }
      return TARN_S_FALSE;
   }
   TarnCnx *rec = NULL;
   {
      TarnDbLockGuard lock(db);
      Rbtree cnxs;
      TarnInitTree(&cnxs, mp, db->_db->cnxsH, NULL);
      RbtNode *n = RBT_Find(&cnxs, cnxPath);
      if (n != NULL) {
         rec = MEMPOOL_H2P(mp, TarnCnx, n->val);
         if (rec->cnxType != TARN_CNX_PUB || !TarnCnxSafeAddRef(rec)) {
            rec = NULL;
         }
      }
   }
   if (rec == NULL) {
      return TARN_S_FALSE;
   }
   (void)DoRpc(rec, db, TARN_CNX_RPC_FLUSH_CONNECTION, 0, 0, 0);
   TarnCnxSafeRelease(rec, db);
   return TARN_S_OK;
}


TarnRet
Tarn_GetPubConnection(TarnDb *db, const char *path, char *cnxPath)
{
   std::string p(path != NULL ? path : "");
   if (p.empty() || p.back() != '/') {
      p += '/';
   }
   TarnDbLockGuard lock(db);
   RbtPFP subs;
   TarnInitTree(&subs, &db->mp, db->_db->subsH, NULL);
   RbtPFPNode *n = TarnFindPrefixPath(&subs, p.c_str());
   if (n != NULL) {
      const TarnCnx *rec = MEMPOOL_H2P(&db->mp, TarnCnx, n->val);
      snprintf(cnxPath, TARN_PATH_SIZE, "%s", TarnStrForPrint(&db->mp, rec->cnxPathH));
      return TARN_S_OK;
   }
   cnxPath[0] = '\0';
   return TARN_S_FALSE;
}


TarnRet
TarnCnx_Subscribe(TarnDb *db, const char *cnxPath, const char *remotePath, const char *localPath)
{
   Cnx *c = Enter(ByPath(db, cnxPath));
   if (c == NULL) {
      return TARN_E_INVALID_ARG;
   }
   std::vector<TarnRet> results;
   TarnRet r = SubscribeList(c, { remotePath }, { localPath }, &results);
   Leave(c);
   return r;
}


TarnRet
TarnCnx_SubscribeList(TarnDb *db, const char *cnxPath, const std::vector<std::string> &remotePaths,
                      const std::vector<std::string> &localPaths, std::vector<TarnRet> *results)
{
   if (remotePaths.size() != localPaths.size()) {
      results->assign(localPaths.size(), TARN_E_INVALID_ARG);
      return TARN_E_INVALID_ARG;
   }
   Cnx *c = Enter(ByPath(db, cnxPath));
   if (c == NULL) {
      results->assign(localPaths.size(), TARN_E_INVALID_ARG);
      return TARN_E_INVALID_ARG;
   }
   TarnRet r = SubscribeList(c, remotePaths, localPaths, results);
   Leave(c);
   return r;
}


TarnRet
TarnCnx_Drain(TarnDb *db, const char *cnxPath)
{
   Cnx *c = Enter(ByPath(db, cnxPath));
   if (c == NULL) {
      return TARN_S_FALSE;
   }
   TarnRet r = c->pipe == NULL ? TARN_E_PIPE_BROKEN : Drain(c);
   Leave(c);
   return r;
}


TarnRet
TarnCnx_Pump(TarnDb *db, const char *cnxPath)
{
   Cnx *c = Enter(ByPath(db, cnxPath));
   if (c == NULL) {
      return TARN_S_FALSE;
   }
   TarnRet r = TARN_E_PIPE_BROKEN;
   if (c->pipe != NULL) {
      r = c->pipe->ProcessEvent(c->pipe, 1);
      if (r == TARN_E_BAD_STATE) {
         /* No read callback to stand in for: the drain reads and registers one. */
         r = TARN_S_OK;
      }
      if (r < 0) {
         Disconnect(c, r);
      } else {
         r = Drain(c);
      }
   }
   Leave(c);
   return r;
}


Bool
TarnCnxFindUserSlots(TarnDb *db, const char *cnxPath, MemHandle **userH, _TarnCtx **cnxCtx)
{
   Cnx *c = ByPath(db, cnxPath);
   if (c == NULL) {
      return FALSE;
   }
   *userH = &c->userH;
   *cnxCtx = c->ctx->_ctx;
   return TRUE;
}


TarnRet
TarnCnx_Unsubscribe(TarnDb *db, const char *cnxPath, const char *localPath, Bool doUnset)
{
   Cnx *c = Enter(ByPath(db, cnxPath));
   if (c == NULL) {
      return TARN_E_INVALID_ARG;
   }
   TarnRet r = UnsubscribeIn(c, localPath, doUnset);
   Leave(c);
   return r;
}


namespace {

/* Runs the mount request that "mountState/new" points at and reports its outcome there. */
void
HandleMountRequest(Cnx *c)
{
   if (c->versionPending && c->pipe != NULL) {
      /* Run once the version is agreed (Drain). */
      return;
   }
   Priv priv(c->ctx);
   std::string st = c->pathT + "mountState/";
   char req[TARN_PATH_SIZE];
   if (Tarn_Get(c->ctx, (st + "new/").c_str(), req, sizeof req) < 0 || req[0] != '/') {
      return;
   }
   std::string rq(req);
   if (rq.back() != '/') {
      rq += '/';
   }
   TarnRet f = TARN_S_OK;
   std::vector<std::string> wantL, wantR, endL;
   std::vector<Bool> endUnset;
   char elem[TARN_PATH_SIZE], next[TARN_PATH_SIZE], local[TARN_PATH_SIZE], remote[TARN_PATH_SIZE];
   TarnRet r = Tarn_GetFirstChild(c->ctx, (rq + "val/path/").c_str(), elem);
   while (r == TARN_S_OK && Tarn_GetNextSibling(c->ctx, elem, next) == TARN_S_OK) {
      strcpy(elem, next);
      std::string e(elem);
      Bool present = TRUE, doUnset = TRUE;
      if (Tarn_Get(c->ctx, (e + "local/").c_str(), local, sizeof local) < 0 ||
          Tarn_Get(c->ctx, (e + "remote/").c_str(), remote, sizeof remote) < 0) {
         continue;
      }
      (void)Tarn_GetBool(c->ctx, (e + "present/").c_str(), &present);
      (void)Tarn_GetBool(c->ctx, (e + "doUnset/").c_str(), &doUnset);
      Bool mounted = FALSE;
      for (const std::string &l : c->localPaths) {
         mounted = mounted || l == local;
      }
      if (present && !mounted) {
         wantL.push_back(local);
         wantR.push_back(remote);
      } else if (!present && mounted) {
         endL.push_back(local);
         endUnset.push_back(doUnset);
      }
   }
   /* The wanted mounts go out together; the request reports the first that failed. */
   if (!wantL.empty()) {
      std::vector<TarnRet> results;
      f = SubscribeList(c, wantR, wantL, &results);
   }
   for (size_t i = 0; i < endL.size() && f >= 0; i++) {
      f = UnsubscribeIn(c, endL[i].c_str(), endUnset[i]);
   }

   if (Tarn_BeginTransaction(c->ctx) < 0) {
      return;
   }
   r = Tarn_Set(c->ctx, (rq + "status/").c_str(), f >= 0 ? "done" : "error");
   if (r >= 0 && f < 0) {
      r = Tarn_SetInt(c->ctx, (rq + "status/error/").c_str(), f);
   }
   (void)Tarn_Unset(c->ctx, (st + "new/").c_str());
   (void)Tarn_Unset(c->ctx, (st + "val/path/").c_str());
   for (size_t i = 0; r >= 0 && i < c->localPaths.size(); i++) {
      char key[32];
      snprintf(key, sizeof key, "#%x/", (unsigned)(i + 1));
      std::string e = st + "val/path/" + key;
      if ((r = Tarn_Set(c->ctx, (e + "local/").c_str(), c->localPaths[i].c_str())) >= 0) {
         r = Tarn_Set(c->ctx, (e + "remote/").c_str(), c->remotePaths[i].c_str());
      }
   }
   r = Tarn_EndTransaction(c->ctx, r >= 0);
   if (r < 0 && r != TARN_E_DISTRIBUTED_COMMIT) {
      Warning("TarnCnxUpdateMountStateVal failed: %s\n", Tarn_GetErrorText(r));
   }
}

} // namespace
