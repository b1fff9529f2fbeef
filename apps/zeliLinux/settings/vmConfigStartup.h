/*
 * The start-up, shut-down and run-as account settings of a VM.
 *
 * VmStartupCtl is the control: the account the VM runs as (interactive,
 * the local system account, or a named user with a password) and what the
 * host does with the VM at its own start-up and shut-down.  Those two
 * choices are Tarn values ("none", "poweron", ...); a choice the control
 * does not offer is listed only while it is the current one, and a value
 * outside its table is shown as it stands, so an unknown stored value is
 * saved back unchanged unless the user picks another.
 *
 * VMConfigStartup is the "Startup/Shutdown" options page holding one
 * control: it loads the choices from "%sval/autostart/" and
 * "%sval/autostop/" of the command's input and, on a win32 host, the VM's
 * account; save writes the choices into the dialog's transaction and
 * sends the account command only when the account changed.  The page
 * emits saved once, when that command is issued; a later failure of the
 * command arrives as saveError.  The password goes only into the
 * command's input, which is removed whatever the command's end.
 * GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMCONFIGSTARTUP_H
#define QARSEN_ZELILINUX_VMCONFIGSTARTUP_H

#include <gtk/gtk.h>

#include "tarn/tarn.h"
#include "zeliLinux/settings/vmListOpt.h"

G_BEGIN_DECLS

typedef struct VmStartupCtl {
   GtkVBox box;
   GtkWidget *hint;
   GtkWidget *interactive;    /* radio buttons, in account type order */
   GtkWidget *system;
   GtkWidget *user;
   GtkWidget *userName;
   GtkWidget *password;
   GtkWidget *confirm;
   gboolean passwordEdited;   /* any "changed" of the password entry */
   GtkWidget *startup;        /* GtkCombo, entry not editable */
   GtkWidget *shutdown;
   GtkWidget *accountFrame;
   int accountType;
   TarnCtx *ctx;              /* own clone, freed with the control */
   gboolean autoStartEnabled;
   char *startupValue;        /* the current choices' Tarn values (owned) */
   char *shutdownValue;
} VmStartupCtl;

typedef struct VmStartupCtlClass {
   GtkVBoxClass parentClass;
} VmStartupCtlClass;

GtkType VmStartupCtl_GetType(void);
#define VM_STARTUP_CTL(obj) GTK_CHECK_CAST((obj), VmStartupCtl_GetType(), VmStartupCtl)
#define VM_IS_STARTUP_CTL(obj) GTK_CHECK_TYPE((obj), VmStartupCtl_GetType())

/* "VmStartupCtl::ctx": the control works on its own clone of ctx. */
GtkWidget *VmStartupCtl_New(TarnCtx *ctx);
void VmStartupCtl_SetAutoStartEnabled(VmStartupCtl *ctl, gboolean enabled);
/* 0 interactive, 1 system, 2 user; any other number is interactive. */
void VmStartupCtl_SetAccountType(VmStartupCtl *ctl, int type);
int VmStartupCtl_GetAccountType(VmStartupCtl *ctl);
/* By Tarn value; NULL selects the table's first entry. */
void VmStartupCtl_SetStartup(VmStartupCtl *ctl, const char *value);
void VmStartupCtl_SetShutdown(VmStartupCtl *ctl, const char *value);
/* The Tarn value of the shown choice; the control's string. */
const char *VmStartupCtl_GetStartup(VmStartupCtl *ctl);
const char *VmStartupCtl_GetShutdown(VmStartupCtl *ctl);
void VmStartupCtl_SetUserName(VmStartupCtl *ctl, const char *name);
/* The entries' own texts, valid until they change: no copy of the password is made. */
const char *VmStartupCtl_GetUserName(VmStartupCtl *ctl);
const char *VmStartupCtl_GetPassword(VmStartupCtl *ctl);
const char *VmStartupCtl_GetConfirm(VmStartupCtl *ctl);
gboolean VmStartupCtl_GetPasswordChanged(VmStartupCtl *ctl);

typedef struct VMConfigStartup {
   VMConfigOpt base;
   VmStartupCtl *ctl;
   int loadedType;       /* 0 until loaded */
   char *loadedUser;     /* owned, NULL when none was loaded */
} VMConfigStartup;

typedef struct VMConfigStartupClass {
   VMConfigOptClass parentClass;
} VMConfigStartupClass;

GtkType VMConfigStartup_GetType(void);
#define VM_CONFIG_STARTUP(obj) GTK_CHECK_CAST((obj), VMConfigStartup_GetType(), VMConfigStartup)

GtkWidget *VMConfigStartup_New(TarnCtx *ctx, ZELIVm *vm, const char *req);

G_END_DECLS

#endif
