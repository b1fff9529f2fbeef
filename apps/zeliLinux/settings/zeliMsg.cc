/*
 * The watcher of command and request nodes, and its status record.
 */
#include "zeliLinux/settings/zeliMsg.h"

#include <string.h>

#include <string>

#include "misc/panic.h"
#include "user/log.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

const char kCmdMark[] = "cmd/##";

GtkObjectClass *msgParentClass = nullptr;
GtkObjectClass *signalParentClass = nullptr;

void MsgFinalize(GObject *object)
{
   ZELIMsg *msg = ZELI_MSG(object);
   g_free(msg->path);
   g_free(msg->errText);
   if (msg->watcher != nullptr) {
      g_object_unref(msg->watcher);
   }
   G_OBJECT_CLASS(msgParentClass)->finalize(object);
}

void MsgClassInit(gpointer klass, gpointer)
{
   msgParentClass = GTK_OBJECT_CLASS(g_type_class_peek_parent(klass));
   G_OBJECT_CLASS(klass)->finalize = MsgFinalize;
}

/* Ends the watches: the signals go (releasing their slots), no emission follows. */
void SignalDestroy(GtkObject *object)
{
   ZELIMsgSignal *self = ZELI_MSG_SIGNAL(object);
   self->destroyed = TRUE;
   if (self->watched != nullptr) {
      GHashTable *watched = self->watched;
      self->watched = nullptr;
      g_hash_table_destroy(watched);
   }
   signalParentClass->destroy(object);
}

/*
 * The context goes last: records still held by slots read through it, and
 * each record holds the watcher.  Its callbacks are ignored once destroyed.
 */
void SignalFinalize(GObject *object)
{
   ZELIMsgSignal *self = ZELI_MSG_SIGNAL(object);
   if (self->ctx != nullptr) {
      Tarn_FreeCtx(self->ctx);
      self->ctx = nullptr;
   }
   G_OBJECT_CLASS(signalParentClass)->finalize(object);
}

void SignalClassInit(gpointer klass, gpointer)
{
   signalParentClass = GTK_OBJECT_CLASS(g_type_class_peek_parent(klass));
   GTK_OBJECT_CLASS(klass)->destroy = SignalDestroy;
   G_OBJECT_CLASS(klass)->finalize = SignalFinalize;
}

void FreeSignal(gpointer signal)
{
   VSignal_Free(static_cast<VSignal *>(signal));
}

void SignalInit(GTypeInstance *instance, gpointer)
{
   ZELIMsgSignal *self = reinterpret_cast<ZELIMsgSignal *>(instance);
   self->ctx = nullptr;
   self->watched = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, FreeSignal);
   self->destroyed = FALSE;
}

GType RegisterType(GType parent, const char *name, guint16 classSize, GClassInitFunc classInit,
                   guint16 size, GInstanceInitFunc init)
{
   const GTypeInfo info = {classSize, nullptr, nullptr, classInit, nullptr, nullptr, size, 0, init, nullptr};
   return g_type_register_static(parent, name, &info, GTypeFlags(0));
}

/* A text the host gave: set and not empty (a declared default is no information). */
bool ReadInfo(TarnCtx *ctx, char (&buf)[TARN_PATH_SIZE], const char *node, const char *key)
{
   return ZELITarn_GetF(ctx, buf, sizeof buf, "%s%s", node, key) == TARN_S_OK && buf[0] != '\0';
}

/* The error text of a request: the first readable of its three keys, NULL without one. */
char *RequestErrorText(TarnCtx *ctx, const char *node)
{
   static const char *const kKeys[] = {"text", "event", "id"};
   for (const char *key : kKeys) {
      char buf[TARN_PATH_SIZE];
      std::string path = std::string("status/error/") + key + "/";
      if (ReadInfo(ctx, buf, node, path.c_str())) {
         Log("ZELIMsgSignalOnTarn: read %s%s = %s\n", node, path.c_str(), buf);
         return g_strdup(buf);
      }
   }
   Log("ZELIMsgSignalOnTarn: unable to read info from path %s\n", node);
   return nullptr;
}

/* The code of a status text, compared without case. */
int StatusCode(const char *text)
{
   static const struct {
      const char *text;
      int code;
   } kCodes[] = {
      {"progress", ZELIMSG_STATUS_PROGRESS}, {"inProgress", ZELIMSG_STATUS_PROGRESS},
      {"done", ZELIMSG_STATUS_DONE},         {"canceled", ZELIMSG_STATUS_CANCELED},
      {"stale", ZELIMSG_STATUS_STALE},       {"error", ZELIMSG_STATUS_ERROR},
   };
   for (const auto &c : kCodes) {
      if (text != nullptr && g_ascii_strcasecmp(text, c.text) == 0) {
         return c.code;
      }
   }
   return ZELIMSG_STATUS_NONE;
}

/* Fills the record from the node; FALSE (warned) when nothing is to be emitted. */
bool ReadStatus(ZELIMsg *msg, TarnCtx *ctx, const char *node, bool command)
{
   char buf[TARN_PATH_SIZE];
   TarnRet ret = ZELITarn_GetF(ctx, buf, sizeof buf, "%sstatus/", node);
   if (ret < 0) {
      Warning("ZELIMsgSignalOnTarn: %s\n", Tarn_GetErrorText(ret));
      return false;
   }
   msg->status = StatusCode(buf);
   msg->path = g_strdup(node);
   if (msg->status == ZELIMSG_STATUS_PROGRESS) {
      int32_t percent = 0;
      ret = ZELITarn_GetIntF(ctx, &percent, "%s%s", node,
                             command ? "status/inProgress/percentDone/" : "status/progress/");
      if (ret < 0) {
         Warning("ZELIMsgSignalOnTarn: %s\n", Tarn_GetErrorText(ret));
         return false;
      }
      msg->percent = percent;
   } else if (msg->status == ZELIMSG_STATUS_ERROR) {
      Log("ZELIMsgSignalOnTarn: error status message, reading info from path %s\n", node);
      if (!command) {
         msg->errText = RequestErrorText(ctx, node);
      } else if (ReadInfo(ctx, buf, node, "status/error/errMsg/")) {
         Log("ZELIMsgSignalOnTarn: read %sstatus/error/errMsg/ = %s\n", node, buf);
         msg->errText = g_strdup(buf);
      } else {
         msg->errText = g_strdup("unknown error");
      }
   }
   return true;
}

/* Removes an ended node: done, stale and error; a canceled one stays. */
void RemoveEnded(TarnCtx *ctx, const std::string &node, int status, bool command)
{
   if (status != ZELIMSG_STATUS_DONE && status != ZELIMSG_STATUS_STALE && status != ZELIMSG_STATUS_ERROR) {
      return;
   }
   ASSERT(TarnUtil_IsPathLocalArrayIndex(node.c_str()) == (Bool)command);
   if (Tarn_IsSet(ctx, node.c_str()) != TARN_S_OK) {
      return;   // a slot removed it already
   }
   TarnRet ret = command ? Tarn_LocalArrayUnset(ctx, node.c_str(), TRUE) : Tarn_Unset(ctx, node.c_str());
   if (ret < 0) {
      Warning("ZELIMsgSignalOnTarn: %s\n", Tarn_GetErrorText(ret));
   }
}

/* The context's change callback: cbData is the watched node's path, the key of its entry. */
void ZELIMsgSignalOnTarn(void *cbCtx, void *cbData, TarnUpdate *)
{
   ZELIMsgSignal *self = ZELI_MSG_SIGNAL(cbCtx);
   if (self->destroyed) {
      return;
   }
   const char *key = static_cast<const char *>(cbData);
   ASSERT(key != nullptr && self->watched != nullptr);
   VSignal *signal = static_cast<VSignal *>(g_hash_table_lookup(self->watched, key));
   ASSERT(signal != nullptr);
   // A copy: a slot may destroy the watcher, and the key with it.
   std::string node = key;
   bool command = node.find(kCmdMark) != std::string::npos;
   g_object_ref(self);

   ZELIMsg *msg = ZELI_MSG(g_object_new(ZELI_TYPE_MSG, nullptr));
   g_object_ref_sink(msg);
   msg->ctx = self->ctx;
   msg->watcher = G_OBJECT(g_object_ref(self));
   // The removal of a request is itself a change below it: a node that is gone has no status.
   if (Tarn_IsSet(self->ctx, node.c_str()) == TARN_S_OK && ReadStatus(msg, self->ctx, node.c_str(), command)) {
      int status = msg->status;
      VSignal_Emit1(signal, (intptr_t)msg);
      if (!self->destroyed) {
         RemoveEnded(self->ctx, node, status, command);
      }
   }
   g_object_unref(msg);
   g_object_unref(self);
}

} // namespace

GType ZELIMsg_GetType(void)
{
   static GType type = 0;
   if (type == 0) {
      type = RegisterType(GTK_TYPE_OBJECT, "ZELIMsg", sizeof(ZELIMsgClass), MsgClassInit, sizeof(ZELIMsg),
                          nullptr);
   }
   return type;
}

GType ZELIMsgSignal_GetType(void)
{
   static GType type = 0;
   if (type == 0) {
      type = RegisterType(GTK_TYPE_OBJECT, "ZELIMsgSignal", sizeof(ZELIMsgSignalClass), SignalClassInit,
                          sizeof(ZELIMsgSignal), SignalInit);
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
   if (r >= 0) {
      r = Tarn_SetCtxParam(self->ctx, TARN_P_CALLBACK_FN, (uintptr_t)&ZELIMsgSignalOnTarn);
   }
   if (r >= 0) {
      r = Tarn_SetCtxParam(self->ctx, TARN_P_CALLBACK_CTX, (uintptr_t)self);
   }
   if (r < 0) {
      Warning("ZELIMsgSignal_New: error initializing TARN: %s\n", Tarn_GetErrorText(r));
      if (self->ctx != nullptr) {
         Tarn_FreeCtx(self->ctx);
         self->ctx = nullptr;
      }
   }
   return self;
}

VSignal *ZELIMsgSignal_WatchCmd(ZELIMsgSignal *watcher, const char *path)
{
   g_return_val_if_fail(ZELI_IS_MSG_SIGNAL(watcher), nullptr);
   TarnRet ret = TARN_E_INVALID_ARG;
   char abs[TARN_PATH_SIZE];
   if (watcher->ctx != nullptr && watcher->watched != nullptr && path != nullptr) {
      ret = Tarn_GetAbsPath(watcher->ctx, path, abs);
   }
   std::string node;
   if (ret >= 0) {
      node = abs;
      if (node.back() != '/') {
         node += '/';
      }
      gpointer known = g_hash_table_lookup(watcher->watched, node.c_str());
      if (known != nullptr) {
         return static_cast<VSignal *>(known);
      }
   }
   char *key = nullptr;
   if (ret >= 0) {
      // The key is the registration's data: it lives as long as the entry.
      key = g_strdup(node.c_str());
      ret = ZELITarn_RegisterCallbackF(watcher->ctx, TARN_CB_RECURSIVE, key, "%sstatus/", key);
   }
   if (ret < 0) {
      g_free(key);
      Warning("ZELIMsgSignal_WatchCmd: %s\n", Tarn_GetErrorText(ret));
      return nullptr;
   }
   VSignal *signal = VSignal_New();
   g_hash_table_insert(watcher->watched, key, signal);
   return signal;
}
