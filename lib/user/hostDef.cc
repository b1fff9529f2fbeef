/*
 * Host defaults of the web module, on the dictionary of its configuration
 * file.
 */
#include "user/hostDef.h"

#ifdef QARSEN_WEB

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "dict/dictionary.h"
#include "misc/util.h"
#include "user/log.h"

/* Level of values read from the file, below what callers set. */
#define HOSTDEF_DEFAULT_LEVEL 18

static std::string hostDefPrefix;

void
HostDef_SetPrefix(const char *prefix)
{
   hostDefPrefix = prefix != NULL ? prefix : "";
}

char *
HostDef_GetFileName(void)
{
   std::string name = hostDefPrefix + HOSTDEF_CONFIG_FILE;
   return strdup(name.c_str());
}

static Bool
HasUnsavedChanges(Dictionary *d)
{
   for (Entry *e = Dictionary_FirstEntry(d); e != NULL; e = e->next) {
      if (e->modified) {
         return TRUE;
      }
   }
   return FALSE;
}

Dictionary *
HostDef_GetDictionary(void)
{
   char *file = HostDef_GetFileName();
   if (file == NULL) {
      Warning("Unable to get name of defaults file.\n");
      return NULL;
   }
   Dictionary *d = Dictionary_Create();
   struct stat st;
   int rc = stat(file, &st);
   if (rc != 0 && errno == ENOENT) {
      free(file);
      return d;
   }
   if (rc == 0 && S_ISDIR(st.st_mode)) {
      Warning("Unable to load dictionary because %s is a directory.\n", file);
   } else if (Dictionary_Load(d, file, HOSTDEF_DEFAULT_LEVEL)) {
      free(file);
      return d;
   } else {
      Warning("Unable to load dictionary file %s.\n", file);
   }
   free(file);
   Dictionary_Free(d);
   return NULL;
}

Bool
HostDef_FreeDictionary(Dictionary *d, Bool save)
{
   Bool ok = TRUE;
   if (save && HasUnsavedChanges(d)) {
      char *file = HostDef_GetFileName();
      if (file == NULL) {
         Warning("Failed to save value because unable to get name of defaults file.\n");
         ok = FALSE;
      } else if (!Dictionary_WriteNoFollow(d, file)) {
         Warning("Failed to save value because dictionary write failed.\n");
         ok = FALSE;
      }
      free(file);
   }
   Dictionary_Free(d);
   return ok;
}

Bool
HostDef_GetBool(Bool def, const char *var)
{
   Dictionary *d = HostDef_GetDictionary();
   if (d == NULL) {
      return def;
   }
   Bool value = Dictionary_Get(d, &def, DICT_BOOL, var)->boolValue;
   HostDef_FreeDictionary(d, FALSE);
   return value;
}

char *
HostDef_GetString(const char *def, const char *var)
{
   Dictionary *d = HostDef_GetDictionary();
   if (d == NULL) {
      return def != NULL ? Util_SafeStrdup(def) : NULL;
   }
   const char *value = Dictionary_Get(d, &def, DICT_STRING, var)->stringValue;
   char *copy = value != NULL ? Util_SafeStrdup(value) : NULL;
   HostDef_FreeDictionary(d, FALSE);
   return copy;
}

Bool
HostDef_SetBool(const char *var, Bool value)
{
   Dictionary *d = HostDef_GetDictionary();
   if (d == NULL) {
      return FALSE;
   }
   Dictionary_Set(d, &value, DICT_BOOL, var);
   return HostDef_FreeDictionary(d, TRUE);
}

Bool
HostDef_SetString(const char *var, const char *value)
{
   Dictionary *d = HostDef_GetDictionary();
   if (d == NULL) {
      return FALSE;
   }
   Dictionary_Set(d, &value, DICT_STRING, var);
   return HostDef_FreeDictionary(d, TRUE);
}

#endif
