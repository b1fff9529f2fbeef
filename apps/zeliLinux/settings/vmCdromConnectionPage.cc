#include "zeliLinux/settings/vmCdromPage.h"
#include "zeliLinux/settings/vmConfigPort.h"
#include "zeliLinux/settings/vmDevicePage.h"
#include "zeliLinux/settings/vmFrame.h"

namespace {
namespace cdromConnection {

VMCDROMConnectionPage *Connection(VMWizardPage *page)
{
   return reinterpret_cast<VMCDROMConnectionPage *>(page);
}

/* A fresh page on every Next: what was typed on an earlier one is not kept. */
VMWizardPage *ConnectionNext(VMWizardPage *wp)
{
   VMCDROMConnectionPage *self = Connection(wp);
   VMConfigPage *page = &self->page;
   bool image = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(self->radios[1]));
   VMWizardPage_Release(page->page.next);
   page->page.next = (image ? VMCDROMImagePage_New : VMCDROMDevicePage_New)(page->alloc, page->free, page->node,
                                                                          page->dev);
   if (page->page.next != nullptr) {
      page->page.next->back = &page->page;
   }
   return page->page.next;
}

gboolean Yes(VMWizardPage *)
{
   return TRUE;
}

void ConnectionClassInit(gpointer klass)
{
   GTK_OBJECT_CLASS(klass)->destroy = VMPortPage_DestroyKeepingNext;
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->getnext = ConnectionNext;
   page->hasNext = Yes;
   page->onFinish = Yes;
}

void ConnectionInit(GTypeInstance *instance, gpointer)
{
   VMCDROMConnectionPage *self = reinterpret_cast<VMCDROMConnectionPage *>(instance);
   self->radios[0] = self->radios[1] = nullptr;
}

void Construct(VMCDROMConnectionPage *self)
{
   GtkWidget *frame = VMConfigFrame_New("CD-ROM/DVD", 10);
   self->radios[0] = gtk_radio_button_new_with_label(nullptr, "Use physical drive");
   self->radios[1] = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(self->radios[0]), "Use ISO image");
   VMConfigFrame_AddRow(VM_CONFIG_FRAME(frame),
                        VMDevicePage_NewOption(self->radios[0], "Choose this option to give the guest access to a "
                                                                "CD-ROM\nor DVD on the host."));
   VMConfigFrame_AddRow(VM_CONFIG_FRAME(frame),
                        VMDevicePage_NewOption(self->radios[1], "An ISO image is a file on the host that stores data "
                                                                "in the\nsame format as a physical CD-ROM."));
   gtk_widget_show(frame);
   gtk_box_pack_start(GTK_BOX(self), frame, FALSE, FALSE, 0);
}

} // namespace cdromConnection
} // namespace

GtkType VMCDROMConnectionPage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMCDROMConnectionPage"), sizeof(VMCDROMConnectionPage),
                          sizeof(VMCDROMPageClass), cdromConnection::ConnectionClassInit,
                          cdromConnection::ConnectionInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigPage_GetType(), &info);
   }
   return type;
}

VMWizardPage *VMCDROMConnectionPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *widget = gtk_widget_new(VMCDROMConnectionPage_GetType(), "VMWizardPage::title",
                                      "Select a Drive Connection", "VMWizardPage::subtitle",
                                      "What media should the virtual drive access?", "VMConfigPage::alloc", alloc,
                                      "VMConfigPage::free", free, "VMConfigPage::node", node, "VMConfigPage::dev", dev,
                                      nullptr);
   VMCDROMConnectionPage *self = reinterpret_cast<VMCDROMConnectionPage *>(widget);
   cdromConnection::Construct(self);
   g_object_ref_sink(self);
   return &self->page.page;
}
