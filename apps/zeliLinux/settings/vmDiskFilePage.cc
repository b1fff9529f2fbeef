#include "zeliLinux/settings/vmDiskFilePage.h"

#include <string.h>

#include <string>

#include "zeliLinux/shell/stdButton.h"
#include "zeliLinux/settings/vmDiskPage.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/vmwizard.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarnInt.h"
#include "zeliLinux/settings/zeliUtil.h"

/*
 * The slots of one creation, on the page reported on.  The host's command
 * does not reference them, so they live until it has ended; when the page
 * goes first they are inert (their target is the page) and stay allocated.
 */
struct VMDiskCreateSlots {
   VSlot *done = nullptr;
   VSlot *progress = nullptr;
   VSlot *fail = nullptr;
   bool ended = false;
   std::string file;      // the disk's path on the host
   std::string madeDir;   // the outermost folder the host makes for it, or empty
};

namespace {

const int64_t kFileGB = int64_t(1) << 30;
GObjectClass *filePageParent = nullptr;

void FreeSlots(VMDiskCreateSlots *slots)
{
   if (slots == nullptr) {
      return;
   }
   if (!slots->ended) {
      return;   // the command may still call them
   }
   VSlot_Free(slots->done);
   VSlot_Free(slots->progress);
   VSlot_Free(slots->fail);
   delete slots;
}

GtkWidget **ProgressBoxOf(VMWizardPage *page)
{
   if (VM_IS_DISK_FILE_PAGE(page)) {
      return &VM_DISK_FILE_PAGE(page)->progressBox;
   }
   return &VM_DISK_NODE_PAGE(page)->progressBox;
}

void CloseProgress(VMWizardPage *page)
{
   GtkWidget **box = ProgressBoxOf(page);
   if (*box != nullptr) {
      GtkWidget *w = *box;
      *box = nullptr;
      ZELIMsg_CloseDlg(w);
   }
}

intptr_t OnCreateProgress(VMWizardPage *page, intptr_t percent)
{
   GtkWidget **box = ProgressBoxOf(page);
   if (*box == nullptr) {
      *box = ZELIMsg_CreateDlg("Creating pre-allocated virtual disk...", ZELIMSG_SET_CANCEL, ZELIMSG_PROGRESS);
      ZELIMsg_DisableCancel(*box);
      g_signal_connect(*box, "destroy", G_CALLBACK(gtk_widget_destroyed), box);
      ZELIMsg_Show(*box, GTK_WIDGET(page), FALSE);
   }
   if (*box != nullptr) {
      ZELIMsg_SetProgress(*box, (int)percent);
   }
   return 0;
}

intptr_t OnCreateDone(VMWizardPage *page, VMDiskCreateSlots *slots)
{
   slots->ended = true;
   CloseProgress(page);
   // Made for this device alone: it goes if the device is not saved.
   VMWizard_NoteMadeFile(GTK_WIDGET(page), slots->file.c_str(), slots->madeDir.c_str());
   VSignal_Emit0(page->goNext);
   return 0;
}

intptr_t OnCreateFailed(VMWizardPage *page, const char *text, VMDiskCreateSlots *slots)
{
   slots->ended = true;
   CloseProgress(page);
   ZELIMsg_Error(GTK_WIDGET(page), "Error creating virtual disk: %s.", text);
   VSignal_Emit1(page->finishFailed, (intptr_t)text);
   return 0;
}

void SetDescription(VMDiskFilePage *self)
{
   char *text = nullptr;
   if (self->split && self->capacity > 2 * kFileGB) {
      text = g_strdup("One disk file will be created for each 2GB of virtual disk\ncapacity. File names for each "
                      "file beyond the first will be\nautomatically generated using the file name provided here "
                      "as a\nbasis.");
   } else {
      text = g_strdup_printf("One %gGB disk file will be created using the file name provided here.",
                             (double)self->capacity / kFileGB);
   }
   gtk_label_set_text(GTK_LABEL(self->descriptionLabel), text);
   g_free(text);
}

gboolean FilePageOnEnter(VMWizardPage *page)
{
   VMDiskFilePage *self = VM_DISK_FILE_PAGE(page);
   zelitarn::Clone clone(self->page.ctx);
   TarnRet r = clone.ret;
   if (r >= 0) {
      r = ZELITarn_AppGetDelimiter(clone.ctx, &self->delimiter);
   }
   if (r < 0) {
      ZELIMsg_Error(GTK_WIDGET(self), "Unable to load page: %s.", Tarn_GetErrorText(r));
   }
   return TRUE;
}

intptr_t OnDiskFileBrowseAnswer(VMDiskFilePage *self, const char *path)
{
   gtk_entry_set_text(GTK_ENTRY(self->fileEntry), path);
   return 0;
}

void OnDiskFileBrowse(GtkWidget *, VMDiskFilePage *self)
{
   diskpage::Browse(&self->page, self->fileEntry, "Browse for Virtual Disk File", GTK_FILE_CHOOSER_ACTION_SAVE,
                    VSlot_New(self, VSLOT_FN(OnDiskFileBrowseAnswer)));
}

VMWizardPage *FilePageGetAdvanced(VMWizardPage *page)
{
   VMDiskFilePage *self = VM_DISK_FILE_PAGE(page);
   if (gtk_entry_get_text(GTK_ENTRY(self->fileEntry))[0] == '\0') {
      ZELIMsg_Error(GTK_WIDGET(self), "You must specify a disk file before you may continue.");
      return nullptr;
   }
   VMWizardPage *node = page->advanced;
   if (node == nullptr) {
      node = diskpage::Keep(&self->page, &page->advanced, "VMDiskNodePage");
   }
   if (node != nullptr) {
      VM_DISK_NODE_PAGE(node)->filePage = self;
      VM_DISK_NODE_PAGE(node)->capacityPage = page->back;
   }
   return node;
}

gboolean FilePageOnFinish(VMWizardPage *page)
{
   return VMDiskFilePage_Create(VM_DISK_FILE_PAGE(page), page);
}

gboolean FilePageTrue(VMWizardPage *)
{
   return TRUE;
}

void FilePageFinalize(GObject *object)
{
   VMDiskFilePage *self = VM_DISK_FILE_PAGE(object);
   g_free(self->mode);
   self->mode = nullptr;
   FreeSlots(self->slots);
   self->slots = nullptr;
   filePageParent->finalize(object);
}

void FilePageClassInit(gpointer klass)
{
   filePageParent = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
   G_OBJECT_CLASS(klass)->finalize = FilePageFinalize;
   diskpage::SetDestroy(klass);
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->getadvanced = FilePageGetAdvanced;
   page->hasAdvanced = FilePageTrue;
   page->hasFinish = FilePageTrue;
   page->isFinish = FilePageTrue;
   page->onEnter = FilePageOnEnter;
   page->onFinish = FilePageOnFinish;
}

void FilePageInit(GTypeInstance *instance, gpointer)
{
   VMDiskFilePage *self = reinterpret_cast<VMDiskFilePage *>(instance);
   self->descriptionLabel = self->fileEntry = self->browseButton = self->progressBox = nullptr;
   self->preallocate = self->split = self->nodeChosen = self->modeChosen = FALSE;
   self->capacity = 0;
   self->chosenNode = ZELIDevNode{0, 0, ZELITARN_BUS_IDE, ZELITARN_SUBCLASS_DISK};
   self->mode = nullptr;
   self->delimiter = '/';
   self->slots = nullptr;
}

void FilePageConstruct(VMDiskFilePage *self)
{
   GtkWidget *frame = VMConfigFrame_New("Disk File", 10);
   VMConfigFrame *rows = VM_CONFIG_FRAME(frame);
   self->descriptionLabel = gtk_label_new("");
   gtk_label_set_justify(GTK_LABEL(self->descriptionLabel), GTK_JUSTIFY_LEFT);
   gtk_misc_set_alignment(GTK_MISC(self->descriptionLabel), 0.0, 0.5);
   gtk_widget_show(self->descriptionLabel);
   VMConfigFrame_AddRow(rows, self->descriptionLabel);
   self->fileEntry = gtk_entry_new();
   gtk_entry_set_activates_default(GTK_ENTRY(self->fileEntry), TRUE);
   gtk_widget_show(self->fileEntry);
   VMConfigFrame_AddRow(rows, self->fileEntry);
   self->browseButton = StdButton_NewBrowse();
   gtk_widget_show(self->browseButton);
   VMConfigFrame_AppendToRow(rows, self->browseButton, FALSE, FALSE);
   g_signal_connect(self->browseButton, "clicked", G_CALLBACK(OnDiskFileBrowse), self);
   SetDescription(self);
   gtk_widget_show(frame);
   gtk_box_pack_start(GTK_BOX(self), frame, FALSE, FALSE, 0);
}

/*
 * The outermost folder on the way to file that is not there yet: the
 * host's createDisk makes it, and it goes with the disk if that is dropped.
 * Empty when the disk's folder is there, or when no folder on the way is
 * (the host cannot tell).
 */
std::string NewFolderFor(TarnCtx *ctx, const char *file, char delimiter)
{
   char *dir = nullptr, *norm = nullptr;
   ZELITarn_GetParentDir(file, delimiter, &dir);
   ZELIUtil_NormalizePath(dir, delimiter, &norm);
   std::string d = norm != nullptr ? norm : "", made;
   g_free(norm);
   g_free(dir);
   while (d.size() > 1 && d.back() == delimiter) {
      d.pop_back();
   }
   while (!d.empty() && !ZELIGtkTarn_IsFolder(ctx, d.c_str())) {
      made = d;
      size_t cut = d.rfind(delimiter);
      if (cut == std::string::npos || cut == 0) {
         return "";
      }
      d.erase(cut);
   }
   return made;
}

/* Steps 1 to 9 of the finish; a failure text in *failure (the caller's) or a Tarn code. */
TarnRet Create(VMDiskFilePage *self, VMWizardPage *reportOn, char **failure)
{
   VMConfigPage *page = &self->page;
   const char *text = gtk_entry_get_text(GTK_ENTRY(self->fileEntry));
   if (text[0] == '\0') {
      *failure = g_strdup("you must specify a disk file");
      return -1;
   }
   if (char bad = diskpage::ForbiddenChar(text)) {
      *failure = g_strdup_printf("invalid character '%c' in file name", bad);
      return -1;
   }
   char val[TARN_PATH_SIZE];
   TarnRet r = diskpage::Prefix(page, val);
   if (r < 0) {
      return r;
   }
   zelitarn::Clone clone(page->ctx);
   if (clone.ret < 0) {
      return clone.ret;
   }
   char cls[TARN_PATH_SIZE] = "";
   r = ZELITarn_DevGetClass(page->ctx, page->dev, cls, sizeof cls);
   if (r < 0) {
      return r;
   }
   int bus = strcmp(cls, "scsiDev") == 0 ? ZELITARN_BUS_SCSI : ZELITARN_BUS_IDE;
   ZELIDevNode node = {0, 0, bus, ZELITARN_SUBCLASS_DISK};
   if (self->nodeChosen) {
      node = self->chosenNode;
   } else if (!ZELITarn_FindFreeNode(page->ctx, val, &node)) {
      *failure = g_strdup_printf("unable to find a free %s node", cls);
      return -1;
   }
   node.subclass = ZELITARN_SUBCLASS_DISK;
   char *file = ZELITarn_PathInDirOf(diskpage::ProposedName(&page->page), text, self->delimiter);
   gboolean folder = FALSE;
   r = ZELIGtkTarn_CheckFolder(page->ctx, file, &folder);
   if (r == TARN_E_TIMEOUT) {
      *failure = ZELIGtkTarn_NoAnswerText(page->ctx);
      g_free(file);
      return -1;
   }
   if (folder) {
      *failure = g_strdup_printf("\"%s\" is a folder; please choose a file name for the new virtual disk", text);
      g_free(file);
      return -1;
   }
   r = ZELIGtkTarn_SaveDisk(page->ctx, page->dev, &node, file, FALSE, "file", self->preallocate, TRUE);
   if (r >= 0 && self->modeChosen) {
      r = ZELITarn_DiskSetMode(page->ctx, page->dev, self->mode);
   }
   char *adapter = r >= 0 ? diskpage::ScsiAdapter(page->ctx, val) : nullptr;
   int32_t hwVersion = 0;
   if (r >= 0) {
      reportOn->finishPending = TRUE;
      // A copy without the key creates a disk of the host's default version.
      (void)ZELITarn_GetIntF(page->ctx, &hwVersion, "%shwVersion/", val);
      FreeSlots(self->slots);
      VMDiskCreateSlots *slots = new VMDiskCreateSlots;
      slots->file = file;
      slots->madeDir = NewFolderFor(page->ctx, file, self->delimiter);
      slots->done = VSlot_New(reportOn, VSLOT_FN(OnCreateDone));
      VSlot_Bind(slots->done, 1, (intptr_t)slots);
      slots->progress = VSlot_New(reportOn, VSLOT_FN(OnCreateProgress));
      slots->fail = VSlot_New(reportOn, VSLOT_FN(OnCreateFailed));
      VSlot_Bind(slots->fail, 1, (intptr_t)slots);
      self->slots = slots;
      char *msg = nullptr;
      r = ZELIGtkTarn_CreateDisk(clone.ctx, file, diskpage::BusName(node.bus), adapter, self->capacity,
                                 self->preallocate, !self->split, hwVersion, slots->done, slots->progress,
                                 slots->fail, &msg);
      if (r < 0) {
         slots->ended = true;   // never issued
         *failure = msg;
      } else {
         g_free(msg);
      }
   }
   g_free(adapter);
   g_free(file);
   return r;
}

} // namespace

GtkType VMDiskFilePage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      type = diskpage::RegisterType("VMDiskFilePage", sizeof(VMDiskFilePage), sizeof(VMDiskFilePageClass),
                                    reinterpret_cast<GtkClassInitFunc>(FilePageClassInit),
                                    reinterpret_cast<GtkObjectInitFunc>(FilePageInit));
   }
   return type;
}

VMWizardPage *VMDiskFilePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *widget = diskpage::NewPage(VMDiskFilePage_GetType(), "Specify Disk File",
                                         "Where would you like to store information about this disk?", alloc, free,
                                         node, dev);
   FilePageConstruct(VM_DISK_FILE_PAGE(widget));
   return VM_WIZARD_PAGE(widget);
}

void VMDiskFilePage_SetCapacity(VMDiskFilePage *page, int64_t bytes)
{
   page->capacity = bytes;
}

int64_t VMDiskFilePage_GetCapacity(VMDiskFilePage *page)
{
   return page->capacity;
}

void VMDiskFilePage_SetPreallocate(VMDiskFilePage *page, gboolean preallocate)
{
   page->preallocate = preallocate;
}

void VMDiskFilePage_SetSplit(VMDiskFilePage *page, gboolean split)
{
   page->split = split;
   SetDescription(page);
}

void VMDiskFilePage_SetProposedName(VMDiskFilePage *page, const char *name)
{
   diskpage::SetProposedName(&page->page.page, name);
   gtk_entry_set_text(GTK_ENTRY(page->fileEntry), name != nullptr ? name : "");
}

TarnRet VMDiskFilePage_SetNode(VMDiskFilePage *page, const ZELIDevNode *node)
{
   page->chosenNode = *node;
   page->nodeChosen = TRUE;
   return ZELITarn_DevSetClass(page->page.ctx, page->page.dev, diskpage::BusClass(node->bus));
}

void VMDiskFilePage_SetMode(VMDiskFilePage *page, const char *mode)
{
   g_free(page->mode);
   page->mode = g_strdup(mode);
   page->modeChosen = TRUE;
}

gboolean VMDiskFilePage_Create(VMDiskFilePage *page, VMWizardPage *reportOn)
{
   char *failure = nullptr;
   TarnRet r = Create(page, reportOn, &failure);
   if (r < 0) {
      ZELIMsg_Error(GTK_WIDGET(reportOn), "Unable to create/save virtual disk: %s.",
                    failure != nullptr ? failure : Tarn_GetErrorText(r));
      reportOn->finishPending = FALSE;
   }
   g_free(failure);
   return FALSE;
}
