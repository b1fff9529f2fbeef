#include "zeliLinux/settings/vmDiskDevicePage.h"

#include <string.h>

#include "zeliLinux/settings/vmDiskPage.h"
#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarnInt.h"

namespace {

/* Fixes the node control to the device's bus with its free nodes, the first selected; a failure text or a code. */
TarnRet PnodeSelectFirstFree(VMDiskPNodePage *self, char **failure)
{
   VMConfigPage *page = &self->page;
   zelitarn::Clone clone(page->ctx);
   char val[TARN_PATH_SIZE];
   int bus = -1;
   TarnRet r = clone.ret;
   r = r < 0 ? r : diskpage::Prefix(page, val);
   r = r < 0 ? r : pdiskpage::BusOfDevice(clone.ctx, self->device, &bus, failure);
   if (r < 0 || *failure != nullptr) {
      return r;
   }
   ZELIDevNode node = {0, 0, bus, ZELITARN_SUBCLASS_DISK};
   if (!ZELITarn_FindFreeNode(page->ctx, val, &node)) {
      *failure = pdiskpage::NoFreeNodeText(diskpage::BusName(bus));
      return r;
   }
   VMNodeCtl *ctl = VM_NODE_CTL(self->nodeCtl);
   VMNodeCtl_SetBus(ctl, bus);
   GList *nodes = nullptr;
   if (ZELIGtkTarn_GetFreeNodes(page->ctx, val, bus, &nodes)) {
      VMNodeCtl_SetNodes(ctl, bus, nodes);
   }
   g_list_free_full(nodes, g_free);
   VMNodeCtl_SetNode(ctl, &node);
   return r;
}

gboolean PnodeOnEnter(VMWizardPage *wizardPage)
{
   VMDiskPNodePage *self = VM_DISK_PNODE_PAGE(wizardPage);
   char *failure = nullptr;
   TarnRet r = PnodeSelectFirstFree(self, &failure);
   if (r >= 0 && failure == nullptr) {
      return TRUE;
   }
   ZELIMsg_Error(GTK_WIDGET(self), "Unable to load page: %s.", failure != nullptr ? failure : Tarn_GetErrorText(r));
   g_free(failure);
   return FALSE;
}

gboolean PnodeOnFinish(VMWizardPage *wizardPage)
{
   VMDiskPNodePage *self = VM_DISK_PNODE_PAGE(wizardPage);
   VMConfigPage *page = &self->page;
   zelitarn::Clone clone(page->ctx);
   const ZELIDevNode *node = VMNodeCtl_GetNode(VM_NODE_CTL(self->nodeCtl));
   char *failure = nullptr;
   TarnRet r = clone.ret;
   if (r >= 0 && node == nullptr) {
      failure = g_strdup("No virtual device node chosen");
   } else if (r >= 0) {
      r = pdiskpage::CreateAndSave(page, clone.ctx, node, self->diskFile != nullptr ? self->diskFile : "",
                                   self->device, self->partitions, &failure);
   }
   if (r >= 0 && failure == nullptr && self->modeCtl != nullptr) {
      r = ZELITarn_DiskSetMode(page->ctx, page->dev,
                               VMModeCtl_ModeName(VMModeCtl_GetMode(VM_MODE_CTL(self->modeCtl))));
   }
   if (r >= 0 && failure == nullptr) {
      return TRUE;
   }
   if (failure != nullptr) {
      ZELIMsg_Error(GTK_WIDGET(self), "%s", failure);
   } else if (r == TARN_E_PERMISSION) {
      VSignal_Emit0(wizardPage->noPermission);
   } else {
      ZELIMsg_Error(GTK_WIDGET(self), "Error saving disk: %s\n", Tarn_GetErrorText(r));
   }
   g_free(failure);
   return FALSE;
}

gboolean PnodeTrue(VMWizardPage *)
{
   return TRUE;
}

void PnodeDestroy(GtkObject *object)
{
   VMDiskPNodePage *self = VM_DISK_PNODE_PAGE(object);
   g_free(self->diskFile);
   g_free(self->device);
   g_list_free(self->partitions);
   self->diskFile = self->device = nullptr;
   self->partitions = nullptr;
   diskpage::Destroy(object);
}

void PnodeClassInit(gpointer klass)
{
   GTK_OBJECT_CLASS(klass)->destroy = PnodeDestroy;
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->hasFinish = PnodeTrue;
   page->isFinish = PnodeTrue;
   page->onEnter = PnodeOnEnter;
   page->onFinish = PnodeOnFinish;
}

void PnodeInit(GTypeInstance *instance, gpointer)
{
   VMDiskPNodePage *self = reinterpret_cast<VMDiskPNodePage *>(instance);
   self->nodeCtl = self->modeCtl = nullptr;
   self->diskFile = self->device = nullptr;
   self->partitions = nullptr;
}

void PnodeConstruct(VMDiskPNodePage *self)
{
   VMConfigPage *page = &self->page;
   self->nodeCtl = VMNodeCtl_New();
   gtk_widget_show(self->nodeCtl);
   gtk_box_pack_start(GTK_BOX(self), self->nodeCtl, FALSE, FALSE, 0);
   self->modeCtl = diskpage::AddModeCtl(page);
}

} // namespace

GtkType VMDiskPNodePage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      type = diskpage::RegisterType("VMDiskPNodePage", sizeof(VMDiskPNodePage), sizeof(VMDiskPNodePageClass),
                                    reinterpret_cast<GtkClassInitFunc>(PnodeClassInit),
                                    reinterpret_cast<GtkObjectInitFunc>(PnodeInit));
   }
   return type;
}

VMWizardPage *VMDiskPNodePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *widget = diskpage::NewPage(VMDiskPNodePage_GetType(), "Specify Advanced Options",
                                         "Which device node should this disk be attached to?", alloc, free, node,
                                         dev);
   PnodeConstruct(VM_DISK_PNODE_PAGE(widget));
   return VM_WIZARD_PAGE(widget);
}

void VMDiskPNodePage_SetFile(VMDiskPNodePage *page, const char *file)
{
   g_free(page->diskFile);
   page->diskFile = g_strdup(file);
}

void VMDiskPNodePage_SetDevice(VMDiskPNodePage *page, const char *device)
{
   g_free(page->device);
   page->device = g_strdup(device != nullptr ? device : "");
   char *failure = nullptr;
   TarnRet r = PnodeSelectFirstFree(page, &failure);
   if (failure != nullptr) {
      ZELIMsg_Error(GTK_WIDGET(page), "%s", failure);
      g_free(failure);
   } else if (r < 0) {
      ZELIMsg_Error(GTK_WIDGET(page), "%s", Tarn_GetErrorText(r));
   }
}

void VMDiskPNodePage_SetPartitions(VMDiskPNodePage *page, GList *partitions)
{
   g_list_free(page->partitions);
   page->partitions = g_list_copy(partitions);
}
