/*
 * The standard path-rule security policy.
 *
 * Every access of a secure context comes through TarnSPGetSecAccess, so the
 * common case must not match anything: the subject's and the object's
 * groups are cached by Tarn in TarnSecId words (policy id high, security id
 * low) that stay valid while they lie in [offset, offset + count).  Rule
 * changes and mount-point changes move an offset forward instead of visiting
 * caches, and security ids start at 1 so a zeroed cache is never valid.
 *
 * A rule re-read works on a copy and swaps it in at the end: the policy's
 * own context reads the rules through the policy, so checks made during the
 * read must still see a complete rule set.
 */
#include <string.h>
#include <syslog.h>

#include "misc/panic.h"
#include "rbtree/rbtree.h"
#include "string/str.h"
#include "tarnsecure/tarnStdSecPolicyInt.h"
#include "user/log.h"

// GetRequired passes this as the buffer size, so every value buffer handed to it must be at least
// this large.
#define SP_VALUE_SIZE TARN_PATH_SIZE

static void
DefaultSyslog(int priority, const char *msg)
{
   // The message goes in as an argument, not as the format, because it contains user and path
   // names that may hold percent signs.
   syslog(priority, "%s", msg);
}

static TarnSPSyslogFn gSyslogFn = DefaultSyslog;


// Replaces the function that receives denial messages and returns the previous one, so a caller
// can put it back. NULL selects the default again, so gSyslogFn is never null.
TarnSPSyslogFn
TarnSP_SetSyslogFn(TarnSPSyslogFn fn)
{
   TarnSPSyslogFn old = gSyslogFn;
   gSyslogFn = fn != NULL ? fn : DefaultSyslog;
   return old;
}


// The cast relies on the interface lying at the very start of the policy structure.
static TarnStdSecPolicy *
FromIface(ITarnSecPolicy *that)
{
   return (TarnStdSecPolicy *)that;
}


// Policy id 2 and security id 5 give 0x0000000200000005. The policy id is widened before the
// shift, or its bits would be lost.
static TarnSecId
TarnSPNewSid(TarnSPPolicyId policyId, TarnSPSecId secId)
{
   return ((TarnSecId)policyId << 32) | secId;
}


// Moves the valid range past every policy id handed out so far. With offset 0 and 3 slots, ids 0
// to 2 were in use; afterwards the range is 3 to 5, so the old ids fail the check in SubPolicyOf.
static void
TarnSPInvalidateAllSubPolicies(TarnStdSecPolicy *policy)
{
   policy->subPolicyIdOffset += policy->numSubPolicies;
}


/* Leading characters a and b have in common. */
static size_t
TarnSPFindCommonPrefix(const char *a, const char *b)
{
   size_t n = 0;
   while (a[n] != '\0' && a[n] == b[n]) {
      n++;
   }
   return n;
}


// Sorts key rules so that the first match is the most specific one: longer rules come first, and a
// named array element comes before the "#/" wildcard at the same place. For "/vm/#/" against
// "/vm/#ab/" the common part ends in '#', so the wildcard rule is put later whatever the lengths.
int
TarnSPRuleCompare(const char *a, const char *b)
{
   size_t pos = TarnSPFindCommonPrefix(a, b);
   if (pos > 0 && a[pos - 1] == '#') {
      if (a[pos] == '/' && b[pos] != '/') {
         return 1;
      }
      if (a[pos] != '/' && b[pos] == '/') {
         return -1;
      }
   }
   size_t la = strlen(a);
   size_t lb = strlen(b);
   return lb > la ? 1 : (lb < la ? -1 : 0);
}


// Returns 0 on a match and 1 otherwise. For a path the rule only has to be a prefix; for a user
// the whole name must be used up.
int
TarnSPMatchesRule(const char *rule, const char *name, TarnSecIdType type)
{
   const char *p = rule;
   const char *n = name;
   for (;;) {
      // "#/" in a rule stands for any one array element. With rule "/vm/#/" and name
      // "/vm/#ab/cfg/", the name skips "#ab" and the rule skips "#", so both stand on the slash
      // and comparison goes on.
      if (p[0] == '#' && p[1] == '/' && n[0] == '#') {
         while (*n != '\0' && *n != '/') {
            n++;
         }
         p++;
         continue;
      }
      if (*p == '\0') {
         return type == TARN_SEC_ID_PATH || *n == '\0' ? 0 : 1;
      }
      if (*n == '\0' || *p != *n) {
         return 1;
      }
      p++;
      n++;
   }
}


static void
TarnSPFreeRulesList(MemPool *mp, TarnSPRule *rules, int32_t count)
{
   if (rules == NULL) {
      return;
   }
   for (int32_t i = 0; i < count; i++) {
      mp->Free(mp, rules[i].ruleStr);
      mp->Free(mp, rules[i].groupName);
   }
   mp->Free(mp, rules);
}


// Frees what a rule read produces but not the record or its accessRulesPath. TarnSPRulesChangeCb
// depends on this split, because its temporary copy shares the path string with the live record.
static void
TarnSPFreeSubPolicyData(TarnStdSecPolicy *policy, TarnSPSubPolicy *sp)
{
   MemPool *mp = &policy->mp;
   TarnSPFreeRulesList(mp, sp->keyRules, sp->numKeyRules);
   TarnSPFreeRulesList(mp, sp->userRules, sp->numUserRules);
   sp->keyRules = NULL;
   sp->userRules = NULL;
   sp->numKeyRules = 0;
   sp->numUserRules = 0;
   mp->Free(mp, sp->accessMatrix);
   sp->accessMatrix = NULL;
   sp->matrixDim = 0;
   RBT_FreeTree(sp->groupNames);
   sp->groupNames = NULL;
}


static void
TarnSPFreeSubPolicy(TarnStdSecPolicy *policy, TarnSPSubPolicy *sp)
{
   TarnSPFreeSubPolicyData(policy, sp);
   policy->mp.Free(&policy->mp, sp->accessRulesPath);
   policy->mp.Free(&policy->mp, sp);
}


/* Path of a key below base (which ends with '/'), or below a relative sibling. */
static TarnRet
JoinKey(char *out, const char *base, const char *key)
{
   // The separator is added only when base lacks one, so both the array paths built here and
   // element paths that already end in '/' can be used.
   size_t n = strlen(base);
   const char *sep = n > 0 && base[n - 1] == '/' ? "" : "/";
   return Str_Snprintf(out, TARN_PATH_SIZE, "%s%s%s", base, sep, key) < 0 ? TARN_E_INVALID_PATH
                                                                          : TARN_S_OK;
}


/*
 * Walks the elements of the array at arrayPath (absolute, without the
 * trailing '#') in key order; fn(absolute element path) returns negative
 * to stop with that error.
 */
template <typename Fn>
static TarnRet
ForEachElement(TarnCtx *ctx, const char *arrayPath, Fn fn)
{
   char cursor[TARN_PATH_SIZE];
   // The walk starts from a bare "#" key, the position from which the next sibling is the first
   // element.
   TarnRet ret = JoinKey(cursor, arrayPath, "#");
   while (ret == TARN_S_OK) {
      char rel[TARN_PATH_SIZE];
      ret = Tarn_GetNextSibling(ctx, cursor, rel);
      if (ret != TARN_S_OK) {
         break;
      }
      ret = Tarn_GetAbsPath(ctx, rel, cursor);
      if (ret != TARN_S_OK) {
         break;
      }
      /* Siblings run on past the elements to the element's own values. */
      size_t n = strlen(cursor);
      // These two loops find the start of the last key. For "/r/secgroups/#a/" n goes from 16 to
      // 15 and then back to 13, where the '#' marks an array element.
      while (n > 0 && cursor[n - 1] == '/') {
         n--;
      }
      while (n > 0 && cursor[n - 1] != '/') {
         n--;
      }
      if (cursor[n] != '#') {
         break;
      }
      ret = fn((const char *)cursor);
   }
   // A code that is neither negative nor TARN_S_OK, such as the one that ends the sibling list,
   // counts as a normal end of the walk.
   return ret < 0 ? ret : TARN_S_OK;
}


/* A text value that must be set: an unset node is missing data. */
static TarnRet
GetRequired(TarnCtx *ctx, const char *elem, const char *key, char *value)
{
   char path[TARN_PATH_SIZE];
   TarnRet ret = JoinKey(path, elem, key);
   if (ret == TARN_S_OK) {
      ret = Tarn_Get(ctx, path, value, SP_VALUE_SIZE);
   }
   // TARN_S_FALSE is not negative, so callers that test for errors would take an unset value for
   // success unless it is turned into an error here.
   if (ret == TARN_S_FALSE) {
      ret = TARN_E_NOT_FOUND;
   }
   return ret;
}


static TarnRet
AddGroupName(TarnSPSubPolicy *sp, const char *name)
{
   // A name that is already present is left alone, so each group has one node and later gets one
   // matrix index.
   if (RBT_Find(sp->groupNames, name) == NULL && RBT_Insert(sp->groupNames, name, 0) == NULL) {
      return TARN_E_NO_MEMORY;
   }
   return TARN_S_OK;
}


// Loads the rules that map paths and users to groups. A first walk counts both kinds so the arrays
// can be allocated at their full size, and a second walk fills them. On failure the partly filled
// record stays with the caller to free.
static TarnRet
TarnSPReadMappings(TarnStdSecPolicy *policy, TarnSPSubPolicy *sp)
{
   MemPool *mp = &policy->mp;
   char array[TARN_PATH_SIZE];
   if (Str_Snprintf(array, sizeof array, "%ssecgroups", sp->accessRulesPath) < 0) {
      return TARN_E_INVALID_PATH;
   }
   int32_t numKey = 0;
   int32_t numUser = 0;
   TarnRet ret = ForEachElement(policy->ctx, array, [&](const char *elem) {
      char rule[SP_VALUE_SIZE];
      TarnRet r = GetRequired(policy->ctx, elem, "rule", rule);
      if (r == TARN_S_OK) {
         // A rule that starts with '/' maps a path; any other rule maps a user name.
         if (rule[0] == '/') {
            numKey++;
         } else {
            numUser++;
         }
      }
      return r;
   });
   if (ret < 0) {
      return ret;
   }
   if (numKey > 0) {
      sp->keyRules = (TarnSPRule *)mp->Calloc(mp, numKey, sizeof(TarnSPRule));
   }
   if (numUser > 0) {
      sp->userRules = (TarnSPRule *)mp->Calloc(mp, numUser, sizeof(TarnSPRule));
   }
   if ((numKey > 0 && sp->keyRules == NULL) || (numUser > 0 && sp->userRules == NULL)) {
      return TARN_E_NO_MEMORY;
   }
   return ForEachElement(policy->ctx, array, [&](const char *elem) {
      char rule[SP_VALUE_SIZE];
      char group[SP_VALUE_SIZE];
      TarnRet r = GetRequired(policy->ctx, elem, "rule", rule);
      if (r == TARN_S_OK) {
         r = GetRequired(policy->ctx, elem, "group", group);
      }
      if (r == TARN_S_OK) {
         // Registering the group before the rule is stored ensures that TarnSPGetSecId finds a
         // node for every rule it matches.
         r = AddGroupName(sp, group);
      }
      if (r != TARN_S_OK) {
         return r;
      }
      Bool isKey = rule[0] == '/';
      /* The tree may have grown between the passes; never write past the arrays. */
      if ((isKey && sp->numKeyRules >= numKey) || (!isKey && sp->numUserRules >= numUser)) {
         return (TarnRet)TARN_E_STALE;
      }
      // The counters grow as slots are taken, so they always cover the filled part of the arrays.
      // If the tree shrank between the walks, the unused slots are never looked at.
      TarnSPRule *slot = isKey ? &sp->keyRules[sp->numKeyRules++]
                               : &sp->userRules[sp->numUserRules++];
      slot->ruleStr = MemPool_StrDup(mp, rule);
      slot->groupName = MemPool_StrDup(mp, group);
      return (TarnRet)TARN_S_OK;
   });
}


/* Stable, and safe with an order that is not strictly weak. */
static void
SortKeyRules(TarnSPSubPolicy *sp)
{
   for (int32_t i = 1; i < sp->numKeyRules; i++) {
      TarnSPRule r = sp->keyRules[i];
      int32_t j = i;
      // Strictly greater keeps rules that compare equal in the order they were read. User rules
      // are not sorted at all, so for them the order in the database decides.
      while (j > 0 && TarnSPRuleCompare(sp->keyRules[j - 1].ruleStr, r.ruleStr) > 0) {
         sp->keyRules[j] = sp->keyRules[j - 1];
         j--;
      }
      sp->keyRules[j] = r;
   }
}


/* Both walks of the rules: collect group names, or (fill) set matrix cells. */
static TarnRet
TarnSPReadAccessRules(TarnStdSecPolicy *policy, TarnSPSubPolicy *sp, Bool fill)
{
   TarnCtx *ctx = policy->ctx;
   char array[TARN_PATH_SIZE];
   if (Str_Snprintf(array, sizeof array, "%srules", sp->accessRulesPath) < 0) {
      return TARN_E_INVALID_PATH;
   }
   // The outer walk visits subject groups, and the inner one visits the object elements directly
   // below each subject element.
   return ForEachElement(ctx, array, [&](const char *subjElem) {
      char subj[SP_VALUE_SIZE];
      TarnRet r = GetRequired(ctx, subjElem, "group", subj);
      if (r == TARN_S_OK && !fill) {
         r = AddGroupName(sp, subj);
      }
      if (r != TARN_S_OK) {
         return r;
      }
      char subjCopy[TARN_PATH_SIZE];
      memcpy(subjCopy, subjElem, strlen(subjElem) + 1);
      return ForEachElement(ctx, subjCopy, [&](const char *objElem) {
         char obj[SP_VALUE_SIZE];
         TarnRet r2 = GetRequired(ctx, objElem, "group", obj);
         if (r2 != TARN_S_OK) {
            return r2;
         }
         if (!fill) {
            return AddGroupName(sp, obj);
         }
         char access[SP_VALUE_SIZE];
         char path[TARN_PATH_SIZE];
         r2 = JoinKey(path, objElem, "access");
         if (r2 == TARN_S_OK) {
            r2 = Tarn_Get(ctx, path, access, sizeof access);
         }
         if (r2 < 0) {
            return r2;
         }
         RbtNode *s = RBT_Find(sp->groupNames, subj);
         RbtNode *o = RBT_Find(sp->groupNames, obj);
         if (s == NULL || o == NULL) {
            /* Changed between the walks. */
            return (TarnRet)TARN_E_STALE;
         }
         // "W" includes reading, and any text other than "R" or "W" denies both.
         TarnSecAccessInternal a = strcmp(access, "R") == 0   ? TARN_SEC_READ
                                   : strcmp(access, "W") == 0 ? TARN_SEC_READ_WRITE
                                                              : TARN_SEC_NONE;
         // Rows are subjects and columns are objects: with matrixDim 4, subject 1 and object 2
         // share cell 6. A later rule for the same pair overwrites an earlier one.
         sp->accessMatrix[s->val * sp->matrixDim + o->val] = a;
         return (TarnRet)TARN_S_OK;
      });
   });
}


// Builds a complete rule set in sp. The order is fixed: group names must all be collected before
// they are numbered, and the matrix can be sized and filled only after that. On failure sp holds
// partial data, which both callers release.
static TarnRet
TarnSPReadRulesFromDb(TarnStdSecPolicy *policy, TarnSPSubPolicy *sp)
{
   MemPool *mp = &policy->mp;
   sp->groupNames = RBT_AllocTreeEx(mp);
   if (sp->groupNames == NULL) {
      return TARN_E_NO_MEMORY;
   }
   TarnRet ret = TarnSPReadMappings(policy, sp);
   if (ret < 0) {
      return ret;
   }
   SortKeyRules(sp);
   ret = TarnSPReadAccessRules(policy, sp, FALSE);
   if (ret < 0) {
      return ret;
   }
   uint32_t index = 0;
   for (RbtNode *n = RBT_First(sp->groupNames); n != NULL; n = RBT_Next(sp->groupNames, n)) {
      // Until here each node's value was a placeholder 0; from now on it is the group's row and
      // column in the matrix.
      n->val = index++;
   }
   // The extra last index belongs to the default group, which has no name in the tree. Three named
   // groups give indexes 0 to 2, default index 3 and a dimension of 4.
   sp->matrixDim = index + 1;
   size_t cells = (size_t)sp->matrixDim * sp->matrixDim;
   sp->accessMatrix = (TarnSecAccessInternal *)mp->Malloc(mp, cells * sizeof(TarnSecAccessInternal));
   if (sp->accessMatrix == NULL) {
      return TARN_E_NO_MEMORY;
   }
   for (uint32_t i = 0; i < sp->matrixDim; i++) {
      for (uint32_t j = 0; j < sp->matrixDim; j++) {
         // These are the defaults for pairs without a rule: a group may write its own objects and
         // read all others. The walk that follows overwrites the cells that have rules.
         sp->accessMatrix[i * sp->matrixDim + j] = i == j ? TARN_SEC_READ_WRITE : TARN_SEC_READ;
      }
   }
   return TarnSPReadAccessRules(policy, sp, TRUE);
}


static int32_t
TarnSPFindSubPolicy(const TarnStdSecPolicy *policy, const char *accessRulesPath)
{
   for (uint32_t i = 0; i < policy->numSubPolicies; i++) {
      TarnSPSubPolicy *sp = policy->subPolicies[i];
      if (sp != NULL && strcmp(sp->accessRulesPath, accessRulesPath) == 0) {
         return (int32_t)i;
      }
   }
   return -1;
}


// Returns a free slot index or -1 when memory runs out. Slots are never moved or compacted,
// because mount points and cached policy ids refer to sub-policies by index.
static int32_t
TarnSPFindEmptySlot(TarnStdSecPolicy *policy)
{
   for (uint32_t i = 0; i < policy->numSubPolicies; i++) {
      if (policy->subPolicies[i] == NULL) {
         return (int32_t)i;
      }
   }
   MemPool *mp = &policy->mp;
   TarnSPSubPolicy **grown = (TarnSPSubPolicy **)mp->Realloc(
      mp, policy->subPolicies, (policy->numSubPolicies + 1) * sizeof *grown);
   if (grown == NULL) {
      return -1;
   }
   grown[policy->numSubPolicies] = NULL;
   policy->subPolicies = grown;
   return (int32_t)policy->numSubPolicies++;
}


// Called for changes below a sub-policy's rules path; cbCtx is the policy and cbData the record
// given at registration.
static void
TarnSPRulesChangeCb(void *cbCtx, void *cbData, TarnUpdate *updates)
{
   (void)updates;
   TarnStdSecPolicy *policy = (TarnStdSecPolicy *)cbCtx;
   TarnSPSubPolicy *sp = (TarnSPSubPolicy *)cbData;
   SyncRecMutex_Lock(&policy->mutex);
   Bool live = FALSE;
   // sp is only compared as a pointer here and not read, since it may no longer be one of the
   // policy's records.
   for (uint32_t i = 0; i < policy->numSubPolicies; i++) {
      live = live || policy->subPolicies[i] == sp;
   }
   if (live) {
      TarnSPSubPolicy copy;
      memset(&copy, 0, sizeof copy);
      copy.accessRulesPath = sp->accessRulesPath;
      /* Past every id of the old rules: their cached ids all become stale. */
      copy.secIdOffset = sp->secIdOffset + sp->matrixDim;
      // The old rules remain in the slot during this call. With offset 1 and dimension 4 the old
      // ids are 1 to 4, so the new ones start at 5.
      TarnRet ret = TarnSPReadRulesFromDb(policy, &copy);
      if (ret == TARN_S_OK) {
         TarnSPFreeSubPolicyData(policy, sp);
         *sp = copy;
      } else {
         Log("TARN: rules under %s not reread (%s); the previous rules stay\n",
             sp->accessRulesPath, Tarn_GetErrorText(ret));
         // The live record keeps its offset too, so ids cached from the previous rules stay valid
         // along with them.
         TarnSPFreeSubPolicyData(policy, &copy);
      }
   }
   SyncRecMutex_Unlock(&policy->mutex);
}


// Creates a record, subscribes to its rules and reads them. The caller puts it into a slot; until
// then TarnSPRulesChangeCb does not regard it as live.
static TarnRet
TarnSPAllocSubPolicy(TarnStdSecPolicy *policy, const char *accessRulesPath, TarnSPSubPolicy **out)
{
   MemPool *mp = &policy->mp;
   TarnSPSubPolicy *sp = (TarnSPSubPolicy *)mp->Calloc(mp, 1, sizeof *sp);
   if (sp == NULL) {
      return TARN_E_NO_MEMORY;
   }
   sp->accessRulesPath = MemPool_StrDup(mp, accessRulesPath);
   sp->secIdOffset = 1;
   // Subscribing comes before reading, so there is no gap between the two in which a change could
   // go unregistered. The record itself is the callback data, so it must be unregistered with the
   // same pointer before it is freed.
   TarnRet ret = Tarn_RegisterCallback(policy->ctx, accessRulesPath, TARN_CB_RECURSIVE, sp);
   if (ret < 0) {
      TarnSPFreeSubPolicy(policy, sp);
      return ret;
   }
   ret = TarnSPReadRulesFromDb(policy, sp);
   if (ret < 0) {
      Tarn_UnregisterCallback(policy->ctx, accessRulesPath, sp);
      TarnSPFreeSubPolicy(policy, sp);
      return ret;
   }
   *out = sp;
   return TARN_S_OK;
}


// Takes a pool and a handle instead of a policy because it also serves as the free-value function
// of the mount-point tree.
static void
TarnSPFreeMountPt(MemPool *pool, uint32_t val)
{
   TarnSPMountPt *mpt = MEMPOOL_H2P(pool, TarnSPMountPt, val);
   if (mpt != NULL) {
      pool->Free(pool, mpt->localPath);
      pool->Free(pool, mpt->remotePath);
      pool->Free(pool, mpt);
   }
}


static TarnSPMountPt *
TarnSPAllocMountPt(TarnStdSecPolicy *policy, const char *localPath, const char *remotePath,
                   TarnSPPolicyId index)
{
   MemPool *mp = &policy->mp;
   TarnSPMountPt *mpt = (TarnSPMountPt *)mp->Calloc(mp, 1, sizeof *mpt);
   if (mpt != NULL) {
      mpt->localPath = MemPool_StrDup(mp, localPath);
      mpt->remotePath = MemPool_StrDup(mp, remotePath);
      mpt->index = index;
   }
   return mpt;
}


static TarnRet
TarnSPAddMountPt(TarnStdSecPolicy *policy, const char *localPath, const char *remotePath,
                 TarnSPPolicyId index)
{
   TarnSPMountPt *mpt = TarnSPAllocMountPt(policy, localPath, remotePath, index);
   if (mpt == NULL) {
      return TARN_E_NO_MEMORY;
   }
   // The tree is keyed by local path and stores a handle to the record. The same local path may be
   // inserted more than once; TarnSPGetSubPolicyId chooses among them.
   if (RBT_Insert(policy->mountPts, localPath, MEMPOOL_P2H(&policy->mp, mpt)) == NULL) {
      TarnSPFreeMountPt(&policy->mp, MEMPOOL_P2H(&policy->mp, mpt));
      return TARN_E_NO_MEMORY;
   }
   return TARN_S_OK;
}


static const TarnSPMountPt *
MountOf(const TarnStdSecPolicy *policy, const RbtNode *node)
{
   return MEMPOOL_H2P(&policy->mountPts->mp, TarnSPMountPt, node->val);
}


/* One mount point of localPath, preferring one that leads to slot. */
static TarnRet
TarnSPRemoveMountPt(TarnStdSecPolicy *policy, const char *localPath, TarnSPPolicyId slot)
{
   Rbtree *tree = policy->mountPts;
   RbtNode *pick = NULL;
   for (RbtNode *n = RBT_LowerBound(tree, localPath);
        n != NULL && strcmp(RBT_GetKey(tree, n), localPath) == 0; n = RBT_Next(tree, n)) {
      // Later matches replace earlier ones, so of several mount points that lead to slot the last
      // in tree order is removed.
      if (pick == NULL || MountOf(policy, n)->index == slot) {
         pick = n;
      }
   }
   if (pick == NULL) {
      return TARN_E_NOT_FOUND;
   }
   RBT_Remove(tree, pick);
   return TARN_S_OK;
}


// Common body of adding and removing a mount point. The sub-policy must already exist; otherwise
// the result is TARN_E_NOT_FOUND and nothing changes.
static TarnRet
TarnSPModifyMountPoint(TarnStdSecPolicy *policy, Bool add, const char *accessRulesPath,
                       const char *localPath, const char *remotePath)
{
   if (policy == NULL || accessRulesPath == NULL || localPath == NULL ||
       (add && remotePath == NULL)) {
      return TARN_E_INVALID_ARG;
   }
   SyncRecMutex_Lock(&policy->mutex);
   int32_t slot = TarnSPFindSubPolicy(policy, accessRulesPath);
   TarnRet ret = TARN_E_NOT_FOUND;
   if (slot >= 0) {
      ret = add ? TarnSPAddMountPt(policy, localPath, remotePath, (TarnSPPolicyId)slot)
                : TarnSPRemoveMountPt(policy, localPath, (TarnSPPolicyId)slot);
      if (ret == TARN_S_OK) {
         // A changed mount point can send a path to another sub-policy, so every cached id has to
         // be looked up again.
         TarnSPInvalidateAllSubPolicies(policy);
      }
   }
   SyncRecMutex_Unlock(&policy->mutex);
   return ret;
}


/*
 * The sub-policy of a path (absolute, resolved) and the path as that
 * sub-policy sees it: the longest local-path prefix among the mount points,
 * the one added last among equal ones.
 */
static TarnRet
TarnSPGetSubPolicyId(const TarnStdSecPolicy *policy, char *path, TarnSPPolicyId *policyId)
{
   Rbtree *tree = policy->mountPts;
   /* Keys above path cannot be prefixes of it. */
   RbtNode *n = RBT_UpperBound(tree, path);
   // Going down from the upper bound meets longer prefixes before shorter ones. For "/a/c/" with
   // keys "/a/" and "/a/b/", the walk skips "/a/b/", which is no prefix, and stops at "/a/".
   for (n = RBT_Prev(tree, n); n != NULL; n = RBT_Prev(tree, n)) {
      const char *local = RBT_GetKey(tree, n);
      size_t len = strlen(local);
      if (strncmp(local, path, len) != 0) {
         continue;
      }
      const TarnSPMountPt *mpt = MountOf(policy, n);
      char translated[TARN_PATH_SIZE];
      // The local prefix is swapped for the remote one: with local "/host/" and remote "/",
      // "/host/a/" becomes "/a/". The result is written back into path, which must therefore be a
      // buffer of TARN_PATH_SIZE.
      if (Str_Snprintf(translated, sizeof translated, "%s%s", mpt->remotePath, path + len) < 0) {
         return TARN_E_INVALID_PATH;
      }
      memcpy(path, translated, strlen(translated) + 1);
      *policyId = policy->subPolicyIdOffset + mpt->index;
      return TARN_S_OK;
   }
   return TARN_E_NOT_FOUND;
}


// Returns NULL for an id outside the current range and also for a slot whose sub-policy has been
// removed.
static TarnSPSubPolicy *
SubPolicyOf(const TarnStdSecPolicy *policy, TarnSPPolicyId policyId)
{
   uint32_t slot = policyId - policy->subPolicyIdOffset;
   if (policyId < policy->subPolicyIdOffset || slot >= policy->numSubPolicies) {
      return NULL;
   }
   return policy->subPolicies[slot];
}


/*
 * The form of a path the policy decides on: absolute and ending with '/'.
 * Tarn resolves "../" steps against the context's current path before it
 * asks, so a path that still holds ".", ".." or empty keys is refused
 * rather than read one way here and another way by the database.
 */
static TarnRet
NormalizePath(const char *name, char *out)
{
   if (name == NULL || name[0] != '/' ||
       TarnUtil_GetAbsPath("/", name, out) < 0) {
      return TARN_E_INVALID_PATH;
   }
   for (const char *key = out + 1; *key != '\0';) {
      // The search for '/' relies on the path ending with one, so the last key is closed like the
      // others.
      const char *end = strchr(key, '/');
      size_t len = (size_t)(end - key);
      // "/a//b/" fails on the empty key and "/a/../b/" on the dots, while names such as ".x" or
      // "..." pass. A bare "/" has no keys and is accepted.
      if (len == 0 || (key[0] == '.' && (len == 1 || (len == 2 && key[1] == '.')))) {
         return TARN_E_INVALID_PATH;
      }
      key = end + 1;
   }
   return TARN_S_OK;
}


// Works out a security id from the name, without a cache. For a path it also sets policyId; for a
// user policyId is an input, because the same user can belong to different groups in different
// sub-policies.
static TarnRet
TarnSPGetSecId(const TarnStdSecPolicy *policy, const char *name, TarnSecIdType type,
               TarnSPPolicyId *policyId, TarnSPSecId *secId)
{
   char buf[TARN_PATH_SIZE];
   const char *subject = name != NULL ? name : "";
   if (type == TARN_SEC_ID_PATH) {
      TarnRet ret = NormalizePath(name, buf);
      if (ret == TARN_S_OK) {
         ret = TarnSPGetSubPolicyId(policy, buf, policyId);
      }
      if (ret < 0) {
         return ret;
      }
      subject = buf;
   }
   const TarnSPSubPolicy *sp = SubPolicyOf(policy, *policyId);
   if (sp == NULL) {
      return TARN_E_NOT_FOUND;
   }
   const TarnSPRule *rules = type == TARN_SEC_ID_PATH ? sp->keyRules : sp->userRules;
   int32_t count = type == TARN_SEC_ID_PATH ? sp->numKeyRules : sp->numUserRules;
   // The first matching rule decides. Path rules see the path as translated by the mount point,
   // not the name the caller passed in.
   for (int32_t i = 0; i < count; i++) {
      if (TarnSPMatchesRule(rules[i].ruleStr, subject, type) == 0) {
         RbtNode *g = RBT_Find(sp->groupNames, rules[i].groupName);
         ASSERT(g != NULL);
         *secId = sp->secIdOffset + g->val;
         return TARN_S_OK;
      }
   }
   *secId = sp->secIdOffset + sp->matrixDim - 1;
   return TARN_S_OK;
}


// Uses the cached id if it is still valid and otherwise calls TarnSPGetSecId. A valid id is
// accepted without looking at name, so a cache word must stay tied to the one name it was filled
// for.
static TarnRet
TarnSPCheckSid(const TarnStdSecPolicy *policy, const TarnSecId *sid, const char *name,
               TarnSecIdType type, TarnSPPolicyId *policyId, TarnSPSecId *secId)
{
   TarnSecId s = sid != NULL ? *sid : 0;
   TarnSPPolicyId p = (TarnSPPolicyId)(s >> 32);
   TarnSPSecId sec = (TarnSPSecId)s;
   const TarnSPSubPolicy *sp = SubPolicyOf(policy, p);
   // A user's id counts only inside the sub-policy chosen for the object, as its group number
   // means nothing in another one. With offset 5 and dimension 4, only security ids 5 to 8 pass.
   if (sp != NULL && (type != TARN_SEC_ID_USER || p == *policyId) && sec >= sp->secIdOffset &&
       sec - sp->secIdOffset < sp->matrixDim) {
      *policyId = p;
      *secId = sec;
      return TARN_S_OK;
   }
   return TarnSPGetSecId(policy, name, type, policyId, secId);
}


/*
 * The default group holds every user nobody named, so it never gets to
 * write the rules: not a path inside an access-rules subtree, and no unset
 * of a path that would take such a subtree with it.
 */
static Bool
TouchesAccessRules(const TarnStdSecPolicy *policy, const char *objectName, TarnAction action)
{
   char path[TARN_PATH_SIZE];
   if (NormalizePath(objectName, path) < 0) {
      // A path that cannot be normalized cannot be compared, so it is treated as touching the
      // rules and the write is refused.
      return TRUE;
   }
   size_t plen = strlen(path);
   for (uint32_t i = 0; i < policy->numSubPolicies; i++) {
      const TarnSPSubPolicy *sp = policy->subPolicies[i];
      if (sp == NULL) {
         continue;
      }
      size_t alen = strlen(sp->accessRulesPath);
      if (strncmp(path, sp->accessRulesPath, alen) == 0) {
         return TRUE;
      }
      // Unsetting "/a/" would also remove rules stored at "/a/rules/", so for this action the test
      // also runs the other way round.
      if (action == TARN_ACTION_UNSET && strncmp(sp->accessRulesPath, path, plen) == 0) {
         return TRUE;
      }
   }
   return FALSE;
}


// Decides one access: it finds the object's and subject's groups, reads their matrix cell and
// refreshes both caches. It takes no lock itself; TarnSPLockSP offers the mutex to the caller
// through the same table. A negative lookup result is passed on as an error, distinct from
// TARN_E_PERMISSION.
static TarnRet
TarnSPGetSecAccess(ITarnSecPolicy *that, const char *subjectName, const char *objectName,
                   TarnAction action, const char *value, TarnSecId *sidSubject,
                   TarnSecId *sidObject)
{
   (void)value;
   TarnStdSecPolicy *policy = FromIface(that);
   TarnSPPolicyId policyId = 0;
   TarnSPSecId objSec = 0;
   TarnSPSecId subjSec = 0;
   Bool allowed = FALSE;

   // The object must come first, because its path selects the sub-policy in which the subject is
   // then looked up.
   TarnRet ret = TarnSPCheckSid(policy, sidObject, objectName, TARN_SEC_ID_PATH, &policyId,
                                &objSec);
   if (ret == TARN_S_OK) {
      ret = TarnSPCheckSid(policy, sidSubject, subjectName, TARN_SEC_ID_USER, &policyId,
                           &subjSec);
   }
   if (ret == TARN_S_OK) {
      const TarnSPSubPolicy *sp = SubPolicyOf(policy, policyId);
      uint32_t subj = subjSec - sp->secIdOffset;
      uint32_t obj = objSec - sp->secIdOffset;
      TarnSecAccessInternal cell = sp->accessMatrix[subj * sp->matrixDim + obj];
      Bool write = FALSE;
      switch (action) {
      case TARN_ACTION_GET:
         break;
      case TARN_ACTION_SET:
      case TARN_ACTION_UNSET:
         write = TRUE;
         break;
      default:
         NOT_REACHED();
      }
      switch (cell) {
      case TARN_SEC_NONE:
         allowed = FALSE;
         break;
      case TARN_SEC_READ:
         allowed = !write;
         break;
      case TARN_SEC_READ_WRITE:
         allowed = TRUE;
         break;
      default:
         NOT_REACHED();
      }
      // This depends on the name and the action, not only on the groups, so it is checked on every
      // write by the default group even when both ids came from the cache.
      if (allowed && write && subj == sp->matrixDim - 1 &&
          TouchesAccessRules(policy, objectName, action)) {
         allowed = FALSE;
      }
      // The ids are stored whether or not access is granted. They record group membership, not the
      // verdict, so a later request still goes through the matrix.
      if (sidObject != NULL) {
         *sidObject = TarnSPNewSid(policyId, objSec);
      }
      if (sidSubject != NULL) {
         *sidSubject = TarnSPNewSid(policyId, subjSec);
      }
      if (allowed) {
         return TARN_S_OK;
      }
   }

   char line[LOG_MAX_MSG];
   const char *word = action == TARN_ACTION_GET ? "read" : action == TARN_ACTION_SET ? "write"
                                                                                      : "unset";
   Str_Snprintf(line, sizeof line, "TARN: denied ( %s ) user=%s path=%s\n", word,
                subjectName != NULL ? subjectName : "(null)",
                objectName != NULL ? objectName : "(null)");
   Warning("%s", line);
   // A failed lookup is returned before the system log call and the SELinux test, so permissive
   // mode does not turn it into a success.
   if (ret < 0) {
      return ret;
   }
   gSyslogFn(LOG_ERR, line);
   // In SELinux mode without enforcement the denial has been logged by now, but the access is
   // still granted.
   if (policy->seLinuxMode && !TarnStdSecPolicySELinux_IsAvcEnforcing()) {
      return TARN_S_OK;
   }
   return TARN_E_PERMISSION;
}


static void
TarnSPFreeStdSecPolicy(TarnStdSecPolicy *policy)
{
   // The pool is copied out because it lives inside the policy, which is cleared before the last
   // Free call needs it.
   MemPool mp = policy->mp;
   for (uint32_t i = 0; i < policy->numSubPolicies; i++) {
      if (policy->subPolicies[i] != NULL) {
         TarnSPFreeSubPolicy(policy, policy->subPolicies[i]);
      }
   }
   mp.Free(&mp, policy->subPolicies);
   RBT_FreeTree(policy->mountPts);
   if (policy->ctx != NULL) {
      // The reference dropped in TarnSPAllocStdSecPolicy is taken back first, so that freeing the
      // context gives up a reference that is really held.
      Tarn_AddRefDb(policy->db);
      Tarn_FreeCtx(policy->ctx);
   }
   SyncRecMutex_Destroy(&policy->mutex);
   memset(policy, 0, sizeof *policy);
   mp.Free(&mp, policy);
}


static void
TarnSPAddRef(ITarnSecPolicy *that)
{
   FromIface(that)->refCount++;
}


// The count starts at 0 after allocation, so an owner must call AddRef before Release; the Release
// that brings it back to 0 destroys the policy.
static void
TarnSPRelease(ITarnSecPolicy *that)
{
   TarnStdSecPolicy *policy = FromIface(that);
   ASSERT(policy->refCount > 0);
   if (--policy->refCount == 0) {
      TarnSPFreeStdSecPolicy(policy);
   }
}


static void
TarnSPLockSP(ITarnSecPolicy *that, Bool lock)
{
   TarnStdSecPolicy *policy = FromIface(that);
   // The lock call stands outside the ASSERT, so it runs whatever the macro does with its
   // argument. The mutex has to be recursive because rule reads made under it come back into the
   // policy.
   Bool ok = lock ? SyncRecMutex_Lock(&policy->mutex) : SyncRecMutex_Unlock(&policy->mutex);
   ASSERT(ok);
}


// Builds a policy with no sub-policies, no mount points and a reference count of 0, or returns
// NULL. The context opened here is used for reading rules and receiving change callbacks.
static TarnStdSecPolicy *
TarnSPAllocStdSecPolicy(TarnDb *db, const char *user)
{
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   TarnStdSecPolicy *policy = (TarnStdSecPolicy *)mp.Calloc(&mp, 1, sizeof *policy);
   if (policy == NULL) {
      return NULL;
   }
   policy->mp = mp;
   policy->db = db;
   if (Tarn_AllocCtx_Secure(db, user, &policy->ctx) < 0) {
      policy->ctx = NULL;
      mp.Free(&mp, policy);
      return NULL;
   }
   /* The database holds the policy; the policy must not hold the database. */
   Tarn_ReleaseDb(db);
   // This failure is undone by hand because TarnSPFreeStdSecPolicy would destroy a mutex that was
   // never initialized. From the next step on it can do the cleanup.
   if (!SyncRecMutex_Init(&policy->mutex, NULL)) {
      Tarn_AddRefDb(db);
      Tarn_FreeCtx(policy->ctx);
      mp.Free(&mp, policy);
      return NULL;
   }
   policy->mountPts = RBT_AllocTreeEx(&policy->mp);
   if (policy->mountPts == NULL ||
       Tarn_SetCtxParam(policy->ctx, TARN_P_CALLBACK_FN, (uintptr_t)TarnSPRulesChangeCb) < 0 ||
       Tarn_SetCtxParam(policy->ctx, TARN_P_CALLBACK_CTX, (uintptr_t)policy) < 0) {
      TarnSPFreeStdSecPolicy(policy);
      return NULL;
   }
   RBT_SetMpFreeValFn(policy->mountPts, TarnSPFreeMountPt);
   policy->_vtbl.AddRef = TarnSPAddRef;
   policy->_vtbl.Release = TarnSPRelease;
   policy->_vtbl.Lock = TarnSPLockSP;
   policy->_vtbl.GetSecAccess = TarnSPGetSecAccess;
   policy->_vtbl.GetTransSecAccess = NULL;
   return policy;
}


TarnStdSecPolicy *
TarnStdSecPolicy_AllocStdSecPolicy(TarnDb *db, const char *user)
{
   if (db == NULL) {
      return NULL;
   }
   return TarnSPAllocStdSecPolicy(db, user);
}


// Adding a path that is already present succeeds without doing anything. Cached ids stay valid
// because no mount point leads to the new sub-policy yet, so no path resolves differently.
TarnRet
TarnStdSecPolicy_AddSubPolicy(TarnStdSecPolicy *policy, const char *accessRulesPath)
{
   if (policy == NULL || accessRulesPath == NULL) {
      return TARN_E_INVALID_ARG;
   }
   SyncRecMutex_Lock(&policy->mutex);
   TarnRet ret = TARN_S_OK;
   if (TarnSPFindSubPolicy(policy, accessRulesPath) < 0) {
      int32_t slot = TarnSPFindEmptySlot(policy);
      TarnSPSubPolicy *sp = NULL;
      // If this fails, the slot stays empty and the next call reuses it.
      ret = slot < 0 ? TARN_E_NO_MEMORY : TarnSPAllocSubPolicy(policy, accessRulesPath, &sp);
      if (ret == TARN_S_OK) {
         policy->subPolicies[slot] = sp;
      }
   }
   SyncRecMutex_Unlock(&policy->mutex);
   return ret;
}


// Removes a sub-policy together with its mount points and makes all cached ids stale. The slot
// stays in the array as NULL, so the other sub-policies keep their indexes.
TarnRet
TarnStdSecPolicy_RemoveSubPolicy(TarnStdSecPolicy *policy, const char *accessRulesPath)
{
   if (policy == NULL || accessRulesPath == NULL) {
      return TARN_E_INVALID_ARG;
   }
   SyncRecMutex_Lock(&policy->mutex);
   int32_t slot = TarnSPFindSubPolicy(policy, accessRulesPath);
   TarnRet ret = TARN_E_NOT_FOUND;
   if (slot >= 0) {
      Rbtree *tree = policy->mountPts;
      RbtNode *n = RBT_First(tree);
      while (n != NULL) {
         // The successor is fetched first because removing n makes it unusable. A mount point left
         // behind would lead to an empty slot, or to whichever sub-policy takes the slot next.
         RbtNode *next = RBT_Next(tree, n);
         if (MountOf(policy, n)->index == (TarnSPPolicyId)slot) {
            RBT_Remove(tree, n);
         }
         n = next;
      }
      TarnSPSubPolicy *sp = policy->subPolicies[slot];
      /* A pending change callback must not reach the freed record. */
      Tarn_UnregisterCallback(policy->ctx, sp->accessRulesPath, sp);
      TarnSPFreeSubPolicy(policy, sp);
      policy->subPolicies[slot] = NULL;
      TarnSPInvalidateAllSubPolicies(policy);
      ret = TARN_S_OK;
   }
   SyncRecMutex_Unlock(&policy->mutex);
   return ret;
}


TarnRet
TarnStdSecPolicy_AddMountPt(TarnStdSecPolicy *policy, const char *accessRulesPath,
                            const char *localPath, const char *remotePath)
{
   return TarnSPModifyMountPoint(policy, TRUE, accessRulesPath, localPath, remotePath);
}


TarnRet
TarnStdSecPolicy_RemoveMountPt(TarnStdSecPolicy *policy, const char *accessRulesPath,
                               const char *localPath)
{
   return TarnSPModifyMountPoint(policy, FALSE, accessRulesPath, localPath, NULL);
}


// Registers the policy's own context with the poll object, since that context holds the
// subscriptions for rule changes.
TarnRet
TarnStdSecPolicy_PollRegister(TarnStdSecPolicy *policy, ITarnPoll *poll)
{
   return Tarn_PollRegister(policy->ctx, poll);
}


TarnRet
TarnStdSecPolicy_PollUnregister(TarnStdSecPolicy *policy, ITarnPoll *poll)
{
   return Tarn_PollUnregister(policy->ctx, poll);
}


// Runs the pending callbacks of the policy's context, which is how edited rules reach
// TarnSPRulesChangeCb and come into force.
void
TarnStdSecPolicy_ProcessCallbacks(TarnStdSecPolicy *policy)
{
   Tarn_ProcessCallbacks(policy->ctx);
}


// The flag affects only the final step of a denial in TarnSPGetSecAccess; group lookup and the
// matrix work the same either way.
void
TarnStdSecPolicy_SetSELinuxMode(TarnStdSecPolicy *policy, Bool seLinuxMode)
{
   policy->seLinuxMode = seLinuxMode;
}
