/*
 * Per-module log levels.  This program has none: the interface exists for
 * callers written against it and every module shares one inert level.
 */
#ifndef QARSEN_USER_LOGLEVEL_H
#define QARSEN_USER_LOGLEVEL_H

#include <stdint.h>

typedef int LogLevelExtension;

void LogLevel_UserExtensionCreate(void);
void LogLevel_UserExtensionDestroy(void);
/* Always 0. */
LogLevelExtension LogLevel_ExtensionCreate(const char *name, const char **table, int size);
void LogLevel_ExtensionDestroy(LogLevelExtension extension);
/* Always 0: every module shares the one level. */
int LogLevel_LookUpOffset(LogLevelExtension extension, const char *module);
/* The address of the shared level variable. */
int8_t *LogLevel_LookUpVar(LogLevelExtension extension, const char *module);
/* Always -1 (levels cannot be set). */
int LogLevel_Set(LogLevelExtension extension, const char *module, int value);

#endif
