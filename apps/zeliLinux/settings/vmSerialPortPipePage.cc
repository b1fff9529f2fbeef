/*
 * Builds a wizard page that asks for a named pipe for a virtual machine's serial port. The
 * instance starts with null widgets and Construct fills them in, so the callbacks that read them
 * depend on the page having been made by its New function. Finish and Advanced both turn the
 * widgets into one settings record and hand it to the shared serial port code.
 */
#include "zeliLinux/settings/vmConfigPort.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/vmSerialPortPage.h"

namespace {
namespace serialPipe {

// The cast relies on the wizard page sitting at offset zero of the pipe page, the layout that
// GObject inheritance needs.
VMSerialPortPipePage *Pipe(VMWizardPage *page)
{
   return reinterpret_cast<VMSerialPortPipePage *>(page);
}

VMSerialPortSettings Settings(VMSerialPortPipePage *self)
{
   VMSerialPortSettings s = {};
   s.kind = VMSERIAL_PIPE;
   s.startConnected = VMStatusCtl_GetConnectAtPowerOn(self->statusCtl);
   // The entry owns the text it returns, so the record takes its own copy.
   s.name = g_strdup(gtk_entry_get_text(GTK_ENTRY(self->entry)));
   // Row 0 of the end list is the server, row 1 of the peer list an application.
   s.endPoint = gtk_combo_box_get_active(GTK_COMBO_BOX(self->endCombo)) == 0 ? 1 : 0;
   s.otherEndIsApp = gtk_combo_box_get_active(GTK_COMBO_BOX(self->peerCombo)) == 1 ? 1 : 0;
   s.ctx = self->page.ctx;
   s.dev = self->page.dev;
   return s;
}

gboolean HasText(VMWizardPage *wp)
{
   return VMPortPage_EntryHasText(Pipe(wp)->entry);
}

gboolean PipeFinish(VMWizardPage *wp)
{
   VMSerialPortSettings s = Settings(Pipe(wp));
   return VMSerialPort_Finish(&Pipe(wp)->page, &s);
}

VMWizardPage *PipeAdvanced(VMWizardPage *wp)
{
   VMSerialPortSettings s = Settings(Pipe(wp));
   return VMSerialPort_Advanced(&Pipe(wp)->page, &s);
}

void PipeClassInit(gpointer klass)
{
   GTK_OBJECT_CLASS(klass)->destroy = VMPortPage_DestroyKeepingNext;
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   // Finish and Advanced share one test on the entry, so they become available together.
   page->hasFinish = HasText;
   page->isFinish = VMPortPage_IsLast;
   page->hasAdvanced = HasText;
   page->getadvanced = PipeAdvanced;
   page->onFinish = PipeFinish;
}

void PipeInit(GTypeInstance *instance, gpointer)
{
   VMSerialPortPipePage *self = reinterpret_cast<VMSerialPortPipePage *>(instance);
   self->entry = self->endCombo = self->peerCombo = nullptr;
   self->statusCtl = nullptr;
}

// Row 0 is preselected, so Settings does not meet the -1 that GTK gives for no selection. Lists
// left untouched give endPoint 1 and otherEndIsApp 0.
GtkWidget *NewList(const char *first, const char *second)
{
   GtkWidget *combo = gtk_combo_box_new_text();
   gtk_combo_box_append_text(GTK_COMBO_BOX(combo), first);
   gtk_combo_box_append_text(GTK_COMBO_BOX(combo), second);
   gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
   gtk_widget_show(combo);
   return combo;
}

void Construct(VMSerialPortPipePage *self)
{
   GtkWidget *frame = VMConfigFrame_New("Named Pipe", 10);
   self->entry = gtk_entry_new();
   gtk_widget_show(self->entry);
   VMPortPage_FollowEntry(&self->page, self->entry, TRUE);
   self->endCombo = NewList("This end is the server", "This end is the client");
   self->peerCombo = NewList("The other end is a virtual machine", "The other end is an application");
   VMConfigFrame_AddRow(VM_CONFIG_FRAME(frame), self->entry);
   VMConfigFrame_AddRow(VM_CONFIG_FRAME(frame), self->endCombo);
   VMConfigFrame_AddRow(VM_CONFIG_FRAME(frame), self->peerCombo);
   gtk_widget_show(frame);
   gtk_box_pack_start(GTK_BOX(self), frame, FALSE, FALSE, 0);
   self->statusCtl = VMPortPage_AddStatus(&self->page);
}

} // namespace serialPipe
} // namespace

GtkType VMSerialPortPipePage_GetType(void)
{
   // The type is registered on the first call and its id kept, because a GTK type name can be
   // registered once in a process.
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMSerialPortPipePage"), sizeof(VMSerialPortPipePage),
                          sizeof(VMSerialPortPageClass), serialPipe::PipeClassInit, serialPipe::PipeInit, nullptr,
                          nullptr, nullptr};
      type = gtk_type_unique(VMConfigPage_GetType(), &info);
   }
   return type;
}

VMWizardPage *VMSerialPortPipePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *widget = gtk_widget_new(VMSerialPortPipePage_GetType(), "VMWizardPage::title", "Specify Named Pipe",
                                      "VMWizardPage::subtitle", "Which named pipe should this serial port connect to?",
                                      "VMConfigPage::alloc", alloc, "VMConfigPage::free", free, "VMConfigPage::node",
                                      node, "VMConfigPage::dev", dev, nullptr);
   VMSerialPortPipePage *self = reinterpret_cast<VMSerialPortPipePage *>(widget);
   serialPipe::Construct(self);
   // Sinking the floating reference gives the caller one of its own, which keeps the page alive
   // whether or not a container takes it.
   g_object_ref_sink(self);
   return &self->page.page;
}
