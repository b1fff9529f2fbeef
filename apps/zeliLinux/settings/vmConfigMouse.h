/*
 * VMConfigMouse: the hardware page of the VM's mouse (class "mouse"): the host
 * mouse type ("class/mouse/hostType", a keyword) and the host device the
 * VM reads it from ("class/mouse/hostdev", empty for automatic
 * detection).  The mouse cannot be removed.  A stored keyword that is no
 * known type (the schema lets none in) shows "autodetect".
 */
#ifndef QARSEN_ZELILINUX_VMCONFIGMOUSE_H
#define QARSEN_ZELILINUX_VMCONFIGMOUSE_H

#include "zeliLinux/settings/vmListOpt.h"
#include "zeliLinux/settings/vmNodeCtl.h"

G_BEGIN_DECLS

typedef struct VMConfigMouse {
   VMConfigApplet base;
   GtkWidget *hostTypeCombo;   /* GtkCombo, entry not editable */
   GtkWidget *autodetectRadio;
   GtkWidget *deviceRadio;
   GtkWidget *deviceCombo;     /* GtkCombo, editable */
} VMConfigMouse;

typedef struct VMConfigMouseClass {
   VMConfigAppletClass parentClass;
} VMConfigMouseClass;

GtkType VMConfigMouse_GetType(void);
#define VM_CONFIG_MOUSE(obj) GTK_CHECK_CAST((obj), VMConfigMouse_GetType(), VMConfigMouse)

GtkWidget *VMConfigMouse_New(TarnCtx *ctx, ZELIVm *vm, const char *dev);

/* Mouse types: keyword to code (-1 unknown), name to code (-1), code to shown name and keyword (NULL). */
int VMConfigMouse_CodeOfKeyword(const char *keyword);
int VMConfigMouse_CodeOfName(const char *name);
const char *VMConfigMouse_ShownName(int code);
const char *VMConfigMouse_Keyword(int code);

G_END_DECLS

#endif
