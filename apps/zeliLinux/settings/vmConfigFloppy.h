/*
 * VMConfigFloppy: the settings page of a floppy drive (class "floppy"):
 * a host drive (or "Auto detect") or an image file, a new blank image
 * made by the host, "Connect at power on" and, for a running VM,
 * "Connected".  Save stops at the first refused write and answers its
 * code.  The drive has no device node.
 *
 * VMFloppy_CreateBlankImage is the blank-image command as the floppy
 * pages run it: the host's createFloppy with a progress box over the page
 * from the first report on (no cancel), closed at the end; then onDone
 * (page) or onFail (page, text), unless the page is gone by then.
 */
#ifndef QARSEN_ZELILINUX_VMCONFIGFLOPPY_H
#define QARSEN_ZELILINUX_VMCONFIGFLOPPY_H

#include "zeliLinux/settings/vmListOpt.h"

G_BEGIN_DECLS

struct VMStatusCtl;
struct VMConnectionCtl;

typedef struct VMConfigFloppy {
   VMConfigApplet base;
   struct VMStatusCtl *statusCtl;
   struct VMConnectionCtl *connCtl;
   GtkWidget *progressDlg;   /* of a running blank-image command, else NULL */
} VMConfigFloppy;

typedef struct VMConfigFloppyClass {
   VMConfigAppletClass parentClass;
} VMConfigFloppyClass;

GtkType VMConfigFloppy_GetType(void);
#define VM_CONFIG_FLOPPY(obj) GTK_CHECK_CAST((obj), VMConfigFloppy_GetType(), VMConfigFloppy)

GtkWidget *VMConfigFloppy_New(TarnCtx *ctx, ZELIVm *vm, const char *dev);

typedef void (*VMFloppyDoneFn)(GtkWidget *page);
typedef void (*VMFloppyFailFn)(GtkWidget *page, const char *text);
/* *progressDlg is the page's field for the box, NULL again at the end; the code of issuing the command. */
TarnRet VMFloppy_CreateBlankImage(GtkWidget *page, GtkWidget **progressDlg, TarnCtx *ctx, const char *path,
                                  VMFloppyDoneFn onDone, VMFloppyFailFn onFail);

G_END_DECLS

#endif
