/*
 * VMUSBControllerPage: the add-hardware wizard's USB controller page: whether
 * new USB devices connect by themselves.  It writes no start-connected
 * flag and no unit index.
 */
#ifndef QARSEN_ZELILINUX_VMUSBCONTROLLERPAGE_H
#define QARSEN_ZELILINUX_VMUSBCONTROLLERPAGE_H

#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/vmwizardpage.h"

G_BEGIN_DECLS

typedef struct VMUSBControllerPage {
   VMConfigPage page;
   GtkWidget *autoConnect;  /* check button, on at first */
} VMUSBControllerPage;

typedef struct VMUSBControllerPageClass {
   VMConfigPageClass parentClass;
} VMUSBControllerPageClass;

GtkType VMUSBControllerPage_GetType(void);
#define VM_USB_CONTROLLER_PAGE(obj) GTK_CHECK_CAST((obj), VMUSBControllerPage_GetType(), VMUSBControllerPage)

VMWizardPage *VMUSBControllerPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);

G_END_DECLS

#endif
