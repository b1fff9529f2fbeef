#include <string.h>

#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/vmSerialPortPage.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"
#include "zeliLinux/settings/zeliGtkTarn.h"

namespace {
namespace serialAdvanced {

const char kSaveError[] = "Unable to save serial port device: %s.";
const char *const kHostif[] = {"device", "file", "pipe"};
const char *const kNameKey[] = {"%sclass/serial/hostif/device/hostdev/", "%sclass/serial/hostif/file/filePath/",
                                "%sclass/serial/hostif/pipe/filePath/"};

GtkObjectClass *advancedParent = nullptr;

VMSerialPortAdvancedPage *Advanced(VMWizardPage *page)
{
   return reinterpret_cast<VMSerialPortAdvancedPage *>(page);
}

gboolean Yes(VMWizardPage *)
{
   return TRUE;
}

gboolean AdvancedFinish(VMWizardPage *wp)
{
   VMSerialPortAdvancedPage *self = Advanced(wp);
   VMSerialPortSettings s = self->settings;
   s.name = g_strdup(s.name);
   s.yieldCpuOnPoll = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(self->yieldCheck));
   return VMSerialPort_Finish(&self->page, &s);
}

void AdvancedDestroy(GtkObject *object)
{
   VMSerialPortSettings_Clear(&Advanced(VM_WIZARD_PAGE(object))->settings);
   advancedParent->destroy(object);
}

void AdvancedClassInit(gpointer klass)
{
   advancedParent = GTK_OBJECT_CLASS(g_type_class_peek_parent(klass));
   GTK_OBJECT_CLASS(klass)->destroy = AdvancedDestroy;
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->hasFinish = Yes;
   page->isFinish = Yes;
   page->onFinish = AdvancedFinish;
}

void AdvancedInit(GTypeInstance *instance, gpointer)
{
   VMSerialPortAdvancedPage *self = reinterpret_cast<VMSerialPortAdvancedPage *>(instance);
   memset(&self->settings, 0, sizeof self->settings);
   self->yieldCheck = nullptr;
}

void Construct(VMSerialPortAdvancedPage *self)
{
   GtkWidget *frame = VMConfigFrame_New("I/O Mode", 10);
   self->yieldCheck = gtk_check_button_new_with_label("Yield CPU on poll");
   GtkWidget *label = gtk_label_new("Allow the guest operating system to use this serial\n"
                                    "port in polled mode (as opposed to interrupt mode.)");
   gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
   gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
   gtk_widget_show(self->yieldCheck);
   gtk_widget_show(label);
   VMConfigFrame_AddRow(VM_CONFIG_FRAME(frame), self->yieldCheck);
   VMConfigFrame_AddRow(VM_CONFIG_FRAME(frame), label);
   gtk_widget_show(frame);
   gtk_box_pack_start(GTK_BOX(self), frame, FALSE, FALSE, 0);
}

} // namespace serialAdvanced
} // namespace

void VMSerialPortSettings_Clear(VMSerialPortSettings *settings)
{
   g_free(settings->name);
   settings->name = nullptr;
}

TarnRet VMSerialPortSettings_Save(const VMSerialPortSettings *s, const char **reason)
{
   char val[TARN_PATH_SIZE] = "";
   int32_t ix = -1;
   int kind = s->kind >= VMSERIAL_DEVICE && s->kind <= VMSERIAL_PIPE ? s->kind : VMSERIAL_DEVICE;
   // A host port without a name would be refused by the settings dialog's OK: refuse it here, before any write.
   if (kind == VMSERIAL_DEVICE && (s->name == nullptr || s->name[0] == '\0')) {
      if (reason != nullptr) {
         *reason = "Please specify the physical serial port";
      }
      return TARN_E_NOT_FOUND;
   }
   TarnRet ret = ZELITarn_DevPathGetParent(s->dev, val, sizeof val);
   // Every unit index taken: refuse before the first write, so the entry stays empty.
   if (ret >= 0 && !ZELITarn_FindFreeIx(s->ctx, val, "serial", &ix)) {
      if (reason != nullptr) {
         *reason = "no free index";
      }
      return TARN_E_NOT_FOUND;
   }
   if (ret >= 0) {
      ret = ZELITarn_DevSetStartConnected(s->ctx, s->dev, s->startConnected);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetF(s->ctx, "serial", "%sclass/", s->dev);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetIntF(s->ctx, ix, "%sclass/%s/ix/", s->dev, "serial");
   }
   if (ret >= 0) {
      ret = ZELITarn_SetF(s->ctx, serialAdvanced::kHostif[kind], "%sclass/serial/hostif", s->dev);
   }
   const char *name = s->name != nullptr ? s->name : "";
   if (ret >= 0 && kind == VMSERIAL_DEVICE) {
      bool autodetect = strcmp(name, "Auto detect") == 0;
      ret = ZELITarn_SetBoolF(s->ctx, autodetect, "%sclass/serial/hostif/device/autodetect/", s->dev);
      if (autodetect) {
         name = nullptr;
      }
   }
   if (ret >= 0 && name != nullptr) {
      ret = ZELITarn_SetF(s->ctx, name, serialAdvanced::kNameKey[kind], s->dev);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetBoolF(s->ctx, s->yieldCpuOnPoll, "%sclass/serial/yieldCpuOnPoll", s->dev);
   }
   if (ret >= 0 && kind == VMSERIAL_PIPE) {
      ret = ZELITarn_SetF(s->ctx, s->endPoint == 1 ? "server" : "client", "%sclass/serial/hostif/pipe/endPoint/",
                          s->dev);
      if (ret >= 0) {
         ret = ZELITarn_SetBoolF(s->ctx, s->otherEndIsApp == 1, "%sclass/serial/hostif/pipe/tryNoRxLoss/", s->dev);
      }
   }
   if (ret < 0 && reason != nullptr) {
      *reason = Tarn_GetErrorText(ret);
   }
   return ret;
}

gboolean VMSerialPort_Finish(VMConfigPage *page, VMSerialPortSettings *settings)
{
   if (settings->kind == VMSERIAL_FILE &&
       ZELIGtkTarn_RefuseFolder(page->ctx, page->dev, settings->name, GTK_WIDGET(page),
                                ZELIGTKTARN_FILE_SERIAL_OUTPUT)) {
      VMSerialPortSettings_Clear(settings);
      return FALSE;
   }
   const char *reason = nullptr;
   TarnRet ret = VMSerialPortSettings_Save(settings, &reason);
   VMSerialPortSettings_Clear(settings);
   if (ret == TARN_E_PERMISSION) {
      VSignal_Emit0(page->page.noPermission);
      return FALSE;
   }
   if (ret < 0) {
      ZELIMsg_Error(GTK_WIDGET(page), serialAdvanced::kSaveError, reason != nullptr ? reason : "");
      return FALSE;
   }
   return TRUE;
}

VMWizardPage *VMSerialPort_Advanced(VMConfigPage *page, VMSerialPortSettings *settings)
{
   VMWizardPage *kept = page->page.next;
   if (kept == nullptr) {
      kept = VMSerialPortAdvancedPage_New(page->alloc, page->free, page->node, page->dev, settings);
      page->page.next = kept;
      if (kept != nullptr) {
         kept->back = &page->page;
      }
   } else {
      VMSerialPortAdvancedPage_SetSettings(serialAdvanced::Advanced(kept), settings);
   }
   VMSerialPortSettings_Clear(settings);
   return kept;
}

void VMSerialPortAdvancedPage_SetSettings(VMSerialPortAdvancedPage *page, const VMSerialPortSettings *settings)
{
   VMSerialPortSettings_Clear(&page->settings);
   page->settings = *settings;
   page->settings.name = g_strdup(settings->name);
   page->settings.ctx = page->page.ctx;
   page->settings.dev = page->page.dev;
   page->settings.yieldCpuOnPoll = FALSE;
}

GtkType VMSerialPortAdvancedPage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMSerialPortAdvancedPage"), sizeof(VMSerialPortAdvancedPage),
                          sizeof(VMSerialPortPageClass), serialAdvanced::AdvancedClassInit,
                          serialAdvanced::AdvancedInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigPage_GetType(), &info);
   }
   return type;
}

VMWizardPage *VMSerialPortAdvancedPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev,
                                           const VMSerialPortSettings *settings)
{
   GtkWidget *widget = gtk_widget_new(VMSerialPortAdvancedPage_GetType(), "VMWizardPage::title",
                                      "Specify Advanced Options", "VMWizardPage::subtitle",
                                      "Which I/O mode would you like the new serial port to have?",
                                      "VMConfigPage::alloc", alloc, "VMConfigPage::free", free, "VMConfigPage::node",
                                      node, "VMConfigPage::dev", dev, nullptr);
   VMSerialPortAdvancedPage *self = reinterpret_cast<VMSerialPortAdvancedPage *>(widget);
   VMSerialPortAdvancedPage_SetSettings(self, settings);
   serialAdvanced::Construct(self);
   g_object_ref_sink(self);
   return &self->page.page;
}
