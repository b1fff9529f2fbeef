/*
 * The SELinux reader of the security policy: path groups come from the
 * policy file, user groups and allow rules from the kernel's policy (the
 * file-class access of every known subject to each path group's type).
 * The kernel is reached through a table of security-server calls so tests
 * can stand in for it.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "err/err.h"
#include "misc/panic.h"
#include "string/str.h"
#include "tarnsecure/tarnStdSecPolicyInt.h"
#include "user/log.h"

// Turns each path group's name into a file type and asks the security server, for every subject it
// lists, whether that subject may read or write the type. The reader fetches the subject list
// first, then takes one file line at a time: write the path group, look up its object id, check
// each subject. A permitted subject gets a "U:" group and an allow value, both written through
// TarnStdSecPolicy_AddRule. The one shared state is this pointer, where NULL selects the default
// table.
static const TarnSPSELinuxOps *gOps;


const TarnSPSELinuxOps *
TarnSPSELinux_GetOps(void)
{
   return gOps != NULL ? gOps : TarnSPSELinux_DefaultOps();
}


// The result is never NULL, so a caller can hand it back later to restore the earlier table. Only
// the pointer is kept: the table must outlive its use.
const TarnSPSELinuxOps *
TarnSPSELinux_SetOps(const TarnSPSELinuxOps *ops)
{
   const TarnSPSELinuxOps *old = TarnSPSELinux_GetOps();
   gOps = ops;
   return old;
}


// A host without SELinux answers -1, which counts as enforcing; only 0 gives FALSE.
Bool
TarnStdSecPolicySELinux_IsAvcEnforcing(void)
{
   return TarnSPSELinux_GetOps()->avcEnforcing() != 0;
}


char *
TarnSPSELinuxSidToContext(TarnSPSid sid)
{
   const TarnSPSELinuxOps *ops = TarnSPSELinux_GetOps();
   uint32_t length = 0;
   // The size query is expected to fail with ENOSPC. Clearing errno first keeps a leftover ENOSPC
   // from passing for that answer.
   errno = 0;
   if (ops->sidToContext(sid, NULL, &length) == 0 || errno != ENOSPC) {
      Panic("SidToContext: security_sid_to_context size failed: %s\n", Err_ErrString());
   }
   // The extra zeroed byte ends the string even if a table's length leaves out the terminator.
   char *context = (char *)calloc(1, (size_t)length + 1);
   ASSERT_MEM_ALLOC(context);
   if (ops->sidToContext(sid, context, &length) != 0) {
      Panic("SidToContext: security_sid_to_context failed: %s\n", Err_ErrString());
   }
   return context;
}


/*
 * The type of a context user:role:type[:level...]: the third field.  Where
 * the level is absent this is the text after the last ':'.
 */
static const char *
ContextType(char *context)
{
   char *colon1 = strchr(context, ':');
   if (colon1 == NULL) {
      NOT_IMPLEMENTED();
   }
   char *colon2 = strchr(colon1 + 1, ':');
   if (colon2 == NULL) {
      return colon1 + 1;
   }
   char *colon3 = strchr(colon2 + 1, ':');
   // Cuts the level off in the caller's buffer: "system_u:system_r:init_t:s0" yields "init_t". The
   // result points into that buffer and lives only as long as it does.
   if (colon3 != NULL) {
      *colon3 = '\0';
   }
   return colon2 + 1;
}


// Walks the existing secgroups elements and adds one only if none holds the same rule. The group
// name is not compared, so a rule already present under another name also counts as done. Moves
// the context's current path.
TarnRet
TarnSPSELinuxAddSecGroup(TarnCtx *ctx, const char *group, const char *rule,
                         const char *accessRulesPath)
{
   char cursor[TARN_PATH_SIZE];
   if (Str_Snprintf(cursor, sizeof cursor, "%ssecgroups/#/", accessRulesPath) < 0) {
      return TARN_E_INVALID_PATH;
   }
   for (;;) {
      char rel[TARN_PATH_SIZE];
      TarnRet ret = Tarn_GetNextSibling(ctx, cursor, rel);
      if (ret < 0) {
         return ret;
      }
      if (ret != TARN_S_OK) {
         break;
      }
      // Made absolute before the current path moves, because relative names are resolved against
      // it; the result is also where the next step of the walk starts.
      ret = Tarn_GetAbsPath(ctx, rel, cursor);
      if (ret >= 0) {
         ret = Tarn_SetCurrentPath(ctx, cursor);
      }
      char *existing = NULL;
      if (ret >= 0) {
         ret = Tarn_AllocGet(ctx, NULL, "rule", &existing);
      }
      if (ret < 0) {
         return ret;
      }
      Bool same = existing != NULL && strcmp(existing, rule) == 0;
      free(existing);
      if (same) {
         return TARN_S_OK;
      }
   }
   Log("SELinux secGroup: '%s', '%s'\n", group, rule);
   return TarnStdSecPolicy_AddRule(ctx, group, rule, accessRulesPath);
}


TarnRet
TarnSPSELinuxCheckAccessRule(TarnCtx *ctx, TarnSPSid subjectSid, TarnSPSid objectSid,
                             const char *objectGroup, const char *accessRulesPath)
{
   TarnSPSecurityQuery query = {subjectSid, objectSid, TARN_SP_SECCLASS_FILE, 0};
   TarnSPSecurityResponse response;
   memset(&response, 0, sizeof response);
   if (TarnSPSELinux_GetOps()->computeAv(&query, &response) != 0) {
      Warning("TarnSPSELinuxCheckAccessRule: security_compute_av() ERROR: %s\n", Err_ErrString());
      // A failed query skips this subject only; a negative result would end the whole reading.
      return TARN_S_OK;
   }
   if ((response.allowed & (TARN_SP_FILE_READ | TARN_SP_FILE_WRITE)) == 0) {
      return TARN_S_OK;
   }
   char *context = TarnSPSELinuxSidToContext(subjectSid);
   const char *type = ContextType(context);
   char *userRule = Str_Asprintf(NULL, "U:%s", type);
   ASSERT_MEM_ALLOC(userRule);
   TarnSPSELinuxAddSecGroup(ctx, type, userRule, accessRulesPath);
   // Write outranks read: allowed 0x6 or 0x4 gives "W", 0x2 gives "R", as in "init_t, etc_t, R".
   char *value = Str_Asprintf(NULL, "%s, %s, %s", type, objectGroup,
                              (response.allowed & TARN_SP_FILE_WRITE) != 0 ? "W" : "R");
   ASSERT_MEM_ALLOC(value);
   Log("SELinux rules: '%s'(allowed 0x%X)\n", value, response.allowed);
   TarnRet ret = TarnStdSecPolicy_AddRule(ctx, NULL, value, accessRulesPath);
   free(value);
   free(userRule);
   free(context);
   return ret;
}


TarnRet
TarnStdSecPolicySELinux_ParseSecPolicy(TarnCtx *ctx, FILE *file, const char *accessRulesPath)
{
   const TarnSPSELinuxOps *ops = TarnSPSELinux_GetOps();
   Warning("SELinux: TarnStdSecPolicySELinux_ParseSecPolicy() using the SELinux policy\n");
   uint32_t count = 0;
   errno = 0;
   if (ops->getSids(NULL, &count) == 0 || errno != ENOSPC) {
      Warning("SELinux_ParseSecPolicy: security_get_sids size failed: %s\n", Err_ErrString());
      return TARN_E_FAIL;
   }
   // At least one element, since calloc of zero may return NULL and look like exhausted memory.
   TarnSPSid *sids = (TarnSPSid *)calloc(count > 0 ? count : 1, sizeof *sids);
   ASSERT_MEM_ALLOC(sids);
   if (ops->getSids(sids, &count) != 0) {
      Warning("SELinux_ParseSecPolicy: security_get_sids alloc failed: %s\n", Err_ErrString());
      free(sids);
      return TARN_E_FAIL;
   }

   TarnRet ret = TARN_S_OK;
   char *line;
   char *name;
   char *value;
   while (ret >= 0 && TarnSPReadLine(file, &line, &name, &value) == 2) {
      // Allow lines and user groups in the file are passed over, because both are derived from the
      // kernel here.
      if (name != NULL && value != NULL && strcmp(name, "allow") != 0 &&
          strncmp(value, "U:", 2) != 0) {
         ret = TarnSPSELinuxAddSecGroup(ctx, name, value, accessRulesPath);
         char *context = ret >= 0 ? Str_Asprintf(NULL, "system_u:object_r:%s", name) : NULL;
         TarnSPSid objectSid = 0;
         if (ret < 0) {
            /* ends the reading */
         } else if (context == NULL) {
            // The context is also NULL after a failed write, so that case has to be tested first.
            Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
         } else if (ops->contextToSid(context, (uint32_t)strlen(context) + 1, &objectSid) != 0) {
            // A name that is no known type keeps its group but gets no allow rules, and reading
            // goes on.
            Warning("SELinux: security_context_to_sid(%s) fail: %s\n", context, Err_ErrString());
         } else {
            Log("SELinux: TARN path context '%s' sid %d\n", context, (int)objectSid);
            for (uint32_t i = 0; i < count && ret >= 0; i++) {
               ret = TarnSPSELinuxCheckAccessRule(ctx, sids[i], objectSid, name, accessRulesPath);
            }
         }
         free(context);
      }
      free(line);
      free(name);
      free(value);
   }
   free(sids);
   return ret;
}
