/*
 * What the device pages of the add-hardware wizard share: an option with
 * its explanation below it, a host device list in a combo box with an
 * entry, the "Connect at power on" write and the reuse rule of a choice
 * page's next page.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMDEVICEPAGE_H
#define QARSEN_ZELILINUX_VMDEVICEPAGE_H

#include <gtk/gtk.h>

#include "tarn/tarn.h"
#include "zeliLinux/settings/vmwizardpage.h"

G_BEGIN_DECLS

struct VMFileCtl;

/* A VmCheckBox: the radio button (already made) over its left-aligned explanation, shown. */
GtkWidget *VMDevicePage_NewOption(GtkWidget *radio, const char *explanation);
/*
 * The current host's devices of cls appended to the combo's list; the
 * first real device (the second name) becomes active when there is one.
 * A failure is logged with logFormat (one %s, the Tarn text).
 */
void VMDevicePage_FillDevices(GtkWidget *combo, TarnCtx *ctx, const char *cls, const char *logFormat);
/*
 * The directory of the VM that owns dev, ending in the host's delimiter
 * (an entry of a settings command's copy too): ZELIGtkTarn_DevGetVMDir's.
 */
TarnRet VMDevicePage_GetVMDir(TarnCtx *ctx, const char *dev, char **dir);
/*
 * The next page of a choice page, kept in its next field: the kept one
 * when it was made for the same choice, else a new one from make (the
 * kept one released) whose back is the choice page.  The choice page
 * releases its next page when it is destroyed.
 */
VMWizardPage *VMDevicePage_Next(VMConfigPage *page, int *keptChoice, int choice, VMConfigPageNewFn make);

/*
 * The onEnter of an image page: on a remote current host the file
 * control is bound to that host, so Browse opens its browser.  FALSE
 * (logged "Operation failed: ...") sends the user back.
 */
gboolean VMDevicePage_BindFileCtl(VMConfigPage *page, struct VMFileCtl *fileCtl);

G_END_DECLS

#endif
