/*
 * The standard path-rule security policy of a Tarn database, the reader of
 * the security policy file that fills its rules, and the SELinux variant of
 * that reader.
 *
 * The rules live in the database under an access-rules path ("/access/"):
 * secgroups put paths (rules beginning with '/') and user names (any other
 * rule) into named groups; rules give each (subject group, object group)
 * pair "R", "W" or "N".  Users and paths matched by no rule form the default
 * group.  Without a rule a group may read and write its own paths and read
 * everything else.  The access-rules subtree itself is never writable by the
 * default group, so an empty or partial rule set cannot be rewritten by an
 * unknown user.
 *
 * Typical installation on a database:
 *    p = TarnStdSecPolicy_AllocStdSecPolicy(db, user);
 *    p->_vtbl.AddRef(&p->_vtbl);
 *    TarnStdSecPolicy_AddSubPolicy(p, "/access/");
 *    TarnStdSecPolicy_AddMountPt(p, "/access/", "/", "/");
 *    Tarn_SetSecPolicy(db, &p->_vtbl);
 *    TarnStdSecPolicy_PollRegister(p, poll);
 *    ... write the policy file into "/access/" in one transaction ...
 *    p->_vtbl.Release(&p->_vtbl);
 *
 * The first rules must come through a context no policy judges (one with
 * TARN_P_PRIV set): until rules name a user, every user is in the default
 * group, which may not write the access tree.
 */
#ifndef QARSEN_TARNSECURE_TARNSTDSECPOLICY_H
#define QARSEN_TARNSECURE_TARNSTDSECPOLICY_H

#include <stdint.h>
#include <stdio.h>

#include "misc/basicTypes.h"
#include "mempool/mempool.h"
#include "sync/sync.h"
#include "tarn/tarn.h"

struct Rbtree;

/* Kinds of names the policy maps to groups. */
typedef enum TarnSecIdType {
   TARN_SEC_ID_PATH = 0,   /* a Tarn path, the object of an access */
   TARN_SEC_ID_USER = 1,   /* a user name, the subject */
} TarnSecIdType;

/*
 * A TarnSecId cache holds a sub-policy id in its high half and a security
 * id (group) of that sub-policy in its low half.  Both are validated by
 * range against offsets that only grow, so invalidation moves an offset
 * instead of visiting caches, and 0 is never valid.
 */
typedef uint32_t TarnSPPolicyId;
typedef uint32_t TarnSPSecId;

typedef struct TarnSPRule {
   char *ruleStr;
   char *groupName;
} TarnSPRule;

typedef struct TarnSPSubPolicy {
   char *accessRulesPath;               /* absolute, ends with '/' */
   TarnSPSecId secIdOffset;             /* 1 at creation; only grows */
   TarnSPRule *userRules;               /* secgroups order */
   TarnSPRule *keyRules;                /* most specific first */
   int32_t numKeyRules;
   int32_t numUserRules;
   TarnSecAccessInternal *accessMatrix; /* matrixDim x matrixDim, [subject][object] */
   uint32_t matrixDim;                  /* named groups + 1 (the default group) */
   struct Rbtree *groupNames;           /* name -> index, byte order */
} TarnSPSubPolicy;

typedef struct TarnSPMountPt {
   char *localPath;
   char *remotePath;
   TarnSPPolicyId index;                /* slot of the sub-policy */
} TarnSPMountPt;

typedef struct TarnStdSecPolicy {
   ITarnSecPolicy _vtbl;                /* first: the policy is its interface */
   int32_t refCount;                    /* 0 at creation; owner thread only */
   TarnDb *db;                          /* not referenced */
   TarnCtx *ctx;                        /* the policy's own context */
   SyncRecMutex mutex;                  /* sub-policies, mount points, rules */
   MemPool mp;                          /* process heap */
   TarnSPPolicyId subPolicyIdOffset;    /* 0 at creation; only grows */
   TarnSPSubPolicy **subPolicies;       /* NULL for an empty slot */
   uint32_t numSubPolicies;             /* slots; never shrinks */
   struct Rbtree *mountPts;             /* local path -> TarnSPMountPt handle */
   Bool seLinuxMode;                    /* rules came from SELinux (see below) */
} TarnStdSecPolicy;

/*
 * A new policy acting through a context for user (NULL on failure).  Its
 * reference count is 0: the creator takes the first with _vtbl.AddRef.
 */
TarnStdSecPolicy *TarnStdSecPolicy_AllocStdSecPolicy(TarnDb *db, const char *user);

/*
 * Sub-policies and mount points.  0 on success, TARN_E_INVALID_ARG for a
 * NULL policy or path, TARN_E_NOT_FOUND for an unknown access-rules path (or
 * local path), TARN_E_NO_MEMORY, or the Tarn error of reading the rules
 * (the sub-policy is then not added).  A mount point maps paths beginning
 * with localPath (plain string prefix, the longest wins) to remotePath plus
 * the rest before they are matched against that sub-policy's path rules.
 */
TarnRet TarnStdSecPolicy_AddSubPolicy(TarnStdSecPolicy *policy, const char *accessRulesPath);
TarnRet TarnStdSecPolicy_RemoveSubPolicy(TarnStdSecPolicy *policy, const char *accessRulesPath);
TarnRet TarnStdSecPolicy_AddMountPt(TarnStdSecPolicy *policy, const char *accessRulesPath,
                                    const char *localPath, const char *remotePath);
TarnRet TarnStdSecPolicy_RemoveMountPt(TarnStdSecPolicy *policy, const char *accessRulesPath,
                                       const char *localPath);

/* Rule changes are applied from the poll loop once registered, or now. */
TarnRet TarnStdSecPolicy_PollRegister(TarnStdSecPolicy *policy, ITarnPoll *poll);
TarnRet TarnStdSecPolicy_PollUnregister(TarnStdSecPolicy *policy, ITarnPoll *poll);
void TarnStdSecPolicy_ProcessCallbacks(TarnStdSecPolicy *policy);

/*
 * Rules derived from the SELinux policy follow the access-vector cache's
 * mode: while it is permissive a denial is logged and the access goes ahead.
 * Rules from the policy file are always enforced.  FALSE at creation; the
 * host services set it when they read the rules with the SELinux reader.
 */
void TarnStdSecPolicy_SetSELinuxMode(TarnStdSecPolicy *policy, Bool seLinuxMode);

/* FALSE only when SELinux is present and permissive. */
Bool TarnStdSecPolicySELinux_IsAvcEnforcing(void);

/*
 * The security policy file: lines name = value.  "allow" lines hold
 * "subject, object, access" (R, W or N); any other name declares a group
 * with the value as its rule.  Writes the declarations under
 * accessRulesPath through ctx (whose current path it changes); returns 0
 * whatever the lines held.  Lines that cannot be written are dropped.
 */
TarnRet TarnStdSecPolicy_ParseSecPolicyFile(TarnCtx *ctx, FILE *file, const char *accessRulesPath);

/*
 * One declaration: group non-NULL writes the group (group, rule) as a new
 * secgroups element; group NULL takes rule as an allow value.  1 when an
 * allow value has fewer than three tokens; else the first Tarn error or the
 * result of the last write.
 */
TarnRet TarnStdSecPolicy_AddRule(TarnCtx *ctx, const char *group, const char *rule,
                                 const char *accessRulesPath);

/*
 * The SELinux reader: path groups from the file, user groups and allow
 * rules derived from the kernel's policy.  0, TARN_E_FAIL when the security
 * identifiers cannot be listed (as on a host without SELinux; nothing is
 * written), or the first Tarn write error.
 */
TarnRet TarnStdSecPolicySELinux_ParseSecPolicy(TarnCtx *ctx, FILE *file,
                                               const char *accessRulesPath);

#endif
