/*
 * Connection data of command paths (the connection a local-array element
 * came through, its tag and user) and the access checks that put a
 * context's reads and commits to the database's security policy.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "misc/panic.h"
#include "string/str.h"
#include "tarn/tarnCtxInt.h"
#include "user/log.h"


/* The local key's text after "##": start and length up to its "/". */
static const char *
LocalKey(const char *cmdPath, size_t *len)
{
   const char *key = TarnUtilFindLocalArrayPos(cmdPath);
   if (key == NULL) {
      return NULL;
   }
   // The length stops at the key's own component, so an underscore further along the path can't be
   // mistaken for the separator.
   const char *slash = strchr(key, '/');
   *len = slash != NULL ? (size_t)(slash - key) : strlen(key);
   return key;
}


// Copies the part of the local key before its first '_': "/db/info/cmd/##5_1/op/" gives "5". A
// path without a local key is an error; a key without '_' returns TARN_S_FALSE and leaves id
// unwritten. The length isn't checked here, so id needs room for the whole prefix and its NUL.
TarnRet
Tarn_GetConnectionID(const char *cmdPath, char *id)
{
   size_t len;
   const char *key = LocalKey(cmdPath, &len);
   if (key == NULL) {
      return TARN_E_INVALID_ARG;
   }
   const char *us = (const char *)memchr(key, '_', len);
   if (us == NULL) {
      return TARN_S_FALSE;
   }
   size_t n = (size_t)(us - key);
   memcpy(id, key, n);
   id[n] = '\0';
   return TARN_S_OK;
}


TarnRet
Tarn_HasConnection(const char *cmdPath)
{
   size_t len;
   const char *key = LocalKey(cmdPath, &len);
   if (key == NULL) {
      return TARN_E_INVALID_ARG;
   }
   return memchr(key, '_', len) != NULL ? TARN_S_OK : TARN_S_FALSE;
}


static TarnRet
TarnCtxGetConnectionTagPath(const char *cmdPath, char *path)
{
   char id[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetConnectionID(cmdPath, id);
   // Comparing with TARN_S_OK, not with < 0, also stops at TARN_S_FALSE, where id holds nothing to
   // format.
   if (ret != TARN_S_OK) {
      return ret;
   }
   if (Str_Snprintf(path, TARN_PATH_SIZE, "/db/connection/#%s/tag/", id) < 0) {
      return TARN_E_INVALID_PATH;
   }
   return TARN_S_OK;
}


TarnRet
Tarn_SetConnectionTag(TarnCtx *ctx, const char *cmdPath, const char *tag)
{
   char path[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxGetConnectionTagPath(cmdPath, path);
   return ret != TARN_S_OK ? ret : Tarn_Set(ctx, path, tag);
}


TarnRet
Tarn_GetConnectionTag(TarnCtx *ctx, const char *cmdPath, char **tag)
{
   char path[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxGetConnectionTagPath(cmdPath, path);
   // With any other result *tag stays unwritten, so callers must test for more than a negative
   // code.
   return ret != TARN_S_OK ? ret : Tarn_AllocGet(ctx, NULL, path, tag);
}


/*
 * The user handle slots of the connection that serves
 * "/db/connection/#<id>/" and of its own context.
 */
static Bool
FindConnection(TarnDb *db, const char *cnxPath, MemHandle **cnxUserH, _TarnCtx **cnxCtx)
{
   *cnxUserH = NULL;
   *cnxCtx = NULL;
   // The lookup covers connections living in this process and leaves both outputs alone when it
   // finds none. What it returns are the live slots, not copies.
   return TarnCnxFindUserSlots(db, cnxPath, cnxUserH, cnxCtx);
}


static TarnRet
ConnectionPath(const char *cmdPath, char *cnxPath)
{
   char id[TARN_PATH_SIZE];
   // A key naming no connection becomes "/db/connection/#/", which leaves it to the caller's
   // lookup to report the absence.
   if (Tarn_GetConnectionID(cmdPath, id) != TARN_S_OK) {
      id[0] = '\0';
   }
   return Str_Snprintf(cnxPath, TARN_PATH_SIZE, "/db/connection/#%s/", id) < 0
             ? TARN_E_INVALID_PATH : TARN_S_OK;
}


TarnRet
Tarn_GetCmdAuthInfo(TarnCtx *ctx, MemPool *clientMp, const char *cmdPath, TarnAuthInfo *info)
{
   ASSERT(info != NULL);
   const char *key = TarnUtilFindLocalArrayPos(cmdPath);
   ASSERT(key != NULL && strchr(key, '/') != NULL);
   info->user = NULL;
   info->cmdUser = NULL;
   // Cuts the path after the element's own slash: "/db/info/cmd/##5_1/op/" becomes
   // "/db/info/cmd/##5_1/", then "user" is appended.
   std::string elem(cmdPath, (size_t)(strchr(key, '/') - cmdPath) + 1);
   elem += "user";
   // Once this succeeds, info->cmdUser belongs to the caller even if a later step fails, so it
   // must be released whatever the result.
   TarnRet ret = Tarn_AllocGet(ctx, clientMp, elem.c_str(), &info->cmdUser);
   if (ret < 0) {
      return ret;
   }
   char cnxPath[TARN_PATH_SIZE];
   ret = ConnectionPath(cmdPath, cnxPath);
   if (ret < 0) {
      return ret;
   }
   // Held until the user string is copied, since TarnReplaceUserPair frees the string it replaces.
   TarnCtxLock lock(ctx);
   MemHandle *userH;
   _TarnCtx *cnxCtx;
   if (!FindConnection(ctx->db, cnxPath, &userH, &cnxCtx)) {
      Log("[Tarn_GetCmdAuthInfo] No connection\n");
      // Not a negative code: a caller testing only for ret < 0 would take a vanished connection
      // for one without a user.
      return TARN_S_NOT_FOUND;
   }
   const char *user = TarnStrFromH(&ctx->db->mp, *userH);
   if (user == NULL) {
      return TARN_S_OK;
   }
   info->user = clientMp != NULL ? MemPool_StrDup(clientMp, user) : strdup(user);
   return info->user != NULL ? TARN_S_OK : TARN_E_NO_MEMORY;
}


TarnRet
TarnReplaceUserPair(MemPool *mp, MemHandle *cnxUserH, _TarnCtx *cnxCtx, const char *user)
{
   /* Both copies first: a failure must leave the old user in place, never none. */
   char *a = TarnAllocStr(mp, user);
   // Each slot frees its own string when replaced, so one shared copy would be freed twice.
   char *b = TarnAllocStr(mp, user);
   if (user != NULL && (a == NULL || b == NULL)) {
      TarnFreeStr(mp, a);
      TarnFreeStr(mp, b);
      return TARN_E_NO_MEMORY;
   }
   TarnFreeStrH(mp, *cnxUserH);
   *cnxUserH = MEMPOOL_P2H(mp, a);
   TarnFreeStrH(mp, cnxCtx->userH);
   cnxCtx->userH = MEMPOOL_P2H(mp, b);
   // The policy receives this id beside the user's name; the one kept for the old user must not
   // outlive the change.
   cnxCtx->userSecId = 0;
   return TARN_S_OK;
}


TarnRet
Tarn_SetCmdAuthInfo(TarnCtx *ctx, const char *cmdPath, const TarnAuthInfo *info)
{
   ASSERT(info != NULL);
   char cnxPath[TARN_PATH_SIZE];
   TarnRet ret = ConnectionPath(cmdPath, cnxPath);
   if (ret < 0) {
      return ret;
   }
   TarnCtxChangeLock lock(ctx);
   MemHandle *userH;
   _TarnCtx *cnxCtx;
   if (!FindConnection(ctx->db, cnxPath, &userH, &cnxCtx)) {
      Log("[Tarn_SetCmdAuthInfo] No connection\n");
      return TARN_E_NOT_FOUND;
   }
   // Only info->user is applied; info->cmdUser is ignored.
   return TarnReplaceUserPair(&ctx->db->mp, userH, cnxCtx, info->user);
}


TarnRet
TarnAuthorize(TarnCtx *ctx, TarnTuple *tuple, const char *path, int32_t action, const char *value)
{
   _TarnCtx *c = ctx->_ctx;
   ITarnSecPolicy *policy = ctx->db->secPolicy;
   // Lock-free contexts, privileged contexts and databases without a policy are granted everything
   // before any lock is taken.
   if ((c->acFlags & TARN_CTX_NOLOCK) || (c->rcFlags & TARN_RC_PRIV) || policy == NULL) {
      return TARN_S_OK;
   }
   TarnCtxLock lock(ctx);
   // Callers already holding the tuple pass it to save the search; a path with no tuple is still
   // checked, with a NULL tuple id.
   if (tuple == NULL) {
      tuple = TarnDbFindTuple(ctx->db, path);
   }
   return policy->GetSecAccess(policy, TarnStrFromH(&ctx->db->mp, c->userH), path,
                               (TarnAction)action, value, &c->userSecId,
                               tuple != NULL ? &tuple->secId : NULL);
}


TarnRet
TarnAuthorizeTrans(TarnCtx *ctx, TarnUpdate *first)
{
   _TarnCtx *c = ctx->_ctx;
   ASSERT((c->acFlags & TARN_CTX_NOLOCK) == 0);
   ITarnSecPolicy *policy = ctx->db->secPolicy;
   if ((c->rcFlags & TARN_RC_PRIV) || policy == NULL || first == NULL) {
      return TARN_S_OK;
   }
   if (policy->GetTransSecAccess == NULL) {
      // Tells the caller that the policy has no check for whole transactions, as distinct from
      // TARN_S_OK.
      return TARN_S_FALSE;
   }
   MemPool *mp = &ctx->db->mp;
   TarnCtxLock lock(ctx);
   // The policy follows plain pointers, so they are rebuilt here from the pool handles. The loop
   // steps through the u->next just assigned, which is why the first element alone needs a valid
   // pointer on entry.
   for (TarnUpdate *u = first; u != NULL; u = u->next) {
      u->next = MEMPOOL_H2P(mp, TarnUpdate, u->nextH);
      u->path = TarnStrFromH(mp, u->pathH);
      u->value = TarnStrFromH(mp, u->valueH);
   }
   // The cast requires TarnUpdate to start with the layout of TarnUpdateInfo.
   return policy->GetTransSecAccess(policy, TarnStrFromH(mp, c->userH), &c->userSecId,
                                    (TarnUpdateInfo *)first);
}


TarnRet
Tarn_CheckAccess(TarnCtx *ctx, const char *path, TarnAction action)
{
   char abs[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxResolve(ctx, path, abs);
   TarnCtx *plain = NULL;
   char *value = NULL;
   if (ret == TARN_S_OK) {
      ret = Tarn_AllocCtx(ctx->db, &plain);
   }
   if (ret == TARN_S_OK) {
      // The value is read through a separate context that is given no user, so the answer comes
      // from TarnAuthorize for ctx's user and not from a refused read.
      ret = Tarn_AllocGet(plain, NULL, abs, &value);
   }
   if (ret >= 0) {
      ret = TarnAuthorize(ctx, NULL, abs, action, value);
   }
   free(value);
   Tarn_FreeCtx(plain);
   // A refusal is an ordinary answer here; only other failures are logged.
   if (ret < 0 && ret != TARN_E_PERMISSION) {
      Warning("Unexpected error while checking access: %d\n", ret);
   }
   return ret;
}


TarnRet
Tarn_IsValidSchemaPath(TarnCtx *ctx, const char *path)
{
   char abs[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxAbsPath(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   return TarnDbHasSchema(ctx->db, abs) ? TARN_S_OK : TARN_S_FALSE;
}


TarnRet
Tarn_IsValidCommandEntity(TarnCtx *ctx, const char *path)
{
   // Without an array index in the path there is no entity to look for, so NULL and plain paths
   // pass.
   if (path == NULL || strstr(path, "/#") == NULL) {
      return TARN_S_OK;
   }
   char abs[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxResolve(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   char omega[TARN_PATH_SIZE];
   TarnGetPathOmega(abs, omega);
   TarnDb *db = ctx->db;
   TarnCtxLock lock(ctx);
   Rbtree tuples;
   TarnInitTree(&tuples, &db->mp, db->_db->tuplesH, NULL);
   // Keys are sorted, so the entries under abs are those from abs up to, but not including, omega.
   for (RbtNode *n = RBT_LowerBound(&tuples, abs); n != NULL; n = RBT_Next(&tuples, n)) {
      const char *key = RBT_GetKey(&tuples, n);
      if (strcmp(key, omega) >= 0) {
         break;
      }
      // Entries inside local arrays don't prove that the entity exists: "/vm/#1/cmd/##5_1/op/" is
      // skipped, while "/vm/#1/name/" settles it.
      if (TarnUtilFindLocalArrayPos(key) == NULL) {
         return TARN_S_OK;
      }
   }
   return TARN_S_FALSE;
}
