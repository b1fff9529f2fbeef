/*
 * The CD-ROM road of the add-hardware wizard.  VMCDROMConnectionPage asks
 * for the media and builds a fresh next page on every Next: a host drive
 * (VMCDROMDevicePage) or an ISO image (VMCDROMImagePage).  Both write the
 * drive on the first free IDE node, else SCSI, on Finish; their Advanced
 * page (VMCDROMNodePage) lets the user pick the node and then writes the
 * whole drive itself.
 *
 * A host drive is used raw when the VM's configuration version is above 6
 * and the current host says the drive supports it.
 */
#ifndef QARSEN_ZELILINUX_VMCDROMPAGE_H
#define QARSEN_ZELILINUX_VMCDROMPAGE_H

#include "zeliLinux/settings/vmwizardpage.h"

G_BEGIN_DECLS

struct VMStatusCtl;
struct VMFileCtl;
struct VMNodeCtl;

typedef struct VMCDROMConnectionPage {
   VMConfigPage page;
   GtkWidget *radios[2];   /* physical drive, ISO image */
} VMCDROMConnectionPage;

typedef struct VMCDROMDevicePage {
   VMConfigPage page;
   GtkWidget *combo;       /* host drives, with an entry */
   struct VMStatusCtl *statusCtl;
} VMCDROMDevicePage;

typedef struct VMCDROMImagePage {
   VMConfigPage page;
   struct VMFileCtl *fileCtl;
   struct VMStatusCtl *statusCtl;
} VMCDROMImagePage;

typedef struct VMCDROMNodePage {
   VMConfigPage page;
   struct VMNodeCtl *nodeCtl;
   GtkWidget *legacyCheck;   /* "Legacy emulation", shown only for a host drive */
   gboolean physical;
   gboolean startConnected;
   char *name;               /* owned: the host drive or the image path */
} VMCDROMNodePage;

typedef struct VMCDROMPageClass {
   VMConfigPageClass parentClass;
} VMCDROMPageClass;

GtkType VMCDROMConnectionPage_GetType(void);
GtkType VMCDROMDevicePage_GetType(void);
GtkType VMCDROMImagePage_GetType(void);
GtkType VMCDROMNodePage_GetType(void);

VMWizardPage *VMCDROMConnectionPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);
VMWizardPage *VMCDROMDevicePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);
VMWizardPage *VMCDROMImagePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);
VMWizardPage *VMCDROMNodePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev, gboolean physical);
void VMCDROMNodePage_SetConnectAtPowerOn(VMCDROMNodePage *page, gboolean flag);
void VMCDROMNodePage_SetName(VMCDROMNodePage *page, const char *text);
void VMCDROMNodePage_SetLegacyEmulation(VMCDROMNodePage *page, gboolean flag);

/*
 * Whether the host drive name can be used raw; the code of making the
 * clone, or TARN_E_TIMEOUT when the host did not answer.
 */
TarnRet VMCDROM_GetRawSupport(VMConfigPage *page, const char *name, gboolean *raw);

/* The end of a finish that wrote the drive: TRUE on success; -37 as noPermission, else an error box. */
gboolean VMCDROM_Finished(VMConfigPage *page, TarnRet ret);

G_END_DECLS

#endif
