/*
 * Preferences: the named settings of a program run by one user, looked up in
 * five files, first match wins: the library directory's "settings", the
 * user's "~/.qarsen/preferences" (the only one written), "~/.qarsen/config",
 * the host defaults "/etc/qarsen-console/config" and the library directory's
 * "config".  The library directory is "libdir" of the host defaults.
 * A periodic poll saves changes and reloads the user file when it changes.
 */
#ifndef QARSEN_DICT_PREFERENCE_H
#define QARSEN_DICT_PREFERENCE_H

#include <stdint.h>

#include "misc/basicTypes.h"

struct KeyLocatorState;

#define PREFERENCE_HOST_DEFAULTS_FILE "/etc/qarsen-console/config"
#define PREFERENCE_DEFAULT_LIBDIR     "/usr/lib/qarsen-console"

void Preference_IAmTheRemoteConsole(void);
void Preference_IDontWantPoll(void);
Bool Preference_Init(void);
Bool Preference_InitEx(struct KeyLocatorState *keyLocatorState);
void Preference_Exit(void);
void Preference_Reset(void);

/*
 * Where the host defaults are read from (before Preference_Init).  The
 * environment variable QARSEN_HOST_CONFIG overrides the built-in name too;
 * tests point both this and HOME at a temporary root.
 */
void Preference_SetHostDefaultsFile(const char *fileName);

Bool Preference_GetBool(Bool defaultValue, const char *name);
int32_t Preference_GetTriState(int32_t defaultValue, const char *name);
int32_t Preference_GetLong(int32_t defaultValue, const char *name);
char *Preference_GetString(const char *defaultValue, const char *name);
char *LocalConfig_GetPathName(const char *defaultValue, const char *name);
char *MyLocalConfig_GetPathName(const char *defaultValue, const char *name);

void Preference_SetBool(Bool value, const char *name);
void Preference_SetTriState(int32_t value, const char *name);
void Preference_SetLong(int32_t value, const char *name);
void Preference_SetString(const char *value, const char *name);
void Preference_ResetHints(void);

uint32_t Preference_Generation(void);
void Preference_Log(void);

/* Saves now when there are unsaved changes; TRUE when nothing is left unsaved. */
Bool Preference_Save(void);
/* One pass of the periodic poll (save, reload on change); for tests and the shell. */
void Preference_PollNow(void);

#endif
