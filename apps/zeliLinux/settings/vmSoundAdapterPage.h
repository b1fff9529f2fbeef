/*
 * VMSoundAdapterPage: the add-hardware wizard's sound adapter page: the host sound
 * device ("Auto detect" first) and the emulation by the VM's hardware
 * version: "sb16" for version 2 or lower (the device list then
 * insensitive), else "es1371".
 */
#ifndef QARSEN_ZELILINUX_VMSOUNDADAPTERPAGE_H
#define QARSEN_ZELILINUX_VMSOUNDADAPTERPAGE_H

#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/vmwizardpage.h"

G_BEGIN_DECLS

typedef struct VMSoundAdapterPage {
   VMConfigPage page;
   GtkWidget *combo;        /* GtkCombo of the host's sound devices */
   VMStatusCtl *statusCtl;
   int hwVersion;           /* 3 until read */
} VMSoundAdapterPage;

typedef struct VMSoundAdapterPageClass {
   VMConfigPageClass parentClass;
} VMSoundAdapterPageClass;

GtkType VMSoundAdapterPage_GetType(void);
#define VM_SOUND_ADAPTER_PAGE(obj) GTK_CHECK_CAST((obj), VMSoundAdapterPage_GetType(), VMSoundAdapterPage)

VMWizardPage *VMSoundAdapterPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);

G_END_DECLS

#endif
