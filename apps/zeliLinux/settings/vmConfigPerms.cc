#include "zeliLinux/settings/vmConfigPerms.h"

#include "user/log.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

const uint32_t kPermsCopies = TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_CURPATH | TARN_CLONE_POLL;

/*
 * One access command of a page.  Its slots must stay valid until the
 * command ends, which may be after the page is gone: the request, not the
 * page, owns them and goes once the command has answered; the page is
 * reached through a weak pointer.
 */
struct PermsRequest {
   VMConfigPerms *page;
   VSlot *done;
   VSlot *fail;
   bool over;
};

gboolean PermsFreeRequest(gpointer data)
{
   PermsRequest *r = static_cast<PermsRequest *>(data);
   if (r->page != nullptr) {
      g_object_remove_weak_pointer(G_OBJECT(r->page), reinterpret_cast<gpointer *>(&r->page));
   }
   VSlot_Free(r->done);
   VSlot_Free(r->fail);
   delete r;
   return FALSE;
}

/* The request's page once per command; NULL when the page is gone or it answered already. */
VMConfigPerms *PermsAnswered(PermsRequest *r)
{
   if (r->over) {
      return nullptr;
   }
   r->over = true;
   // Not inside the slot's own call.
   g_idle_add(PermsFreeRequest, r);
   return r->page;
}

PermsRequest *PermsNewRequest(VMConfigPerms *page, VSlotFn done, VSlotFn fail)
{
   PermsRequest *r = new PermsRequest{page, VSlot_NewCallback(done), VSlot_NewCallback(fail), false};
   VSlot_Bind(r->done, 1, (intptr_t)r);
   VSlot_Bind(r->fail, 1, (intptr_t)r);
   g_object_add_weak_pointer(G_OBJECT(page), reinterpret_cast<gpointer *>(&r->page));
   return r;
}

intptr_t PermsOnQueried(intptr_t isPrivate, PermsRequest *r)
{
   if (VMConfigPerms *page = PermsAnswered(r)) {
      page->queried = TRUE;
      page->loadedPrivate = isPrivate != 0;
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->privateCheck), isPrivate != 0);
      VSignal_Emit0(page->base.base.loaded);
   }
   return 0;
}

intptr_t PermsOnQueryFailed(const char *text, PermsRequest *r)
{
   if (VMConfigPerms *page = PermsAnswered(r)) {
      page->queried = FALSE;
      VSignal_Emit1(page->base.base.loadError, (intptr_t)text);
      VSignal_Emit0(page->base.base.loaded);
   }
   return 0;
}

intptr_t PermsOnSet(PermsRequest *r)
{
   if (VMConfigPerms *page = PermsAnswered(r)) {
      page->loadedPrivate = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(page->privateCheck));
      VSignal_Emit0(page->base.base.saved);
   }
   return 0;
}

intptr_t PermsOnSetFailed(const char *text, PermsRequest *r)
{
   if (VMConfigPerms *page = PermsAnswered(r)) {
      VSignal_Emit1(page->base.base.saveError, (intptr_t)text);
   }
   return 0;
}

/*
 * The access query (set FALSE) or change, on a clone of the page's
 * context, for the current host and the VM's configuration file.
 */
TarnRet PermsIssue(VMConfigPerms *page, gboolean set, gboolean isPrivate)
{
   TarnCtx *clone = nullptr;
   char host[TARN_PATH_SIZE] = "";
   char *cfgPath = nullptr;
   TarnRet ret = Tarn_CloneCtx(page->base.ctx, kPermsCopies, &clone);
   if (ret < 0) {
      clone = nullptr;
   }
   if (ret >= 0) {
      ret = ZELITarn_AppGetCurrentHost(clone, host);
   }
   if (ret >= 0) {
      ret = ZELITarn_VMGetCfgPathAlloc(clone, page->base.node != nullptr ? page->base.node->path : "", &cfgPath);
   }
   if (ret >= 0) {
      PermsRequest *r = set ? PermsNewRequest(page, VSLOT_FN(PermsOnSet), VSLOT_FN(PermsOnSetFailed))
                            : PermsNewRequest(page, VSLOT_FN(PermsOnQueried), VSLOT_FN(PermsOnQueryFailed));
      ret = set ? ZELIGtkTarn_SetVmAccess(clone, host, cfgPath, isPrivate, r->done, r->fail)
                : ZELIGtkTarn_GetVmAccess(clone, host, cfgPath, r->done, r->fail);
      if (ret < 0) {
         PermsFreeRequest(r);
      }
   }
   g_free(cfgPath);
   ZELITarn_FreeCtx(clone);
   return ret;
}

int PermsLoad(VMListOpt *opt)
{
   VMConfigPerms *page = VM_CONFIG_PERMS(opt);
   page->queried = FALSE;
   TarnRet ret = PermsIssue(page, FALSE, FALSE);
   if (ret < 0) {
      Warning("VMConfigPermsLoad: tarn error: %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

int PermsSave(VMListOpt *opt)
{
   VMConfigPerms *page = VM_CONFIG_PERMS(opt);
   gboolean isPrivate = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(page->privateCheck));
   // Unknown flag or no change: nothing to tell the host.
   if (!page->queried || isPrivate == page->loadedPrivate) {
      VSignal_Emit0(opt->saved);
      return 0;
   }
   TarnRet ret = PermsIssue(page, TRUE, isPrivate);
   if (ret < 0) {
      ZELIMsg_TarnError(GTK_WIDGET(page), ret, "Error saving Permission options: %s.", Tarn_GetErrorText(ret));
   }
   return ret;
}

int PermsListData(VMListOpt *opt, char *name, char *summary, int size, const char **stockId)
{
   VMConfigPerms *page = VM_CONFIG_PERMS(opt);
   g_snprintf(name, size, "Permissions");
   g_snprintf(summary, size, "%s",
              gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(page->privateCheck)) ? "Private"
                                                                                  : "Allow access to all users");
   *stockId = "zeli_option_general";
   return 0;
}

void PermsClassInit(gpointer klass)
{
   VMListOptClass *l = static_cast<VMListOptClass *>(klass);
   l->save = PermsSave;
   l->load = PermsLoad;
   l->get_list_data = PermsListData;
}

void PermsInit(GTypeInstance *object, gpointer)
{
   VMConfigPerms *page = VM_CONFIG_PERMS(object);
   page->queried = FALSE;
   page->loadedPrivate = FALSE;
   GtkWidget *frame = VmFrame_New("Permissions");
   GtkWidget *box = gtk_vbox_new(FALSE, 10);
   page->privateCheck = gtk_check_button_new_with_label("Make this virtual machine private");
   gtk_box_pack_start(GTK_BOX(box), page->privateCheck, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(box),
                      VmLabel_NewLeft("If you choose to make this virtual machine private,\nonly your user account will "
                                 "have access to it."),
                      FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(box),
                      VmLabel_NewLeft("To allow access to other users, uncheck the item\nabove.  Access to the virtual "
                                 "machine will be \ndetermined by its file permissions."),
                      FALSE, FALSE, 0);
   VmFrame_SetChild(VM_FRAME(frame), box);
   gtk_widget_show_all(frame);
   gtk_box_pack_start(GTK_BOX(page), frame, FALSE, FALSE, 0);
}

} // namespace

GtkType VMConfigPerms_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConfigPerms"), sizeof(VMConfigPerms), sizeof(VMConfigPermsClass),
                          PermsClassInit, PermsInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigOpt_GetType(), &info);
   }
   return type;
}

GtkWidget *VMConfigPerms_New(TarnCtx *ctx, ZELIVm *vm, const char *req)
{
   return gtk_widget_new(VMConfigPerms_GetType(), "VMConfigOpt::ctx", ctx, "VMConfigOpt::node", vm,
                         "VMConfigOpt::req", req, nullptr);
}
