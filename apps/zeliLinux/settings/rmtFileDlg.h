/*
 * RmtFileDlg: a file browser for a host other than the console's own
 * machine, listing the host's directories through its util/file "ls"
 * command.  Directories and files in two lists, a menu of the current
 * directory's ancestors (deepest first; "My Computer" last on a host whose
 * delimiter is the backslash), and an entry for a typed name.  OK emits
 * the chosen path and hides the dialog; Cancel, Escape and the window's
 * close only hide it.  Listings that arrive after the dialog is destroyed
 * are dropped.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_RMTFILEDLG_H
#define QARSEN_ZELILINUX_RMTFILEDLG_H

#include <gtk/gtk.h>

#include "lui/vmDlg.h"
#include "tarn/tarn.h"
#include "zeliLinux/settings/vslot.h"

G_BEGIN_DECLS

#define RMT_FILE_DLG(obj) GTK_CHECK_CAST((obj), RmtFileDlg_GetType(), RmtFileDlg)
#define IS_RMT_FILE_DLG(obj) GTK_CHECK_TYPE((obj), RmtFileDlg_GetType())

typedef struct RmtFileDlg {
   VmDlg dlg;
   GtkWidget *content;
   GtkWidget *pathMenu;   /* GtkOptionMenu, one item per ancestor of the current directory */
   GtkWidget *dirList;    /* GtkCList; row data: the entry's full path, owned by the list */
   GtkWidget *fileList;
   GtkWidget *entry;
   GtkWidget *okButton;
   GtkWidget *cancelButton;
   TarnCtx *ctx;          /* a clone of the creator's */
   char *host;            /* the host's path prefix */
   char *delimiter;       /* one character, NULL when the host's could not be read */
   char *currentDir;      /* normalised; NULL before the first listing was issued */
   char *selection;       /* the chosen path, or NULL */
   VSlot *dirsSlot;
   VSlot *filesSlot;
   VSlot *failSlot;
   VSignal *chosen;       /* (path) */
   gboolean setting;      /* the entry's text is being set by the dialog */
} RmtFileDlg;

typedef struct RmtFileDlgClass {
   VmDlgClass parentClass;
} RmtFileDlgClass;

GtkType RmtFileDlg_GetType(void);
/* A hidden browser for the host at host (its Tarn prefix, ending in "/"), on a clone of ctx. */
GtkWidget *RmtFileDlg_New(TarnCtx *ctx, const char *host);
/* Lists path (normalised first); it becomes the current directory, its entries show once they arrive. */
void RmtFileDlg_SetPath(RmtFileDlg *dlg, const char *path);
/*
 * The chosen path, owned by the dialog: the selected file, else the
 * entry's text (absolute as it is, relative under the current directory),
 * else the current directory followed by the delimiter.
 */
const char *RmtFileDlg_GetSelection(RmtFileDlg *dlg);
void RmtFileDlg_Destroy(RmtFileDlg *dlg);

/*
 * A hidden browser for the current host of ctx, titled title, listing dir
 * unless it is NULL or empty, with its chosen signal and its OK and Cancel
 * buttons: what ZELIGtkTarn_Browse opens for a remote host.  NULL (warned)
 * when the current host cannot be read.
 */
GtkWidget *RmtFileDlg_NewBrowser(TarnCtx *ctx, const char *title, const char *dir, GtkFileChooserAction action,
                                 VSignal **chosen, GtkWidget **ok, GtkWidget **cancel);
/*
 * The remote side of the file choosers: a browser for the current host
 * titled title (followed by " - " and the host's name when it has one),
 * listing dir unless it is NULL or empty, answering answer (may be NULL)
 * with the chosen path, destroyed by OK and Cancel with destroyOnAnswer.
 * Shown modal over parent's window (parent may be NULL).  The dialog, or
 * NULL (warned) when the current host cannot be read.
 */
GtkWidget *RmtFileDlg_Open(TarnCtx *ctx, const char *title, const char *dir, gboolean destroyOnAnswer,
                           VSlot *answer, GtkWidget *parent);

G_END_DECLS

#endif
