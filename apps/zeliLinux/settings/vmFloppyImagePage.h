/*
 * VMFloppyImagePage: the last floppy page for an image file, an existing
 * one or (blank) a new one that the host makes on Finish; the wizard
 * stays insensitive until the image is made.  Browse opens the chooser of
 * the current host, in the VM's directory.
 */
#ifndef QARSEN_ZELILINUX_VMFLOPPYIMAGEPAGE_H
#define QARSEN_ZELILINUX_VMFLOPPYIMAGEPAGE_H

#include "zeliLinux/settings/vmwizardpage.h"

G_BEGIN_DECLS

struct VMStatusCtl;
struct VMFileCtl;

typedef struct VMFloppyImagePage {
   VMConfigPage page;
   gboolean blank;
   GtkWidget *progressDlg;   /* of a running blank-image command, else NULL */
   struct VMFileCtl *fileCtl;
   struct VMStatusCtl *statusCtl;
} VMFloppyImagePage;

typedef struct VMFloppyImagePageClass {
   VMConfigPageClass parentClass;
} VMFloppyImagePageClass;

GtkType VMFloppyImagePage_GetType(void);
VMWizardPage *VMFloppyImagePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev, gboolean blank);

G_END_DECLS

#endif
