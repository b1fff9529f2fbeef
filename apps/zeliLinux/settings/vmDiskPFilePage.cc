#include "zeliLinux/settings/vmDiskDevicePage.h"

#include <string.h>

#include "zeliLinux/settings/vmDiskPage.h"
#include "zeliLinux/shell/stdButton.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarnInt.h"

namespace pdiskpage {

TarnRet BusOfDevice(TarnCtx *ctx, const char *device, int *bus, char **failure)
{
   // The lookup leaves the bus alone when it cannot tell: start with no bus.
   *bus = -1;
   TarnRet r = ZELITarn_AppGetDiskType(ctx, device != nullptr ? device : "", bus);
   if (r >= 0 && *bus != ZELITARN_BUS_IDE && *bus != ZELITARN_BUS_SCSI) {
      *failure = g_strdup_printf("Unable to determine the bus type of device %s", device != nullptr ? device : "");
   }
   return r;
}

char *NoFreeNodeText(const char *busName)
{
   return g_strdup_printf("Unable to find open virtual %s node; this physical disk needs a virtual device node of "
                          "that type.  Please either choose a different physical disk or free a virtual device "
                          "node of the appropriate type.",
                          busName);
}

TarnRet CreateAndSave(VMConfigPage *page, TarnCtx *clone, const ZELIDevNode *node, const char *file,
                      const char *device, GList *partitions, char **failure)
{
   char val[TARN_PATH_SIZE];
   TarnRet r = diskpage::Prefix(page, val);
   if (r < 0) {
      return r;
   }
   int32_t hwVersion = 0;
   // A copy without the key creates a descriptor of the host's default version.
   (void)ZELITarn_GetIntF(page->ctx, &hwVersion, "%shwVersion/", val);
   char *adapter = diskpage::ScsiAdapter(page->ctx, val);
   char err[256] = "";
   gboolean made = ZELIGtkTarn_CreatePhysicalDisk(clone, file, diskpage::BusName(node->bus), adapter, device,
                                                  partitions != nullptr ? "partition" : "wholeDisk", hwVersion,
                                                  partitions, err, sizeof err);
   g_free(adapter);
   if (!made) {
      *failure = g_strdup(err);
      return TARN_E_FAIL;
   }
   ZELIDevNode n = *node;
   n.subclass = ZELITARN_SUBCLASS_DISK;
   return ZELIGtkTarn_SaveDisk(page->ctx, page->dev, &n, file, FALSE, "device", FALSE, TRUE);
}

} // namespace pdiskpage

namespace {

/* The entry's text placed in the proposed name's directory; the caller's to g_free. */
char *PfileDiskFile(VMDiskPFilePage *self)
{
   return ZELITarn_PathInDirOf(diskpage::ProposedName(&self->page.page),
                               gtk_entry_get_text(GTK_ENTRY(self->fileEntry)), self->delimiter);
}

gboolean PfileOnEnter(VMWizardPage *wizardPage)
{
   VMDiskPFilePage *self = VM_DISK_PFILE_PAGE(wizardPage);
   zelitarn::Clone clone(self->page.ctx);
   TarnRet r = clone.ret < 0 ? clone.ret : ZELITarn_AppGetDelimiter(clone.ctx, &self->delimiter);
   if (r < 0) {
      ZELIMsg_Error(GTK_WIDGET(self), "Unable to load page: %s.", Tarn_GetErrorText(r));
   }
   return TRUE;
}

gboolean PfileOnFinish(VMWizardPage *wizardPage)
{
   VMDiskPFilePage *self = VM_DISK_PFILE_PAGE(wizardPage);
   VMConfigPage *page = &self->page;
   const char *text = gtk_entry_get_text(GTK_ENTRY(self->fileEntry));
   char *failure = nullptr, *file = nullptr;
   TarnRet r = TARN_S_OK;
   char bad = diskpage::ForbiddenChar(text);
   if (text[0] == '\0') {
      failure = g_strdup("you must specify a disk file");
   } else if (bad != '\0') {
      failure = g_strdup_printf("invalid character '%c' in file name", bad);
   }
   zelitarn::Clone clone(page->ctx);
   int bus = -1;
   char val[TARN_PATH_SIZE];
   if (failure == nullptr) {
      r = clone.ret;
      r = r < 0 ? r : diskpage::Prefix(page, val);
      r = r < 0 ? r : pdiskpage::BusOfDevice(clone.ctx, self->device, &bus, &failure);
   }
   ZELIDevNode node = {0, 0, bus, ZELITARN_SUBCLASS_DISK};
   if (r >= 0 && failure == nullptr && !ZELITarn_FindFreeNode(page->ctx, val, &node)) {
      failure = pdiskpage::NoFreeNodeText(diskpage::BusName(bus));
   }
   if (r >= 0 && failure == nullptr) {
      file = PfileDiskFile(self);
      r = pdiskpage::CreateAndSave(page, clone.ctx, &node, file, self->device, self->partitions, &failure);
   }
   g_free(file);
   if (r >= 0 && failure == nullptr) {
      return TRUE;
   }
   if (failure == nullptr && r == TARN_E_PERMISSION) {
      VSignal_Emit0(wizardPage->noPermission);
   } else if (failure != nullptr) {
      ZELIMsg_Post(GTK_WIDGET(self), ZELIMSG_ERROR, "%s", failure);
   } else {
      ZELIMsg_Post(GTK_WIDGET(self), ZELIMSG_ERROR, "Error: %s", Tarn_GetErrorText(r));
   }
   g_free(failure);
   return FALSE;
}

VMWizardPage *PfileGetAdvanced(VMWizardPage *wizardPage)
{
   VMDiskPFilePage *self = VM_DISK_PFILE_PAGE(wizardPage);
   VMWizardPage *next = diskpage::Keep(&self->page, &wizardPage->advanced, "VMDiskPNodePage");
   if (next == nullptr) {
      return nullptr;
   }
   char *file = PfileDiskFile(self);
   VMDiskPNodePage_SetFile(VM_DISK_PNODE_PAGE(next), file);
   g_free(file);
   VMDiskPNodePage_SetDevice(VM_DISK_PNODE_PAGE(next), self->device);
   VMDiskPNodePage_SetPartitions(VM_DISK_PNODE_PAGE(next), self->partitions);
   return next;
}

gboolean PfileTrue(VMWizardPage *)
{
   return TRUE;
}

void PfileDestroy(GtkObject *object)
{
   VMDiskPFilePage *self = VM_DISK_PFILE_PAGE(object);
   g_free(self->device);
   self->device = nullptr;
   g_list_free(self->partitions);
   self->partitions = nullptr;
   diskpage::Destroy(object);
}

void PfileClassInit(gpointer klass)
{
   GTK_OBJECT_CLASS(klass)->destroy = PfileDestroy;
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->getadvanced = PfileGetAdvanced;
   page->hasAdvanced = PfileTrue;
   page->hasFinish = PfileTrue;
   page->isFinish = PfileTrue;
   page->onEnter = PfileOnEnter;
   page->onFinish = PfileOnFinish;
}

void PfileInit(GTypeInstance *instance, gpointer)
{
   VMDiskPFilePage *self = reinterpret_cast<VMDiskPFilePage *>(instance);
   self->fileEntry = nullptr;
   self->device = nullptr;
   self->partitions = nullptr;
   self->delimiter = '/';
}

intptr_t PfileOnBrowseAnswer(VMDiskPFilePage *self, const char *path)
{
   gtk_entry_set_text(GTK_ENTRY(self->fileEntry), path);
   return 0;
}

void PfileOnBrowse(GtkWidget *, VMDiskPFilePage *self)
{
   diskpage::Browse(&self->page, self->fileEntry, "Browse for Raw Disk File", GTK_FILE_CHOOSER_ACTION_SAVE,
                    VSlot_New(self, VSLOT_FN(PfileOnBrowseAnswer)));
}

void PfileConstruct(VMDiskPFilePage *self)
{
   GtkWidget *frame = VMConfigFrame_New("Disk File", 10);
   VMConfigFrame *rows = VM_CONFIG_FRAME(frame);
   GtkWidget *label = gtk_label_new("This disk file will store partition access configuration for the\nselected "
                                    "physical disk as specified for this virtual machine.");
   gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
   gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
   gtk_widget_show(label);
   VMConfigFrame_AddRow(rows, label);
   self->fileEntry = gtk_entry_new();
   gtk_entry_set_activates_default(GTK_ENTRY(self->fileEntry), TRUE);
   gtk_widget_show(self->fileEntry);
   VMConfigFrame_AddRow(rows, self->fileEntry);
   GtkWidget *browse = StdButton_NewBrowse();
   gtk_widget_show(browse);
   VMConfigFrame_AppendToRow(rows, browse, FALSE, FALSE);
   g_signal_connect(browse, "clicked", G_CALLBACK(PfileOnBrowse), self);
   gtk_widget_show(frame);
   gtk_box_pack_start(GTK_BOX(self), frame, FALSE, FALSE, 0);
}

} // namespace

GtkType VMDiskPFilePage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      type = diskpage::RegisterType("VMDiskPFilePage", sizeof(VMDiskPFilePage), sizeof(VMDiskPFilePageClass),
                                    reinterpret_cast<GtkClassInitFunc>(PfileClassInit),
                                    reinterpret_cast<GtkObjectInitFunc>(PfileInit));
   }
   return type;
}

VMWizardPage *VMDiskPFilePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *widget = diskpage::NewPage(VMDiskPFilePage_GetType(), "Specify Disk File",
                                         "Where would you like to store information about this disk?", alloc, free,
                                         node, dev);
   PfileConstruct(VM_DISK_PFILE_PAGE(widget));
   return VM_WIZARD_PAGE(widget);
}

void VMDiskPFilePage_SetDevice(VMDiskPFilePage *page, const char *device)
{
   g_free(page->device);
   page->device = g_strdup(device != nullptr ? device : "");
}

void VMDiskPFilePage_SetPartitions(VMDiskPFilePage *page, GList *partitions)
{
   g_list_free(page->partitions);
   page->partitions = partitions;
}

void VMDiskPFilePage_SetProposedName(VMDiskPFilePage *page, const char *name)
{
   gtk_entry_set_text(GTK_ENTRY(page->fileEntry), name != nullptr ? name : "");
}
