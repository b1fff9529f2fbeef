/*
 * A debugging view of a Tarn database: the whole tree as a collapsible
 * list of nodes (key, value, data-type icon), kept current through a
 * change callback on its own context, with entries to set and unset a
 * path, buttons to begin, commit and roll back a transaction on that
 * context, and a jump along a cross reference.  On request it also logs
 * every change that comes in and every own operation with its result in
 * the two lists of an "In"/"Out" notebook the caller places.
 *
 * A node's text is its key, then " + " and the value when the value is
 * set, or " - " and the schema default when it is not; the key alone when
 * there is neither (or the node lies in an unchosen branch of a one-of).
 *
 * The tree and the node table always hold the same records: one per tree
 * row, owned by the row and freed by the row's destroy function.  Tarn
 * and memory failures while browsing end the program through Panic; the
 * results of the user's own operations are only shown.  GTK main thread
 * only; change callbacks arrive through the poll object on the main loop.
 */
#ifndef QARSEN_TARNVIEWER_TARNVIEWER_H
#define QARSEN_TARNVIEWER_TARNVIEWER_H

#include <gtk/gtk.h>

#include "tarn/tarn.h"

/* One tree row: its absolute path (leading and trailing "/"). */
typedef struct TarnViewerNode {
   struct TarnViewer *viewer;
   char path[256];
   size_t pathLen;
   GtkCTreeNode *node;
} TarnViewerNode;

typedef struct TarnViewer {
   GtkVBox box;
   gboolean active;               /* the callback is registered and the tree filled */
   GtkWidget *beginButton;
   GtkWidget *commitButton;
   GtkWidget *rollbackButton;
   GtkWidget *tree;               /* GtkCTree, one column */
   gboolean suppressSelection;    /* undo selections the tree makes by itself */
   GtkWidget *pathEntry;
   GtkWidget *valueEntry;         /* the value combo's entry */
   GtkWidget *valueCombo;
   GtkWidget *derefButton;
   GtkWidget *notebook;           /* NULL unless asked for; holds a reference */
   GtkWidget *inList;             /* GtkCList: Update, Path, Value */
   GtkWidget *outList;            /* GtkCList: Operation, Path, Value, Status */
   GtkWidget *typeIcons[8];       /* GtkPixmap per Tarn data type */
   TarnDb *db;                    /* not owned */
   TarnCtx *ctx;                  /* owned */
   GHashTable *nodes;             /* absolute path -> TarnViewerNode (key owned by the record) */
   TarnViewerNode *selected;      /* NULL when none */
} TarnViewer;

typedef struct TarnViewerClass {
   GtkVBoxClass parentClass;
} TarnViewerClass;

#define TARN_VIEWER(obj) GTK_CHECK_CAST((obj), TarnViewer_GetType(), TarnViewer)
#define TARN_IS_VIEWER(obj) GTK_CHECK_TYPE((obj), TarnViewer_GetType())

GtkType TarnViewer_GetType(void);
/*
 * A new, inactive viewer on db with its own context registered with poll
 * (neither may be NULL).  With a notebook pointer the "In"/"Out" notebook
 * is built too and returned through it for the caller to place.
 */
GtkWidget *TarnViewer_New(int spacing, TarnDb *db, ITarnPoll *poll, GtkWidget **notebook);
/*
 * Active: registers the change callback on "/" and fills the tree.
 * Inactive: drops the callback and clears the tree.  Nothing when the
 * state is unchanged.  The destroy handler makes the viewer inactive.
 */
void TarnViewer_SetActive(GtkWidget *viewer, gboolean active);

#endif
