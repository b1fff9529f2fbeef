#include "zeliLinux/settings/vmFloppyMediaPage.h"

#include "zeliLinux/settings/vmDevicePage.h"
#include "zeliLinux/settings/vmFloppyImagePage.h"
#include "zeliLinux/settings/vmFloppyPhysicalPage.h"
#include "zeliLinux/settings/vmFrame.h"

namespace {
namespace floppyMedia {

GtkObjectClass *mediaParent = nullptr;

VMFloppyMediaPage *Media(VMWizardPage *page)
{
   return reinterpret_cast<VMFloppyMediaPage *>(page);
}

VMWizardPage *NewExistingImage(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   return VMFloppyImagePage_New(alloc, free, node, dev, FALSE);
}

VMWizardPage *NewBlankImage(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   return VMFloppyImagePage_New(alloc, free, node, dev, TRUE);
}

VMWizardPage *MediaNext(VMWizardPage *page)
{
   VMFloppyMediaPage *self = Media(page);
   static const VMConfigPageNewFn kMake[] = {VMFloppyPhysicalPage_New, NewExistingImage, NewBlankImage};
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

void MediaDestroy(GtkObject *object)
{
   VMWizardPage *page = &Media(VM_WIZARD_PAGE(object))->page.page;
   VMWizardPage *next = page->next;
   page->next = nullptr;
   VMWizardPage_Release(next);
   mediaParent->destroy(object);
}

void MediaClassInit(gpointer klass)
{
   mediaParent = GTK_OBJECT_CLASS(g_type_class_peek_parent(klass));
   GTK_OBJECT_CLASS(klass)->destroy = MediaDestroy;
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->getnext = MediaNext;
   page->hasNext = Yes;
   page->onFinish = Yes;
}

void MediaInit(GTypeInstance *instance, gpointer)
{
   VMFloppyMediaPage *self = reinterpret_cast<VMFloppyMediaPage *>(instance);
   self->radios[0] = self->radios[1] = self->radios[2] = nullptr;
   self->nextChoice = -1;
}

void Construct(VMFloppyMediaPage *self)
{
   GtkWidget *frame = VMConfigFrame_New("Floppy", 10);
   self->radios[0] = gtk_radio_button_new_with_label(nullptr, "Use a physical floppy drive");
   self->radios[1] = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(self->radios[0]),
                                                                 "Use a floppy image");
   self->radios[2] = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(self->radios[0]),
                                                                 "Create a blank floppy image");
   static const char *const kExplanations[] = {
      "Choose this option to give the guest access to a floppy on\nthe host.",
      "A floppy image is a file on the host that stores data in the\nsame format as a physical floppy.",
      "Choose this option to create and use a blank floppy image.",
   };
   for (int i = 0; i < 3; i++) {
      VMConfigFrame_AddRow(VM_CONFIG_FRAME(frame), VMDevicePage_NewOption(self->radios[i], kExplanations[i]));
   }
   gtk_widget_show(frame);
   gtk_box_pack_start(GTK_BOX(self), frame, FALSE, FALSE, 0);
}

} // namespace floppyMedia
} // namespace

GtkType VMFloppyMediaPage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMFloppyMediaPage"),
                          sizeof(VMFloppyMediaPage),
                          sizeof(VMFloppyMediaPageClass),
                          floppyMedia::MediaClassInit,
                          floppyMedia::MediaInit,
                          nullptr,
                          nullptr,
                          nullptr};
      type = gtk_type_unique(VMConfigPage_GetType(), &info);
   }
   return type;
}

VMWizardPage *VMFloppyMediaPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *widget = gtk_widget_new(VMFloppyMediaPage_GetType(), "VMWizardPage::title", "Floppy Media Type",
                                      "VMWizardPage::subtitle", "Which media should the virtual drive access?",
                                      "VMConfigPage::alloc", alloc, "VMConfigPage::free", free, "VMConfigPage::node",
                                      node, "VMConfigPage::dev", dev, nullptr);
   VMFloppyMediaPage *self = reinterpret_cast<VMFloppyMediaPage *>(widget);
   floppyMedia::Construct(self);
   g_object_ref_sink(self);
   return &self->page.page;
}
