/*
 * The status registers its five watches on its own context, whose
 * callback it is, and reads the whole picture again on every change.
 */
#include "zeliLinux/vmStatus.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "user/log.h"
#include "zeliLinux/vmElBox.h"

namespace {

const size_t kMaxPath = 253;
const char kToolsName[] = "Qarsen Tools";
const char *const kWatched[] = {
   "mks/msg/status/#/text/", "msg/status/#/text/", "ryx/cfgState/val/opt/disableAcceleration/",
   "ryx/execState/val/", "ryx/guestTools/versionStatus/",
};

} // namespace

struct _VmStatus {
   GtkHBox box;
   GtkWidget *icon;
   GtkWidget *label;
   TarnCtx *ctx;
   char path[kMaxPath + 1];
   gboolean watching;
};

namespace {

struct VmStatusClass {
   GtkHBoxClass parentClass;
};

GtkObjectClass *parentClass = nullptr;

void Show(VmStatus *status, const std::string &text, bool icon)
{
   gtk_label_set_text(GTK_LABEL(status->label), text.c_str());
   if (icon) {
      gtk_widget_show(status->icon);
   } else {
      gtk_widget_hide(status->icon);
   }
}

bool Read(TarnCtx *ctx, const std::string &path, std::string *value)
{
   char buf[256] = "";
   if (Tarn_Get(ctx, path.c_str(), buf, sizeof buf) < 0) {
      return false;
   }
   *value = buf;
   return true;
}

/* The text of the first element of a message array ("...#/"); false when it has none. */
bool FirstMessage(TarnCtx *ctx, const char *array, std::string *text)
{
   char first[TARN_PATH_SIZE] = "";
   if (Tarn_GetNextSibling(ctx, array, first) != 0 || first[0] == '\0') {
      return false;
   }
   return Read(ctx, std::string(first) + "text/", text);
}

bool IsOldVersion(TarnCtx *ctx)
{
   std::string cfg, hw;
   return (Read(ctx, "ryx/cfgVersion/", &cfg) && !cfg.empty() && atoi(cfg.c_str()) < 8) ||
          (Read(ctx, "ryx/hwVersion/", &hw) && !hw.empty() && atoi(hw.c_str()) <= 3);
}

void Update(VmStatus *status)
{
   TarnCtx *ctx = status->ctx;
   std::string text, value;

   if (FirstMessage(ctx, "mks/msg/status/#/", &text) || FirstMessage(ctx, "msg/status/#/", &text)) {
      Show(status, text, false);
   } else if (Read(ctx, "ryx/cfgState/val/opt/disableAcceleration/", &value) && value == "1") {
      Show(status, "Acceleration has been disabled in this virtual machine.", true);
   } else if (IsOldVersion(ctx)) {
      Show(status, "You should upgrade your virtual machine.", true);
   } else if (Read(ctx, "ryx/execState/val/", &value) && value == "poweredOn" &&
              Read(ctx, "ryx/guestTools/versionStatus/", &value)) {
      if (value == "noTools") {
         Show(status, std::string("You do not have ") + kToolsName + " installed.", true);
      } else if (value == "oldTools") {
         Show(status, std::string("Your version of ") + kToolsName + " is out of date.", true);
      } else if (value == "unknown") {
         Show(status, std::string("Status of ") + kToolsName + " is unknown.", true);
      } else {
         if (value != "ok" && value != "notAvailable") {
            Log("VmStatus: Unknown versionStatus \"%s\".\n", value.c_str());
         }
         Show(status, "", false);
      }
   } else {
      Show(status, "", false);
   }
}

void TarnCb(void *cbCtx, void *, TarnUpdate *)
{
   Update(VM_STATUS(cbCtx));
}

bool Watch(VmStatus *status)
{
   TarnCtx *ctx = status->ctx;
   if (Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_FN, (uintptr_t)&TarnCb) < 0 ||
       Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_CTX, (uintptr_t)status) < 0 ||
       Tarn_SetCurrentPath(ctx, status->path) < 0) {
      return false;
   }
   for (const char *p : kWatched) {
      if (Tarn_RegisterCallback(ctx, p, 0, nullptr) < 0) {
         return false;
      }
   }
   return true;
}

void StatusDestroy(GtkObject *object)
{
   VmStatus *status = VM_STATUS(object);
   if (status->ctx != nullptr) {
      Tarn_FreeCtx(status->ctx);
      status->ctx = nullptr;
   }
   parentClass->destroy(object);
}

void StatusClassInit(gpointer klass, gpointer)
{
   parentClass = GTK_OBJECT_CLASS(g_type_class_peek_parent(klass));
   GTK_OBJECT_CLASS(klass)->destroy = StatusDestroy;
}

void StatusInit(GTypeInstance *instance, gpointer)
{
   VmStatus *status = reinterpret_cast<VmStatus *>(instance);
   gtk_box_set_spacing(GTK_BOX(status), 2);
   gtk_container_set_border_width(GTK_CONTAINER(status), 2);
   status->icon = gtk_image_new_from_stock(GTK_STOCK_DIALOG_WARNING, GTK_ICON_SIZE_MENU);
   gtk_box_pack_start(GTK_BOX(status), status->icon, FALSE, FALSE, 0);
   status->label = gtk_label_new("XXX");
   gtk_misc_set_alignment(GTK_MISC(status->label), 0.0, 0.5);
   gtk_widget_show(status->label);
   GtkWidget *ellipsis = gtk_label_new("...");
   gtk_widget_show(ellipsis);
   GtkWidget *el = VmElBox_New();
   VmElBox_SetContent(VM_EL_BOX(el), status->label);
   VmElBox_SetEllipsis(VM_EL_BOX(el), ellipsis);
   gtk_widget_show(el);
   gtk_box_pack_start(GTK_BOX(status), el, TRUE, TRUE, 0);
   status->ctx = nullptr;
   status->path[0] = '\0';
   status->watching = FALSE;
}

} // namespace

GType VmStatus_GetType(void)
{
   static GType type = 0;
   if (type == 0) {
      static const GTypeInfo info = {
         sizeof(VmStatusClass), nullptr, nullptr, StatusClassInit, nullptr, nullptr,
         sizeof(VmStatus),      0,       StatusInit, nullptr,
      };
      type = g_type_register_static(GTK_TYPE_HBOX, "VmStatus", &info, GTypeFlags(0));
   }
   return type;
}

GtkWidget *VmStatus_New(TarnCtx *ctx, const char *vmPath)
{
   VmStatus *status = VM_STATUS(g_object_new(VM_TYPE_STATUS, nullptr));
   status->ctx = ctx;
   if (ctx == nullptr || vmPath == nullptr || strlen(vmPath) > kMaxPath) {
      Show(status, "", false);
      return GTK_WIDGET(status);
   }
   g_strlcpy(status->path, vmPath, sizeof status->path);
   status->watching = Watch(status);
   if (status->watching) {
      Update(status);
   } else {
      Warning("VmStatus: cannot watch %s\n", vmPath);
      Show(status, "", false);
   }
   return GTK_WIDGET(status);
}

const char *VmStatus_GetText(VmStatus *status)
{
   g_return_val_if_fail(VM_IS_STATUS(status), "");
   return gtk_label_get_text(GTK_LABEL(status->label));
}

gboolean VmStatus_HasIcon(VmStatus *status)
{
   g_return_val_if_fail(VM_IS_STATUS(status), FALSE);
   return GTK_WIDGET_VISIBLE(status->icon);
}
