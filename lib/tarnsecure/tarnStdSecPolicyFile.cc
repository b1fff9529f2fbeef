/*
 * The security policy file: name = value lines that declare security
 * groups and allow rules, written into the access tree under an
 * access-rules path.  The policy itself picks them up through its change
 * callback once the caller commits.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "dict/dictll.h"
#include "string/str.h"
#include "string/strutil.h"
#include "tarnsecure/tarnStdSecPolicyInt.h"
#include "user/log.h"


/*
 * DictLL_ReadLine with the line's carriage returns before the line feed
 * dropped first, so a file with CRLF line ends declares the same groups and
 * rules as one with LF ends.  Same results: 2 a line, 1 end, 0 read error.
 */
int
TarnSPReadLine(FILE *file, char **line, char **name, char **value)
{
   *line = *name = *value = NULL;
   char *buf = NULL;
   size_t cap = 0;
   errno = 0;
   ssize_t n = getline(&buf, &cap, file);
   if (n < 0) {
      Bool failed = ferror(file) != 0;
      free(buf);
      return failed ? 0 : 1;
   }
   size_t len = (size_t)n;
   if (len > 0 && buf[len - 1] == '\n') {
      len--;
   }
   while (len > 0 && buf[len - 1] == '\r') {
      len--;
   }
   if (len == 0) {
      *line = strdup("");
   } else {
      DictLL_ParseLine(buf, len, line, name, value);
   }
   free(buf);
   return 2;
}


/* A group name becomes a key of the access tree: it must stay one key. */
static Bool
IsKeyName(const char *name)
{
   return name[0] != '\0' && strchr(name, '/') == NULL;
}


static TarnRet
AddGroup(TarnCtx *ctx, const char *group, const char *rule, const char *accessRulesPath)
{
   char path[TARN_PATH_SIZE];
   if (Str_Snprintf(path, sizeof path, "%ssecgroups/#/", accessRulesPath) < 0) {
      return TARN_E_INVALID_PATH;
   }
   TarnRet ret = Tarn_NewArrayIndex(ctx, path, path);
   if (ret >= 0) {
      ret = Tarn_SetCurrentPath(ctx, path);
   }
   if (ret >= 0) {
      ret = Tarn_Set(ctx, "rule", rule);
   }
   if (ret >= 0) {
      ret = Tarn_Set(ctx, "group", group);
   }
   return ret;
}


static TarnRet
AddAllow(TarnCtx *ctx, const char *value, const char *accessRulesPath)
{
   unsigned int index = 0;
   char *subject = StrUtil_GetNextToken(&index, value, " ,");
   char *object = subject != NULL ? StrUtil_GetNextToken(&index, value, " ,") : NULL;
   char *access = object != NULL ? StrUtil_GetNextToken(&index, value, " ,\r\n") : NULL;
   TarnRet ret = TARN_S_FALSE;
   if (access != NULL) {
      char path[TARN_PATH_SIZE];
      const char *p = accessRulesPath;
      ret = !IsKeyName(subject) ? TARN_E_INVALID_ARG
            : Str_Snprintf(path, sizeof path, "%srules/#%s/group", p, subject) < 0
               ? TARN_E_INVALID_PATH
               : Tarn_Set(ctx, path, subject);
      if (ret >= 0) {
         ret = !IsKeyName(object) ? TARN_E_INVALID_ARG
               : Str_Snprintf(path, sizeof path, "%srules/#%s/#%s/group", p, subject, object) < 0
                  ? TARN_E_INVALID_PATH
                  : Tarn_Set(ctx, path, object);
      }
      if (ret >= 0) {
         ret = Str_Snprintf(path, sizeof path, "%srules/#%s/#%s/access", p, subject, object) < 0
                  ? TARN_E_INVALID_PATH
                  : Tarn_Set(ctx, path, access);
      }
   }
   free(subject);
   free(object);
   free(access);
   return ret;
}


TarnRet
TarnStdSecPolicy_AddRule(TarnCtx *ctx, const char *group, const char *rule,
                         const char *accessRulesPath)
{
   if (ctx == NULL || rule == NULL || accessRulesPath == NULL) {
      return TARN_E_INVALID_ARG;
   }
   return group != NULL ? AddGroup(ctx, group, rule, accessRulesPath)
                        : AddAllow(ctx, rule, accessRulesPath);
}


TarnRet
TarnStdSecPolicy_ParseSecPolicyFile(TarnCtx *ctx, FILE *file, const char *accessRulesPath)
{
   Warning("TarnStdSecPolicyFile_ParseSecPolicyFile() using the security policy file\n");
   char *line;
   char *name;
   char *value;
   while (TarnSPReadLine(file, &line, &name, &value) == 2) {
      if (name != NULL && value != NULL) {
         if (strcmp(name, "allow") == 0) {
            Log("rules: '%s'\n", value);
            TarnStdSecPolicy_AddRule(ctx, NULL, value, accessRulesPath);
         } else {
            Log("secGroup: '%s', '%s'\n", name, value);
            TarnStdSecPolicy_AddRule(ctx, name, value, accessRulesPath);
         }
      }
      free(line);
      free(name);
      free(value);
   }
   return TARN_S_OK;
}
