/*
 * The floppy road of the add-hardware wizard.  VMFloppyMediaPage asks for
 * the media: a host drive (VMFloppyPhysicalPage), an existing image or a
 * new blank one (VMFloppyImagePage); the last page writes the drive into
 * the dialog's copy on Finish.  A blank image is made by the host before
 * the wizard reports the drive added.
 */
#ifndef QARSEN_ZELILINUX_VMFLOPPYMEDIAPAGE_H
#define QARSEN_ZELILINUX_VMFLOPPYMEDIAPAGE_H

#include "zeliLinux/settings/vmwizardpage.h"

G_BEGIN_DECLS

typedef struct VMFloppyMediaPage {
   VMConfigPage page;
   GtkWidget *radios[3];   /* physical drive, image, blank image */
   int nextChoice;         /* the choice the kept next page was made for */
} VMFloppyMediaPage;

typedef struct VMFloppyMediaPageClass {
   VMConfigPageClass parentClass;
} VMFloppyMediaPageClass;

GtkType VMFloppyMediaPage_GetType(void);
VMWizardPage *VMFloppyMediaPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);

G_END_DECLS

#endif
