/* The settings pages this program builds in, by the type names the loader and the dialog ask for. */
#include "zeliLinux/vmConfigCdrom.h"
#include "zeliLinux/vmConfigFloppy.h"
#include "zeliLinux/vmConfigMemory.h"
#include "zeliLinux/vmConfigShare.h"
#include "zeliLinux/vmConfigStartup.h"
#include "zeliLinux/vmFloppyMediaPage.h"
#include "zeliLinux/vmListOpt.h"
#include "zeliLinux/vmwizardpage.h"

void VMPage_RegisterBuiltins(void)
{
   VMPage_Register("VMConfigMemory", VMConfigMemory_New);
   VMPage_Register("VMConfigStartup", VMConfigStartup_New);
   VMPage_Register("VMConfigShare", VMConfigShare_New);
   VMPage_Register("VMConfigCDROM", VMConfigCDROM_New);
   VMPage_Register("VMConfigFloppy", VMConfigFloppy_New);
   // The first pages of the add-hardware wizard's rows; the wizard opens from the dialog, after this.
   VMConfigPage_Register("VMFloppyMediaPage", VMFloppyMediaPage_New);
}
