/*
 * The status is its own context's callback: its watches sit on that
 * context, relative to the VM's path, and every change reads the whole
 * picture again.
 */
#include "zeliLinux/settings/vmStatus.h"

#include <string.h>

#include <string>

#include "cui/host.h"
#include "cui/vm.h"
#include "user/log.h"
#include "zeliLinux/settings/vmElBox.h"

namespace {

const char kToolsName[] = "Qarsen Tools";
// The versions too: an upgrade takes its message away at once.
const char *const kWatched[] = {
   "mks/msg/status/#/text/", "msg/status/#/text/", "ryx/cfgState/val/opt/disableAcceleration/",
   "ryx/execState/val/", "ryx/guestTools/versionStatus/", "ryx/cfgVersion/", "ryx/hwVersion/",
};

GtkObjectClass *parentClass = nullptr;

// Text and icon change together, so an icon left by an earlier warning goes away when a plain
// message takes its place.
void Show(VmStatus *status, const std::string &text, bool icon)
{
   gtk_label_set_text(GTK_LABEL(status->label), text.c_str());
   if (icon) {
      gtk_widget_show(status->icon);
   } else {
      gtk_widget_hide(status->icon);
   }
}

void Clear(VmStatus *status)
{
   Show(status, "", false);
}

// On failure *value keeps what it held, so a caller has to test the result or clear the string
// itself, as FirstMessage does.
bool Read(TarnCtx *ctx, const std::string &path, std::string *value)
{
   char buf[TARN_PATH_SIZE] = "";
   if (Tarn_Get(ctx, path.c_str(), buf, sizeof buf) < 0) {
      return false;
   }
   *value = buf;
   return true;
}

/* -1 when the version cannot be read. */
int32_t Version(TarnCtx *ctx, const char *path)
{
   int32_t v = -1;
   return Tarn_GetInt(ctx, path, &v) < 0 ? -1 : v;
}

/*
 * The summary's rule (cui::VM::IsOutdated), on the tree: a version that
 * cannot be read says nothing, so a VM whose tree is not (yet) there is
 * not told to upgrade; the host's generation comes from the host the VM's
 * "host" names (it does not change while the host is connected), and an
 * unknown one counts as the current.
 */
bool IsOldVersion(TarnCtx *ctx)
{
   std::string host;
   int32_t uiVersion = -1;
   // The host's path is joined to the rest without a separator, so it must end in "/" itself. An
   // empty value, one that does not start with "/", or an unreadable uiVersion leaves legacyHost
   // false.
   bool legacyHost = Read(ctx, "host/", &host) && !host.empty() && host[0] == '/' &&
                     Tarn_GetInt(ctx, (host + "setup/product/uiVersion/").c_str(), &uiVersion) >= 0 &&
                     cui::Host::IsLegacyUIVersion(uiVersion);
   return cui::VM::IsOutdated(Version(ctx, "ryx/cfgVersion/"), Version(ctx, "ryx/hwVersion/"), legacyHost);
}

/* The watches at the VM's path, moved from wherever they were; false when they cannot be made. */
bool Register(VmStatus *status)
{
   TarnCtx *ctx = status->ctx;
   // An unchanged path ends here, which makes it cheap to call this on every change. The current
   // path is then still where the last successful registration put it, and the relative reads in
   // Update depend on that.
   if (strcmp(status->registered, status->path) == 0) {
      return true;
   }
   // kWatched holds relative paths, so the old watches can be taken off only with the current path
   // back where they were made.
   if (status->registered[0] != '\0' && Tarn_SetCurrentPath(ctx, status->registered) >= 0) {
      for (const char *p : kWatched) {
         Tarn_UnregisterCallback(ctx, p, nullptr);
      }
   }
   // Emptied before the new place is tried: a failure further down then leaves "", and a later
   // call does not try to unregister watches that are no longer there.
   status->registered[0] = '\0';
   if (Tarn_SetCurrentPath(ctx, status->path) < 0) {
      return false;
   }
   for (const char *p : kWatched) {
      if (Tarn_RegisterCallback(ctx, p, 0, nullptr) < 0) {
         // Takes back the watches made before the one that failed, so that either the whole set
         // stands or none of it. If the third path fails, the first two are unregistered and the
         // loop stops at the third.
         for (const char *q : kWatched) {
            if (q == p) {
               break;
            }
            Tarn_UnregisterCallback(ctx, q, nullptr);
         }
         return false;
      }
   }
   g_strlcpy(status->registered, status->path, sizeof status->registered);
   return true;
}

// ERROR is kept apart from NO because Update goes on to the less important messages only after NO.
enum class Found { YES, NO, ERROR };

/* The text of the first element of a message array ("...#/"). */
Found FirstMessage(TarnCtx *ctx, const char *array, std::string *text)
{
   char first[TARN_PATH_SIZE] = "";
   TarnRet ret = Tarn_GetNextSibling(ctx, array, first);
   if (ret < 0) {
      return Found::ERROR;
   }
   if (ret != 0 || first[0] == '\0') {
      return Found::NO;
   }
   // An element whose text cannot be read still counts as found, with an empty text.
   if (!Read(ctx, std::string(first) + "text/", text)) {
      text->clear();
   }
   return Found::YES;
}

void Update(VmStatus *status)
{
   TarnCtx *ctx = status->ctx;
   std::string text, value;

   // The console's array is read before the VM's own, and a message found in either ends the
   // update, so the warnings below are considered only when both arrays have no element.
   for (const char *array : {"mks/msg/status/#/", "msg/status/#/"}) {
      switch (FirstMessage(ctx, array, &text)) {
      case Found::ERROR:
         return;
      case Found::YES:
         Show(status, text, false);
         return;
      case Found::NO:
         break;
      }
   }
   // Tarn_TestEqual gives 0 for a match. The chain stops at the first warning that applies: a VM
   // with acceleration disabled and an old version shows the acceleration text alone.
   if (Tarn_TestEqual(ctx, "ryx/cfgState/val/opt/disableAcceleration/", "1") == 0) {
      Show(status, "Acceleration has been disabled in this virtual machine.", true);
   } else if (IsOldVersion(ctx)) {
      Show(status, "You should upgrade your virtual machine.", true);
   } else if (Tarn_TestEqual(ctx, "ryx/execState/val/", "poweredOn") == 0 &&
              Read(ctx, "ryx/guestTools/versionStatus/", &value)) {
      if (value == "noTools") {
         Show(status, std::string("You do not have ") + kToolsName + " installed.", true);
      } else if (value == "oldTools") {
         Show(status, std::string("Your version of ") + kToolsName + " is out of date.", true);
      } else if (value == "unknown") {
         Show(status, std::string("Status of ") + kToolsName + " is unknown.", true);
      } else {
         // "ok" and "notAvailable" are known states with nothing to tell. Another value is logged,
         // but the line is cleared for it too, so that no earlier warning stays up.
         if (value != "ok" && value != "notAvailable") {
            Log("VmStatus: Unknown versionStatus \"%s\".\n", value.c_str());
         }
         Clear(status);
      }
   } else {
      Clear(status);
   }
}

// Runs on a change in the tree and once by hand from VmStatus_New. The update passed in is ignored
// because Update reads the state afresh.
void VmStatusTarnCb(void *cbCtx, void *, TarnUpdate *)
{
   VmStatus *status = static_cast<VmStatus *>(cbCtx);
   if (status->ctx == nullptr || status->path[0] == '\0') {
      return;
   }
   if (!Register(status)) {
      Warning("VmStatus: cannot watch %s\n", status->path);
      // An empty path makes the failure final: later calls return at the test above, so the
      // warning is not logged again and again.
      status->path[0] = '\0';
      Clear(status);
      return;
   }
   Update(status);
}

// GTK can run destroy more than once for one object. The context is set to null after it is freed,
// so a repeated run does not free it again.
void StatusDestroy(GtkObject *object)
{
   VmStatus *status = VM_STATUS(object);
   if (status->ctx != nullptr) {
      Tarn_FreeCtx(status->ctx);
      status->ctx = nullptr;
   }
   status->path[0] = '\0';
   status->registered[0] = '\0';
   parentClass->destroy(object);
}

void StatusClassInit(gpointer klass)
{
   parentClass = GTK_OBJECT_CLASS(g_type_class_peek_parent(klass));
   GTK_OBJECT_CLASS(klass)->destroy = StatusDestroy;
}

void StatusInit(GTypeInstance *object, gpointer)
{
   VmStatus *status = reinterpret_cast<VmStatus *>(object);
   gtk_box_set_spacing(GTK_BOX(status), 2);
   gtk_container_set_border_width(GTK_CONTAINER(status), 2);
   status->icon = gtk_image_new_from_stock(GTK_STOCK_DIALOG_WARNING, GTK_ICON_SIZE_MENU);
   // Shown by the status alone, whatever shows the widgets around it.
   gtk_widget_set_no_show_all(status->icon, TRUE);
   gtk_box_pack_start(GTK_BOX(status), status->icon, FALSE, FALSE, 0);
   status->label = gtk_label_new("XXX");
   gtk_misc_set_alignment(GTK_MISC(status->label), 0.0, 0.5);
   gtk_widget_show(status->label);
   GtkWidget *ellipsis = gtk_label_new("...");
   gtk_misc_set_alignment(GTK_MISC(ellipsis), 0.5, 0.5);
   gtk_widget_show(ellipsis);
   // The box swaps in its ellipsis widget for lack of room; it is packed to take the width the
   // icon leaves.
   GtkWidget *el = VmElBox_New();
   VmElBox_SetContent(VM_EL_BOX(el), status->label);
   VmElBox_SetEllipsis(VM_EL_BOX(el), ellipsis);
   gtk_widget_show(el);
   gtk_box_pack_start(GTK_BOX(status), el, TRUE, TRUE, 0);
   status->ctx = nullptr;
   status->path[0] = '\0';
   status->registered[0] = '\0';
}

} // namespace

GtkType VmStatus_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VmStatus"), sizeof(VmStatus), sizeof(VmStatusClass),
                          StatusClassInit, StatusInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(GTK_TYPE_HBOX, &info);
   }
   return type;
}

GtkWidget *VmStatus_New(TarnCtx *ctx, const char *vmPath)
{
   GtkWidget *widget = gtk_widget_new(VmStatus_GetType(), nullptr);
   VmStatus *status = VM_STATUS(widget);
   // Taken over before the arguments are checked, so that StatusDestroy frees the context even
   // when the path is refused.
   status->ctx = ctx;
   if (ctx == nullptr || vmPath == nullptr || strlen(vmPath) > TARN_PATH_MAX_LEN) {
      Clear(status);
      return widget;
   }
   g_strlcpy(status->path, vmPath, sizeof status->path);
   // The callback and its argument are set on the context as a whole, since Register names
   // neither; they have to be in place before the first watch is made.
   if (Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_FN, (uintptr_t)&VmStatusTarnCb) < 0 ||
       Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_CTX, (uintptr_t)status) < 0) {
      Warning("VmStatus: cannot watch %s\n", vmPath);
      status->path[0] = '\0';
      Clear(status);
      return widget;
   }
   // Called by hand to make the watches and show the first text before the widget is handed out.
   VmStatusTarnCb(status, nullptr, nullptr);
   return widget;
}

// The string belongs to the label and lasts only until the text changes, so a caller that wants to
// keep it must copy it.
const char *VmStatus_GetText(VmStatus *status)
{
   g_return_val_if_fail(VM_IS_STATUS(status), "");
   return gtk_label_get_text(GTK_LABEL(status->label));
}

// Tests the icon's own show flag, so the answer is right even while the tab or window around it is
// hidden.
gboolean VmStatus_HasIcon(VmStatus *status)
{
   g_return_val_if_fail(VM_IS_STATUS(status), FALSE);
   return GTK_WIDGET_VISIBLE(status->icon);
}
