/*
 * Impersonation in programs that always run as their own user: every
 * operation reports success and changes nothing.
 */
#include "impersonate/impersonate.h"

#include <stdlib.h>

void Impersonate_Init(void) {}
Bool Impersonate_Runas(const char *, const char *, void *) { return TRUE; }
Bool Impersonate_Owner(const char *) { return TRUE; }
Bool Impersonate_Do(const char *, void *) { return TRUE; }
Bool Impersonate_Undo(void) { return TRUE; }
Bool Impersonate_ForceRoot(void) { return TRUE; }
Bool Impersonate_UnforceRoot(void) { return TRUE; }

char *
Impersonate_Who(void)
{
   return (char *)calloc(1, 1);
}
