/*
 * VMConfigShare: the "Shared folders" options page.  It lists the present
 * elements of "%sval/sharedFolder/#/" below the command's input, with
 * Add, Remove and Properties, and the "Disable shared folders" box
 * ("%sval/guestIsolation/shfsDisable/").  Every change is written into
 * the settings dialog's open transaction as it is made; elements are
 * never deleted, only marked not present, and a folder added again with
 * the same host path and name reuses its absent element.
 *
 * VMShareCtl ("Shared Folder Properties") edits one folder: its name,
 * its host folder and three attributes; OK and Cancel only emit its two
 * signals.  A failed write keeps the dialog open with an error box (the
 * no-permission box for -37).  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMCONFIGSHARE_H
#define QARSEN_ZELILINUX_VMCONFIGSHARE_H

#include <gtk/gtk.h>

#include "lui/vmDlg.h"
#include "zeliLinux/settings/vmListOpt.h"
#include "zeliLinux/settings/vslot.h"

G_BEGIN_DECLS

enum {
   VMSHARE_COL_STOCK = 0,
   VMSHARE_COL_NAME = 1,
   VMSHARE_COL_PATH = 2,
   VMSHARE_COL_STATUS = 3,
   VMSHARE_COL_CTL = 4,
};

typedef struct VMConfigShare {
   VMConfigOpt base;
   GtkWidget *disable;      /* "Disable shared folders" */
   GtkListStore *store;
   GtkWidget *tree;
   GtkWidget *buttons;
   GtkWidget *addButton;
   GtkWidget *removeButton;
   GtkWidget *propertiesButton;
} VMConfigShare;

typedef struct VMConfigShareClass {
   VMConfigOptClass parentClass;
} VMConfigShareClass;

typedef struct VMShareCtl {
   VmDlg dlg;
   GtkWidget *name;
   GtkWidget *hostFolder;   /* VMFileCtl */
   GtkWidget *enabled;
   GtkWidget *readOnly;
   GtkWidget *expires;      /* "Disable after this session" */
   GtkWidget *ok;
   GtkWidget *cancel;
   GtkWidget *help;
   VSignal *okSignal;
   VSignal *cancelSignal;
} VMShareCtl;

typedef struct VMShareCtlClass {
   VmDlgClass parentClass;
} VMShareCtlClass;

GtkType VMConfigShare_GetType(void);
#define VM_CONFIG_SHARE(obj) GTK_CHECK_CAST((obj), VMConfigShare_GetType(), VMConfigShare)
GtkType VMShareCtl_GetType(void);
#define VM_SHARE_CTL(obj) GTK_CHECK_CAST((obj), VMShareCtl_GetType(), VMShareCtl)

GtkWidget *VMConfigShare_New(TarnCtx *ctx, ZELIVm *vm, const char *req);

/* A new, hidden properties dialog. */
GtkWidget *VMShareCtl_New(void);
const char *VMShareCtl_GetHostPath(VMShareCtl *ctl);
void VMShareCtl_SetHostPath(VMShareCtl *ctl, const char *path);
const char *VMShareCtl_GetName(VMShareCtl *ctl);
void VMShareCtl_SetName(VMShareCtl *ctl, const char *name);
gboolean VMShareCtl_GetEnabled(VMShareCtl *ctl);
void VMShareCtl_SetEnabled(VMShareCtl *ctl, gboolean enabled);
gboolean VMShareCtl_GetReadOnly(VMShareCtl *ctl);
void VMShareCtl_SetReadOnly(VMShareCtl *ctl, gboolean readOnly);
/* 0 never, 1 "session". */
int VMShareCtl_GetExpiration(VMShareCtl *ctl);
void VMShareCtl_SetExpiration(VMShareCtl *ctl, int expiration);
VSignal *VMShareCtl_GetOkSignal(VMShareCtl *ctl);
VSignal *VMShareCtl_GetCancelSignal(VMShareCtl *ctl);
/* Titled by its host path, raised when visible, else shown over parent and destroyed with it. */
void VMShareCtl_Show(VMShareCtl *ctl, GtkWidget *parent);

G_END_DECLS

#endif
