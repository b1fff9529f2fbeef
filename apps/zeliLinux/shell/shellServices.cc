/*
 * What the libraries reach by name in the console: the fatal-error entry
 * every internal check ends in, and the VM-configuration getters, which
 * answer their defaults because the console has no VM configuration.
 */
#include <stdarg.h>

#include "misc/panic.h"
#include "misc/config.h"

void Panic(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   Panic_Panic(fmt, args);
   // Panic_Panic does not return; should it ever, the process still must not go on.
   Panic("NOT_REACHED %s:%d\n", __FILE__, __LINE__);
}

Bool Config_GetBool(Bool defaultValue, const char *name)
{
   (void)name;
   return defaultValue;
}

int32_t Config_GetLong(int32_t defaultValue, const char *name)
{
   (void)name;
   return defaultValue;
}

char *Config_GetPathName(const char *defaultValue, const char *name)
{
   (void)defaultValue;
   (void)name;
   return nullptr;
}
