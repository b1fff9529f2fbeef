/*
 * VM-configuration getters, supplied by each program.  The console and the
 * web module have no VM configuration and answer the default.
 */
#ifndef QARSEN_MISC_CONFIG_H
#define QARSEN_MISC_CONFIG_H

#include "misc/basicTypes.h"

Bool Config_GetBool(Bool defaultValue, const char *name);
int32_t Config_GetLong(int32_t defaultValue, const char *name);
char *Config_GetPathName(const char *defaultValue, const char *name);

#endif
