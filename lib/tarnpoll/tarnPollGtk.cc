/*
 * The console's Tarn poll instance on the GLib main context.
 *
 * One static object; registrations are a newest-first list, so of two
 * identical registrations the later is removed first.  Argument errors are
 * programming errors and assert.  While held, no registration has a watch
 * on the main context (tag 0), so a turn of the loop runs none of them; the
 * last resume gives every registration its watch again.
 */
#include <glib.h>

#include <stdlib.h>

#include "misc/panic.h"
#include "tarnpoll/tarnpoll.h"

namespace {

struct Registration {
   Registration *next;
   int flags;
   TarnPollCbFn callback;
   void *cbData;
   guint tag;
   int fd;
};

struct GtkPoll {
   ITarnPoll vt;
   int refCount;
   Registration *first;
   int holds;
};

GtkPoll gtkPoll;

GIOCondition
ToGlib(int flags)
{
   int cond = 0;
   if (flags & TARN_GDK_INPUT_READ) {
      cond |= G_IO_IN | G_IO_HUP | G_IO_ERR;
   }
   if (flags & TARN_GDK_INPUT_WRITE) {
      cond |= G_IO_OUT | G_IO_ERR;
   }
   if (flags & TARN_GDK_INPUT_EXCEPTION) {
      cond |= G_IO_PRI;
   }
   return (GIOCondition)cond;
}

int
FromGlib(GIOCondition cond)
{
   int flags = 0;
   if (cond & (G_IO_IN | G_IO_HUP | G_IO_ERR)) {
      flags |= TARN_GDK_INPUT_READ;
   }
   if (cond & (G_IO_OUT | G_IO_ERR)) {
      flags |= TARN_GDK_INPUT_WRITE;
   }
   if (cond & G_IO_PRI) {
      flags |= TARN_GDK_INPUT_EXCEPTION;
   }
   return flags;
}

void
CheckFlags(int flags)
{
   const int all = TARN_GDK_INPUT_READ | TARN_GDK_INPUT_WRITE | TARN_GDK_INPUT_EXCEPTION;
   ASSERT((flags & all) != 0 && (flags & ~all) == 0);
}

gboolean
GlibInput(GIOChannel *channel, GIOCondition cond, gpointer data)
{
   /* Hang-ups and errors come whatever was asked; pass on only what was. */
   int flags = FromGlib(cond);
   if ((static_cast<Registration *>(data)->flags & flags) != 0) {
      TarnPollOnGtkInputCb(data, g_io_channel_unix_get_fd(channel), flags);
   }
   return TRUE;   /* the registration, not the source, decides its life */
}

void
AddWatch(Registration *reg)
{
   GIOChannel *channel = g_io_channel_unix_new(reg->fd);
   reg->tag = g_io_add_watch_full(channel, G_PRIORITY_DEFAULT, ToGlib(reg->flags), GlibInput, reg, NULL);
   g_io_channel_unref(channel);   /* the watch holds its own reference */
}

void
DropWatch(Registration *reg)
{
   if (reg->tag != 0) {
      g_source_remove(reg->tag);
      reg->tag = 0;
   }
}

}  // namespace


ITarnPoll *
TarnPoll_GetGtkPoll(void)
{
   gtkPoll.vt.AddRef = TarnPollOnGtk_AddRef;
   gtkPoll.vt.Release = TarnPollOnGtk_Release;
   gtkPoll.vt.Register = TarnPollOnGtk_Register;
   gtkPoll.vt.Unregister = TarnPollOnGtk_Unregister;
   gtkPoll.vt.RegisterTimer = NULL;
   gtkPoll.vt.UnregisterTimer = NULL;
   gtkPoll.refCount = 1;
   gtkPoll.first = NULL;
   gtkPoll.holds = 0;
   return &gtkPoll.vt;
}


void
TarnPollOnGtk_AddRef(ITarnPoll *poll)
{
   ASSERT(poll == &gtkPoll.vt);
   gtkPoll.refCount++;
}


void
TarnPollOnGtk_Release(ITarnPoll *poll)
{
   ASSERT(poll == &gtkPoll.vt);
   gtkPoll.refCount--;   /* static: never freed */
}


TarnRet
TarnPollOnGtk_Register(ITarnPoll *poll, int flags, TarnPollCbFn callback, void *cbData, int fd)
{
   ASSERT(poll == &gtkPoll.vt);
   CheckFlags(flags);
   ASSERT(callback != NULL);
   ASSERT(fd >= 0);
   Registration *reg = (Registration *)calloc(1, sizeof *reg);
   if (reg == NULL) {
      return TARN_E_NO_MEMORY;
   }
   reg->flags = flags;
   reg->callback = callback;
   reg->cbData = cbData;
   reg->fd = fd;
   if (gtkPoll.holds == 0) {
      AddWatch(reg);
   }
   reg->next = gtkPoll.first;
   gtkPoll.first = reg;
   return TARN_S_OK;
}


void
TarnPollOnGtk_Unregister(ITarnPoll *poll, int flags, TarnPollCbFn callback, void *cbData)
{
   ASSERT(poll == &gtkPoll.vt);
   CheckFlags(flags);
   ASSERT(callback != NULL);
   for (Registration **link = &gtkPoll.first; *link != NULL; link = &(*link)->next) {
      Registration *reg = *link;
      if (reg->flags == flags && reg->callback == callback && reg->cbData == cbData) {
         *link = reg->next;
         DropWatch(reg);
         free(reg);
         return;
      }
   }
}


void
TarnPollOnGtkInputCb(void *data, int fd, int condition)
{
   Registration *reg = NULL;
   for (Registration *r = gtkPoll.first; r != NULL; r = r->next) {
      if (r == data) {
         reg = r;
         break;
      }
   }
   ASSERT(reg != NULL);
   ASSERT(reg->fd == fd);
   ASSERT((reg->flags & condition) != 0);
   ASSERT(reg->callback != NULL);
   reg->callback(reg->cbData);   /* may free reg */
}


void
TarnPollOnGtk_Hold(Bool hold)
{
   if (hold) {
      if (gtkPoll.holds++ == 0) {
         for (Registration *r = gtkPoll.first; r != NULL; r = r->next) {
            DropWatch(r);
         }
      }
      return;
   }
   ASSERT(gtkPoll.holds > 0);
   if (--gtkPoll.holds == 0) {
      for (Registration *r = gtkPoll.first; r != NULL; r = r->next) {
         AddWatch(r);
      }
   }
}


Bool
TarnPollOnGtk_IsHeld(void)
{
   return gtkPoll.holds > 0;
}


int
TarnPollOnGtk_GetNumRegistrations(void)
{
   int n = 0;
   for (Registration *r = gtkPoll.first; r != NULL; r = r->next) {
      n++;
   }
   return n;
}
