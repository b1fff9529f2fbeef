/*
 * The parallel port road of the add-hardware wizard.  VMParallelPortPage
 * asks what backs the port: a host port (VMParallelPortDevicePage) or an
 * output file (VMParallelPortFilePage); the last page writes the port
 * into the dialog's copy on Finish.  A port that finds no free unit index,
 * or a host port without a name, writes nothing.
 */
#ifndef QARSEN_ZELILINUX_VMPARALLELPORTPAGE_H
#define QARSEN_ZELILINUX_VMPARALLELPORTPAGE_H

#include "zeliLinux/settings/vmwizardpage.h"

G_BEGIN_DECLS

struct VMStatusCtl;

typedef struct VMParallelPortPage {
   VMConfigPage page;
   GtkWidget *radios[2];   /* host port, file */
   int nextChoice;         /* the choice the kept next page was made for */
} VMParallelPortPage;

typedef struct VMParallelPortDevicePage {
   VMConfigPage page;
   GtkWidget *combo;       /* host ports, with an entry */
   struct VMStatusCtl *statusCtl;
} VMParallelPortDevicePage;

typedef struct VMParallelPortFilePage {
   VMConfigPage page;
   GtkWidget *entry;
   struct VMStatusCtl *statusCtl;
} VMParallelPortFilePage;

typedef struct VMParallelPortPageClass {
   VMConfigPageClass parentClass;
} VMParallelPortPageClass;

GtkType VMParallelPortPage_GetType(void);
GtkType VMParallelPortDevicePage_GetType(void);
GtkType VMParallelPortFilePage_GetType(void);

VMWizardPage *VMParallelPortPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);
VMWizardPage *VMParallelPortDevicePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);
VMWizardPage *VMParallelPortFilePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);

/*
 * What both last pages write first: the lowest free unit index (none:
 * -2 and *reason "no free index", nothing written), "Connect at power
 * on", the class and index, hostif.  *reason gets Tarn's text of a failure.
 */
TarnRet VMParallelPort_Begin(VMConfigPage *page, gboolean startConnected, const char *hostif, const char **reason);
/* Reports a failed finish as "<routine>: <reason>" in an error box; -37 as noPermission. */
void VMParallelPort_Failed(VMConfigPage *page, TarnRet ret, const char *routine, const char *reason);

G_END_DECLS

#endif
