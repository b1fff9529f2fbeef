#include <string>

#include "zeliLinux/settings/vmConfigPort.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/vmParallelPortPage.h"
#include "zeliLinux/settings/zeliTarn.h"
#include "zeliLinux/settings/zeliGtkTarn.h"

namespace {
namespace parallelFile {

VMParallelPortFilePage *File(VMWizardPage *page)
{
   return reinterpret_cast<VMParallelPortFilePage *>(page);
}

gboolean HasText(VMWizardPage *wp)
{
   return VMPortPage_EntryHasText(File(wp)->entry);
}

gboolean FileFinish(VMWizardPage *wp)
{
   VMParallelPortFilePage *self = File(wp);
   VMConfigPage *page = &self->page;
   std::string path = gtk_entry_get_text(GTK_ENTRY(self->entry));
   if (ZELIGtkTarn_RefuseFolder(page->ctx, page->dev, path.c_str(), GTK_WIDGET(self),
                                ZELIGTKTARN_FILE_PARALLEL_OUTPUT)) {
      return FALSE;
   }
   const char *reason = nullptr;
   TarnRet ret = VMParallelPort_Begin(page, VMStatusCtl_GetConnectAtPowerOn(self->statusCtl), "file", &reason);
   if (ret >= 0) {
      ret = ZELITarn_SetF(page->ctx, path.c_str(), "%sclass/parallel/hostif/file/filePath/", page->dev);
   }
   if (ret >= 0) {
      return TRUE;
   }
   VMParallelPort_Failed(page, ret, "VMParallelPortFilePageOnFinish",
                         reason != nullptr ? reason : Tarn_GetErrorText(ret));
   return FALSE;
}

void FileClassInit(gpointer klass)
{
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->hasFinish = HasText;
   page->isFinish = VMPortPage_IsLast;
   page->onFinish = FileFinish;
}

void FileInit(GTypeInstance *instance, gpointer)
{
   VMParallelPortFilePage *self = reinterpret_cast<VMParallelPortFilePage *>(instance);
   self->entry = nullptr;
   self->statusCtl = nullptr;
}

void Construct(VMParallelPortFilePage *self)
{
   self->entry = VMPortPage_AddOutputFile(&self->page, "Browse for Parallel Port Output File", FALSE);
   self->statusCtl = VMPortPage_AddStatus(&self->page);
}

} // namespace parallelFile
} // namespace

GtkType VMParallelPortFilePage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMParallelPortFilePage"), sizeof(VMParallelPortFilePage),
                          sizeof(VMParallelPortPageClass), parallelFile::FileClassInit, parallelFile::FileInit,
                          nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigPage_GetType(), &info);
   }
   return type;
}

VMWizardPage *VMParallelPortFilePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *widget = gtk_widget_new(VMParallelPortFilePage_GetType(), "VMWizardPage::title",
                                      "Choose Parallel Port Output File", "VMWizardPage::subtitle",
                                      "Which file should this parallel port connect to?", "VMConfigPage::alloc",
                                      alloc, "VMConfigPage::free", free, "VMConfigPage::node", node,
                                      "VMConfigPage::dev", dev, nullptr);
   VMParallelPortFilePage *self = reinterpret_cast<VMParallelPortFilePage *>(widget);
   parallelFile::Construct(self);
   g_object_ref_sink(self);
   return &self->page.page;
}
