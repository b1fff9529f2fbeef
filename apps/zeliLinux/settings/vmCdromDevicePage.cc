#include <string>

#include "zeliLinux/settings/vmCdromPage.h"
#include "zeliLinux/settings/vmConfigPort.h"
#include "zeliLinux/settings/vmDevicePage.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"
#include "zeliLinux/shell/app.h"

namespace {
namespace cdromDevice {

GtkObjectClass *deviceParent = nullptr;

VMCDROMDevicePage *Device(VMWizardPage *page)
{
   return reinterpret_cast<VMCDROMDevicePage *>(page);
}

std::string Name(VMCDROMDevicePage *self)
{
   return gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(self->combo))));
}

gboolean Yes(VMWizardPage *)
{
   return TRUE;
}

VMWizardPage *DeviceAdvanced(VMWizardPage *wp)
{
   VMCDROMDevicePage *self = Device(wp);
   VMConfigPage *page = &self->page;
   if (page->page.advanced == nullptr) {
      page->page.advanced = VMCDROMNodePage_New(page->alloc, page->free, page->node, page->dev, TRUE);
      page->page.advanced->back = &page->page;
   }
   VMCDROMNodePage *node = reinterpret_cast<VMCDROMNodePage *>(page->page.advanced);
   std::string name = Name(self);
   VMCDROMNodePage_SetConnectAtPowerOn(node, VMStatusCtl_GetConnectAtPowerOn(self->statusCtl));
   VMCDROMNodePage_SetName(node, name.c_str());
   gboolean raw = FALSE;
   TarnRet ret = VMCDROM_GetRawSupport(page, name.c_str(), &raw);
   if (ret >= 0) {
      VMCDROMNodePage_SetLegacyEmulation(node, !raw);
   } else if (ret == TARN_E_TIMEOUT) {
      // The box keeps its state; the user hears why nothing came of the wait.
      char *why = ZELIGtkTarn_ErrorText(page->ctx, ret);
      ZELIMsg_Post(GTK_WIDGET(self), ZELIMSG_ERROR, "Unable to check raw access to \"%s\": %s.", name.c_str(), why);
      g_free(why);
   }
   return page->page.advanced;
}

gboolean DeviceFinish(VMWizardPage *wp)
{
   VMCDROMDevicePage *self = Device(wp);
   VMConfigPage *page = &self->page;
   gboolean startConnected = VMStatusCtl_GetConnectAtPowerOn(self->statusCtl);
   std::string name = Name(self);
   bool autodetect = name == "Auto detect";
   gboolean raw = FALSE;
   ZELIDevNode node = {};
   char cls[64] = "";
   TarnRet ret = VMCDROM_GetRawSupport(page, name.c_str(), &raw);
   if (ret >= 0 && !ZELITarn_FindFreeNodeAnyBus(page->ctx, page->dev, ZELITARN_BUS_IDE, &node)) {
      ZELIMsg_Post(GTK_WIDGET(self), ZELIMSG_ERROR, "Unable to save cdrom");
      return FALSE;
   }
   node.subclass = ZELITARN_SUBCLASS_CDROM;
   if (ret >= 0) {
      ret = ZELITarn_DevSetStartConnected(page->ctx, page->dev, startConnected);
   }
   if (ret >= 0) {
      ret = ZELITarn_DevSetNode(page->ctx, page->dev, &node);
   }
   if (ret >= 0) {
      ret = ZELITarn_DevGetClass(page->ctx, page->dev, cls, sizeof cls);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetF(page->ctx, "device", "%sclass/%s/subclass/cdrom/hostif/", page->dev, cls);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetBoolF(page->ctx, autodetect, "%sclass/%s/subclass/cdrom/hostif/device/autodetect/",
                              page->dev, cls);
   }
   if (ret >= 0 && !autodetect) {
      ret = ZELITarn_SetF(page->ctx, name.c_str(), "%sclass/%s/subclass/cdrom/hostif/device/hostdev/", page->dev,
                          cls);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetBoolF(page->ctx, raw, "%sclass/%s/subclass/cdrom/hostif/device/raw/", page->dev, cls);
   }
   return VMCDROM_Finished(page, ret);
}

void DeviceDestroy(GtkObject *object)
{
   VMWizardPage *page = VM_WIZARD_PAGE(object);
   VMWizardPage *advanced = page->advanced;
   page->advanced = nullptr;
   VMWizardPage_Release(advanced);
   deviceParent->destroy(object);
}

void DeviceClassInit(gpointer klass)
{
   deviceParent = GTK_OBJECT_CLASS(g_type_class_peek_parent(klass));
   GTK_OBJECT_CLASS(klass)->destroy = DeviceDestroy;
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->hasFinish = Yes;
   page->isFinish = Yes;
   page->hasAdvanced = Yes;
   page->getadvanced = DeviceAdvanced;
   page->onFinish = DeviceFinish;
}

void DeviceInit(GTypeInstance *instance, gpointer)
{
   VMCDROMDevicePage *self = reinterpret_cast<VMCDROMDevicePage *>(instance);
   self->combo = nullptr;
   self->statusCtl = nullptr;
}

void Construct(VMCDROMDevicePage *self)
{
   self->combo = VMPortPage_AddDeviceCombo(&self->page, "Physical Drive", "cdrom",
                                           "VMCDROMDevicePageConstruct: unable to list host cdrom devices: %s\n");
   self->statusCtl = VMPortPage_AddStatus(&self->page);
}

} // namespace cdromDevice
} // namespace

TarnRet VMCDROM_GetRawSupport(VMConfigPage *page, const char *name, gboolean *raw)
{
   *raw = FALSE;
   TarnCtx *clone = nullptr;
   TarnRet ret = Tarn_CloneCtx(page->ctx, TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_CURPATH, &clone);
   if (ret < 0) {
      return ret;
   }
   // The dialog's context waits on nothing: without the main-loop wait the host's answer is never heard.
   ret = Tarn_SetCtxParam(clone, TARN_P_WAIT_CB_FN, (uintptr_t)&ui::MainLoopWait);
   // Older configurations cannot express raw access: the host is not asked.
   if (ret >= 0 && ZELITarn_VMGetCfgVersion(page->ctx, page->node->path) > 6) {
      ret = ZELITarn_AppCheckRawSupport(clone, name, raw);
   }
   ZELITarn_FreeCtx(clone);
   return ret;
}

gboolean VMCDROM_Finished(VMConfigPage *page, TarnRet ret)
{
   if (ret >= 0) {
      return TRUE;
   }
   if (ret == TARN_E_PERMISSION) {
      VSignal_Emit0(page->page.noPermission);
   } else {
      char *why = ZELIGtkTarn_ErrorText(page->ctx, ret);
      ZELIMsg_Post(GTK_WIDGET(page), ZELIMSG_ERROR, "Unable to save cdrom: %s", why);
      g_free(why);
   }
   return FALSE;
}

GtkType VMCDROMDevicePage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMCDROMDevicePage"), sizeof(VMCDROMDevicePage),
                          sizeof(VMCDROMPageClass), cdromDevice::DeviceClassInit, cdromDevice::DeviceInit, nullptr,
                          nullptr, nullptr};
      type = gtk_type_unique(VMConfigPage_GetType(), &info);
   }
   return type;
}

VMWizardPage *VMCDROMDevicePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *widget = gtk_widget_new(VMCDROMDevicePage_GetType(), "VMWizardPage::title", "Choose DVD/CD-ROM Device",
                                      "VMWizardPage::subtitle", "What kind of device do you want to add?",
                                      "VMConfigPage::alloc", alloc, "VMConfigPage::free", free, "VMConfigPage::node",
                                      node, "VMConfigPage::dev", dev, nullptr);
   VMCDROMDevicePage *self = reinterpret_cast<VMCDROMDevicePage *>(widget);
   cdromDevice::Construct(self);
   g_object_ref_sink(self);
   return &self->page.page;
}
