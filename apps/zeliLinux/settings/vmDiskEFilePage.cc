#include "zeliLinux/settings/vmDiskEFilePage.h"

#include <string.h>

#include "zeliLinux/shell/stdButton.h"
#include "zeliLinux/settings/vmDiskPage.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarnInt.h"

namespace {

/* IDE for "ide", SCSI for "scsi", -1 for another controller type. */
int BusOf(const ZELIDiskInfo *info)
{
   const char *ctlr = info->ctlrType != nullptr ? info->ctlrType : "";
   return strcmp(ctlr, "ide") == 0 ? ZELITARN_BUS_IDE : strcmp(ctlr, "scsi") == 0 ? ZELITARN_BUS_SCSI : -1;
}

const char *Text(const char *s)
{
   return s != nullptr ? s : "";
}

/* A Tarn failure's text; noPermission emitted for -37. */
char *TarnFailure(VMWizardPage *page, TarnRet r)
{
   if (r == TARN_E_PERMISSION) {
      VSignal_Emit0(page->noPermission);
      return g_strdup("no permission");
   }
   return g_strdup(Tarn_GetErrorText(r));
}

intptr_t OnBrowseDone(VMDiskEFilePage *self, ZELIDiskInfo *info, diskpage::InfoRequest *request)
{
   VMConfigPage *page = &self->page;
   char val[TARN_PATH_SIZE];
   int bus = BusOf(info);
   ZELIDevNode node = {0, 0, bus, ZELITARN_SUBCLASS_DISK};
   if (bus >= 0 && diskpage::Prefix(page, val) >= 0 && ZELITarn_FindFreeNode(page->ctx, val, &node)) {
      gtk_entry_set_text(GTK_ENTRY(self->fileEntry), request->path);
   } else {
      // A controller type of neither bus has no node either.
      ZELIMsg_Post(GTK_WIDGET(self), ZELIMSG_ERROR,
                   "Error: %s is a valid virtual disk file, but there are no available %s virtual device nodes\n",
                   request->path, Text(info->ctlrType));
   }
   ZELIGtkTarn_FreeDiskInfo(info, TRUE);
   diskpage::End(request);
   return 0;
}

intptr_t OnBrowseFailed(VMDiskEFilePage *self, const char *text, diskpage::InfoRequest *request)
{
   ZELIMsg_Error(GTK_WIDGET(self), "Error loading disk info for file \"%s\": %s.", request->path, text);
   diskpage::End(request);
   return 0;
}

intptr_t OnDiskEFileBrowseAnswer(VMDiskEFilePage *self, const char *path)
{
   zelitarn::Clone clone(self->page.ctx);
   TarnRet r = clone.ret;
   if (r >= 0) {
      r = diskpage::AskDiskInfo(&self->page, clone.ctx, path, VSLOT_FN(OnBrowseDone), VSLOT_FN(OnBrowseFailed));
   }
   if (r < 0) {
      ZELIMsg_Error(GTK_WIDGET(self), "Error loading disk: %s.", Tarn_GetErrorText(r));
   }
   return 0;
}

void OnDiskEFileBrowse(GtkWidget *, VMDiskEFilePage *self)
{
   diskpage::Browse(&self->page, self->fileEntry, "Browse for Existing Virtual Disk File",
                    GTK_FILE_CHOOSER_ACTION_OPEN, VSlot_New(self, VSLOT_FN(OnDiskEFileBrowseAnswer)));
}

/* The finish proper, once the host has described the disk; a failure text (the caller's) or NULL. */
char *FinishWith(VMDiskEFilePage *self, const ZELIDiskInfo *info, const char *path)
{
   VMConfigPage *page = &self->page;
   const char *hostIf = Text(info->hostIf);
   if (strcmp(hostIf, "device") == 0) {
      return g_strdup("select 'Use a Physical Disk' to reuse an existing physical disk");
   }
   if (strcmp(hostIf, "file") != 0) {
      return g_strdup_printf("unknown host interface '%s' for virtual disk '%s'", hostIf, path);
   }
   int bus = BusOf(info);
   if (bus < 0) {
      return g_strdup_printf("unknown controller type '%s' for virtual disk '%s'", Text(info->ctlrType), path);
   }
   int version = page->node != nullptr ? ZELITarn_VMGetCfgVersion(page->ctx, page->node->path) : -1;
   if (version != 0 && version < 8 && !info->legacy) {
      return g_strdup("The selected virtual disk is incompatible with a legacy virtual machine. Adding this disk "
                      "will make this virtual machine incompatible with older Qarsen products");
   }
   char val[TARN_PATH_SIZE];
   TarnRet r = diskpage::Prefix(page, val);
   if (r < 0) {
      return TarnFailure(&page->page, r);
   }
   ZELIDevNode node = {0, 0, bus, ZELITARN_SUBCLASS_DISK};
   if (!ZELITarn_FindFreeNode(page->ctx, val, &node)) {
      return g_strdup_printf("unable to find device node of the type '%s'", Text(info->ctlrType));
   }
   node.subclass = ZELITARN_SUBCLASS_DISK;
   gboolean flat = info->file != nullptr && info->file->flat;
   r = ZELIGtkTarn_SaveDisk(page->ctx, page->dev, &node, path, FALSE, "file", flat, TRUE);
   return r < 0 ? TarnFailure(&page->page, r) : nullptr;
}

intptr_t OnFinishDone(VMDiskEFilePage *self, ZELIDiskInfo *info, diskpage::InfoRequest *request)
{
   char *failure = FinishWith(self, info, request->path);
   ZELIGtkTarn_FreeDiskInfo(info, TRUE);
   if (failure == nullptr) {
      diskpage::End(request);
      VSignal_Emit0(self->page.page.goNext);
      return 0;
   }
   ZELIMsg_Error(GTK_WIDGET(self), "Unable to save virtual disk: %s.", failure);
   VSignal_Emit1(self->page.page.finishFailed, (intptr_t)failure);
   g_free(failure);
   diskpage::End(request);
   return 0;
}

intptr_t OnFinishFailed(VMDiskEFilePage *self, const char *text, diskpage::InfoRequest *request)
{
   ZELIMsg_Error(GTK_WIDGET(self), "Error loading disk info for file \"%s\": %s.", request->path, text);
   VSignal_Emit1(self->page.page.finishFailed, (intptr_t)text);
   diskpage::End(request);
   return 0;
}

gboolean EFileOnFinish(VMWizardPage *wizardPage)
{
   VMDiskEFilePage *self = VM_DISK_EFILE_PAGE(wizardPage);
   zelitarn::Clone clone(self->page.ctx);
   TarnRet r = clone.ret;
   if (r >= 0) {
      r = diskpage::AskDiskInfo(&self->page, clone.ctx, gtk_entry_get_text(GTK_ENTRY(self->fileEntry)),
                                VSLOT_FN(OnFinishDone), VSLOT_FN(OnFinishFailed));
   }
   if (r < 0) {
      char *failure = TarnFailure(wizardPage, r);
      ZELIMsg_Error(GTK_WIDGET(self), "Unable to save virtual disk: %s.", failure);
      g_free(failure);
   }
   return FALSE;
}

/* Advanced once the disk is known: the entry's class, subclass and file, then a new node page. */
char *AdvanceWith(VMDiskEFilePage *self, const ZELIDiskInfo *info, const char *path)
{
   VMConfigPage *page = &self->page;
   const char *hostIf = Text(info->hostIf);
   if (strcmp(hostIf, "device") == 0) {
      return g_strdup("select \"Use a Physical Disk\" to reuse an existing physical disk");
   }
   if (strcmp(hostIf, "file") != 0) {
      return g_strdup_printf("unknown host interface '%s'", hostIf);
   }
   int bus = BusOf(info);
   if (bus < 0) {
      return g_strdup_printf("unknown controller type '%s'", Text(info->ctlrType));
   }
   TarnRet r = ZELITarn_DevSetClass(page->ctx, page->dev, diskpage::BusClass(bus));
   if (r >= 0) r = ZELITarn_DevSetSubclass(page->ctx, page->dev, "disk");
   if (r >= 0) r = ZELITarn_DiskSetFile(page->ctx, page->dev, path);
   if (r < 0) {
      return TarnFailure(&page->page, r);
   }
   VMWizardPage *old = page->page.advanced;
   page->page.advanced = VMDiskENodePage_New(page->alloc, page->free, page->node, page->dev);
   page->page.advanced->back = &page->page;
   VSignal_Emit1(page->page.showPage, (intptr_t)page->page.advanced);
   VMWizardPage_Release(old);
   return nullptr;
}

intptr_t OnAdvancedDone(VMDiskEFilePage *self, ZELIDiskInfo *info, diskpage::InfoRequest *request)
{
   char *failure = AdvanceWith(self, info, request->path);
   ZELIGtkTarn_FreeDiskInfo(info, TRUE);
   if (failure != nullptr) {
      ZELIMsg_Error(GTK_WIDGET(self), "Error retrieving information for file \"%s\": %s.", request->path, failure);
      g_free(failure);
   }
   diskpage::End(request);
   return 0;
}

intptr_t OnAdvancedFailed(VMDiskEFilePage *self, const char *text, diskpage::InfoRequest *request)
{
   ZELIMsg_Error(GTK_WIDGET(self), "Error retrieving disk information for file \"%s\": %s.", request->path, text);
   diskpage::End(request);
   return 0;
}

VMWizardPage *EFileGetAdvanced(VMWizardPage *wizardPage)
{
   VMDiskEFilePage *self = VM_DISK_EFILE_PAGE(wizardPage);
   const char *text = gtk_entry_get_text(GTK_ENTRY(self->fileEntry));
   char *failure = nullptr;
   if (text[0] == '\0') {
      failure = g_strdup("You must specify an existing Qarsen disk file before you may continue.");
   } else {
      zelitarn::Clone clone(self->page.ctx);
      TarnRet r = clone.ret;
      if (r >= 0) {
         r = diskpage::AskDiskInfo(&self->page, clone.ctx, text, VSLOT_FN(OnAdvancedDone),
                                   VSLOT_FN(OnAdvancedFailed));
      }
      if (r < 0) {
         failure = TarnFailure(wizardPage, r);
      }
   }
   if (failure != nullptr) {
      ZELIMsg_Error(GTK_WIDGET(self), "Error retrieving information for file \"%s\": %s.", text, failure);
      g_free(failure);
   }
   return nullptr;
}

gboolean EFileTrue(VMWizardPage *)
{
   return TRUE;
}

void EFileClassInit(gpointer klass)
{
   diskpage::SetDestroy(klass);
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->getadvanced = EFileGetAdvanced;
   page->hasAdvanced = EFileTrue;
   page->hasFinish = EFileTrue;
   page->isFinish = EFileTrue;
   page->onFinish = EFileOnFinish;
}

void EFileInit(GTypeInstance *instance, gpointer)
{
   VMDiskEFilePage *self = reinterpret_cast<VMDiskEFilePage *>(instance);
   self->fileEntry = self->browseButton = nullptr;
}

void EFileConstruct(VMDiskEFilePage *self)
{
   GtkWidget *frame = VMConfigFrame_New("Existing Disk File", 10);
   VMConfigFrame *rows = VM_CONFIG_FRAME(frame);
   self->fileEntry = gtk_entry_new();
   gtk_entry_set_activates_default(GTK_ENTRY(self->fileEntry), TRUE);
   gtk_widget_show(self->fileEntry);
   VMConfigFrame_AddRow(rows, self->fileEntry);
   self->browseButton = StdButton_NewBrowse();
   gtk_widget_show(self->browseButton);
   VMConfigFrame_AppendToRow(rows, self->browseButton, FALSE, FALSE);
   g_signal_connect(self->browseButton, "clicked", G_CALLBACK(OnDiskEFileBrowse), self);
   gtk_widget_show(frame);
   gtk_box_pack_start(GTK_BOX(self), frame, FALSE, FALSE, 0);
}

} // namespace

GtkType VMDiskEFilePage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      type = diskpage::RegisterType("VMDiskEFilePage", sizeof(VMDiskEFilePage), sizeof(VMDiskEFilePageClass),
                                    reinterpret_cast<GtkClassInitFunc>(EFileClassInit),
                                    reinterpret_cast<GtkObjectInitFunc>(EFileInit));
   }
   return type;
}

VMWizardPage *VMDiskEFilePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *widget = diskpage::NewPage(VMDiskEFilePage_GetType(), "Select an Existing Disk",
                                         "Which previously configured disk would you like to use?", alloc, free,
                                         node, dev);
   EFileConstruct(VM_DISK_EFILE_PAGE(widget));
   return VM_WIZARD_PAGE(widget);
}
