/*
 * The inert per-module log-level interface: one shared level, nothing settable.
 */
#include "user/loglevel.h"

// Answers each log-level call with a constant: every extension is 0, every module name maps to
// offset 0 of the one zero-initialised byte below, and a set request returns -1 without touching
// that byte.
static int8_t sharedLogLevel;

void
LogLevel_UserExtensionCreate(void)
{
}

void
LogLevel_UserExtensionDestroy(void)
{
}

LogLevelExtension
LogLevel_ExtensionCreate(const char *name, const char **table, int size)
{
   (void)name;
   (void)table;
   (void)size;
   return 0;
}

void
LogLevel_ExtensionDestroy(LogLevelExtension extension)
{
   (void)extension;
}

int
LogLevel_LookUpOffset(LogLevelExtension extension, const char *module)
{
   (void)extension;
   (void)module;
   return 0;
}

int8_t *
LogLevel_LookUpVar(LogLevelExtension extension, const char *module)
{
   (void)extension;
   (void)module;
   // The pointer is writable and the same for all modules, so a store through it changes the level
   // that each of them reads.
   return &sharedLogLevel;
}

int
LogLevel_Set(LogLevelExtension extension, const char *module, int value)
{
   (void)extension;
   (void)module;
   (void)value;
   return -1;
}
