#include "zeliLinux/settings/vmDiskTypePage.h"

#include <string.h>

#include "misc/panic.h"
#include "zeliLinux/settings/vmDiskPage.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"
#include "zeliLinux/settings/zeliTarnInt.h"

namespace {

GObjectClass *typePageParent = nullptr;

bool HasFreeNode(VMConfigPage *page, const char *val, int bus)
{
   ZELIDevNode node = {0, 0, bus, ZELITARN_SUBCLASS_DISK};
   return ZELITarn_FindFreeNode(page->ctx, val, &node) != FALSE;
}

/* The guest's bus recommended, once per guest: a later entry with the same guest keeps the user's choice. */
gboolean TypePageOnEnter(VMWizardPage *wizardPage)
{
   VMDiskTypePage *self = VM_DISK_TYPE_PAGE(wizardPage);
   VMConfigPage *page = &self->page;
   zelitarn::Clone clone(page->ctx);
   char val[TARN_PATH_SIZE];
   char *guest = nullptr;
   diskpage::GuestDefaults defaults;
   TarnRet r = clone.ret;
   if (r >= 0) {
      r = diskpage::Prefix(page, val);
   }
   if (r >= 0) {
      r = diskpage::GuestDefaultsOf(page, clone.ctx, page->ctx, &guest, &defaults);
      if (r == TARN_S_FALSE) {
         r = TARN_E_NOT_FOUND;   // a host table without the guest's row and "other"
      }
   }
   if (r < 0) {
      ZELIMsg_Error(GTK_WIDGET(self), "Unable to load disk type defaults: %s", Tarn_GetErrorText(r));
      g_free(guest);
      return FALSE;
   }
   if (self->lastGuestOS != nullptr && strcmp(self->lastGuestOS, guest) == 0) {
      g_free(guest);
      return TRUE;
   }
   g_free(self->lastGuestOS);
   self->lastGuestOS = guest;

   bool scsi = defaults.scsiDisk != FALSE;
   gtk_button_set_label(GTK_BUTTON(self->ideRadio), scsi ? "IDE" : "IDE (Recommended)");
   gtk_button_set_label(GTK_BUTTON(self->scsiRadio), scsi ? "SCSI (Recommended)" : "SCSI");
   GtkWidget *preferred = scsi ? self->scsiRadio : self->ideRadio;
   GtkWidget *other = scsi ? self->ideRadio : self->scsiRadio;
   int preferredBus = scsi ? ZELITARN_BUS_SCSI : ZELITARN_BUS_IDE;
   int otherBus = scsi ? ZELITARN_BUS_IDE : ZELITARN_BUS_SCSI;
   if (!HasFreeNode(page, val, preferredBus)) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(other), TRUE);
      gtk_widget_set_sensitive(preferred, FALSE);
   } else {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(preferred), TRUE);
      if (!HasFreeNode(page, val, otherBus)) {
         gtk_widget_set_sensitive(other, FALSE);
      }
   }
   return TRUE;
}

gboolean TypePageOnFinish(VMWizardPage *wizardPage)
{
   VMDiskTypePage *self = VM_DISK_TYPE_PAGE(wizardPage);
   VMConfigPage *page = &self->page;
   const char *cls = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(self->ideRadio))    ? "ideDev"
                     : gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(self->scsiRadio)) ? "scsiDev"
                                                                                          : nullptr;
   if (cls == nullptr) {
      ZELIMsg_Error(GTK_WIDGET(self), "Unable to save disk type: %s", "no selection");
      return FALSE;
   }
   TarnRet r = ZELITarn_DevSetClass(page->ctx, page->dev, cls);
   if (r >= 0) {
      r = ZELITarn_DevSetSubclass(page->ctx, page->dev, "disk");
   }
   if (r < 0) {
      ZELIMsg_Error(GTK_WIDGET(self), "Unable to save disk type: %s", Tarn_GetErrorText(r));
      return FALSE;
   }
   return TRUE;
}

VMWizardPage *TypePageGetNext(VMWizardPage *page)
{
   VMWizardPage *next = page->next;
   if (next == nullptr) {
      next = diskpage::Keep(VM_CONFIG_PAGE(page), &page->next, "VMDiskCapacityPage");
   }
   if (next != nullptr) {
      diskpage::SetProposedName(next, diskpage::ProposedName(page));
   }
   return next;
}

gboolean TypePageHasNext(VMWizardPage *)
{
   return TRUE;
}

void TypePageFinalize(GObject *object)
{
   VMDiskTypePage *self = VM_DISK_TYPE_PAGE(object);
   g_free(self->lastGuestOS);
   self->lastGuestOS = nullptr;
   typePageParent->finalize(object);
}

void TypePageClassInit(gpointer klass)
{
   typePageParent = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
   G_OBJECT_CLASS(klass)->finalize = TypePageFinalize;
   diskpage::SetDestroy(klass);
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->getnext = TypePageGetNext;
   page->hasNext = TypePageHasNext;
   page->onEnter = TypePageOnEnter;
   page->onFinish = TypePageOnFinish;
}

void TypePageInit(GTypeInstance *instance, gpointer)
{
   VMDiskTypePage *self = reinterpret_cast<VMDiskTypePage *>(instance);
   self->ideRadio = self->scsiRadio = nullptr;
   self->lastGuestOS = nullptr;
}

void TypePageConstruct(VMDiskTypePage *self)
{
   GtkWidget *frame = VmFrame_New("Virtual Disk Type");
   GtkWidget *box = gtk_vbox_new(FALSE, 10);
   self->ideRadio = gtk_radio_button_new_with_label(nullptr, "IDE");
   self->scsiRadio = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(self->ideRadio), "SCSI");
   gtk_box_pack_start(GTK_BOX(box), self->ideRadio, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(box), self->scsiRadio, FALSE, FALSE, 0);
   gtk_widget_show_all(box);
   VmFrame_SetChild(VM_FRAME(frame), box);
   gtk_widget_show(frame);
   gtk_box_pack_start(GTK_BOX(self), frame, FALSE, FALSE, 0);
}

} // namespace

GtkType VMDiskTypePage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      type = diskpage::RegisterType("VMDiskTypePage", sizeof(VMDiskTypePage), sizeof(VMDiskTypePageClass),
                                    reinterpret_cast<GtkClassInitFunc>(TypePageClassInit),
                                    reinterpret_cast<GtkObjectInitFunc>(TypePageInit));
   }
   return type;
}

VMWizardPage *VMDiskTypePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *widget = diskpage::NewPage(VMDiskTypePage_GetType(), "Select a Disk Type",
                                         "What kind of disk do you want to create?", alloc, free, node, dev);
   TypePageConstruct(VM_DISK_TYPE_PAGE(widget));
   return VM_WIZARD_PAGE(widget);
}
