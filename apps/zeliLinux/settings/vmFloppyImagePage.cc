#include "zeliLinux/settings/vmFloppyImagePage.h"

#include <string>

#include "lui/fileFilter.h"
#include "user/log.h"
#include "zeliLinux/settings/vmConfigFloppy.h"
#include "zeliLinux/settings/vmDevicePage.h"
#include "zeliLinux/settings/vmFileCtl.h"
#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {
namespace floppyImage {

VMFloppyImagePage *Image(VMWizardPage *page)
{
   return reinterpret_cast<VMFloppyImagePage *>(page);
}

gboolean Yes(VMWizardPage *)
{
   return TRUE;
}

gboolean ImageEnter(VMWizardPage *wp)
{
   return VMDevicePage_BindFileCtl(&Image(wp)->page, Image(wp)->fileCtl);
}

void BlankDone(GtkWidget *widget)
{
   VMFloppyImagePage *self = reinterpret_cast<VMFloppyImagePage *>(widget);
   self->page.page.finishPending = FALSE;
   gtk_widget_set_sensitive(widget, TRUE);
   VSignal_Emit0(self->page.page.goNext);
}

void BlankFailed(GtkWidget *widget, const char *text)
{
   VMFloppyImagePage *self = reinterpret_cast<VMFloppyImagePage *>(widget);
   VMConfigPage *page = &self->page;
   ZELIMsg_Error(widget, "Error creating blank floppy image: %s.", text);
   // The entry is no drive without its image.
   (void)ZELITarn_UnsetF(page->ctx, "%sclass/", page->dev);
   (void)ZELITarn_UnsetF(page->ctx, "%smedia/", page->dev);
   page->page.finishPending = FALSE;
   VSignal_Emit1(page->page.finishFailed, (intptr_t)text);
}

gboolean ImageFinish(VMWizardPage *wp)
{
   VMFloppyImagePage *self = Image(wp);
   VMConfigPage *page = &self->page;
   gboolean startConnected = VMStatusCtl_GetConnectAtPowerOn(self->statusCtl);
   std::string path = VMFileCtl_GetText(self->fileCtl);
   if (path.empty()) {
      ZELIMsg_Error(GTK_WIDGET(self), "Error %s floppy image: Please specify an image name.",
                    self->blank ? "creating blank" : "reading");
      return FALSE;
   }
   if (ZELIGtkTarn_RefuseFolder(page->ctx, page->dev, path.c_str(), GTK_WIDGET(self), ZELIGTKTARN_FILE_FLOPPY)) {
      return FALSE;
   }
   char val[TARN_PATH_SIZE] = "";
   int32_t ix = -1;
   TarnRet ret = ZELITarn_DevPathGetParent(page->dev, val, sizeof val);
   const char *text = nullptr;
   if (ret >= 0 && !ZELITarn_FindFreeIx(page->ctx, val, "floppy", &ix)) {
      text = "no free index";
   }
   if (ret >= 0 && text == nullptr) {
      ret = ZELITarn_DevSetClass(page->ctx, page->dev, "floppy");
   }
   if (ret >= 0) {
      ret = ZELITarn_DevSetIx(page->ctx, page->dev, ix);
   }
   if (ret >= 0) {
      ret = ZELITarn_DevSetStartConnected(page->ctx, page->dev, startConnected);
   }
   if (ret >= 0) {
      ret = ZELITarn_FloppySetImage(page->ctx, page->dev, path.c_str());
   }
   if (ret >= 0 && text == nullptr && !self->blank) {
      return TRUE;
   }
   if (ret >= 0 && text == nullptr) {
      page->page.finishPending = TRUE;
      ret = VMFloppy_CreateBlankImage(GTK_WIDGET(self), &self->progressDlg, page->ctx, path.c_str(), BlankDone,
                                      BlankFailed);
      if (ret >= 0) {
         return FALSE;
      }
   }
   page->page.finishPending = FALSE;
   if (ret == TARN_E_PERMISSION) {
      VSignal_Emit0(page->page.noPermission);
      return FALSE;
   }
   // The wizard only turns sensitive again on finishFailed: without a box the user would not know why.
   text = text != nullptr ? text : Tarn_GetErrorText(ret);
   ZELIMsg_Error(GTK_WIDGET(self), "Error saving new floppy device: %s.", text);
   VSignal_Emit1(page->page.finishFailed, (intptr_t)text);
   return FALSE;
}

void ImageClassInit(gpointer klass)
{
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->hasFinish = Yes;
   page->isFinish = Yes;
   page->onFinish = ImageFinish;
   page->onEnter = ImageEnter;
}

void ImageInit(GTypeInstance *instance, gpointer)
{
   VMFloppyImagePage *self = reinterpret_cast<VMFloppyImagePage *>(instance);
   self->blank = FALSE;
   self->progressDlg = nullptr;
   self->fileCtl = nullptr;
   self->statusCtl = nullptr;
}

void Construct(VMFloppyImagePage *self)
{
   GtkWidget *file = VMFileCtl_New("Floppy Image", "Browse for Floppy Image",
                                   self->blank ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN);
   self->fileCtl = VM_FILE_CTL(file);
   GtkFileFilter *filter = Lui_NewFileFilter(LUI_FILE_FLOPPY);
   VMFileCtl_AddFilter(self->fileCtl, filter);
   VMFileCtl_SetFilter(self->fileCtl, filter);
   char *dir = nullptr;
   if (VMDevicePage_GetVMDir(self->page.ctx, self->page.dev, &dir) >= 0) {
      VMFileCtl_SetBrowsePath(self->fileCtl, dir);
   }
   // Without the VM's directory the chooser starts at the entry's text.
   g_free(dir);
   gtk_widget_show(file);
   gtk_box_pack_start(GTK_BOX(self), file, FALSE, FALSE, 0);
   GtkWidget *status = VMStatusCtl_New(0);
   self->statusCtl = VM_STATUS_CTL(status);
   VMStatusCtl_SetConnectAtPowerOn(self->statusCtl, TRUE);
   gtk_widget_show(status);
   gtk_box_pack_start(GTK_BOX(self), status, FALSE, FALSE, 0);
}

} // namespace floppyImage
} // namespace

GtkType VMFloppyImagePage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMFloppyImagePage"),
                          sizeof(VMFloppyImagePage),
                          sizeof(VMFloppyImagePageClass),
                          floppyImage::ImageClassInit,
                          floppyImage::ImageInit,
                          nullptr,
                          nullptr,
                          nullptr};
      type = gtk_type_unique(VMConfigPage_GetType(), &info);
   }
   return type;
}

VMWizardPage *VMFloppyImagePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev, gboolean blank)
{
   GtkWidget *widget = gtk_widget_new(VMFloppyImagePage_GetType(), "VMWizardPage::title", "Choose Floppy Image",
                                      "VMWizardPage::subtitle", "What file should this drive connect to?",
                                      "VMConfigPage::alloc", alloc, "VMConfigPage::free", free, "VMConfigPage::node",
                                      node, "VMConfigPage::dev", dev, nullptr);
   VMFloppyImagePage *self = reinterpret_cast<VMFloppyImagePage *>(widget);
   self->blank = blank;
   floppyImage::Construct(self);
   g_object_ref_sink(self);
   return &self->page.page;
}
