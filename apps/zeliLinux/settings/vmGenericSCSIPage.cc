#include "zeliLinux/settings/vmGenericSCSIPage.h"

#include "user/log.h"
#include "zeliLinux/settings/vmDevCombo.h"
#include "zeliLinux/settings/vmLastPage.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

const char GspError[] = "Unable to add generic SCSI device: %s.";

gboolean GspOnFinish(VMWizardPage *wp)
{
   VMGenericSCSIPage *self = VM_GENERIC_SCSI_PAGE(wp);
   VMConfigPage *page = &self->page;
   gboolean atPowerOn = VMStatusCtl_GetConnectAtPowerOn(self->statusCtl);
   const char *name = VMDevCombo_GetText(self->combo);
   const ZELIDevNode *node = VMNodeCtl_GetNode(self->nodeCtl);
   const char *reason = self->noFreeNode || node == nullptr ? "every SCSI device node is in use"
                        : name[0] == '\0'                     ? "Please specify the physical SCSI device"
                                                              : nullptr;
   TarnRet ret = TARN_S_OK;
   if (reason == nullptr) {
      ret = ZELITarn_DevSetStartConnected(page->ctx, page->dev, atPowerOn);
   }
   if (ret >= 0 && reason == nullptr) {
      ret = ZELITarn_DevSetClass(page->ctx, page->dev, "scsiDev");
   }
   if (ret >= 0 && reason == nullptr) {
      ret = ZELITarn_SetIntF(page->ctx, node->ctlr, "%sclass/scsiDev/ctlrIx/", page->dev);
   }
   if (ret >= 0 && reason == nullptr) {
      ret = ZELITarn_SetIntF(page->ctx, node->unit, "%sclass/scsiDev/ix/", page->dev);
   }
   if (ret >= 0 && reason == nullptr) {
      ret = ZELITarn_SetF(page->ctx, "passthru", "%sclass/scsiDev/subclass/", page->dev);
   }
   if (ret >= 0 && reason == nullptr) {
      ret = ZELITarn_SetF(page->ctx, name, "%sclass/scsiDev/subclass/passthru/hostdev/", page->dev);
   }
   if (ret >= 0 && reason == nullptr) {
      return TRUE;
   }
   VMLastPage_Withdraw(page);
   VMLastPage_Fail(page, ret, GspError, reason);
   return FALSE;
}

void GspClassInit(gpointer klass)
{
   VMLastPage_ClassInit(static_cast<VMWizardPageClass *>(klass), GspOnFinish);
}

void GspInit(GTypeInstance *instance, gpointer)
{
   VMGenericSCSIPage *self = reinterpret_cast<VMGenericSCSIPage *>(instance);
   self->statusCtl = nullptr;
   self->combo = nullptr;
   self->nodeCtl = nullptr;
   self->noFreeNode = FALSE;
}

void GspConstruct(VMGenericSCSIPage *self)
{
   VMConfigPage *page = &self->page;
   char val[TARN_PATH_SIZE];
   ZELIDevNode node = {0, 0, ZELITARN_BUS_SCSI, ZELITARN_SUBCLASS_PASSTHRU};
   self->noFreeNode = ZELITarn_DevPathGetParent(page->dev, val, sizeof val) < 0 ||
                      !ZELITarn_FindFreeNode(page->ctx, val, &node);
   if (self->noFreeNode) {
      Log("VMGenericSCSIPageConstruct: no unused nodes available\n");
   }
   GtkWidget *frame = VMConfigFrame_New("Connection", 10);
   gtk_widget_show(frame);
   gtk_box_pack_start(GTK_BOX(self), frame, FALSE, FALSE, 0);
   self->statusCtl = VMLastPage_AddStatus(page);
   self->nodeCtl = VM_NODE_CTL(VMNodeCtl_NewForBus(ZELITARN_BUS_SCSI));
   if (!self->noFreeNode) {
      VMNodeCtl_SetNode(self->nodeCtl, &node);
   }
   gtk_widget_show(GTK_WIDGET(self->nodeCtl));
   gtk_box_pack_start(GTK_BOX(self), GTK_WIDGET(self->nodeCtl), FALSE, FALSE, 0);

   self->combo = VMDevCombo_AddToFrame(frame, "Specify the physical SCSI device to connect to", page->ctx,
                                       "generic", "VMGenericSCSIPageConstruct", "generic scsi");
}

} // namespace

GtkType VMGenericSCSIPage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMGenericSCSIPage"), sizeof(VMGenericSCSIPage),
                          sizeof(VMGenericSCSIPageClass), GspClassInit, GspInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigPage_GetType(), &info);
   }
   return type;
}

VMWizardPage *VMGenericSCSIPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *w = VMLastPage_New(VMGenericSCSIPage_GetType(), "Choose SCSI device",
                                 "Which of the present SCSI devices would you like to add?", alloc, free, node, dev);
   GspConstruct(VM_GENERIC_SCSI_PAGE(w));
   return VM_WIZARD_PAGE(w);
}
