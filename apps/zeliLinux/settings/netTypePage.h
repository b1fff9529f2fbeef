/*
 * NetTypePage: the add-hardware wizard's network adapter page, the last
 * of its road.  Each time it is shown its chooser starts over at bridged
 * (at the monitor device on the HBZ server product); Finish writes the
 * adapter with its lowest free unit index and the emulation of the VM's
 * guest.  A finish that fails takes the class back out and stays.
 */
#ifndef QARSEN_ZELILINUX_NETTYPEPAGE_H
#define QARSEN_ZELILINUX_NETTYPEPAGE_H

#include "zeliLinux/settings/netConnectionCtl.h"
#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/vmwizardpage.h"

G_BEGIN_DECLS

typedef struct NetTypePage {
   VMConfigPage page;
   NetConnectionCtl *chooser;
   VMStatusCtl *statusCtl;
} NetTypePage;

typedef struct NetTypePageClass {
   VMConfigPageClass parentClass;
} NetTypePageClass;

GtkType NetTypePage_GetType(void);
#define NET_TYPE_PAGE(obj) GTK_CHECK_CAST((obj), NetTypePage_GetType(), NetTypePage)

VMWizardPage *NetTypePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);
/* "e1000" for a 64-bit guest or "darwin", else "vlance". */
const char *NetTypePage_Emulation(gboolean is64Bit, const char *guestKey);

G_END_DECLS

#endif
