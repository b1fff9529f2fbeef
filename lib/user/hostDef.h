/*
 * The web module's host defaults: settings in the server's configuration
 * file, read afresh on every call.  Web flavour only.
 */
#ifndef QARSEN_USER_HOSTDEF_H
#define QARSEN_USER_HOSTDEF_H

#include "misc/basicTypes.h"

#define HOSTDEF_CONFIG_FILE "/etc/qarsen/config"

struct Dictionary;

/*
 * Test seam: the configuration file is looked up below prefix (NULL or ""
 * for none).  Every reader of the file takes its name from
 * HostDef_GetFileName, so one setting moves them all.
 */
void HostDef_SetPrefix(const char *prefix);
/* New string with the file's path; NULL when it cannot be built. */
char *HostDef_GetFileName(void);

/* def when var is absent or the file cannot be loaded. */
Bool HostDef_GetBool(Bool def, const char *var);
/* New copy of var's value (NULL for a NULL value), else a copy of def. */
char *HostDef_GetString(const char *def, const char *var);
/* Set var and write the file back: TRUE when written or nothing changed. */
Bool HostDef_SetBool(const char *var, Bool value);
Bool HostDef_SetString(const char *var, const char *value);

/* The file as a dictionary: empty when missing, NULL when unreadable. */
struct Dictionary *HostDef_GetDictionary(void);
/* With save, writes unsaved changes first (FALSE when that fails); frees d. */
Bool HostDef_FreeDictionary(struct Dictionary *d, Bool save);

#endif
