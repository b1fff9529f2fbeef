/*
 * VMGlobalApp: the "Host Settings" dialog of the current host (the host
 * whose path /appdata/Qarsen/zeli/currentHost/ holds).  It reads the
 * default VM folder, the reserved memory, the VM priorities (win32 hosts
 * only) and the SSL setting from the host's subtree, and saves the changes
 * as one settingsState request plus, for SSL, one setSSLEnabled command,
 * watching both until the host answers.  OK first lists the default folder
 * on the host, so a folder the host cannot reach is never stored.
 *
 * The dialog manages itself: it is destroyed by Cancel, or once every
 * operation of a save succeeded; after a failure it stays open with the
 * user's values.  A dialog whose load failed keeps OK insensitive: saving
 * would write the defaults of what could not be read.  GTK main thread
 * only.
 */
#ifndef QARSEN_ZELILINUX_HOSTSETTINGSDLG_H
#define QARSEN_ZELILINUX_HOSTSETTINGSDLG_H

#include <gtk/gtk.h>

#include "lui/vmDlg.h"
#include "tarn/tarn.h"
#include "zeliLinux/settings/vslot.h"
#include "zeliLinux/settings/zeliMsg.h"

G_BEGIN_DECLS

typedef struct VMGlobalApp {
   VmDlg dlg;
   GtkWidget *parent;
   VSlot *ctxAllocSlot;        /* () -> TarnCtx *, referenced */
   VSlot *ctxFreeSlot;         /* (TarnCtx *), referenced */
   TarnCtx *ctx;               /* own, current path "/" */
   ZELIMsgSignal *msgSignal;   /* watches the request and the command */
   GtkWidget *notebook;
   GtkWidget *okButton;
   GtkWidget *cancelButton;
   GtkWidget *helpButton;
   gboolean closeWhenDone;     /* destroy once every pending operation succeeded */
   int loadedSizeMb;           /* the explicit reserved size loaded, -1 for none */
   int pendingCount;           /* operations of the running save */
   GtkWidget *grabbedCombo;    /* NULL without the Priority page */
   GtkWidget *ungrabbedCombo;
   GtkWidget *memCtl;          /* the Memory page */
   GtkWidget *pathCtl;         /* VMFileCtl of the default VM folder */
   GtkWidget *sslCheck;
   VSlot *doneSlot;            /* one operation succeeded */
   VSlot *errorSlot;           /* one operation failed (text) */
   VSlot *watchSlot;           /* ZELIGtkTarnOnCmdMsg bound to doneSlot and errorSlot */
   gboolean folderListed;      /* the default folder was listed in this save */
   gboolean loadFailed;        /* OK stays insensitive */
   char *hostPath;             /* the host loaded (its Tarn path), NULL before */
   char *hostName;             /* its name, for the user; NULL when unknown */
} VMGlobalApp;

typedef struct VMGlobalAppClass {
   VmDlgClass parentClass;
} VMGlobalAppClass;

#define VM_GLOBAL_APP(obj) GTK_CHECK_CAST((obj), VMGlobalApp_GetType(), VMGlobalApp)
#define VM_IS_GLOBAL_APP(obj) GTK_CHECK_TYPE((obj), VMGlobalApp_GetType())

GtkType VMGlobalApp_GetType(void);
/* Takes a reference on both slots; the dialog, built and loaded, not shown yet. */
GtkWidget *VMGlobalApp_New(VSlot *ctxAllocSlot, VSlot *ctxFreeSlot);
/* Shows the dialog over parent (may be NULL). */
void VMGlobalApp_SetParent(VMGlobalApp *app, GtkWidget *parent);

G_END_DECLS

#endif
