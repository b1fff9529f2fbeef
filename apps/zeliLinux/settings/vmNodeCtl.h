/*
 * The small controls of the device pages; they hold and report choices,
 * the pages read and write Tarn.
 *    VMNodeCtl    "Virtual Device Node": an IDE and a SCSI row, each a
 *                 radio button over a list of node names ("IDE 0:1").
 *    VMStatusCtl  "Device Status": "Connected" (style 1, a running VM)
 *                 and "Connect at power on".
 *    VMModeCtl    "Mode" of a virtual disk, in the legacy layout
 *                 (persistent, undoable, nonpersistent) or the new one
 *                 (independent persistent or nonpersistent).
 * GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMNODECTL_H
#define QARSEN_ZELILINUX_VMNODECTL_H

#include <gtk/gtk.h>

#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/vslot.h"
#include "zeliLinux/settings/zeliTarn.h"

G_BEGIN_DECLS

#define VM_NODE_CTL(obj) GTK_CHECK_CAST((obj), VMNodeCtl_GetType(), VMNodeCtl)
#define VM_IS_NODE_CTL(obj) GTK_CHECK_TYPE((obj), VMNodeCtl_GetType())
#define VM_STATUS_CTL(obj) GTK_CHECK_CAST((obj), VMStatusCtl_GetType(), VMStatusCtl)
#define VM_IS_STATUS_CTL(obj) GTK_CHECK_TYPE((obj), VMStatusCtl_GetType())
#define VM_MODE_CTL(obj) GTK_CHECK_CAST((obj), VMModeCtl_GetType(), VMModeCtl)
#define VM_IS_MODE_CTL(obj) GTK_CHECK_TYPE((obj), VMModeCtl_GetType())

typedef struct VMNodeCtl {
   VmFrame frame;
   GtkWidget *scsiRow, *scsiRadio, *scsiCombo;
   GtkWidget *ideRow, *ideRadio, *ideCombo;
   GHashTable *nodes;     /* every name shown -> its ZELIDevNode (both owned) */
   gboolean fixedBus;     /* only bus's row is shown, without its radio button */
   int bus;
   char *current;         /* the name last set with VMNodeCtl_SetNode */
   VSignal *changed;      /* (const ZELIDevNode *), borrowed from nodes */
   gboolean quiet;        /* the control's own handlers are blocked */
} VMNodeCtl;

typedef struct VMNodeCtlClass {
   VmFrameClass parentClass;
} VMNodeCtlClass;

GtkType VMNodeCtl_GetType(void);
GtkWidget *VMNodeCtl_New(void);
GtkWidget *VMNodeCtl_NewForBus(int bus);
int VMNodeCtl_GetBus(VMNodeCtl *ctl);
/* The node named in the current bus's entry; NULL when it names none. Valid as long as the control. */
const ZELIDevNode *VMNodeCtl_GetNode(VMNodeCtl *ctl);
/* Shows the node without emitting changed; a bus other than IDE or SCSI is ignored. */
void VMNodeCtl_SetNode(VMNodeCtl *ctl, const ZELIDevNode *node);
void VMNodeCtl_SetBus(VMNodeCtl *ctl, int bus);
/* The bus's list becomes exactly nodes (of ZELIDevNode), in order; an empty list fixes the other bus. */
void VMNodeCtl_SetNodes(VMNodeCtl *ctl, int bus, GList *nodes);
VSignal *VMNodeCtl_GetChangedSignal(VMNodeCtl *ctl);
/* "IDE 1:0", "SCSI 0:3"; NULL for another bus.  The caller's to g_free. */
char *VMNodeCtl_NodeName(const ZELIDevNode *node);

typedef struct VMStatusCtl {
   VMConfigFrame frame;
   GtkWidget *connected;          /* style 1 only, else NULL */
   GtkWidget *connectAtPowerOn;
   int style;                     /* 1: the VM is running */
} VMStatusCtl;

typedef struct VMStatusCtlClass {
   VMConfigFrameClass parentClass;
} VMStatusCtlClass;

GtkType VMStatusCtl_GetType(void);
GtkWidget *VMStatusCtl_New(int style);
/* FALSE and no effect without a "Connected" box. */
gboolean VMStatusCtl_GetConnected(VMStatusCtl *ctl);
void VMStatusCtl_SetConnected(VMStatusCtl *ctl, gboolean state);
void VMStatusCtl_EnableConnected(VMStatusCtl *ctl);
gboolean VMStatusCtl_GetConnectAtPowerOn(VMStatusCtl *ctl);
void VMStatusCtl_SetConnectAtPowerOn(VMStatusCtl *ctl, gboolean state);
void VMStatusCtl_SetConnectAtPowerOnSensitive(VMStatusCtl *ctl, gboolean sensitive);

/* Disk modes and their Tarn values. */
enum {
   VM_MODE_PERSISTENT = 0,                /* "persistent" */
   VM_MODE_NONPERSISTENT = 1,             /* "nonpersistent" */
   VM_MODE_UNDOABLE = 2,                  /* "undoable" */
   VM_MODE_INDEPENDENT_NONPERSISTENT = 3, /* "independent-nonpersistent" */
   VM_MODE_INDEPENDENT_PERSISTENT = 4,    /* "independent-persistent" */
};

typedef struct VMModeCtl {
   VmFrame frame;
   GtkWidget *independent;    /* new layout only, else NULL */
   GtkWidget *persistent;
   GtkWidget *nonpersistent;
   GtkWidget *undoable;       /* legacy layout only, else NULL */
   gboolean legacy;
   gboolean independentLocked;
   gboolean loaded;           /* a mode was set */
   int loadedMode;
} VMModeCtl;

typedef struct VMModeCtlClass {
   VmFrameClass parentClass;
} VMModeCtlClass;

GtkType VMModeCtl_GetType(void);
GtkWidget *VMModeCtl_New(gboolean legacy, gboolean independentLocked);
void VMModeCtl_SetMode(VMModeCtl *ctl, int mode);
int VMModeCtl_GetMode(VMModeCtl *ctl);
/* A code outside the table is "persistent". */
const char *VMModeCtl_ModeName(int mode);
/* -1 for a value not listed. */
int VMModeCtl_ModeFromName(VMModeCtl *ctl, const char *name);

G_END_DECLS

#endif
