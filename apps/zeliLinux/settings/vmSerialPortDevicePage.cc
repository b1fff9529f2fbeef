#include "zeliLinux/settings/vmConfigPort.h"
#include "zeliLinux/settings/vmDevicePage.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/vmSerialPortPage.h"

namespace {
namespace serialDevice {

VMSerialPortDevicePage *Device(VMWizardPage *page)
{
   return reinterpret_cast<VMSerialPortDevicePage *>(page);
}

VMSerialPortSettings Settings(VMSerialPortDevicePage *self)
{
   VMSerialPortSettings s = {};
   s.kind = VMSERIAL_DEVICE;
   s.startConnected = VMStatusCtl_GetConnectAtPowerOn(self->statusCtl);
   s.name = g_strdup(gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(self->combo)))));
   s.ctx = self->page.ctx;
   s.dev = self->page.dev;
   return s;
}

gboolean Yes(VMWizardPage *)
{
   return TRUE;
}

gboolean DeviceFinish(VMWizardPage *wp)
{
   VMSerialPortSettings s = Settings(Device(wp));
   return VMSerialPort_Finish(&Device(wp)->page, &s);
}

VMWizardPage *DeviceAdvanced(VMWizardPage *wp)
{
   VMSerialPortSettings s = Settings(Device(wp));
   return VMSerialPort_Advanced(&Device(wp)->page, &s);
}

void DeviceClassInit(gpointer klass)
{
   GTK_OBJECT_CLASS(klass)->destroy = VMPortPage_DestroyKeepingNext;
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->hasFinish = Yes;
   page->isFinish = Yes;
   page->hasAdvanced = Yes;
   page->getadvanced = DeviceAdvanced;
   page->onFinish = DeviceFinish;
}

void DeviceInit(GTypeInstance *instance, gpointer)
{
   VMSerialPortDevicePage *self = reinterpret_cast<VMSerialPortDevicePage *>(instance);
   self->combo = nullptr;
   self->statusCtl = nullptr;
}

void Construct(VMSerialPortDevicePage *self)
{
   self->combo = VMPortPage_AddDeviceCombo(&self->page, "Physical Serial Port", "serial",
                                           "VMSerialPortDevicePageConstruct: unable to list host serial devices: %s\n");
   self->statusCtl = VMPortPage_AddStatus(&self->page);
}

} // namespace serialDevice
} // namespace

GtkType VMSerialPortDevicePage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMSerialPortDevicePage"), sizeof(VMSerialPortDevicePage),
                          sizeof(VMSerialPortPageClass), serialDevice::DeviceClassInit, serialDevice::DeviceInit,
                          nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigPage_GetType(), &info);
   }
   return type;
}

VMWizardPage *VMSerialPortDevicePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *widget = gtk_widget_new(VMSerialPortDevicePage_GetType(), "VMWizardPage::title",
                                      "Select a Physical Serial Port", "VMWizardPage::subtitle",
                                      "Which physical drive should this serial port connect to?",
                                      "VMConfigPage::alloc", alloc, "VMConfigPage::free", free, "VMConfigPage::node",
                                      node, "VMConfigPage::dev", dev, nullptr);
   VMSerialPortDevicePage *self = reinterpret_cast<VMSerialPortDevicePage *>(widget);
   serialDevice::Construct(self);
   g_object_ref_sink(self);
   return &self->page.page;
}
