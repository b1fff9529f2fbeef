/*
 * NetConnectionCtl: "Network Connection", the chooser of the network a
 * virtual network adapter is connected to, for the settings page and the
 * add-hardware wizard.  Eight radios in one group give seven kinds:
 *
 *    0 bridged, 1 NAT, 2 host-only, 3 named (a host network label),
 *    4 custom (a host virtual network by name), 5 monitor device (rynic
 *    or kobla_ with a number; a presentation of its own that shows only
 *    those two radios), 6 LAN segment of the VM's team.
 *
 * The named row shows only where the host supports network labels; the
 * LAN segment row only for a VM in a team.  The team's segments are the
 * list model its user interface publishes for the VM in this process
 * (ui::VM::PublishPvnModel): column 0 the display name, column 1 the id.
 * Nothing stored in the tree is ever taken for that model; without one
 * the row is insensitive.  The chooser holds a reference on the model.
 * GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_NETCONNECTIONCTL_H
#define QARSEN_ZELILINUX_NETCONNECTIONCTL_H

#include <gtk/gtk.h>

#include "tarn/tarn.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/zeliVm.h"

G_BEGIN_DECLS

enum {
   NETCONN_BRIDGED = 0,
   NETCONN_NAT = 1,
   NETCONN_HOSTONLY = 2,
   NETCONN_NAMED = 3,
   NETCONN_CUSTOM = 4,
   NETCONN_MONITOR = 5,
   NETCONN_LAN = 6,
};

#define NET_CONNECTION_CTL(obj) GTK_CHECK_CAST((obj), NetConnectionCtl_GetType(), NetConnectionCtl)
#define NET_IS_CONNECTION_CTL(obj) GTK_CHECK_TYPE((obj), NetConnectionCtl_GetType())

typedef struct NetConnectionCtl {
   VmFrame frame;
   GtkWidget *bridgedRadio;
   GtkWidget *natRadio;
   GtkWidget *hostOnlyRadio;
   GtkWidget *namedBox;
   GtkWidget *namedRadio;
   GtkWidget *namedCombo;    /* GtkCombo, entry not editable: host network labels */
   GtkWidget *customBox;
   GtkWidget *customRadio;
   GtkWidget *customCombo;   /* GtkComboBoxEntry: host virtual networks */
   GtkWidget *rynicRadio;
   GtkWidget *rynicSpin;
   GtkWidget *koblaRadio;
   GtkWidget *koblaSpin;
   GtkWidget *lanBox;
   GtkWidget *lanRadio;
   GtkWidget *lanCombo;      /* GtkComboBox over the team's segment model */
   gboolean namedAllowed;
   gboolean inVMTeam;
   TarnCtx *ctx;             /* owned clone */
   ZELIVm *vm;               /* not owned */
   gboolean kindSet;
   GtkTreeModel *lanModel;   /* one reference, or NULL */
} NetConnectionCtl;

typedef struct NetConnectionCtlClass {
   VmFrameClass parentClass;
} NetConnectionCtlClass;

GtkType NetConnectionCtl_GetType(void);
GtkWidget *NetConnectionCtl_New(TarnCtx *ctx, ZELIVm *vm);
/* The kind of the radio that is on; -1 when none is (a radio group always has one). */
int NetConnectionCtl_GetKind(NetConnectionCtl *ctl);
/* Shows the kind's presentation and turns its radio on; another value turns none on. */
void NetConnectionCtl_SetKind(NetConnectionCtl *ctl, int kind);
gboolean NetConnectionCtl_IsSet(NetConnectionCtl *ctl);
/* The named combo's entry text, valid until the entry changes. */
const char *NetConnectionCtl_GetNetworkName(NetConnectionCtl *ctl);
void NetConnectionCtl_SetNetworkName(NetConnectionCtl *ctl, const char *name);
/* A new copy of the column (0 name, 1 id) of the active segment, or NULL. */
char *NetConnectionCtl_GetLanSegment(NetConnectionCtl *ctl, int column);
/* Makes the first segment whose id is id active; no match or no model changes nothing. */
void NetConnectionCtl_SetLanSegment(NetConnectionCtl *ctl, const char *id);
/*
 * Kind 4: the custom entry's text.  Kind 5: "rynic" or "kobla_" and the
 * number, in one buffer that the next such call of any chooser
 * overwrites.  NULL for any other kind.
 */
const char *NetConnectionCtl_GetCustom(NetConnectionCtl *ctl);
/*
 * Outside kind 5 the custom entry shows text.  In kind 5 a name holding
 * "rynic" or "kobla_" (any case) turns that radio on and sets its number
 * when one follows; other text changes nothing.
 */
void NetConnectionCtl_SetCustom(NetConnectionCtl *ctl, const char *text);

G_END_DECLS

#endif
