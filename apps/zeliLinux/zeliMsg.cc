#include "zeliLinux/zeliMsg.h"

#include "user/log.h"

namespace {

GtkObjectClass *parentClass = nullptr;

void MsgSignalFinalize(GObject *object)
{
   ZELIMsgSignal *self = ZELI_MSG_SIGNAL(object);
   if (self->ctx != nullptr) {
      Tarn_FreeCtx(self->ctx);
      self->ctx = nullptr;
   }
   G_OBJECT_CLASS(parentClass)->finalize(object);
}

void MsgSignalClassInit(gpointer klass, gpointer)
{
   parentClass = GTK_OBJECT_CLASS(g_type_class_peek_parent(klass));
   G_OBJECT_CLASS(klass)->finalize = MsgSignalFinalize;
}

void MsgSignalInit(GTypeInstance *instance, gpointer)
{
   reinterpret_cast<ZELIMsgSignal *>(instance)->ctx = nullptr;
}

} // namespace

GType ZELIMsgSignal_GetType(void)
{
   static GType type = 0;
   if (type == 0) {
      static const GTypeInfo info = {
         sizeof(ZELIMsgSignalClass), nullptr, nullptr, MsgSignalClassInit, nullptr, nullptr,
         sizeof(ZELIMsgSignal),      0,       MsgSignalInit, nullptr,
      };
      type = g_type_register_static(GTK_TYPE_OBJECT, "ZELIMsgSignal", &info, GTypeFlags(0));
   }
   return type;
}

ZELIMsgSignal *ZELIMsgSignal_New(TarnCtx *ctx)
{
   ZELIMsgSignal *self = ZELI_MSG_SIGNAL(g_object_new(ZELI_TYPE_MSG_SIGNAL, nullptr));
   TarnRet r = TARN_E_INVALID_ARG;
   if (ctx != nullptr) {
      r = Tarn_CloneCtx(ctx, TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_CURPATH | TARN_CLONE_POLL,
                        &self->ctx);
   }
   if (r >= 0) {
      r = Tarn_SetCurrentPath(self->ctx, "/");
   }
   if (r < 0) {
      Warning("ZELIMsgSignal_New: error initializing TARN: %s\n", Tarn_GetErrorText(r));
   }
   return self;
}
