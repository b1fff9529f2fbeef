/*
 * Inside the standard security policy: the matching primitives, the system
 * log seam and the SELinux layer, shared by the policy, its readers and
 * their tests.
 */
#ifndef QARSEN_TARNSECURE_TARNSTDSECPOLICYINT_H
#define QARSEN_TARNSECURE_TARNSTDSECPOLICYINT_H

#include <stdint.h>
#include <stdio.h>

#include "tarnsecure/tarnStdSecPolicy.h"

/* Sort order of path rules: most specific first (qsort-style result). */
int TarnSPRuleCompare(const char *a, const char *b);
/* 0 when name matches the rule, 1 when not. */
int TarnSPMatchesRule(const char *rule, const char *name, TarnSecIdType type);

/*
 * One line of the policy file as DictLL_ReadLine gives it, carriage
 * returns before the line feed removed first: 2 a line, 1 end, 0 error.
 */
int TarnSPReadLine(FILE *file, char **line, char **name, char **value);

/*
 * Denials go to the system log through this function (syslog by default).
 * Returns the previous one; NULL restores the default.
 */
typedef void (*TarnSPSyslogFn)(int priority, const char *msg);
TarnSPSyslogFn TarnSP_SetSyslogFn(TarnSPSyslogFn fn);

/*
 * The security-server calls the SELinux reader and the enforcing query
 * need, in the form of the early SELinux user library: integer security
 * identifiers, the file class as 6 with read 0x2 and write 0x4.  The default
 * table maps them onto libselinux (see tarnStdSecPolicySELinuxLib.cc).
 * Failures return -1 with errno set; a NULL buffer asks for the size and
 * fails with ENOSPC.
 */
typedef uint32_t TarnSPSid;

#define TARN_SP_SECCLASS_FILE 6
#define TARN_SP_FILE_READ     0x2u
#define TARN_SP_FILE_WRITE    0x4u

typedef struct TarnSPSecurityQuery {
   TarnSPSid ssid;
   TarnSPSid tsid;
   uint16_t tclass;
   uint32_t requested;
} TarnSPSecurityQuery;

typedef struct TarnSPSecurityResponse {
   uint32_t allowed;
   uint32_t decided;
   uint32_t auditallow;
   uint32_t auditdeny;
   uint32_t notify;
   uint32_t seqno;
} TarnSPSecurityResponse;

typedef struct TarnSPSELinuxOps {
   int (*getSids)(TarnSPSid *sids, uint32_t *count);
   int (*contextToSid)(const char *context, uint32_t length, TarnSPSid *sid);
   int (*computeAv)(const TarnSPSecurityQuery *query, TarnSPSecurityResponse *response);
   int (*sidToContext)(TarnSPSid sid, char *buffer, uint32_t *length);
   int (*avcEnforcing)(void);   /* 1 enforcing, 0 permissive, -1 no SELinux */
} TarnSPSELinuxOps;

/* The table in use; TarnSPSELinux_SetOps returns the old one (NULL: default). */
const TarnSPSELinuxOps *TarnSPSELinux_GetOps(void);
const TarnSPSELinuxOps *TarnSPSELinux_SetOps(const TarnSPSELinuxOps *ops);
const TarnSPSELinuxOps *TarnSPSELinux_DefaultOps(void);

/* Steps of the SELinux reader. */
TarnRet TarnSPSELinuxAddSecGroup(TarnCtx *ctx, const char *group, const char *rule,
                                 const char *accessRulesPath);
TarnRet TarnSPSELinuxCheckAccessRule(TarnCtx *ctx, TarnSPSid subjectSid, TarnSPSid objectSid,
                                     const char *objectGroup, const char *accessRulesPath);
/* A heap string the caller frees. */
char *TarnSPSELinuxSidToContext(TarnSPSid sid);

#endif
