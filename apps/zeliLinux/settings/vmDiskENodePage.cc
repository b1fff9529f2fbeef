#include "zeliLinux/settings/vmDiskEFilePage.h"

#include <string.h>

#include "zeliLinux/settings/vmDiskPage.h"
#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarnInt.h"

namespace {

GObjectClass *enodeParent = nullptr;

void Remove(VMDiskENodePage *self, GtkWidget **ctl)
{
   if (*ctl != nullptr) {
      gtk_container_remove(GTK_CONTAINER(self), *ctl);
      *ctl = nullptr;
   }
}

/* The controls for the described disk; a failure text (the caller's) or NULL. */
char *Build(VMDiskENodePage *self, const ZELIDiskInfo *info)
{
   VMConfigPage *page = &self->page;
   const char *hostIf = info->hostIf != nullptr ? info->hostIf : "";
   const char *ctlr = info->ctlrType != nullptr ? info->ctlrType : "";
   if (strcmp(hostIf, "file") != 0) {
      return g_strdup_printf("Disk file %s has the wrong hostif: %s", self->diskFile, hostIf);
   }
   // Another controller type has no bus, so no node either.
   int bus = strcmp(ctlr, "ide") == 0 ? ZELITARN_BUS_IDE : strcmp(ctlr, "scsi") == 0 ? ZELITARN_BUS_SCSI : -1;
   char val[TARN_PATH_SIZE];
   ZELIDevNode node = {0, 0, bus, ZELITARN_SUBCLASS_DISK};
   if (bus < 0 || diskpage::Prefix(page, val) < 0 || !ZELITarn_FindFreeNode(page->ctx, val, &node)) {
      return g_strdup_printf("Unable to find unused %s node.", ctlr);
   }
   Remove(self, &self->nodeCtl);
   Remove(self, &self->modeCtl);
   self->nodeCtl = VMNodeCtl_NewForBus(bus);
   gtk_widget_show(self->nodeCtl);
   gtk_box_pack_start(GTK_BOX(self), self->nodeCtl, FALSE, FALSE, 0);
   VMNodeCtl_SetNode(VM_NODE_CTL(self->nodeCtl), &node);
   GList *nodes = nullptr;
   if (ZELIGtkTarn_GetFreeNodes(page->ctx, val, bus, &nodes)) {
      VMNodeCtl_SetNodes(VM_NODE_CTL(self->nodeCtl), bus, nodes);
   }
   g_list_free_full(nodes, g_free);
   self->modeCtl = diskpage::AddModeCtl(page);
   return nullptr;
}

intptr_t OnInfoDone(VMDiskENodePage *self, ZELIDiskInfo *info, diskpage::InfoRequest *request)
{
   char *failure = Build(self, info);
   ZELIGtkTarn_FreeDiskInfo(info, TRUE);
   diskpage::End(request);
   if (failure != nullptr) {
      VSignal_Emit1(self->page.page.goBack, (intptr_t)failure);
      ZELIMsg_Error(GTK_WIDGET(self), "%s", failure);
      g_free(failure);
   }
   return 0;
}

intptr_t OnInfoFailed(VMDiskENodePage *self, const char *text, diskpage::InfoRequest *request)
{
   ZELIMsg_Error(GTK_WIDGET(self), "Error loading disk info: %s.", text);
   diskpage::End(request);
   VSignal_Emit1(self->page.page.goBack, (intptr_t)text);
   return 0;
}

gboolean ENodeOnEnter(VMWizardPage *wizardPage)
{
   VMDiskENodePage *self = VM_DISK_ENODE_PAGE(wizardPage);
   char file[1024] = "";
   TarnRet r = ZELITarn_DiskGetFile(self->page.ctx, self->page.dev, file, sizeof file);
   zelitarn::Clone clone(self->page.ctx);
   if (r >= 0) {
      g_free(self->diskFile);
      self->diskFile = g_strdup(file);
      r = clone.ret;
   }
   if (r >= 0) {
      r = diskpage::AskDiskInfo(&self->page, clone.ctx, file, VSLOT_FN(OnInfoDone), VSLOT_FN(OnInfoFailed));
   }
   if (r < 0) {
      ZELIMsg_Error(GTK_WIDGET(self), "Error loading disk: %s.", Tarn_GetErrorText(r));
      return FALSE;
   }
   return TRUE;
}

gboolean ENodeOnFinish(VMWizardPage *wizardPage)
{
   VMDiskENodePage *self = VM_DISK_ENODE_PAGE(wizardPage);
   VMConfigPage *page = &self->page;
   const ZELIDevNode *node = self->nodeCtl != nullptr ? VMNodeCtl_GetNode(VM_NODE_CTL(self->nodeCtl)) : nullptr;
   TarnRet r = node != nullptr ? TARN_S_OK : TARN_E_INVALID_ARG;   // the disk is not described yet
   if (r >= 0) {
      ZELIDevNode chosen = *node;
      chosen.subclass = ZELITARN_SUBCLASS_DISK;
      r = ZELIGtkTarn_SaveDisk(page->ctx, page->dev, &chosen, self->diskFile, FALSE, "file", FALSE, TRUE);
   }
   if (r >= 0 && self->modeCtl != nullptr) {
      r = ZELITarn_DiskSetMode(page->ctx, page->dev,
                               VMModeCtl_ModeName(VMModeCtl_GetMode(VM_MODE_CTL(self->modeCtl))));
   }
   if (r == TARN_E_PERMISSION) {
      VSignal_Emit0(wizardPage->noPermission);
   } else if (r < 0) {
      ZELIMsg_Error(GTK_WIDGET(self), "Error saving disk: %s\n", Tarn_GetErrorText(r));
   }
   return r >= 0;
}

gboolean ENodeTrue(VMWizardPage *)
{
   return TRUE;
}

void ENodeFinalize(GObject *object)
{
   VMDiskENodePage *self = VM_DISK_ENODE_PAGE(object);
   g_free(self->diskFile);
   self->diskFile = nullptr;
   enodeParent->finalize(object);
}

void ENodeClassInit(gpointer klass)
{
   enodeParent = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
   G_OBJECT_CLASS(klass)->finalize = ENodeFinalize;
   diskpage::SetDestroy(klass);
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->hasFinish = ENodeTrue;
   page->isFinish = ENodeTrue;
   page->onEnter = ENodeOnEnter;
   page->onFinish = ENodeOnFinish;
}

void ENodeInit(GTypeInstance *instance, gpointer)
{
   VMDiskENodePage *self = reinterpret_cast<VMDiskENodePage *>(instance);
   self->nodeCtl = self->modeCtl = nullptr;
   self->diskFile = nullptr;
}

} // namespace

GtkType VMDiskENodePage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      type = diskpage::RegisterType("VMDiskENodePage", sizeof(VMDiskENodePage), sizeof(VMDiskENodePageClass),
                                    reinterpret_cast<GtkClassInitFunc>(ENodeClassInit),
                                    reinterpret_cast<GtkObjectInitFunc>(ENodeInit));
   }
   return type;
}

VMWizardPage *VMDiskENodePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *widget = diskpage::NewPage(VMDiskENodePage_GetType(), "Specify Advanced Options",
                                         "Which device node should this disk be attached to?", alloc, free, node,
                                         dev);
   return VM_WIZARD_PAGE(widget);
}
