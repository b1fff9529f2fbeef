#include <string>

#include "lui/fileFilter.h"
#include "zeliLinux/settings/vmCdromPage.h"
#include "zeliLinux/settings/vmConfigPort.h"
#include "zeliLinux/settings/vmDevicePage.h"
#include "zeliLinux/settings/vmFileCtl.h"
#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {
namespace cdromImage {

VMCDROMImagePage *Image(VMWizardPage *page)
{
   return reinterpret_cast<VMCDROMImagePage *>(page);
}

gboolean Yes(VMWizardPage *)
{
   return TRUE;
}

gboolean ImageEnter(VMWizardPage *wp)
{
   return VMDevicePage_BindFileCtl(&Image(wp)->page, Image(wp)->fileCtl);
}

/* Kept in next, which a last page does not show. */
VMWizardPage *ImageAdvanced(VMWizardPage *wp)
{
   VMCDROMImagePage *self = Image(wp);
   VMConfigPage *page = &self->page;
   if (page->page.next == nullptr) {
      page->page.next = VMCDROMNodePage_New(page->alloc, page->free, page->node, page->dev, FALSE);
      page->page.next->back = &page->page;
   }
   VMCDROMNodePage *node = reinterpret_cast<VMCDROMNodePage *>(page->page.next);
   VMCDROMNodePage_SetConnectAtPowerOn(node, VMStatusCtl_GetConnectAtPowerOn(self->statusCtl));
   VMCDROMNodePage_SetName(node, VMFileCtl_GetText(self->fileCtl));
   return page->page.next;
}

gboolean ImageFinish(VMWizardPage *wp)
{
   VMCDROMImagePage *self = Image(wp);
   VMConfigPage *page = &self->page;
   gboolean startConnected = VMStatusCtl_GetConnectAtPowerOn(self->statusCtl);
   std::string path = VMFileCtl_GetText(self->fileCtl);
   std::string message;
   ZELIDevNode node = {};
   char cls[64] = "";
   TarnRet ret = TARN_S_OK;
   if (path.empty()) {
      message = "You need to specify an image file";
   } else if (ZELIGtkTarn_RefuseFolder(page->ctx, page->dev, path.c_str(), GTK_WIDGET(self),
                                        ZELIGTKTARN_FILE_ISO) ||
              !ZELIGtkTarn_ConfirmMissingImage(page->ctx, page->dev, path.c_str(), GTK_WIDGET(self))) {
      return FALSE;
   } else if (!ZELITarn_FindFreeNodeAnyBus(page->ctx, page->dev, ZELITARN_BUS_IDE, &node)) {
      message = "Unable to find free device node.";
   } else {
      node.subclass = ZELITARN_SUBCLASS_CDROM;
      ret = ZELITarn_DevSetStartConnected(page->ctx, page->dev, startConnected);
      if (ret >= 0) {
         ret = ZELITarn_DevSetNode(page->ctx, page->dev, &node);
      }
      if (ret >= 0) {
         ret = ZELITarn_DevGetClass(page->ctx, page->dev, cls, sizeof cls);
      }
      if (ret >= 0) {
         ret = ZELITarn_SetF(page->ctx, "image", "%sclass/%s/subclass/cdrom/hostif/", page->dev, cls);
      }
      if (ret >= 0) {
         ret = ZELITarn_SetF(page->ctx, path.c_str(), "%sclass/%s/subclass/cdrom/hostif/image/filePath/", page->dev,
                             cls);
      }
      if (ret >= 0) {
         return TRUE;
      }
      if (ret == TARN_E_PERMISSION) {
         VSignal_Emit0(page->page.noPermission);
         message = "No permission";
      } else {
         message = std::string("Operation failed: ") + Tarn_GetErrorText(ret);
      }
   }
   ZELIMsg_Post(GTK_WIDGET(self), ZELIMSG_ERROR, "%s", message.c_str());
   return FALSE;
}

void ImageClassInit(gpointer klass)
{
   GTK_OBJECT_CLASS(klass)->destroy = VMPortPage_DestroyKeepingNext;
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->hasFinish = Yes;
   page->isFinish = Yes;
   page->hasAdvanced = Yes;
   page->getadvanced = ImageAdvanced;
   page->onFinish = ImageFinish;
   page->onEnter = ImageEnter;
}

void ImageInit(GTypeInstance *instance, gpointer)
{
   VMCDROMImagePage *self = reinterpret_cast<VMCDROMImagePage *>(instance);
   self->fileCtl = nullptr;
   self->statusCtl = nullptr;
}

void Construct(VMCDROMImagePage *self)
{
   GtkWidget *file = VMFileCtl_New("ISO Image", "Browse for CD/DVD Image File", GTK_FILE_CHOOSER_ACTION_OPEN);
   self->fileCtl = VM_FILE_CTL(file);
   GtkFileFilter *filter = Lui_NewFileFilter(LUI_FILE_ISO);
   VMFileCtl_AddFilter(self->fileCtl, filter);
   VMFileCtl_SetFilter(self->fileCtl, filter);
   char *dir = nullptr;
   // Without the VM's directory the chooser starts at the entry's text.
   if (VMDevicePage_GetVMDir(self->page.ctx, self->page.dev, &dir) >= 0) {
      VMFileCtl_SetBrowsePath(self->fileCtl, dir);
   }
   g_free(dir);
   gtk_widget_show(file);
   gtk_box_pack_start(GTK_BOX(self), file, FALSE, FALSE, 0);
   self->statusCtl = VMPortPage_AddStatus(&self->page);
}

} // namespace cdromImage
} // namespace

GtkType VMCDROMImagePage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMCDROMImagePage"), sizeof(VMCDROMImagePage), sizeof(VMCDROMPageClass),
                          cdromImage::ImageClassInit, cdromImage::ImageInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigPage_GetType(), &info);
   }
   return type;
}

VMWizardPage *VMCDROMImagePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *widget = gtk_widget_new(VMCDROMImagePage_GetType(), "VMWizardPage::title", "Choose an ISO Image",
                                      "VMWizardPage::subtitle", "Which file should this drive connect to?",
                                      "VMConfigPage::alloc", alloc, "VMConfigPage::free", free, "VMConfigPage::node",
                                      node, "VMConfigPage::dev", dev, nullptr);
   VMCDROMImagePage *self = reinterpret_cast<VMCDROMImagePage *>(widget);
   cdromImage::Construct(self);
   g_object_ref_sink(self);
   return &self->page.page;
}
