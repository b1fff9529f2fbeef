#include "zeliLinux/settings/vmDiskFilePage.h"

#include <string.h>

#include "zeliLinux/settings/vmDiskCapacityPage.h"
#include "zeliLinux/settings/vmDiskPage.h"
#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"

namespace {

/* The node's bus fixed in the control with its free nodes, the first selected; a failure text or a code. */
TarnRet NodeDefaults(VMDiskNodePage *self, char **failure)
{
   VMConfigPage *page = &self->page;
   char cls[TARN_PATH_SIZE] = "";
   char val[TARN_PATH_SIZE];
   TarnRet r = diskpage::Prefix(page, val);
   if (r >= 0) {
      r = ZELITarn_DevGetClass(page->ctx, page->dev, cls, sizeof cls);
   }
   if (r < 0) {
      return r;
   }
   int bus = strcmp(cls, "ideDev") == 0 ? ZELITARN_BUS_IDE : strcmp(cls, "scsiDev") == 0 ? ZELITARN_BUS_SCSI : -1;
   if (bus < 0) {
      *failure = g_strdup_printf("unknown device class %s", cls);
      return -1;
   }
   ZELIDevNode node = {0, 0, bus, ZELITARN_SUBCLASS_DISK};
   if (!ZELITarn_FindFreeNode(page->ctx, val, &node)) {
      *failure = g_strdup_printf("Unable to find open virtual %s node; this virtual disk needs a virtual device node "
                                 "of that type.  Please either choose a different virtual disk type.",
                                 diskpage::BusName(bus));
      return -1;
   }
   // Both buses' free nodes, the other's first: an empty list fixes the control to the bus that has some.
   VMNodeCtl *ctl = VM_NODE_CTL(self->nodeCtl);
   int other = bus == ZELITARN_BUS_SCSI ? ZELITARN_BUS_IDE : ZELITARN_BUS_SCSI;
   for (int b : {other, bus}) {
      GList *nodes = nullptr;
      gboolean ok = ZELIGtkTarn_GetFreeNodes(page->ctx, val, b, &nodes);
      if (ok) {
         VMNodeCtl_SetNodes(ctl, b, nodes);
      }
      g_list_free_full(nodes, g_free);
      if (!ok) {
         return TARN_E_FAIL;
      }
   }
   VMNodeCtl_SetBus(ctl, bus);
   VMNodeCtl_SetNode(ctl, &node);
   return TARN_S_OK;
}

gboolean NodePageOnEnter(VMWizardPage *wizardPage)
{
   VMDiskNodePage *self = VM_DISK_NODE_PAGE(wizardPage);
   char *failure = nullptr;
   TarnRet r = NodeDefaults(self, &failure);
   if (r < 0) {
      ZELIMsg_Error(GTK_WIDGET(self), "Unable to load disk node defaults: %s",
                    failure != nullptr ? failure : Tarn_GetErrorText(r));
   }
   g_free(failure);
   return r >= 0;
}

/* The node and mode chosen here reach the file page (and the node's bus the device's class). */
void Commit(VMDiskNodePage *self)
{
   if (const ZELIDevNode *node = VMNodeCtl_GetNode(VM_NODE_CTL(self->nodeCtl))) {
      TarnRet r = VMDiskFilePage_SetNode(self->filePage, node);
      if (r < 0) {
         // The finish reads the class back; a class left as it was creates the disk on the old bus.
         ZELIMsg_Error(GTK_WIDGET(self), "Unable to save disk type: %s", Tarn_GetErrorText(r));
      }
   }
   if (self->modeCtl != nullptr) {
      VMDiskFilePage_SetMode(self->filePage, VMModeCtl_ModeName(VMModeCtl_GetMode(VM_MODE_CTL(self->modeCtl))));
   }
}

bool CapacityFits(VMDiskNodePage *self)
{
   if (self->capacityPage == nullptr || !VM_IS_DISK_CAPACITY_PAGE(self->capacityPage)) {
      return true;
   }
   return VMDiskCapacityPage_CheckCapacity(VM_DISK_CAPACITY_PAGE(self->capacityPage)) != FALSE;
}

VMWizardPage *NodePageGetBack(VMWizardPage *wizardPage)
{
   VMDiskNodePage *self = VM_DISK_NODE_PAGE(wizardPage);
   Commit(self);
   return CapacityFits(self) ? &self->filePage->page.page : wizardPage;
}

gboolean NodePageOnFinish(VMWizardPage *wizardPage)
{
   VMDiskNodePage *self = VM_DISK_NODE_PAGE(wizardPage);
   Commit(self);
   if (!CapacityFits(self)) {
      return FALSE;
   }
   return VMDiskFilePage_Create(self->filePage, wizardPage);
}

gboolean NodePageTrue(VMWizardPage *)
{
   return TRUE;
}

void NodePageClassInit(gpointer klass)
{
   diskpage::SetDestroy(klass);
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->getback = NodePageGetBack;
   page->hasFinish = NodePageTrue;
   page->isFinish = NodePageTrue;
   page->onEnter = NodePageOnEnter;
   page->onFinish = NodePageOnFinish;
}

void NodePageInit(GTypeInstance *instance, gpointer)
{
   VMDiskNodePage *self = reinterpret_cast<VMDiskNodePage *>(instance);
   self->nodeCtl = self->modeCtl = self->progressBox = nullptr;
   self->filePage = nullptr;
   self->capacityPage = nullptr;
}

void NodePageConstruct(VMDiskNodePage *self)
{
   VMConfigPage *page = &self->page;
   self->nodeCtl = VMNodeCtl_New();
   gtk_widget_show(self->nodeCtl);
   gtk_box_pack_start(GTK_BOX(self), self->nodeCtl, FALSE, FALSE, 0);
   self->modeCtl = diskpage::AddModeCtl(page);
}

} // namespace

GtkType VMDiskNodePage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      type = diskpage::RegisterType("VMDiskNodePage", sizeof(VMDiskNodePage), sizeof(VMDiskNodePageClass),
                                    reinterpret_cast<GtkClassInitFunc>(NodePageClassInit),
                                    reinterpret_cast<GtkObjectInitFunc>(NodePageInit));
   }
   return type;
}

VMWizardPage *VMDiskNodePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *widget = diskpage::NewPage(VMDiskNodePage_GetType(), "Specify Advanced Options",
                                         "What kind of virtual disk would you like to create?", alloc, free, node,
                                         dev);
   NodePageConstruct(VM_DISK_NODE_PAGE(widget));
   return VM_WIZARD_PAGE(widget);
}
