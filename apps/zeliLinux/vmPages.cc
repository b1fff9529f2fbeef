/* The settings pages this program builds in, by the type names the loader and the dialog ask for. */
#include "zeliLinux/netTypePage.h"
#include "zeliLinux/vmConfigAudio.h"
#include "zeliLinux/vmConfigMemory.h"
#include "zeliLinux/vmConfigMouse.h"
#include "zeliLinux/vmConfigNIC.h"
#include "zeliLinux/vmConfigSCSI.h"
#include "zeliLinux/vmConfigUSB.h"
#include "zeliLinux/vmGenericSCSIPage.h"
#include "zeliLinux/vmListOpt.h"
#include "zeliLinux/vmSoundAdapterPage.h"
#include "zeliLinux/vmUSBControllerPage.h"

void VMPage_RegisterBuiltins(void)
{
   VMPage_Register("VMConfigMemory", VMConfigMemory_New);
   VMPage_Register("VMConfigNIC", VMConfigNIC_New);
   VMPage_Register("VMConfigAudio", VMConfigAudio_New);
   VMPage_Register("VMConfigSCSI", VMConfigSCSI_New);
   VMPage_Register("VMConfigUSB", VMConfigUSB_New);
   VMPage_Register("VMConfigMouse", VMConfigMouse_New);
   // The add-hardware wizard's rows, which the dialog opens only after its pages are made.
   VMConfigPage_Register("NetTypePage", NetTypePage_New);
   VMConfigPage_Register("VMSoundAdapterPage", VMSoundAdapterPage_New);
   VMConfigPage_Register("VMUSBControllerPage", VMUSBControllerPage_New);
   VMConfigPage_Register("VMGenericSCSIPage", VMGenericSCSIPage_New);
}
