/*
 * Tarn connections in their home process: set-up with the version
 * exchange, the publisher serving SUBSCRIBE and TUPLES, the subscriber
 * mirroring what its publisher sends, disconnect with "lastError", and
 * removal.  A connection is a process-local record found through a handle
 * table; poll callbacks carry handles, so one that fires after its
 * connection is gone finds nothing.
 *
 * Every section from the peer goes through the section codec, whose
 * refusals end the connection (never the process).
 */

#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "misc/panic.h"
#include "tarn/tarn.h"
#include "tarn/tarnCnx.h"
#include "tarn/tarnInt.h"
#include "tarn/tarnCtxInt.h"
#include "tarn/rbtpfp.h"
#include "tarn/tarnPathInt.h"
#include "user/log.h"

#define CNX_TIMEOUT_MS 180000u

namespace {

struct Cnx {
   int handle;
   TarnDb *db;
   TarnCnxType type;
   TarnCnxFlags flags;
   ITarnPipe2 *pipe;            /* NULL once disconnected */
   ITarnPoll *poll;
   TarnCtx *ctx;
   MemHandle userH;             /* pool copy of the user, 0 for none */
   int writeTimeoutCount;       /* publisher timer ticks with a write still in progress */
   std::string path, pathT, id;
   std::vector<std::string> localPaths, remotePaths;
   std::vector<std::string *> cbPaths;   /* registration data of served paths */
   TarnPipeVersion peerVersion;
   Bool draining;
};

std::mutex gMx;
std::map<int, Cnx *> gByHandle;
int gLastHandle;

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

void
ReadReadyCb(void *data)
{
   Cnx *c = ByHandle((int)(intptr_t)data);
   if (c == NULL || c->pipe == NULL) {
      return;
   }
   TarnRet r = c->pipe->ProcessEvent(c->pipe, 1);
   if (r < 0) {
      Disconnect(c, r);
      return;
   }
   (void)Drain(c);
}

void
WriteReadyCb(void *data)
{
   Cnx *c = ByHandle((int)(intptr_t)data);
   if (c == NULL || c->pipe == NULL) {
      return;
   }
   TarnRet r = c->pipe->ProcessEvent(c->pipe, 0);
   if (r < 0) {
      Disconnect(c, r);
      return;
   }
   (void)Drain(c);
}

#define CNX_WRITE_TICK_US 120000000u

/*
 * Publisher timer: a write still in background at the third tick in a row
 * drops the peer (-41); a tick that finds the pipe written out starts the
 * count again, so only a peer that stays stuck is dropped.
 */
void
TimeoutCb(void *data)
{
   Cnx *c = ByHandle((int)(intptr_t)data);
   if (c == NULL || c->pipe == NULL) {
      return;
   }
   if ((c->pipe->GetState(c->pipe) & TARN_PIPE2_WRITE_CB) == 0) {
      c->writeTimeoutCount = 0;
      return;
   }
   if (c->writeTimeoutCount++ >= 2) {
      Disconnect(c, TARN_E_TIMEOUT);
   }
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
   Priv priv(c->ctx);
   if (err < 0) {
      (void)Tarn_SetInt(c->ctx, (c->path + "lastError/").c_str(), err);
   }
   if (c->type == TARN_CNX_PUB) {
      (void)Tarn_Unset(c->ctx, c->path.c_str());
   }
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
         int g = 2;
         if (t.action == TARN_WIRE_ACTION_UNSET) {
            g = t.path.size() > rootLen && TarnIsPathArrayIndex(t.path.c_str()) ? 1 : 0;
         }
         if (g == group) {
            order.push_back(&t);
         }
      }
   }
   return order;
}

/*
 * Subscriber: commits what the publisher sent as coming from this
 * connection, so it is checked against the schema and never sent back.
 */
TarnRet
ApplyFromPeer(Cnx *c, const std::vector<TarnWireTuple> &tuples, size_t rootLen)
{
   MemPool *mp = &c->db->mp;
   TarnUpdate *first = NULL, **tail = &first;
   for (const TarnWireTuple *tp : ApplyOrder(tuples, rootLen)) {
      const TarnWireTuple &t = *tp;
      TarnUpdate *u = TarnAllocUpdate(mp, t.action, t.path.c_str(),
                                      t.action == TARN_WIRE_ACTION_SET ? t.value.c_str() : NULL,
                                      t.seq, 0, NULL);
      if (u == NULL) {
         TarnFreeUpdateList(mp, first);
         return TARN_E_NO_MEMORY;
      }
      *tail = u;
      tail = &u->next;
   }
   for (TarnUpdate *u = first; u != NULL; u = u->next) {
      u->nextH = u->next != NULL ? MEMPOOL_P2H(mp, u->next) : 0;
   }
   Bool local = FALSE;
   TarnRet r = first == NULL ? TARN_S_OK
                             : TarnDbCommitUpdates(c->db, first, NULL, (struct TarnCnx *)c, FALSE, &local);
   TarnFreeUpdateList(mp, first);
   return r;
}


void
SubsInsert(Cnx *c, const std::string &local)
{
   TarnDbLockGuard lock(c->db);
   Rbtree subs;
   TarnInitTree(&subs, &c->db->mp, c->db->_db->subsH, NULL);
   (void)RBTPFP_Insert(&subs, local.c_str(), (uint32_t)c->handle);
}


/* Drops the local copy of a mounted subtree. */
void
ClearLocal(Cnx *c, const std::string &local)
{
   TarnDbLockGuard lock(c->db);
   TarnDbRemoveSubtree(c->db, local.c_str());
}


void
SubsRemove(Cnx *c, const std::string &local)
{
   TarnDbLockGuard lock(c->db);
   Rbtree subs;
   TarnInitTree(&subs, &c->db->mp, c->db->_db->subsH, NULL);
   RbtPFPNode *n = RBTPFP_Find(&subs, local.c_str());
   if (n != NULL && n->val == (uint32_t)c->handle && strcmp(RBTPFP_GetKey(&subs, n), local.c_str()) == 0) {
      RBTPFP_Remove(&subs, n);
   }
}


/*
 * Publisher: a tuple goes to the peer only when its schema grants peer
 * read and the connection's user may read it.
 */
Bool
PeerMayRead(const Cnx *c, const char *path, const char *value)
{
   return TarnValidateFieldProtection(c->db, path, TARN_PROT_READ) == TARN_S_OK &&
          TarnAuthorize(c->ctx, NULL, path, TARN_ACTION_GET, value) == TARN_S_OK;
}

/*
 * Publisher: a peer may set or unset only nodes whose schema grants it.
 * The tuples are applied as a local transaction of the connection's
 * context, which the commit does not check for this, so the whole section
 * is checked here before anything is applied.
 */
TarnRet
CheckPeerWrites(const Cnx *c, const std::vector<TarnWireTuple> &tuples)
{
   for (const TarnWireTuple &t : tuples) {
      uint32_t bit = t.action == TARN_WIRE_ACTION_SET ? TARN_PROT_SET : TARN_PROT_UNSET;
      TarnRet r = TarnValidateFieldProtection(c->db, t.path.c_str(), bit);
      if (r == TARN_E_PERMISSION) {
         Warning("Attempt to violate field protection bit: %s\n", t.path.c_str());
         return r;
      }
   }
   return TARN_S_OK;
}

/* Applies a list of tuples through the connection's context. */
TarnRet
Apply(Cnx *c, const std::vector<TarnWireTuple> &tuples, size_t rootLen)
{
   TarnRet pr = CheckPeerWrites(c, tuples);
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
      if (r == TARN_E_NOT_FOUND && t.action == TARN_WIRE_ACTION_UNSET) {
         r = TARN_S_OK;
      }
      if (r < 0) {
         break;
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
   const Cnx *c;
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
   char out[TARN_PATH_SIZE];
   if (PeerMayRead(tc->c, absPath, value) &&
       TarnWire_ContractLocalIndices(absPath, tc->c->id.c_str(), out)) {
      tc->out->push_back({ TARN_WIRE_ACTION_SET, out, 0, value != NULL ? value : "" });
   }
   free(value);
   return TARN_S_OK;
}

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
   if ((si.flags & TARN_PROT_READ) == 0) {
      /* Nodes a peer may not read are not published, not even their schema. */
      TarnFreeSchemaInfoMembers(&sc->db->mp, &si);
      return TARN_S_OK;
   }
   TarnWireSchema e;
   e.path = entryPath;
   e.flags = si.flags;
   e.type = (int32_t)si.dataType;
   e.defaultValue = si.defaultValue != NULL ? si.defaultValue : "";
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
      std::vector<TarnWireSchema> schema;
      SchemaCollect sc = { c->db, &schema };
      (void)TarnDbEnumSubtree(c->db, schemaPath, TRUE, CollectSchema, &sc);
      std::vector<TarnWireTuple> tuples;
      TupleCollect tc = { c->ctx, c, &tuples };
      (void)Tarn_Traverse(c->ctx, p.c_str(), CollectTuple, &tc, TARN_TRAVERSE_PREORDER);
      if ((r = TarnWire_SendSchema(c->pipe, p.c_str(), schemaPath, schema)) < 0 ||
          (r = TarnWire_SendTuples(c->pipe, p.c_str(), tuples)) < 0) {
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
   }
   if ((r = TarnWire_SendPublish(c->pipe)) < 0) {
      return r;
   }
   return c->pipe->FlushWait(c->pipe, CNX_TIMEOUT_MS);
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

/* Handles one section read from the peer. */
TarnRet
HandleSection(Cnx *c, uint32_t mask, TarnWireSection *s)
{
   TarnWireRecvOpts opts = { c->type == TARN_CNX_PUB, c->id.c_str(), &c->localPaths };
   TarnRet r = TarnWire_RecvSectionEx(c->pipe, mask, &opts, s);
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
         if ((r = TarnWire_SendVersion(c->pipe)) < 0 || (r = TarnWire_SendStatus(c->pipe, st)) < 0 ||
             (r = c->pipe->FlushWait(c->pipe, CNX_TIMEOUT_MS)) < 0) {
            return r;
         }
         return st;
      }
      return s->versionOk ? TARN_S_OK : TARN_E_PIPE_BAD_VERSION;
   case TARN_SECT_SUBSCRIBE:
      if ((r = Serve(c, s->paths)) < 0) {
         Warning("TarnCnxRecvSubscribe failed: (%d) %s\n", r, Tarn_GetErrorText(r));
         if (c->pipe != NULL && (c->pipe->GetState(c->pipe) & TARN_PIPE_BROKEN) == 0) {
            (void)TarnWire_SendStatus(c->pipe, r);
            (void)c->pipe->FlushWait(c->pipe, CNX_TIMEOUT_MS);
         }
         return TARN_S_OK;
      }
      return r;
   case TARN_SECT_TUPLES:
      if (c->type == TARN_CNX_PUB) {
         TarnRet st = Apply(c, s->tuples, s->arg.size());
         if ((r = TarnWire_SendStatus(c->pipe, st)) < 0) {
            return r;
         }
         return c->pipe->FlushWait(c->pipe, CNX_TIMEOUT_MS);
      } else {
         std::string local = ToLocal(c, s->arg);
         if (local.empty()) {
            Log("TarnCnxRecvTuples got invalid remote path %s\n", s->arg.c_str());
            return TARN_S_OK;
         }
         for (TarnWireTuple &t : s->tuples) {
            t.path = local + t.path.substr(s->arg.size());
            if (t.path.size() > TARN_PATH_MAX_LEN) {
               return TARN_E_INVALID_PATH;
            }
         }
         r = ApplyFromPeer(c, s->tuples, local.size());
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
         r = (c->flags & TARN_CNX_FLAG_VALIDATE_SCHEMA) != 0 ? Tarn_ValidateSchema(c->db, p.c_str(), &si)
                                                              : Tarn_AddSchema(c->db, p.c_str(), &si);
         if (r < 0 && !(r == TARN_E_NOT_FOUND && (c->flags & TARN_CNX_FLAG_VALIDATE_SCHEMA) != 0)) {
            Warning("TarnCnxRecvSchema failed for '%s': (%d) %s\n", p.c_str(), r, Tarn_GetErrorText(r));
            return r;
         }
      }
      return TARN_S_OK;
   }
   case TARN_SECT_STATUS:
      return s->status;
   case TARN_SECT_END: {
      for (const std::string &p : s->paths) {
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
               if (!c->remotePaths.empty()) {
                  c->remotePaths.erase(c->remotePaths.begin() + (long)i);
               }
               break;
            }
         }
      }
      return TARN_S_OK;
   }
   default:
      return TARN_S_OK;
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
      if ((st & (TARN_PIPE_READ_READY | TARN_PIPE2_WRITE_CB)) == TARN_PIPE_READ_READY) {
         TarnWireSection s;
         r = HandleSection(c, c->type == TARN_CNX_PUB ? TARN_SECT_MASK_PUB : TARN_SECT_MASK_SUB, &s);
         if (r < 0) {
            Disconnect(c, r);
            break;
         }
         continue;
      }
      if ((st & TARN_PIPE2_WRITE_CB) == 0) {
         (void)Tarn_ProcessCallbacks(c->ctx);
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
         if (r == 0) {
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

/* Queued change callbacks of the connection context: send and flush them. */
void
CtxPollCb(void *data)
{
   Cnx *c = ByHandle((int)(intptr_t)data);
   if (c != NULL && c->pipe != NULL) {
      (void)Drain(c);
   }
}


void HandleMountRequest(Cnx *c);

/* Publisher change callback: push the served path's updates. */
void
CtxCb(void *cbCtx, void *cbData, TarnUpdate *updates)
{
   Cnx *c = ByHandle((int)(intptr_t)cbCtx);
   if (c != NULL && cbData == NULL && c->type == TARN_CNX_SUB) {
      HandleMountRequest(c);
      return;
   }
   if (c == NULL || c->pipe == NULL || cbData == NULL) {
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
   TarnRet r = TarnWire_SendTuples(c->pipe, root.c_str(), tuples);
   if (r < 0) {
      Disconnect(c, r);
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
}

void
FreeCnx(Cnx *c)
{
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
            ClearLocal(c, p);
         }
      }
      (void)Tarn_Unset(c->ctx, c->path.c_str());
   }
   for (std::string *p : c->cbPaths) {
      delete p;
   }
   if (c->poll != NULL) {
      c->poll->Release(c->poll);
   }
   TarnFreeStrH(&c->db->mp, c->userH);
   (void)Tarn_FreeCtx(c->ctx);
   delete c;
}

} // namespace


TarnRet
TarnCnx_AddOnPipe2(TarnDb *db, TarnCnxType type, ITarnPipe2 *pipe, ITarnPoll *poll,
                   const char *user, TarnCnxFlags flags, char *cnxPath)
{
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
   Cnx *c = new Cnx();
   c->db = db;
   c->type = type;
   c->flags = flags;
   c->pipe = pipe;
   pipe->AddRef(pipe);
   c->poll = poll;
   if (poll != NULL) {
      poll->AddRef(poll);
   }
   c->ctx = ctx;
   if (user != NULL) {
      char *u = MemPool_StrDup(&db->mp, user);
      if (u == NULL) {
         Priv priv(ctx);
         (void)Tarn_Unset(ctx, abs);
         (void)Tarn_FreeCtx(ctx);
         pipe->Release(pipe);
         if (poll != NULL) {
            poll->Release(poll);
         }
         delete c;
         return TARN_E_NO_MEMORY;
      }
      c->userH = MEMPOOL_P2H(&db->mp, u);
   }
   c->path = abs;
   c->pathT = c->path + (type == TARN_CNX_SUB ? "type/sub/" : "type/pub/");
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
      gByHandle[c->handle] = c;
   }
   (void)Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_FN, (uintptr_t)CtxCb);
   (void)Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_CTX, (uintptr_t)HandleData(c->handle));
   (void)Tarn_SetCtxParam(ctx, TARN_P_NO_CB_FEEDBACK, 1);
   if (poll != NULL) {
      (void)Tarn_PollRegisterCb(ctx, poll, CtxPollCb, HandleData(c->handle));
   }
   strcpy(cnxPath, abs);
   if (type == TARN_CNX_PUB && poll != NULL && poll->RegisterTimer != NULL &&
       poll->UnregisterTimer != NULL) {
      (void)poll->RegisterTimer(poll, TimeoutCb, HandleData(c->handle), CNX_WRITE_TICK_US);
   }

   if (type == TARN_CNX_SUB) {
      r = TarnWire_SendVersion(c->pipe);
      if (r >= 0) {
         r = c->pipe->FlushWait(c->pipe, CNX_TIMEOUT_MS);
      }
      for (Bool done = FALSE; r >= 0 && !done;) {
         if ((r = c->pipe->WaitRecv(c->pipe, CNX_TIMEOUT_MS)) < 0) {
            break;
         }
         TarnWireSection s;
         r = HandleSection(c, TARN_SECT_VERSION | TARN_SECT_STATUS, &s);
         done = s.which == TARN_SECT_STATUS;
      }
      if (r < 0) {
         Disconnect(c, r);
         FreeCnx(c);
         cnxPath[0] = '\0';
         return r;
      }
   }
   if (type == TARN_CNX_SUB) {
      Priv priv(ctx);
      (void)Tarn_RegisterCallback(ctx, (c->pathT + "mountState/new/").c_str(), 0, NULL);
   }
   (void)Drain(c);
   return TARN_S_OK;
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


TarnRet
Tarn_RemoveConnection(TarnDb *db, const char *cnxPath)
{
   for (;;) {
      Cnx *c = NULL;
      {
         std::lock_guard<std::mutex> g(gMx);
         for (auto &kv : gByHandle) {
            if (kv.second->db == db && (cnxPath == NULL || kv.second->path == cnxPath)) {
               c = kv.second;
               break;
            }
         }
      }
      if (c == NULL) {
         return cnxPath == NULL ? TARN_S_FALSE : TARN_S_OK;
      }
      FreeCnx(c);
      if (cnxPath != NULL) {
         return TARN_S_OK;
      }
   }
}


TarnRet
Tarn_FlushConnection(TarnDb *db, const char *cnxPath)
{
   TarnRet last = TARN_S_FALSE;
   std::vector<int> handles;
   {
      std::lock_guard<std::mutex> g(gMx);
      for (auto &kv : gByHandle) {
         if (kv.second->db == db && (cnxPath == NULL || kv.second->path == cnxPath)) {
            handles.push_back(kv.first);
         }
      }
   }
   for (int h : handles) {
      Cnx *c = ByHandle(h);
      if (c == NULL || c->type != TARN_CNX_PUB) {
         continue;
      }
      (void)Drain(c);
      if (c->pipe != NULL) {
         TarnRet r = c->pipe->FinishWrite(c->pipe, CNX_TIMEOUT_MS);
         if (r < 0) {
            Disconnect(c, r);
         }
      }
      last = TARN_S_OK;
   }
   return cnxPath == NULL ? TARN_S_FALSE : last;
}


TarnRet
Tarn_GetPubConnection(TarnDb *db, const char *path, char *cnxPath)
{
   std::lock_guard<std::mutex> g(gMx);
   for (auto &kv : gByHandle) {
      Cnx *c = kv.second;
      if (c->db != db || c->type != TARN_CNX_SUB) {
         continue;
      }
      for (const std::string &l : c->localPaths) {
         if (strncmp(path, l.c_str(), l.size()) == 0 || l == std::string(path) + "/") {
            snprintf(cnxPath, TARN_PATH_SIZE, "%s", c->path.c_str());
            return TARN_S_OK;
         }
      }
   }
   cnxPath[0] = '\0';
   return TARN_S_FALSE;
}


TarnRet
TarnCnx_Subscribe(TarnDb *db, const char *cnxPath, const char *remotePath, const char *localPath)
{
   Cnx *c = ByPath(db, cnxPath);
   if (c == NULL || c->type != TARN_CNX_SUB) {
      return TARN_E_INVALID_ARG;
   }
   if (c->pipe == NULL) {
      return TARN_E_PIPE_BROKEN;
   }
   std::string local(localPath), remote(remotePath);
   /* Mounts of one database never overlap. */
   {
      std::lock_guard<std::mutex> g(gMx);
      for (auto &kv : gByHandle) {
         if (kv.second->db != db) {
            continue;
         }
         for (const std::string &l : kv.second->localPaths) {
            size_t n = std::min(l.size(), local.size());
            if (l.compare(0, n, local, 0, n) == 0) {
               return TARN_E_ALREADY_SUBSCRIBED;
            }
         }
      }
   }
   c->localPaths.push_back(local);
   c->remotePaths.push_back(remote);
   SubsInsert(c, local);
   ClearLocal(c, local);
   TarnRet r = TarnWire_SendPaths(c->pipe, "SUBSCRIBE", { remote });
   if (r >= 0) {
      r = c->pipe->FlushWait(c->pipe, CNX_TIMEOUT_MS);
   }
   c->draining = TRUE;
   for (Bool done = FALSE; r >= 0 && !done;) {
      if ((r = c->pipe->WaitRecv(c->pipe, CNX_TIMEOUT_MS)) < 0) {
         break;
      }
      TarnWireSection s;
      r = HandleSection(c, 0x3D, &s);
      done = s.which == TARN_SECT_PUBLISH || s.which == TARN_SECT_STATUS;
      if (r >= 0 && s.which == TARN_SECT_STATUS) {
         r = s.status < 0 ? s.status : TARN_E_PIPE_BAD_TOKEN;
      }
   }
   c->draining = FALSE;
   if (r < 0) {
      SubsRemove(c, local);
      c->localPaths.pop_back();
      c->remotePaths.pop_back();
      if (r == TARN_E_TIMEOUT || (c->pipe != NULL && (c->pipe->GetState(c->pipe) & TARN_PIPE_BROKEN))) {
         Disconnect(c, r == TARN_E_TIMEOUT ? TARN_E_PIPE_BROKEN : r);
      }
      return r;
   }
   (void)Drain(c);
   return TARN_S_OK;
}


TarnRet
TarnCnx_Drain(TarnDb *db, const char *cnxPath)
{
   Cnx *c = ByPath(db, cnxPath);
   if (c == NULL) {
      return TARN_S_FALSE;
   }
   return c->pipe == NULL ? TARN_E_PIPE_BROKEN : Drain(c);
}


TarnRet
TarnCnxCommitRemote(TarnDb *db, uint32_t handle, TarnUpdate *first, Bool async)
{
   Cnx *c = ByHandle((int)handle);
   if (c == NULL || c->db != db || c->type != TARN_CNX_SUB || c->pipe == NULL) {
      return TARN_E_PIPE_BROKEN;
   }
   MemPool *mp = &db->mp;
   /* The mount root the list lies under, and its remote name. */
   const char *firstPath = TarnStrFromH(mp, first->pathH);
   size_t idx = c->localPaths.size();
   for (size_t i = 0; i < c->localPaths.size(); i++) {
      const std::string &l = c->localPaths[i];
      if (strncmp(firstPath, l.c_str(), l.size()) == 0) {
         idx = i;
      }
   }
   if (idx == c->localPaths.size()) {
      return TARN_E_SUB;
   }
   const std::string &local = c->localPaths[idx], &remote = c->remotePaths[idx];
   std::vector<TarnWireTuple> tuples;
   for (TarnUpdate *u = first; u != NULL; u = u->next) {
      if (u->action != TARN_ACTION_SET && u->action != TARN_ACTION_UNSET) {
         continue;
      }
      std::string p = TarnStrFromH(mp, u->pathH);
      const char *v = u->valueH != 0 ? TarnStrFromH(mp, u->valueH) : "";
      tuples.push_back({ u->action, remote + p.substr(local.size()), u->seq, v != NULL ? v : "" });
   }
   /* Asynchronous commits wait for their status like synchronous ones here. */
   (void)async;
   c->draining = TRUE;
   TarnRet r = TarnWire_SendTuples(c->pipe, remote.c_str(), tuples);
   if (r >= 0) {
      r = c->pipe->FlushWait(c->pipe, CNX_TIMEOUT_MS);
   }
   TarnRet status = TARN_E_PIPE_BROKEN;
   for (Bool done = FALSE; r >= 0 && !done;) {
      if ((r = c->pipe->WaitRecv(c->pipe, CNX_TIMEOUT_MS)) < 0) {
         break;
      }
      TarnWireSection s;
      s.which = 0;
      r = HandleSection(c, TARN_SECT_MASK_SUB, &s);
      /* A refusing STATUS is the commit's answer, not a broken connection. */
      if (s.which == TARN_SECT_STATUS && r == s.status) {
         done = TRUE;
         status = s.status;
         r = TARN_S_OK;
      }
   }
   c->draining = FALSE;
   if (r < 0) {
      Disconnect(c, r == TARN_E_TIMEOUT ? TARN_E_PIPE_BROKEN : r);
      return r == TARN_E_TIMEOUT ? TARN_E_PIPE_BROKEN : r;
   }
   if (status != TARN_S_OK) {
      (void)Drain(c);
      return status;
   }
   r = TarnDbCommitUpdatesLocally(db, first, 0);
   /* The waits may have used up the read registration: watch the peer again. */
   (void)Drain(c);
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
   Cnx *c = ByPath(db, cnxPath);
   if (c == NULL || c->type != TARN_CNX_SUB) {
      return TARN_E_INVALID_ARG;
   }
   for (size_t i = 0; i < c->localPaths.size(); i++) {
      if (c->localPaths[i] != localPath) {
         continue;
      }
      TarnRet r = TARN_S_OK;
      if (c->pipe != NULL && (c->pipe->GetState(c->pipe) & TARN_PIPE_BROKEN) == 0) {
         r = TarnWire_SendPaths(c->pipe, "END", { c->remotePaths[i] });
         if (r >= 0) {
            r = c->pipe->FlushWait(c->pipe, CNX_TIMEOUT_MS);
         }
         if (r < 0) {
            Disconnect(c, r);
         }
      }
      std::string local = c->localPaths[i];
      c->localPaths.erase(c->localPaths.begin() + (long)i);
      c->remotePaths.erase(c->remotePaths.begin() + (long)i);
      SubsRemove(c, local);
      if (doUnset) {
         ClearLocal(c, local);
      }
      return r;
   }
   /* Not mounted here: nothing to end. */
   return TARN_S_OK;
}


namespace {

/* Runs the mount request that "mountState/new" points at and reports its outcome there. */
void
HandleMountRequest(Cnx *c)
{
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
   for (size_t i = 0; i < wantL.size() && f >= 0; i++) {
      f = TarnCnx_Subscribe(c->db, c->path.c_str(), wantR[i].c_str(), wantL[i].c_str());
   }
   for (size_t i = 0; i < endL.size() && f >= 0; i++) {
      f = TarnCnx_Unsubscribe(c->db, c->path.c_str(), endL[i].c_str(), endUnset[i]);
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
