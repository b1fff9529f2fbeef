/* The settings pages this program builds in, by the type names the loader and the dialog ask for. */
#include "zeliLinux/vmCdromPage.h"
#include "zeliLinux/vmConfigAdvanced.h"
#include "zeliLinux/vmConfigCdrom.h"
#include "zeliLinux/vmConfigCpu.h"
#include "zeliLinux/vmConfigDisk.h"
#include "zeliLinux/vmConfigFloppy.h"
#include "zeliLinux/vmConfigGeneral.h"
#include "zeliLinux/vmConfigGuestIsolation.h"
#include "zeliLinux/vmConfigMemory.h"
#include "zeliLinux/vmConfigParallel.h"
#include "zeliLinux/vmConfigPerms.h"
#include "zeliLinux/vmConfigPower.h"
#include "zeliLinux/vmConfigSerial.h"
#include "zeliLinux/vmConfigShare.h"
#include "zeliLinux/vmConfigSnapshot.h"
#include "zeliLinux/vmConfigStartup.h"
#include "zeliLinux/vmConfigVideo.h"
#include "zeliLinux/vmDiskCapacityPage.h"
#include "zeliLinux/vmDiskEFilePage.h"
#include "zeliLinux/vmDiskFilePage.h"
#include "zeliLinux/vmDiskSelectPage.h"
#include "zeliLinux/vmDiskTypePage.h"
#include "zeliLinux/vmFloppyMediaPage.h"
#include "zeliLinux/vmListOpt.h"
#include "zeliLinux/vmParallelPortPage.h"
#include "zeliLinux/vmSerialPortPage.h"
#include "zeliLinux/vmwizardpage.h"

void VMPage_RegisterBuiltins(void)
{
   VMPage_Register("VMConfigMemory", VMConfigMemory_New);
   VMPage_Register("VMConfigVideo", VMConfigVideo_New);
   VMPage_Register("VMConfigPower", VMConfigPower_New);
   VMPage_Register("VMConfigSnapshot", VMConfigSnapshot_New);
   VMPage_Register("VMConfigGuestIsolation", VMConfigGuestIsolation_New);
   VMPage_Register("VMConfigPerms", VMConfigPerms_New);
   VMPage_Register("VMConfigAdvanced", VMConfigAdvanced_New);
   VMPage_Register("VMConfigStartup", VMConfigStartup_New);
   VMPage_Register("VMConfigShare", VMConfigShare_New);
   VMPage_Register("VMConfigCDROM", VMConfigCDROM_New);
   VMPage_Register("VMConfigFloppy", VMConfigFloppy_New);
   VMPage_Register("VMConfigSerial", VMConfigSerial_New);
   VMPage_Register("VMConfigParallel", VMConfigParallel_New);
   // The first pages of the add-hardware wizard's rows; the wizard opens from the dialog, after this.
   VMConfigPage_Register("VMFloppyMediaPage", VMFloppyMediaPage_New);
   VMPage_Register("VMConfigCPU", VMConfigCPU_New);
   VMPage_Register("VMConfigGeneral", VMConfigGeneral_New);
   VMPage_Register("VMConfigDisk", VMConfigDisk_New);
   // The add-hardware wizard's pages, by the type names its pages ask for.
   VMConfigPage_Register("VMDiskSelectPage", VMDiskSelectPage_New);
   VMConfigPage_Register("VMDiskTypePage", VMDiskTypePage_New);
   VMConfigPage_Register("VMDiskCapacityPage", VMDiskCapacityPage_New);
   VMConfigPage_Register("VMDiskFilePage", VMDiskFilePage_New);
   VMConfigPage_Register("VMDiskNodePage", VMDiskNodePage_New);
   VMConfigPage_Register("VMDiskEFilePage", VMDiskEFilePage_New);
   VMConfigPage_Register("VMDiskENodePage", VMDiskENodePage_New);
   VMConfigPage_Register("VMCDROMConnectionPage", VMCDROMConnectionPage_New);
   VMConfigPage_Register("VMSerialPortPage", VMSerialPortPage_New);
   VMConfigPage_Register("VMParallelPortPage", VMParallelPortPage_New);
}
