/*
 * The bases of the settings dialog's pages.  VMListOpt is what a
 * VMListCtl shows beside a row: a box with four VSignals (loaded, saved,
 * loadError with a text, saveError with a text) and three class hooks
 * (save, load, get_list_data).  VMConfigApplet pages edit one device entry
 * ("VMConfigApplet::dev", an absolute path ending in "/") and add the
 * can_remove hook; VMConfigOpt pages edit option keys below the command
 * input ("VMConfigOpt::req").  Both carry the dialog's context and the
 * VM's record as borrowed "::ctx" and "::node" pointers, and keep their own
 * copy of the path.  Hooks answer Tarn codes: negative for an error.
 *
 * Page types are created through a registry by type name, so the loader
 * and the dialog name page types that are registered (or not) elsewhere;
 * an unregistered name gives no page.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMLISTOPT_H
#define QARSEN_ZELILINUX_VMLISTOPT_H

#include <gtk/gtk.h>

#include "tarn/tarn.h"
#include "zeliLinux/settings/vslot.h"
#include "zeliLinux/settings/zeliVm.h"

G_BEGIN_DECLS

typedef struct VMListOpt {
   GtkVBox box;
   gboolean realized;   /* shown once; never cleared */
   VSignal *loaded;
   VSignal *saved;
   VSignal *loadError;
   VSignal *saveError;
} VMListOpt;

typedef struct VMListOptClass {
   GtkVBoxClass parentClass;
   int (*save)(VMListOpt *page);
   int (*load)(VMListOpt *page);
   /* name and summary of size bytes each; *stockId a static icon name. */
   int (*get_list_data)(VMListOpt *page, char *name, char *summary, int size, const char **stockId);
} VMListOptClass;

typedef struct VMConfigApplet {
   VMListOpt base;
   TarnCtx *ctx;
   ZELIVm *node;
   char *dev;
} VMConfigApplet;

typedef struct VMConfigAppletClass {
   VMListOptClass parentClass;
   gboolean (*can_remove)(VMConfigApplet *page);
} VMConfigAppletClass;

typedef struct VMConfigOpt {
   VMListOpt base;
   TarnCtx *ctx;
   ZELIVm *node;
   char *req;
} VMConfigOpt;

typedef struct VMConfigOptClass {
   VMListOptClass parentClass;
} VMConfigOptClass;

GtkType VMListOpt_GetType(void);
GtkType VMConfigApplet_GetType(void);
GtkType VMConfigOpt_GetType(void);

#define VM_LIST_OPT(obj) GTK_CHECK_CAST((obj), VMListOpt_GetType(), VMListOpt)
#define VM_LIST_OPT_CLASS(k) GTK_CHECK_CLASS_CAST((k), VMListOpt_GetType(), VMListOptClass)
#define VM_IS_LIST_OPT(obj) GTK_CHECK_TYPE((obj), VMListOpt_GetType())
#define VM_CONFIG_APPLET(obj) GTK_CHECK_CAST((obj), VMConfigApplet_GetType(), VMConfigApplet)
#define VM_CONFIG_APPLET_CLASS(k) GTK_CHECK_CLASS_CAST((k), VMConfigApplet_GetType(), VMConfigAppletClass)
#define VM_IS_CONFIG_APPLET(obj) GTK_CHECK_TYPE((obj), VMConfigApplet_GetType())
#define VM_CONFIG_OPT(obj) GTK_CHECK_CAST((obj), VMConfigOpt_GetType(), VMConfigOpt)
#define VM_IS_CONFIG_OPT(obj) GTK_CHECK_TYPE((obj), VMConfigOpt_GetType())

/* -1 without a save hook; a page never realized emits saved and answers 0 without its hook. */
int VMListOpt_Save(VMListOpt *page);
/* -1 without the hook. */
int VMListOpt_Load(VMListOpt *page);
int VMListOpt_GetListData(VMListOpt *page, char *name, char *summary, int size, const char **stockId);
/* TRUE without the hook. */
gboolean VMConfigApplet_CanRemove(VMConfigApplet *page);
/*
 * A hardware page's load failure: the error box (format with one %s, the
 * error text) while the page edits the settings dialog's copy, a log line
 * otherwise.  The live device list loads the same pages outside any
 * transaction, and a modal box there would stop the VM's summary.
 */
void VMConfigApplet_LoadError(VMConfigApplet *page, const char *format, TarnRet ret);
/* The same for a whole text. */
void VMConfigApplet_LoadFailed(VMConfigApplet *page, const char *text);
/* The help topic a page's creator attached (GtkObject user data), or NULL. */
const char *VMListOpt_GetHelp(VMListOpt *page);
/* Attaches a copy of topic (NULL: none). */
void VMListOpt_SetHelp(VMListOpt *page, const char *topic);

/*
 * The page registry.  A constructor makes a page of its type with the
 * three arguments of its base (dev or req as path).  Registering a name
 * again replaces its constructor; NULL removes it.
 */
typedef GtkWidget *(*VMPageNewFn)(TarnCtx *ctx, ZELIVm *vm, const char *path);
void VMPage_Register(const char *typeName, VMPageNewFn fn);
VMPageNewFn VMPage_Find(const char *typeName);
/* A new page of the registered type, or NULL when the name has no constructor. */
GtkWidget *VMPage_New(const char *typeName, TarnCtx *ctx, ZELIVm *vm, const char *path);
/* Registers the page types built into the program; the registry calls it before its first use. */
void VMPage_RegisterBuiltins(void);

G_END_DECLS

#endif
