#include "zeliLinux/settings/vmDiskDevicePage.h"

#include <string.h>

#include "user/log.h"
#include "zeliLinux/settings/vmDiskPage.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarnInt.h"

namespace {

const char kPdevOther[] = "pdevOtherPage";

const char *PdevDevice(VMDiskDevicePage *self)
{
   GtkWidget *entry = gtk_bin_get_child(GTK_BIN(self->deviceCombo));
   return gtk_entry_get_text(GTK_ENTRY(entry));
}

gboolean PdevOnFinish(VMWizardPage *wizardPage)
{
   VMDiskDevicePage *self = VM_DISK_DEVICE_PAGE(wizardPage);
   VMConfigPage *page = &self->page;
   const char *device = PdevDevice(self);
   char val[TARN_PATH_SIZE];
   char *failure = nullptr;
   int bus = -1;
   zelitarn::Clone clone(page->ctx);
   TarnRet r = clone.ret;
   r = r < 0 ? r : diskpage::Prefix(page, val);
   r = r < 0 ? r : pdiskpage::BusOfDevice(clone.ctx, device, &bus, &failure);
   if (r >= 0 && failure == nullptr) {
      ZELIDevNode node = {0, 0, bus, ZELITARN_SUBCLASS_DISK};
      if (ZELITarn_FindFreeNode(page->ctx, val, &node)) {
         return TRUE;
      }
      failure = pdiskpage::NoFreeNodeText(bus == ZELITARN_BUS_SCSI ? "SCSI" : "IDE");
   }
   ZELIMsg_Error(GTK_WIDGET(self), "%s", failure != nullptr ? failure : Tarn_GetErrorText(r));
   g_free(failure);
   return FALSE;
}

VMWizardPage *PdevGetNext(VMWizardPage *wizardPage)
{
   VMDiskDevicePage *self = VM_DISK_DEVICE_PAGE(wizardPage);
   bool partitions = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(self->partitionsRadio));
   const char *wanted = partitions ? "VMDiskPartitionPage" : "VMDiskPFilePage";
   // The page of the other kind is kept aside: going back and switching keeps each one's state.
   if (!diskpage::IsOfType(wizardPage->next, wanted)) {
      auto *other = static_cast<VMWizardPage *>(g_object_steal_data(G_OBJECT(self), kPdevOther));
      VMWizardPage *old = wizardPage->next;
      if (diskpage::IsOfType(other, wanted)) {
         wizardPage->next = other;
      } else {
         VMWizardPage_Release(other);
         wizardPage->next = nullptr;
         if (diskpage::Keep(&self->page, &wizardPage->next, wanted) == nullptr) {
            wizardPage->next = old;
            return nullptr;
         }
      }
      if (old != nullptr) {
         g_object_set_data_full(G_OBJECT(self), kPdevOther, old, (GDestroyNotify)VMWizardPage_Release);
      }
   }
   VMWizardPage *next = wizardPage->next;
   const char *name = diskpage::ProposedName(wizardPage);
   if (partitions) {
      VMDiskPartitionPage_SetDevice(VM_DISK_PARTITION_PAGE(next), PdevDevice(self));
   } else {
      VMDiskPFilePage_SetProposedName(VM_DISK_PFILE_PAGE(next), name);
      VMDiskPFilePage_SetDevice(VM_DISK_PFILE_PAGE(next), PdevDevice(self));
      VMDiskPFilePage_SetPartitions(VM_DISK_PFILE_PAGE(next), nullptr);
   }
   diskpage::SetProposedName(next, name);
   return next;
}

gboolean PdevTrue(VMWizardPage *)
{
   return TRUE;
}

gboolean PdevFalse(VMWizardPage *)
{
   return FALSE;
}

void PdevClassInit(gpointer klass)
{
   diskpage::SetDestroy(klass);
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->getnext = PdevGetNext;
   page->hasNext = PdevTrue;
   page->hasFinish = PdevFalse;
   page->isFinish = PdevFalse;
   page->onFinish = PdevOnFinish;
}

void PdevInit(GTypeInstance *instance, gpointer)
{
   VMDiskDevicePage *self = reinterpret_cast<VMDiskDevicePage *>(instance);
   self->deviceCombo = self->wholeRadio = self->partitionsRadio = nullptr;
}

void PdevConstruct(VMDiskDevicePage *self)
{
   GtkWidget *deviceFrame = VMConfigFrame_New("Device", 10);
   self->deviceCombo = gtk_combo_box_entry_new_text();
   GList *devices = nullptr;
   zelitarn::Clone clone(self->page.ctx);
   TarnRet r = clone.ret < 0 ? clone.ret : ZELIGtkTarn_AppGetDevices(clone.ctx, "disk", &devices);
   if (r < 0) {
      Log("VMDiskDevicePageConstruct: unable to list host disk devices: %s\n", Tarn_GetErrorText(r));
   }
   for (GList *l = devices; l != nullptr; l = l->next) {
      gtk_combo_box_append_text(GTK_COMBO_BOX(self->deviceCombo), static_cast<const char *>(l->data));
   }
   g_list_free_full(devices, g_free);
   gtk_widget_show(self->deviceCombo);
   VMConfigFrame_AddRow(VM_CONFIG_FRAME(deviceFrame), self->deviceCombo);
   gtk_widget_show(deviceFrame);
   gtk_box_pack_start(GTK_BOX(self), deviceFrame, FALSE, FALSE, 0);

   GtkWidget *usage = VMConfigFrame_New("Usage", 10);
   self->wholeRadio = gtk_radio_button_new_with_label(nullptr, "Use entire disk");
   self->partitionsRadio =
      gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(self->wholeRadio), "Use individual partitions");
   for (GtkWidget *w : {self->wholeRadio, self->partitionsRadio}) {
      gtk_widget_show(w);
      VMConfigFrame_AddRow(VM_CONFIG_FRAME(usage), w);
   }
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(self->wholeRadio), TRUE);
   gtk_widget_show(usage);
   gtk_box_pack_start(GTK_BOX(self), usage, FALSE, FALSE, 0);
}

} // namespace

GtkType VMDiskDevicePage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      type = diskpage::RegisterType("VMDiskDevicePage", sizeof(VMDiskDevicePage), sizeof(VMDiskDevicePageClass),
                                    reinterpret_cast<GtkClassInitFunc>(PdevClassInit),
                                    reinterpret_cast<GtkObjectInitFunc>(PdevInit));
   }
   return type;
}

VMWizardPage *VMDiskDevicePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *widget = diskpage::NewPage(VMDiskDevicePage_GetType(), "Select a Physical Disk",
                                         "What local hard disk do you want this virtual machine to use?", alloc,
                                         free, node, dev);
   PdevConstruct(VM_DISK_DEVICE_PAGE(widget));
   return VM_WIZARD_PAGE(widget);
}
