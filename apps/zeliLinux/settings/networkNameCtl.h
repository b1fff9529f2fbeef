/*
 * The editor of a host's network labels: one row per labelled kobla
 * adapter ("Adapter", "Label") with Add, Remove and Properties, and the
 * entry dialog that asks for the adapter and the label.
 *
 * Edits are not written into the host's configuration: each adapter with
 * an edit has one pending host command ("setNetwork" or "removeDevice"),
 * prepared in an open transaction of its own and kept in step with later
 * edits of the same adapter (a label added and removed again leaves no
 * command; a label removed and given again is one label change that keeps
 * the first old label).  NetworkNameCtl_Apply commits them, in order; a
 * command leaves the pending list once its commit was tried, so a later
 * Apply after a failure commits only the rest.  Destroying the control
 * discards whatever is still pending.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_NETWORKNAMECTL_H
#define QARSEN_ZELILINUX_NETWORKNAMECTL_H

#include <gtk/gtk.h>

#include "lui/vmDlg.h"
#include "tarn/tarn.h"
#include "zeliLinux/settings/vslot.h"
#include "zeliLinux/settings/zeliMsg.h"

G_BEGIN_DECLS

/* One pending host command. */
typedef struct NetworkNameCmd {
   TarnCtx *ctx;           /* own clone with the command's open transaction */
   char cmdPath[256];      /* the command node, an element of the host's cmd/##/ */
   char *oldNetwork;       /* the label when the list was loaded; NULL for one given since */
   char *newNetwork;       /* the label the command gives; NULL for a removal */
   char *device;           /* the adapter */
} NetworkNameCmd;

typedef struct NetworkNameCtl {
   GtkVBox box;
   GtkWidget *list;        /* GtkCList: adapter, label */
   GtkWidget *buttons;
   GtkWidget *addButton;
   GtkWidget *removeButton;
   GtkWidget *propertiesButton;
   int selectedRow;        /* -1 for none */
   TarnCtx *ctx;           /* the owner's, borrowed */
   ZELIMsgSignal *msg;     /* referenced */
   VSlot *okSlot;
   VSlot *cancelSlot;
   GList *pending;         /* of NetworkNameCmd, in order */
   GList *freeAdapters;    /* owned names: kobla adapters without a label */
} NetworkNameCtl;

typedef struct NetworkNameCtlClass {
   GtkVBoxClass parentClass;
} NetworkNameCtlClass;

typedef struct NetworkNameEntryCtl {
   VmDlg dlg;
   GtkWidget *label;       /* entry */
   GtkWidget *adapter;     /* GtkCombo */
   GtkWidget *ok;
   GtkWidget *cancel;
   VSignal *okSignal;      /* the dialog */
   VSignal *cancelSignal;  /* the dialog */
   GList *freeAdapters;    /* borrowed */
   gboolean edit;
   char *oldLabel;         /* the first label set */
} NetworkNameEntryCtl;

typedef struct NetworkNameEntryCtlClass {
   VmDlgClass parentClass;
} NetworkNameEntryCtlClass;

GtkType NetworkNameCtl_GetType(void);
#define NETWORK_NAME_CTL(obj) GTK_CHECK_CAST((obj), NetworkNameCtl_GetType(), NetworkNameCtl)
GtkType NetworkNameEntryCtl_GetType(void);
#define NETWORK_NAME_ENTRY_CTL(obj) GTK_CHECK_CAST((obj), NetworkNameEntryCtl_GetType(), NetworkNameEntryCtl)

/* ctx stays the owner's; msg is the watcher Apply watches the commands with. */
GtkWidget *NetworkNameCtl_New(TarnCtx *ctx, ZELIMsgSignal *msg);
/* Fills the list from the current host: 0, or the code of the first failed read. */
TarnRet NetworkNameCtl_Load(NetworkNameCtl *ctl);
void NetworkNameCtl_AddRow(NetworkNameCtl *ctl, const char *adapter, const char *label);
/*
 * Commits the pending commands in order: slot (may be NULL) is connected
 * to each one's status signal, *count (may be NULL) counts those
 * committed.  0, or the first failed commit's code: the commands before
 * it are committed, the failed one is dropped, the rest stay pending.
 */
TarnRet NetworkNameCtl_Apply(NetworkNameCtl *ctl, VSlot *slot, int *count);

GtkWidget *NetworkNameEntryCtl_New(GList *freeAdapters, gboolean edit);
void NetworkNameEntryCtl_ShowModal(NetworkNameEntryCtl *dlg, GtkWidget *parentWindow);
VSignal *NetworkNameEntryCtl_GetOkSignal(NetworkNameEntryCtl *dlg);
VSignal *NetworkNameEntryCtl_GetCancelSignal(NetworkNameEntryCtl *dlg);
void NetworkNameEntryCtl_SetLabel(NetworkNameEntryCtl *dlg, const char *label);
const char *NetworkNameEntryCtl_GetLabel(NetworkNameEntryCtl *dlg);
/* NULL until a label was set. */
const char *NetworkNameEntryCtl_GetOldLabel(NetworkNameEntryCtl *dlg);
void NetworkNameEntryCtl_SetAdapter(NetworkNameEntryCtl *dlg, const char *adapter);
const char *NetworkNameEntryCtl_GetAdapter(NetworkNameEntryCtl *dlg);

G_END_DECLS

#endif
