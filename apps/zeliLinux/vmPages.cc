/* The settings pages this program builds in, by the type names the loader and the dialog ask for. */
#include "zeliLinux/vmConfigMemory.h"
#include "zeliLinux/vmDiskCapacityPage.h"
#include "zeliLinux/vmDiskEFilePage.h"
#include "zeliLinux/vmDiskFilePage.h"
#include "zeliLinux/vmDiskSelectPage.h"
#include "zeliLinux/vmDiskTypePage.h"
#include "zeliLinux/vmListOpt.h"

void VMPage_RegisterBuiltins(void)
{
   VMPage_Register("VMConfigMemory", VMConfigMemory_New);
   // The add-hardware wizard's pages, by the type names its pages ask for.
   VMConfigPage_Register("VMDiskSelectPage", VMDiskSelectPage_New);
   VMConfigPage_Register("VMDiskTypePage", VMDiskTypePage_New);
   VMConfigPage_Register("VMDiskCapacityPage", VMDiskCapacityPage_New);
   VMConfigPage_Register("VMDiskFilePage", VMDiskFilePage_New);
   VMConfigPage_Register("VMDiskNodePage", VMDiskNodePage_New);
   VMConfigPage_Register("VMDiskEFilePage", VMDiskEFilePage_New);
   VMConfigPage_Register("VMDiskENodePage", VMDiskENodePage_New);
}
