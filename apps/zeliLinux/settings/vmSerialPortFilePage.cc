#include "zeliLinux/settings/vmConfigPort.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/vmSerialPortPage.h"

namespace {
namespace serialFile {

VMSerialPortFilePage *File(VMWizardPage *page)
{
   return reinterpret_cast<VMSerialPortFilePage *>(page);
}

VMSerialPortSettings Settings(VMSerialPortFilePage *self)
{
   VMSerialPortSettings s = {};
   s.kind = VMSERIAL_FILE;
   s.startConnected = VMStatusCtl_GetConnectAtPowerOn(self->statusCtl);
   s.name = g_strdup(gtk_entry_get_text(GTK_ENTRY(self->entry)));
   s.ctx = self->page.ctx;
   s.dev = self->page.dev;
   return s;
}

gboolean HasText(VMWizardPage *wp)
{
   return VMPortPage_EntryHasText(File(wp)->entry);
}

gboolean FileFinish(VMWizardPage *wp)
{
   VMSerialPortSettings s = Settings(File(wp));
   return VMSerialPort_Finish(&File(wp)->page, &s);
}

VMWizardPage *FileAdvanced(VMWizardPage *wp)
{
   VMSerialPortSettings s = Settings(File(wp));
   return VMSerialPort_Advanced(&File(wp)->page, &s);
}

void FileClassInit(gpointer klass)
{
   GTK_OBJECT_CLASS(klass)->destroy = VMPortPage_DestroyKeepingNext;
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->hasFinish = HasText;
   page->isFinish = VMPortPage_IsLast;
   page->hasAdvanced = HasText;
   page->getadvanced = FileAdvanced;
   page->onFinish = FileFinish;
}

void FileInit(GTypeInstance *instance, gpointer)
{
   VMSerialPortFilePage *self = reinterpret_cast<VMSerialPortFilePage *>(instance);
   self->entry = nullptr;
   self->statusCtl = nullptr;
}

void Construct(VMSerialPortFilePage *self)
{
   self->entry = VMPortPage_AddOutputFile(&self->page, "Browse for Serial Port Output File", TRUE);
   self->statusCtl = VMPortPage_AddStatus(&self->page);
}

} // namespace serialFile
} // namespace

GtkType VMSerialPortFilePage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMSerialPortFilePage"), sizeof(VMSerialPortFilePage),
                          sizeof(VMSerialPortPageClass), serialFile::FileClassInit, serialFile::FileInit, nullptr,
                          nullptr, nullptr};
      type = gtk_type_unique(VMConfigPage_GetType(), &info);
   }
   return type;
}

VMWizardPage *VMSerialPortFilePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *widget = gtk_widget_new(VMSerialPortFilePage_GetType(), "VMWizardPage::title",
                                      "Choose Serial Port Output File", "VMWizardPage::subtitle",
                                      "Which file should this serial port connect to?", "VMConfigPage::alloc", alloc,
                                      "VMConfigPage::free", free, "VMConfigPage::node", node, "VMConfigPage::dev",
                                      dev, nullptr);
   VMSerialPortFilePage *self = reinterpret_cast<VMSerialPortFilePage *>(widget);
   serialFile::Construct(self);
   g_object_ref_sink(self);
   return &self->page.page;
}
