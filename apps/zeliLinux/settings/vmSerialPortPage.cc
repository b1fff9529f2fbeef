#include "zeliLinux/settings/vmSerialPortPage.h"

#include "zeliLinux/settings/vmConfigPort.h"
#include "zeliLinux/settings/vmDevicePage.h"
#include "zeliLinux/settings/vmFrame.h"

namespace {
namespace serialChoice {

VMSerialPortPage *Choice(VMWizardPage *page)
{
   return reinterpret_cast<VMSerialPortPage *>(page);
}

VMWizardPage *ChoiceNext(VMWizardPage *page)
{
   VMSerialPortPage *self = Choice(page);
   static const VMConfigPageNewFn kMake[] = {VMSerialPortDevicePage_New, VMSerialPortFilePage_New,
                                             VMSerialPortPipePage_New};
   int choice = 0;
   for (int i = 0; i < 3; i++) {
      if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(self->radios[i]))) {
         choice = i;
      }
   }
   return VMDevicePage_Next(&self->page, &self->nextChoice, choice, kMake[choice]);
}

gboolean Yes(VMWizardPage *)
{
   return TRUE;
}

void ChoiceClassInit(gpointer klass)
{
   GTK_OBJECT_CLASS(klass)->destroy = VMPortPage_DestroyKeepingNext;
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->getnext = ChoiceNext;
   page->hasNext = Yes;
   page->onFinish = Yes;
}

void ChoiceInit(GTypeInstance *instance, gpointer)
{
   VMSerialPortPage *self = reinterpret_cast<VMSerialPortPage *>(instance);
   self->radios[0] = self->radios[1] = self->radios[2] = nullptr;
   self->nextChoice = -1;
}

void Construct(VMSerialPortPage *self)
{
   GtkWidget *frame = VMConfigFrame_New("Serial Port", 10);
   static const char *const kLabels[] = {"Use physical serial port on the host", "Output to file",
                                         "Output to named pipe"};
   for (int i = 0; i < 3; i++) {
      self->radios[i] = i == 0 ? gtk_radio_button_new_with_label(nullptr, kLabels[i])
                               : gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(self->radios[0]),
                                                                             kLabels[i]);
      gtk_widget_show(self->radios[i]);
      VMConfigFrame_AddRow(VM_CONFIG_FRAME(frame), self->radios[i]);
   }
   gtk_widget_show(frame);
   gtk_box_pack_start(GTK_BOX(self), frame, FALSE, FALSE, 0);
}

} // namespace serialChoice
} // namespace

GtkType VMSerialPortPage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMSerialPortPage"), sizeof(VMSerialPortPage),
                          sizeof(VMSerialPortPageClass), serialChoice::ChoiceClassInit, serialChoice::ChoiceInit,
                          nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigPage_GetType(), &info);
   }
   return type;
}

VMWizardPage *VMSerialPortPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *widget = gtk_widget_new(VMSerialPortPage_GetType(), "VMWizardPage::title", "Serial Port Type",
                                      "VMWizardPage::subtitle", "What media should this virtual serial port access?",
                                      "VMConfigPage::alloc", alloc, "VMConfigPage::free", free, "VMConfigPage::node",
                                      node, "VMConfigPage::dev", dev, nullptr);
   VMSerialPortPage *self = reinterpret_cast<VMSerialPortPage *>(widget);
   serialChoice::Construct(self);
   g_object_ref_sink(self);
   return &self->page.page;
}
