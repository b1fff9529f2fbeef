/*
 * ZELIMsgSignal: the command-status dispatcher object of one VM, a
 * GtkObject holding a context of its own (a clone of its creator's, with
 * every copy flag, current path "/"), through which the VM's procedural
 * pages follow the commands and requests they write.  Made floating: the
 * VM's ZELIVm record sinks and owns it.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_ZELIMSG_H
#define QARSEN_ZELILINUX_ZELIMSG_H

#include <gtk/gtk.h>

#include "tarn/tarn.h"

G_BEGIN_DECLS

typedef struct ZELIMsgSignal {
   GtkObject object;
   TarnCtx *ctx;   /* null when the clone failed */
} ZELIMsgSignal;

typedef struct ZELIMsgSignalClass {
   GtkObjectClass parentClass;
} ZELIMsgSignalClass;

#define ZELI_TYPE_MSG_SIGNAL (ZELIMsgSignal_GetType())
#define ZELI_MSG_SIGNAL(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), ZELI_TYPE_MSG_SIGNAL, ZELIMsgSignal))
#define ZELI_IS_MSG_SIGNAL(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), ZELI_TYPE_MSG_SIGNAL))

GType ZELIMsgSignal_GetType(void);
/*
 * A new dispatcher on a clone of ctx (the caller keeps ctx).  When the
 * clone cannot be made it warns and returns the object all the same.
 */
ZELIMsgSignal *ZELIMsgSignal_New(TarnCtx *ctx);

G_END_DECLS

#endif
