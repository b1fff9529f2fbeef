/*
 * ZELIMsgSignal: the watcher of command and request nodes.  A page that
 * writes a node into Tarn asks the watcher to watch it before it commits
 * the node; the watcher then turns every change at or below the node's
 * "status/" into one emission of the node's VSignal with a status record
 * (ZELIMsg), and removes the node once it has ended (done, stale, error).
 *
 * Command nodes are paths containing "cmd/##" (elements of a local command
 * array): the host writes status/inProgress/percentDone/ and
 * status/error/errMsg/; they are removed with Tarn_LocalArrayUnset.  Any
 * other node is a request (status/progress/, status/error/text/, event/
 * or id/), removed with Tarn_Unset.  A canceled node stays, and so does
 * the watcher's entry of every node, until the watcher goes.
 *
 * The watcher works on its own clone of its creator's context (every copy
 * flag, current path "/").  It is made floating: the VM's ZELIVm record,
 * or the process-wide command watcher, sinks and owns it.  GTK main thread
 * only.
 */
#ifndef QARSEN_ZELILINUX_ZELIMSG_H
#define QARSEN_ZELILINUX_ZELIMSG_H

#include <gtk/gtk.h>

#include "tarn/tarn.h"
#include "zeliLinux/settings/vslot.h"

G_BEGIN_DECLS

/* Status codes of a watched node; its "status/" text, compared without case. */
enum {
   ZELIMSG_STATUS_NONE = 0,       /* empty or any other text: not started */
   ZELIMSG_STATUS_PROGRESS = 1,   /* "progress" or "inProgress" */
   ZELIMSG_STATUS_DONE = 2,       /* "done" */
   ZELIMSG_STATUS_CANCELED = 3,   /* "canceled" */
   ZELIMSG_STATUS_STALE = 4,      /* "stale" */
   ZELIMSG_STATUS_ERROR = 5,      /* "error" */
};

/*
 * One status change, the single argument of a watched node's emission.
 * The watcher holds the only reference during the emission; a slot that
 * keeps the record takes one of its own (g_object_ref).  The record keeps
 * its watcher, and so ctx, alive.
 */
typedef struct ZELIMsg {
   GtkObject object;
   TarnCtx *ctx;        /* the watcher's: read the command's outputs through it */
   int value;           /* 0 */
   int status;          /* ZELIMSG_STATUS_* */
   char *path;          /* absolute node path, ending in "/"; owned */
   char *errText;       /* ZELIMSG_STATUS_ERROR: the text (may be NULL for requests); owned */
   int percent;         /* ZELIMSG_STATUS_PROGRESS */
   GObject *watcher;    /* private: the reference that keeps ctx valid */
} ZELIMsg;

typedef struct ZELIMsgClass {
   GtkObjectClass parentClass;
} ZELIMsgClass;

typedef struct ZELIMsgSignal {
   GtkObject object;
   TarnCtx *ctx;           /* null when the clone failed */
   GHashTable *watched;    /* absolute node path (owned) -> VSignal */
   gboolean destroyed;     /* no emission after gtk_object_destroy */
} ZELIMsgSignal;

typedef struct ZELIMsgSignalClass {
   GtkObjectClass parentClass;
} ZELIMsgSignalClass;

#define ZELI_TYPE_MSG (ZELIMsg_GetType())
#define ZELI_MSG(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), ZELI_TYPE_MSG, ZELIMsg))
#define ZELI_IS_MSG(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), ZELI_TYPE_MSG))

#define ZELI_TYPE_MSG_SIGNAL (ZELIMsgSignal_GetType())
#define ZELI_MSG_SIGNAL(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), ZELI_TYPE_MSG_SIGNAL, ZELIMsgSignal))
#define ZELI_IS_MSG_SIGNAL(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), ZELI_TYPE_MSG_SIGNAL))

GType ZELIMsg_GetType(void);
GType ZELIMsgSignal_GetType(void);

/*
 * A new watcher on a clone of ctx (the caller keeps ctx).  When the clone
 * cannot be set up it warns and returns the watcher all the same; its
 * watches then fail.
 */
ZELIMsgSignal *ZELIMsgSignal_New(TarnCtx *ctx);

/*
 * The signal of the node at path (made absolute on the watcher's context),
 * watched from now on; NULL after a warning when the watch cannot be
 * registered.  A node watched already keeps its signal.  The signal
 * belongs to the watcher.
 */
VSignal *ZELIMsgSignal_WatchCmd(ZELIMsgSignal *watcher, const char *path);

G_END_DECLS

#endif
