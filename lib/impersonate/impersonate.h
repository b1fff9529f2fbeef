/*
 * Acting for another user.  The programs run as the user who started them,
 * so these operations change nothing and report success; callers keep the
 * same code paths.
 */
#ifndef QARSEN_IMPERSONATE_IMPERSONATE_H
#define QARSEN_IMPERSONATE_IMPERSONATE_H

#include "misc/basicTypes.h"

void Impersonate_Init(void);
Bool Impersonate_Runas(const char *cfg, const char *caller, void *callerToken);
Bool Impersonate_Owner(const char *file);
Bool Impersonate_Do(const char *user, void *token);
Bool Impersonate_Undo(void);
char *Impersonate_Who(void);
Bool Impersonate_ForceRoot(void);
Bool Impersonate_UnforceRoot(void);

#endif
