/*
 * What the single last pages of the add-hardware wizard share (network,
 * sound, USB and generic SCSI): Finish on, no Next, and onFinish writing
 * the device; the Device Status control without "Connected", its
 * "Connect at power on" on at first; and taking a failed device's keys
 * back out of the entry.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMLASTPAGE_H
#define QARSEN_ZELILINUX_VMLASTPAGE_H

#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/vmwizardpage.h"

G_BEGIN_DECLS

/* hasFinish and isFinish TRUE, onFinish the page's. */
void VMLastPage_ClassInit(VMWizardPageClass *klass, gboolean (*onFinish)(VMWizardPage *page));
/* A page of the type with the common arguments, sunk with one reference of the caller's. */
GtkWidget *VMLastPage_New(GtkType type, const char *title, const char *subtitle, VSlot *alloc, VSlot *free,
                          ZELIVm *node, const char *dev);
/* A shown status control packed at the end of the page. */
VMStatusCtl *VMLastPage_AddStatus(VMConfigPage *page);
/* Unsets "%sclass/" and "%smedia/" of the entry; failures are logged. */
void VMLastPage_Withdraw(VMConfigPage *page);
/*
 * The end of a failed finish: -37 emits noPermission, anything else shows
 * format filled with reason (or, without one, the Tarn error text).
 */
void VMLastPage_Fail(VMConfigPage *page, TarnRet code, const char *format, const char *reason);

G_END_DECLS

#endif
