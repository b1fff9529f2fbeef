#include "zeliLinux/vmConfigMemory.h"

#include "lui/memCtl.h"
#include "user/log.h"
#include "zeliLinux/zeliMsgLegacy.h"
#include "zeliLinux/zeliTarn.h"

namespace {

const char kLoadError[] = "Unable to load memory applet: %s.";
/* The control's upper bound when the host gives none. */
const int kFallbackUpperMb = 65532;

VMConfigAppletClass *memoryParent = nullptr;

/*
 * The control's range from the host and the guest.  Without them the page
 * still edits the stored size, within the control's widest range: only
 * the recommendations are missing, which is logged.
 */
void MemorySetRange(VMConfigMemory *page)
{
   VMConfigApplet *a = &page->base;
   int32_t allVMs = -1, minPct = 0, hostLimit = -1, vmLimit = -1;
   int32_t guestMin = 4, guestMax = -1, recommended = -1;
   char val[TARN_PATH_SIZE] = "";
   char guest[2048] = "";
   TarnRet ret = ZELITarn_GetGeneralMemoryDefaults(a->ctx, nullptr, &allVMs, &minPct, &hostLimit, &vmLimit);
   if (ret >= 0) {
      ret = ZELITarn_DevPathGetParent(a->dev, val, sizeof val);
   }
   if (ret >= 0) {
      ret = ZELITarn_GetF(a->ctx, guest, sizeof guest, "%sguestOS/", val);
   }
   if (ret >= 0 && ZELITarn_GetGOSMemoryDefaults(a->ctx, guest, &guestMin, &guestMax, &recommended) == TARN_S_FALSE) {
      Log("VMConfigMemoryLoad: unknown guestOS '%s', defaulting to 'other'\n", guest);
      (void)ZELITarn_GetGOSMemoryDefaults(a->ctx, "other", &guestMin, &guestMax, &recommended);
   }
   if (ret < 0) {
      Log("VMConfigMemoryLoad: no memory limits of the host: %s\n", Tarn_GetErrorText(ret));
      allVMs = vmLimit = -1;
   }
   page->memCtl->SetRange(guestMin, guestMax, allVMs, vmLimit > 0 ? vmLimit : kFallbackUpperMb, vmLimit, recommended,
                          minPct);
}

int MemoryLoad(VMListOpt *opt)
{
   VMConfigMemory *page = VM_CONFIG_MEMORY(opt);
   int32_t size = 0;
   TarnRet ret = ZELITarn_GetIntF(page->base.ctx, &size, "%sclass/memory/sizeMb/", page->base.dev);
   if (ret < 0) {
      ZELIMsg_Post(GTK_WIDGET(page), 3, kLoadError, Tarn_GetErrorText(ret));
      return ret;
   }
   MemorySetRange(page);
   page->memCtl->SetValue(size);
   page->loaded = TRUE;
   VSignal_Emit0(opt->loaded);
   return ret;
}

int MemorySave(VMListOpt *opt)
{
   VMConfigMemory *page = VM_CONFIG_MEMORY(opt);
   TarnRet ret = TARN_S_OK;
   // A control that never held the stored size would write its own default.
   if (page->loaded) {
      ret = ZELITarn_SetIntF(page->base.ctx, page->memCtl->GetValue(), "%sclass/memory/sizeMb/", page->base.dev);
   }
   if (ret < 0) {
      ZELIMsg_TarnError(GTK_WIDGET(page), ret, "Unable to save memory: %s.", Tarn_GetErrorText(ret));
      return ret;
   }
   VSignal_Emit0(opt->saved);
   return ret;
}

int MemoryListData(VMListOpt *opt, char *name, char *summary, int size, const char **stockId)
{
   VMConfigApplet *a = VM_CONFIG_APPLET(opt);
   int32_t mb = 0;
   TarnRet ret = ZELITarn_GetIntF(a->ctx, &mb, "%sclass/memory/sizeMb/", a->dev);
   if (ret < 0) {
      Log("VMConfigMemoryGetListData: error: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   g_snprintf(name, size, "Memory");
   g_snprintf(summary, size, "%dMB", mb);
   *stockId = "zeli_dev_memory";
   return 0;
}

gboolean MemoryCanRemove(VMConfigApplet *)
{
   return FALSE;
}

void MemoryClassInit(gpointer klass)
{
   memoryParent = static_cast<VMConfigAppletClass *>(gtk_type_class(VMConfigApplet_GetType()));
   VMListOptClass *l = reinterpret_cast<VMListOptClass *>(klass);
   l->save = MemorySave;
   l->load = MemoryLoad;
   l->get_list_data = MemoryListData;
   reinterpret_cast<VMConfigAppletClass *>(klass)->can_remove = MemoryCanRemove;
}

void MemoryInit(GTypeInstance *object, gpointer)
{
   VMConfigMemory *page = VM_CONFIG_MEMORY(object);
   page->memCtl = Gtk::manage(new lui::MemCtl);
   page->memCtl->show();
   page->loaded = FALSE;
   gtk_box_pack_start(GTK_BOX(page), GTK_WIDGET(page->memCtl->gobj()), FALSE, FALSE, 0);
}

} // namespace

GtkType VMConfigMemory_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConfigMemory"), sizeof(VMConfigMemory),
                          sizeof(VMConfigMemoryClass), MemoryClassInit,
                          MemoryInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigApplet_GetType(), &info);
   }
   return type;
}

GtkWidget *VMConfigMemory_New(TarnCtx *ctx, ZELIVm *vm, const char *dev)
{
   return gtk_widget_new(VMConfigMemory_GetType(), "VMConfigApplet::ctx", ctx, "VMConfigApplet::node", vm,
                         "VMConfigApplet::dev", dev, nullptr);
}
