#include "zeliLinux/settings/vmFloppyPhysicalPage.h"

#include <string>

#include "zeliLinux/settings/vmDevicePage.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {
namespace floppyPhys {

const char kSaveError[] = "Error saving new floppy device: %s.";

VMFloppyPhysicalPage *Physical(VMWizardPage *page)
{
   return reinterpret_cast<VMFloppyPhysicalPage *>(page);
}

gboolean Yes(VMWizardPage *)
{
   return TRUE;
}

gboolean PhysicalFinish(VMWizardPage *wp)
{
   VMFloppyPhysicalPage *self = Physical(wp);
   VMConfigPage *page = &self->page;
   gboolean startConnected = VMStatusCtl_GetConnectAtPowerOn(self->statusCtl);
   std::string name = gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(self->combo))));
   bool autodetect = name == "Auto detect";
   char val[TARN_PATH_SIZE] = "";
   int32_t ix = -1;
   TarnRet ret = TARN_S_OK;
   const char *text = nullptr;
   if (name.empty()) {
      text = "no host device specified";
   } else if (ZELITarn_DevPathGetParent(page->dev, val, sizeof val) < 0 ||
              !ZELITarn_FindFreeIx(page->ctx, val, "floppy", &ix)) {
      text = "no free index";
   }
   if (text == nullptr) {
      ret = ZELITarn_DevSetClass(page->ctx, page->dev, "floppy");
      if (ret >= 0) {
         ret = ZELITarn_DevSetIx(page->ctx, page->dev, ix);
      }
      if (ret >= 0) {
         ret = ZELITarn_DevSetStartConnected(page->ctx, page->dev, startConnected);
      }
      if (ret >= 0) {
         ret = ZELITarn_FloppySetDevice(page->ctx, page->dev, name.c_str());
      }
      if (ret >= 0) {
         ret = ZELITarn_SetBoolF(page->ctx, autodetect, "%sclass/floppy/hostif/device/autodetect/", page->dev);
      }
      if (ret >= 0) {
         return TRUE;
      }
      text = Tarn_GetErrorText(ret);
   }
   ZELIMsg_TarnError(GTK_WIDGET(self), ret, kSaveError, text);
   return FALSE;
}

void PhysicalClassInit(gpointer klass)
{
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->hasFinish = Yes;
   page->isFinish = Yes;
   page->onFinish = PhysicalFinish;
}

void PhysicalInit(GTypeInstance *instance, gpointer)
{
   VMFloppyPhysicalPage *self = reinterpret_cast<VMFloppyPhysicalPage *>(instance);
   self->combo = nullptr;
   self->statusCtl = nullptr;
}

void Construct(VMFloppyPhysicalPage *self)
{
   GtkWidget *frame = VMConfigFrame_New("Physical Floppy Drive", 10);
   self->combo = gtk_combo_box_entry_new_text();
   VMDevicePage_FillDevices(self->combo, self->page.ctx, "floppy",
                            "VMFloppyPhysicalPageConstruct: unable to list host floppy devices: %s\n");
   gtk_widget_show(self->combo);
   VMConfigFrame_AddRow(VM_CONFIG_FRAME(frame), self->combo);
   gtk_widget_show(frame);
   gtk_box_pack_start(GTK_BOX(self), frame, FALSE, FALSE, 0);
   GtkWidget *status = VMStatusCtl_New(0);
   self->statusCtl = VM_STATUS_CTL(status);
   VMStatusCtl_SetConnectAtPowerOn(self->statusCtl, TRUE);
   gtk_widget_show(status);
   gtk_box_pack_start(GTK_BOX(self), status, FALSE, FALSE, 0);
}

} // namespace floppyPhys
} // namespace

GtkType VMFloppyPhysicalPage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMFloppyPhysicalPage"),
                          sizeof(VMFloppyPhysicalPage),
                          sizeof(VMFloppyPhysicalPageClass),
                          floppyPhys::PhysicalClassInit,
                          floppyPhys::PhysicalInit,
                          nullptr,
                          nullptr,
                          nullptr};
      type = gtk_type_unique(VMConfigPage_GetType(), &info);
   }
   return type;
}

VMWizardPage *VMFloppyPhysicalPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *widget = gtk_widget_new(VMFloppyPhysicalPage_GetType(), "VMWizardPage::title",
                                      "Select a Physical Drive", "VMWizardPage::subtitle",
                                      "What physical drive should this floppy drive connect to?",
                                      "VMConfigPage::alloc", alloc, "VMConfigPage::free", free, "VMConfigPage::node",
                                      node, "VMConfigPage::dev", dev, nullptr);
   VMFloppyPhysicalPage *self = reinterpret_cast<VMFloppyPhysicalPage *>(widget);
   floppyPhys::Construct(self);
   g_object_ref_sink(self);
   return &self->page.page;
}
