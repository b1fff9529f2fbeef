/*
 * VMFileCtl: a titled path field with a "B_rowse..." button.  Browse opens
 * the local file chooser, or the remote file browser of the host the
 * control was bound to (VMFileCtl_SetTarn), and puts the chosen path into
 * the entry.  The chooser starts at the browse path when one was set, else
 * at the entry's text.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMFILECTL_H
#define QARSEN_ZELILINUX_VMFILECTL_H

#include <gtk/gtk.h>

#include "tarn/tarn.h"
#include "zeliLinux/settings/vmFrame.h"

G_BEGIN_DECLS

typedef struct VMFileCtl {
   VMConfigFrame frame;
   GtkWidget *entry;
   GtkWidget *browse;
   char *title;                    /* the chooser's */
   char *browsePath;               /* NULL: the entry's text */
   GtkFileChooserAction action;
   char *hostPath;                 /* NULL until bound */
   TarnCtx *ctx;                   /* own clone, NULL until bound: the local chooser */
   GList *filters;                 /* of GtkFileFilter, one reference each */
   GtkFileFilter *filter;          /* selected first; NULL: the chooser's choice */
} VMFileCtl;

typedef struct VMFileCtlClass {
   VMConfigFrameClass parentClass;
} VMFileCtlClass;

#define VM_FILE_CTL(obj) GTK_CHECK_CAST((obj), VMFileCtl_GetType(), VMFileCtl)
#define VM_IS_FILE_CTL(obj) GTK_CHECK_TYPE((obj), VMFileCtl_GetType())

GtkType VMFileCtl_GetType(void);
GtkWidget *VMFileCtl_New(const char *frameTitle, const char *chooserTitle, GtkFileChooserAction action);
const char *VMFileCtl_GetText(VMFileCtl *ctl);
void VMFileCtl_SetText(VMFileCtl *ctl, const char *path);
GtkWidget *VMFileCtl_GetEntry(VMFileCtl *ctl);
void VMFileCtl_SetBrowsePath(VMFileCtl *ctl, const char *path);
/* From now on Browse opens the browser of hostPath's host (the remote one unless it is local). */
void VMFileCtl_SetTarn(VMFileCtl *ctl, TarnCtx *ctx, const char *hostPath);
/* Takes a reference (sinking a floating one). */
void VMFileCtl_AddFilter(VMFileCtl *ctl, GtkFileFilter *filter);
void VMFileCtl_SetFilter(VMFileCtl *ctl, GtkFileFilter *filter);

G_END_DECLS

#endif
