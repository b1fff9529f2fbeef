/* The settings pages this program builds in, by the type names the loader and the dialog ask for. */
#include "zeliLinux/vmConfigMemory.h"
#include "zeliLinux/vmConfigStartup.h"
#include "zeliLinux/vmListOpt.h"

void VMPage_RegisterBuiltins(void)
{
   VMPage_Register("VMConfigMemory", VMConfigMemory_New);
   VMPage_Register("VMConfigStartup", VMConfigStartup_New);
}
