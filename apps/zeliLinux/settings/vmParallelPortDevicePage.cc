#include <string>

#include "zeliLinux/settings/vmConfigPort.h"
#include "zeliLinux/settings/vmDevicePage.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/vmParallelPortPage.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {
namespace parallelDevice {

VMParallelPortDevicePage *Device(VMWizardPage *page)
{
   return reinterpret_cast<VMParallelPortDevicePage *>(page);
}

gboolean Yes(VMWizardPage *)
{
   return TRUE;
}

gboolean DeviceFinish(VMWizardPage *wp)
{
   VMParallelPortDevicePage *self = Device(wp);
   VMConfigPage *page = &self->page;
   std::string name = gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(self->combo))));
   // A port without a name would be refused by the settings dialog's OK: say so here, where it can be named.
   if (name.empty()) {
      ZELIMsg_Error(GTK_WIDGET(self), "Unable to save parallel port device: %s.",
                    "Please specify the physical parallel port");
      return FALSE;
   }
   bool autodetect = name == "Auto detect";
   const char *reason = nullptr;
   TarnRet ret = VMParallelPort_Begin(page, VMStatusCtl_GetConnectAtPowerOn(self->statusCtl), "device", &reason);
   if (ret >= 0) {
      ret = ZELITarn_SetBoolF(page->ctx, autodetect, "%sclass/parallel/hostif/device/autodetect/", page->dev);
   }
   if (ret >= 0 && !autodetect) {
      ret = ZELITarn_SetF(page->ctx, name.c_str(), "%sclass/parallel/hostif/device/hostdev/", page->dev);
   }
   if (ret >= 0) {
      return TRUE;
   }
   VMParallelPort_Failed(page, ret, "VMParallelPortDevicePageOnFinish",
                         reason != nullptr ? reason : Tarn_GetErrorText(ret));
   return FALSE;
}

void DeviceClassInit(gpointer klass)
{
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->hasFinish = Yes;
   page->isFinish = Yes;
   page->onFinish = DeviceFinish;
}

void DeviceInit(GTypeInstance *instance, gpointer)
{
   VMParallelPortDevicePage *self = reinterpret_cast<VMParallelPortDevicePage *>(instance);
   self->combo = nullptr;
   self->statusCtl = nullptr;
}

void Construct(VMParallelPortDevicePage *self)
{
   self->combo =
      VMPortPage_AddDeviceCombo(&self->page, "Physical Parallel Port", "parallel",
                                "VMParallelPortDevicePageConstruct: unable to list host parallel devices: %s\n");
   self->statusCtl = VMPortPage_AddStatus(&self->page);
}

} // namespace parallelDevice
} // namespace

GtkType VMParallelPortDevicePage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMParallelPortDevicePage"), sizeof(VMParallelPortDevicePage),
                          sizeof(VMParallelPortPageClass), parallelDevice::DeviceClassInit,
                          parallelDevice::DeviceInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigPage_GetType(), &info);
   }
   return type;
}

VMWizardPage *VMParallelPortDevicePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *widget = gtk_widget_new(VMParallelPortDevicePage_GetType(), "VMWizardPage::title",
                                      "Select a Physical Parallel Port ", "VMWizardPage::subtitle",
                                      "Which physical drive should this parallel port connect to?",
                                      "VMConfigPage::alloc", alloc, "VMConfigPage::free", free, "VMConfigPage::node",
                                      node, "VMConfigPage::dev", dev, nullptr);
   VMParallelPortDevicePage *self = reinterpret_cast<VMParallelPortDevicePage *>(widget);
   parallelDevice::Construct(self);
   g_object_ref_sink(self);
   return &self->page.page;
}
