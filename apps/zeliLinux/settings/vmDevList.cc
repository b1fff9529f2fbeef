/*
 * The live device list is a VMListCtl without page area whose pages are
 * the settings pages of the VM's live device entries, so its rows read as
 * the dialog's.  Tarn reports every changed key of the devices and of
 * their connection states; a burst of them (a power-on connects several
 * devices in one commit) would rebuild the list once per key, so changes
 * only schedule one idle rebuild.
 */
#include "zeliLinux/settings/vmDevList.h"

#include <string>

#include "user/log.h"
#include "zeliLinux/settings/vmListCtl.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliTarn.h"

GtkType VmDevList_GetType(void);

namespace {

typedef struct VmDevList {
   VMListCtl base;
   TarnCtx *ctx;        /* own clone, current path the VM's device array */
   ZELIVm *vm;          /* borrowed from the summary view, which outlives the list */
   char *val;           /* the VM's live "ryx/cfgState/val/" path */
   VSignal *activated;  /* the activated device's key */
   guint idle;          /* the pending rebuild, 0 for none */
} VmDevList;

typedef struct VmDevListClass {
   VMListCtlClass parentClass;
} VmDevListClass;

#define VM_DEV_LIST(obj) GTK_CHECK_CAST((obj), VmDevList_GetType(), VmDevList)
#define VM_IS_DEV_LIST(obj) GTK_CHECK_TYPE((obj), VmDevList_GetType())

GtkObjectClass *devListParent = nullptr;

void DevListRebuild(VmDevList *list)
{
   TarnRet ret = ZELIGtkTarn_LoadDevList(list->ctx, list->vm, list->val, &list->base);
   if (ret < 0) {
      Log("VmDevListTarnCb: %s\n", Tarn_GetErrorText(ret));
   }
   VMListCtl_LoadAll(&list->base);
}

gboolean DevListRebuildIdle(gpointer data)
{
   VmDevList *list = VM_DEV_LIST(data);
   list->idle = 0;
   DevListRebuild(list);
   return FALSE;
}

/* From Tarn's dispatch: only schedules the rebuild. */
void VmDevListTarnCb(void *cbCtx, void *, TarnUpdate *)
{
   VmDevList *list = VM_DEV_LIST(cbCtx);
   if (list->idle == 0 && list->ctx != nullptr) {
      list->idle = g_idle_add(DevListRebuildIdle, list);
   }
}

void DevListOnActivated(VMListCtl *base, gpointer)
{
   VmDevList *list = VM_DEV_LIST(base);
   int i = VMListCtl_GetSelected(base);
   VMListOpt *page = i >= 0 ? VMListCtl_GetPage(base, i) : nullptr;
   if (page == nullptr || !VM_IS_CONFIG_APPLET(page)) {
      return;
   }
   char key[32] = "";
   TarnRet ret = ZELITarn_DevGetKey(list->ctx, VM_CONFIG_APPLET(page)->dev, key, sizeof key);
   if (ret < 0) {
      Log("VmDevListDevListOnActivated: %s\n", Tarn_GetErrorText(ret));
      return;
   }
   VSignal_Emit1(list->activated, (intptr_t)key);
}

void DevListDestroy(GtkObject *object)
{
   VmDevList *list = VM_DEV_LIST(object);
   if (list->idle != 0) {
      g_source_remove(list->idle);
      list->idle = 0;
   }
   // Freeing the context ends its callbacks.
   ZELITarn_FreeCtx(list->ctx);
   list->ctx = nullptr;
   g_free(list->val);
   list->val = nullptr;
   if (list->activated != nullptr) {
      VSignal_Free(list->activated);
      list->activated = nullptr;
   }
   devListParent->destroy(object);
}

void DevListClassInit(gpointer k)
{
   devListParent = static_cast<GtkObjectClass *>(gtk_type_class(VMListCtl_GetType()));
   GTK_OBJECT_CLASS(k)->destroy = DevListDestroy;
}

void DevListInit(GTypeInstance *object, gpointer)
{
   VmDevList *list = VM_DEV_LIST(object);
   list->ctx = nullptr;
   list->vm = nullptr;
   list->val = nullptr;
   list->activated = VSignal_New();
   list->idle = 0;
}

/* The clone and its two registrations; on a failure the list stays empty. */
TarnRet DevListWatch(VmDevList *list, TarnCtx *ctx, const char *vmPath)
{
   // Without the caller's callbacks: the clone's function would get their data.
   TarnRet ret = Tarn_CloneCtx(ctx, TARN_CLONE_USER | TARN_CLONE_CURPATH | TARN_CLONE_POLL, &list->ctx);
   if (ret >= 0) {
      ret = Tarn_SetCurrentPath(list->ctx, vmPath);
   }
   if (ret >= 0) {
      ret = Tarn_SetCtxParam(list->ctx, TARN_P_CALLBACK_FN, (uintptr_t)&VmDevListTarnCb);
   }
   if (ret >= 0) {
      ret = Tarn_SetCtxParam(list->ctx, TARN_P_CALLBACK_CTX, (uintptr_t)list);
   }
   if (ret >= 0) {
      ret = Tarn_RegisterCallback(list->ctx, "ryx/remDev/#/connectState/val/", 0, list);
   }
   if (ret >= 0) {
      ret = Tarn_SetCurrentPath(list->ctx, "ryx/cfgState/val/dev/");
   }
   if (ret >= 0) {
      ret = Tarn_RegisterCallback(list->ctx, "", 1, list);
   }
   if (ret < 0) {
      ZELITarn_FreeCtx(list->ctx);
      list->ctx = nullptr;
   }
   return ret;
}

} // namespace

GtkType VmDevList_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VmDevList"), sizeof(VmDevList), sizeof(VmDevListClass),
                          DevListClassInit, DevListInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMListCtl_GetType(), &info);
   }
   return type;
}

GtkWidget *VmDevList_New(TarnCtx *ctx, ZELIVm *vm, int)
{
   g_return_val_if_fail(ctx != nullptr && vm != nullptr && vm->path != nullptr, nullptr);
   GtkWidget *w = gtk_widget_new(VmDevList_GetType(), "VMListCtl::leftTitle", "Device", "VMListCtl::rightTitle",
                                 "Summary", "VMListCtl::showOnClick", FALSE, "VMListCtl::hideHeaders", TRUE,
                                 "VMListCtl::vertScroll", FALSE, "VMListCtl::horzScroll", FALSE, nullptr);
   VmDevList *list = VM_DEV_LIST(w);
   // The summary shows its sections with show_all: the page area and the unused scroller stay hidden.
   gtk_widget_set_no_show_all(list->base.notebook, TRUE);
   gtk_widget_set_no_show_all(list->base.scrolled, TRUE);
   list->vm = vm;
   list->val = g_strdup_printf("%sryx/cfgState/val/", vm->path);
   g_signal_connect(w, "vm_item_activated", G_CALLBACK(DevListOnActivated), nullptr);
   TarnRet ret = DevListWatch(list, ctx, vm->path);
   if (ret < 0) {
      Log("VmDevList_New: %s\n", Tarn_GetErrorText(ret));
      return w;
   }
   DevListRebuild(list);
   return w;
}

VSignal *VmDevList_GetActivatedSignal(GtkWidget *widget)
{
   g_return_val_if_fail(VM_IS_DEV_LIST(widget), nullptr);
   return VM_DEV_LIST(widget)->activated;
}
