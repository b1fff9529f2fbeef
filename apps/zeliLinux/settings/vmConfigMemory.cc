#include "zeliLinux/settings/vmConfigMemory.h"

#include <algorithm>

#include "lui/memCtl.h"
#include "user/log.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"
#include "zeliLinux/settings/zeliTarnInt.h"

/*
 * The host's answer outlives the page when the dialog closes first: the
 * command holds the two slots, so they (and this record) are freed when
 * one of them is called, and a page gone by then is only forgotten.
 */
struct VMConfigMemoryAsk {
   VMConfigMemory *page;
   VSlot *done;
   VSlot *fail;
};

namespace {

const char kMemoryLoadError[] = "Unable to load memory applet: %s.";
/* The control's upper bound before the host answers, when the host sets no per-VM limit. */
const int kMemoryFallbackUpperMb = 65532;

GtkObjectClass *memoryParent = nullptr;

/*
 * The control's range from the host's settings and the guest's row, with
 * upper as its top (-1: the per-VM limit, before the host's answer).  A
 * guest the table lacks takes the "other" row; report says whether to
 * tell about it (once per load, at the host's answer).  The code of the
 * first failing read; 1 when neither row exists.
 */
TarnRet MemorySetRange(VMConfigMemory *page, int upper, bool report)
{
   VMConfigApplet *a = &page->base;
   int32_t allVMs = -1, minPct = 0, hostLimit = -1, vmLimit = -1;
   int32_t guestMin = 4, guestMax = -1, recommended = -1;
   const char *guest = page->guestOS != nullptr ? page->guestOS : "";
   TarnRet ret = ZELITarn_GetGeneralMemoryDefaults(a->ctx, nullptr, &allVMs, &minPct, &hostLimit, &vmLimit);
   if (ret >= 0) {
      ret = ZELITarn_GetGOSMemoryDefaults(a->ctx, guest, &guestMin, &guestMax, &recommended);
      if (ret == TARN_S_FALSE) {
         if (report) {
            Log("VMConfigMemoryLoad: unknown guestOS '%s', defaulting to 'other'\n", guest);
         }
         ret = ZELITarn_GetGOSMemoryDefaults(a->ctx, "other", &guestMin, &guestMax, &recommended);
      }
   }
   if (ret != TARN_S_OK) {
      return ret;
   }
   if (upper < 0) {
      upper = vmLimit > 0 ? vmLimit : kMemoryFallbackUpperMb;
   }
   page->memCtl->SetRange(guestMin, guestMax, allVMs, upper, vmLimit, recommended, minPct);
   return TARN_S_OK;
}

/*
 * The stored size and the guest, read from the command's copy at load
 * only: the host's answer may come while other pages write into the
 * dialog's transaction, whose reads of the copy can fail then.
 */
TarnRet MemoryReadStored(VMConfigMemory *page)
{
   char val[TARN_PATH_SIZE] = "";
   char guest[2048] = "";
   int32_t size = 0;
   TarnRet ret = ZELITarn_GetIntF(page->base.ctx, &size, "%sclass/memory/sizeMb/", page->base.dev);
   if (ret >= 0) {
      ret = ZELITarn_DevPathGetParent(page->base.dev, val, sizeof val);
   }
   if (ret >= 0) {
      ret = ZELITarn_GetF(page->base.ctx, guest, sizeof guest, "%sguestOS/", val);
   }
   if (ret < 0) {
      return ret;
   }
   page->storedMb = size;
   g_free(page->guestOS);
   page->guestOS = g_strdup(guest);
   return TARN_S_OK;
}

void MemoryForgetAsk(VMConfigMemoryAsk *ask)
{
   if (ask->page != nullptr) {
      ask->page->ask = nullptr;
   }
   VSlot_Free(ask->done);
   VSlot_Free(ask->fail);
   g_free(ask);
}

/* The host's largest VM memory: the final range and the stored size again. */
intptr_t VMConfigMemoryLoad(intptr_t maxMb, VMConfigMemoryAsk *ask)
{
   VMConfigMemory *page = ask->page;
   MemoryForgetAsk(ask);
   if (page == nullptr) {
      return 0;
   }
   // What the control shows (the stored size, or the user's since) within the final range.
   int shown = page->memCtl->GetValue();
   TarnRet ret = MemorySetRange(page, (int)maxMb, true);
   if (ret == TARN_S_OK) {
      page->memCtl->SetValue(shown);
   }
   if (ret == TARN_S_FALSE) {
      VMConfigApplet_LoadFailed(&page->base, "Unable to get guestOS info, even after defaulting to 'other'.");
   } else if (ret < 0) {
      VMConfigApplet_LoadError(&page->base, kMemoryLoadError, ret);
   } else {
      VSignal_Emit0(page->base.base.loaded);
   }
   return 0;
}

intptr_t VMConfigMemoryOnError(const char *text, VMConfigMemoryAsk *ask)
{
   VMConfigMemory *page = ask->page;
   MemoryForgetAsk(ask);
   if (page != nullptr) {
      VSignal_Emit1(page->base.base.loadError, (intptr_t)text);
   }
   return 0;
}

int MemoryLoad(VMListOpt *opt)
{
   VMConfigMemory *page = VM_CONFIG_MEMORY(opt);
   TarnRet ret = MemoryReadStored(page);
   if (ret < 0) {
      VMConfigApplet_LoadError(&page->base, kMemoryLoadError, ret);
      return ret;
   }
   // Shown at once; before the host's answer a missing limit only costs the recommendations.
   if (MemorySetRange(page, -1, false) != TARN_S_OK) {
      page->memCtl->SetRange(4, -1, -1, std::max(kMemoryFallbackUpperMb, page->storedMb), -1, -1, 0);
   }
   page->memCtl->SetValue(page->storedMb);
   page->loaded = TRUE;
   if (page->ask != nullptr) {
      page->ask->page = nullptr;   // an earlier load's answer no longer counts
      page->ask = nullptr;
   }
   VMConfigMemoryAsk *ask = g_new0(VMConfigMemoryAsk, 1);
   ask->done = VSlot_NewCallback(VSLOT_FN(VMConfigMemoryLoad));
   VSlot_Bind(ask->done, 1, (intptr_t)ask);
   ask->fail = VSlot_NewCallback(VSLOT_FN(VMConfigMemoryOnError));
   VSlot_Bind(ask->fail, 1, (intptr_t)ask);

   zelitarn::Clone clone(page->base.ctx);
   char host[TARN_PATH_SIZE] = "";
   ret = clone.ret;
   if (ret >= 0) {
      ret = ZELITarn_AppGetCurrentHost(clone.ctx, host);
   }
   if (ret >= 0) {
      ret = ZELITarn_GetVmMaxMb(clone.ctx, host, ask->done, ask->fail);
   }
   if (ret < 0) {
      MemoryForgetAsk(ask);
      VMConfigApplet_LoadError(&page->base, kMemoryLoadError, ret);
      return ret;
   }
   ask->page = page;
   page->ask = ask;
   VSignal_Emit0(opt->loaded);
   return ret;
}

int MemorySave(VMListOpt *opt)
{
   VMConfigMemory *page = VM_CONFIG_MEMORY(opt);
   TarnRet ret = TARN_S_OK;
   // Once saved, the copy goes to the host with the dialog's commit: a later answer has nothing to show.
   if (page->ask != nullptr) {
      page->ask->page = nullptr;
      page->ask = nullptr;
   }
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

void MemoryDestroy(GtkObject *object)
{
   VMConfigMemory *page = VM_CONFIG_MEMORY(object);
   if (page->ask != nullptr) {
      page->ask->page = nullptr;
      page->ask = nullptr;
   }
   g_free(page->guestOS);
   page->guestOS = nullptr;
   if (memoryParent->destroy != nullptr) {
      memoryParent->destroy(object);
   }
}

void MemoryClassInit(gpointer klass)
{
   memoryParent = static_cast<GtkObjectClass *>(gtk_type_class(VMConfigApplet_GetType()));
   GTK_OBJECT_CLASS(klass)->destroy = MemoryDestroy;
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
   page->ask = nullptr;
   page->storedMb = 0;
   page->guestOS = nullptr;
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
