/*
 * The virtual disk page, its advanced control and the disk size text.
 */
#include "zeliLinux/settings/vmConfigDisk.h"

#include <stdio.h>
#include <string.h>

#include <gtkmm.h>

#include <string>

#include "cui/snapshotTree.h"
#include "cui/vm.h"
#include "cui/vmMgr.h"
#include "lui/dlg.h"
#include "lui/dlgMgr.h"
#include "lui/vmDlg.h"
#include "misc/panic.h"
#include "user/log.h"
#include "view/deadEntry.h"
#include "zeliLinux/settings/zeliTarnInt.h"
#include "zeliLinux/shell/app.h"
#include "zeliLinux/shell/stdButton.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"

namespace {

// Used both between the rows of the page and inside the advanced dialog, in pixels.
const gint VdkSpacing = 10;
const int VdkDialogWidth = 412, VdkDialogHeight = 292;

GtkVBoxClass *VdadvancedParent = nullptr;

// The signals exist from the start, so listeners can connect long before the dialog is built,
// which happens at its first showing.
void VdAdvancedInit(GTypeInstance *object, gpointer)
{
   VMAdvancedCtl *ctl = reinterpret_cast<VMAdvancedCtl *>(object);
   gtk_box_set_homogeneous(GTK_BOX(ctl), FALSE);
   gtk_box_set_spacing(GTK_BOX(ctl), VdkSpacing);
   ctl->dialog = nullptr;
   ctl->nodeCtl = ctl->modeCtl = ctl->writeCacheCheck = nullptr;
   ctl->okSignal = VSignal_New();
   ctl->cancelSignal = VSignal_New();
}

// Destroying the dialog also destroys the control inside it, which leads back into this function.
// The pointer is therefore cleared before the call, so the inner pass finds no dialog and goes
// straight to the parent.
void VdAdvancedDestroy(GtkObject *object)
{
   VMAdvancedCtl *ctl = VM_ADVANCED_CTL(object);
   // The dialog holds the control: it goes with the page that owns the control.
   if (ctl->dialog != nullptr) {
      GtkWidget *dialog = ctl->dialog;
      ctl->dialog = nullptr;
      gtk_widget_destroy(dialog);
   }
   GTK_OBJECT_CLASS(VdadvancedParent)->destroy(object);
}

// The signals are freed here and not in destroy, because GTK can run destroy more than once on the
// same object while finalize runs once.
void VdAdvancedFinalize(GObject *object)
{
   VMAdvancedCtl *ctl = VM_ADVANCED_CTL(object);
   VSignal_Free(ctl->okSignal);
   VSignal_Free(ctl->cancelSignal);
   G_OBJECT_CLASS(VdadvancedParent)->finalize(object);
}

void VdAdvancedClassInit(gpointer klass)
{
   VdadvancedParent = static_cast<GtkVBoxClass *>(gtk_type_class(GTK_TYPE_VBOX));
   GTK_OBJECT_CLASS(klass)->destroy = VdAdvancedDestroy;
   G_OBJECT_CLASS(klass)->finalize = VdAdvancedFinalize;
}

void VdOnHelp(GtkButton *, VMAdvancedCtl *ctl)
{
   ZeliApp_ShowHelp(ctl->dialog, "configvm_advdisk.htm");
}

// The dialog is hidden, not destroyed, so the control inside it stays alive and can be shown
// again. The OK handler does the same; the two differ only in the signal they emit.
void VdOnCancel(GtkButton *, VMAdvancedCtl *ctl)
{
   VSignal_Emit0(ctl->cancelSignal);
   gtk_widget_hide(ctl->dialog);
}

void VdOnOk(GtkButton *, VMAdvancedCtl *ctl)
{
   VSignal_Emit0(ctl->okSignal);
   gtk_widget_hide(ctl->dialog);
}

// Places the control inside a new dialog of its own. The control must not have a parent yet, which
// holds for pages with snapshot support; on the others it is packed into the page, and there is no
// button that leads here.
void VdMakeDialog(VMAdvancedCtl *ctl)
{
   ctl->dialog = VmDlg_New();
   gtk_window_set_title(GTK_WINDOW(ctl->dialog), "Advanced Hard Disk Options");
   gtk_window_set_default_size(GTK_WINDOW(ctl->dialog), VdkDialogWidth, VdkDialogHeight);
   gtk_widget_show(GTK_WIDGET(ctl));
   VmDlg_SetContents(VM_DLG(ctl->dialog), GTK_WIDGET(ctl), VdkSpacing);
   GtkWidget *buttons = VmButtonBox_New();
   GtkWidget *help = StdButton_NewHelp();
   GtkWidget *cancel = StdButton_NewCancel();
   GtkWidget *ok = StdButton_NewOk();
   g_signal_connect(help, "clicked", G_CALLBACK(VdOnHelp), ctl);
   g_signal_connect(cancel, "clicked", G_CALLBACK(VdOnCancel), ctl);
   g_signal_connect(ok, "clicked", G_CALLBACK(VdOnOk), ctl);
   for (GtkWidget *b : {help, cancel, ok}) {
      gtk_widget_show(b);
      VmButtonBox_AddButton(VM_BUTTON_BOX(buttons), b);
   }
   gtk_widget_show(buttons);
   VmDlg_SetButtonBox(VM_DLG(ctl->dialog), buttons);
   VmDlg_SetCancelWidget(VM_DLG(ctl->dialog), cancel);
}

} // namespace

GtkType VMAdvancedCtl_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMAdvancedCtl"), sizeof(VMAdvancedCtl), sizeof(VMAdvancedCtlClass),
                          (GtkClassInitFunc)VdAdvancedClassInit, (GtkObjectInitFunc)VdAdvancedInit,
                          nullptr, nullptr, nullptr};
      type = gtk_type_unique(GTK_TYPE_VBOX, &info);
   }
   return type;
}

// The mode control is created even when hideMode is set, so the mode functions below have an
// object to work on in both cases.
GtkWidget *VMAdvancedCtl_New(int bus, gboolean hideMode, gboolean independentLocked)
{
   GtkWidget *w = GTK_WIDGET(gtk_type_new(VMAdvancedCtl_GetType()));
   VMAdvancedCtl *ctl = VM_ADVANCED_CTL(w);
   ctl->bus = bus;
   ctl->hideMode = hideMode;
   ctl->independentLocked = independentLocked;
   ctl->nodeCtl = VMNodeCtl_NewForBus(bus);
   gtk_widget_show(ctl->nodeCtl);
   gtk_box_pack_start(GTK_BOX(w), ctl->nodeCtl, FALSE, FALSE, 0);
   ctl->modeCtl = VMModeCtl_New(FALSE, independentLocked);
   if (!hideMode) {
      gtk_widget_show(ctl->modeCtl);
   } else {
      // Plain hiding would not last: a show_all on a container above would bring the control back.
      gtk_widget_set_no_show_all(ctl->modeCtl, TRUE);
   }
   gtk_box_pack_start(GTK_BOX(w), ctl->modeCtl, FALSE, FALSE, 0);
   GtkWidget *other = VMConfigFrame_New("Other", VdkSpacing);
   ctl->writeCacheCheck = gtk_check_button_new_with_label("Disable write caching");
   gtk_widget_show(ctl->writeCacheCheck);
   VMConfigFrame_AddRowEx(VM_CONFIG_FRAME(other), ctl->writeCacheCheck, FALSE);
   gtk_widget_show(other);
   gtk_box_pack_start(GTK_BOX(w), other, FALSE, FALSE, 0);
   return w;
}

// The result can be null when no node is chosen, and callers on the page test for it.
const ZELIDevNode *VMAdvancedCtl_GetNode(VMAdvancedCtl *ctl)
{
   ASSERT(ctl != nullptr);
   return VMNodeCtl_GetNode(VM_NODE_CTL(ctl->nodeCtl));
}

void VMAdvancedCtl_SetNode(VMAdvancedCtl *ctl, const ZELIDevNode *node)
{
   ASSERT(ctl != nullptr);
   VMNodeCtl_SetNode(VM_NODE_CTL(ctl->nodeCtl), node);
}

const char *VMAdvancedCtl_GetModeName(VMAdvancedCtl *ctl)
{
   ASSERT(ctl != nullptr);
   return VMModeCtl_ModeName(VMModeCtl_GetMode(VM_MODE_CTL(ctl->modeCtl)));
}

void VMAdvancedCtl_SetModeName(VMAdvancedCtl *ctl, const char *name)
{
   ASSERT(ctl != nullptr);
   VMModeCtl *mode = VM_MODE_CTL(ctl->modeCtl);
   VMModeCtl_SetMode(mode, VMModeCtl_ModeFromName(mode, name));
}

// Tells whether the mode control was ever given a mode. VdDiskSave relies on this to avoid
// replacing a stored mode that the page never put into the control.
gboolean VMAdvancedCtl_HasMode(VMAdvancedCtl *ctl)
{
   ASSERT(ctl != nullptr);
   return VM_MODE_CTL(ctl->modeCtl)->loaded;
}

gboolean VMAdvancedCtl_GetWriteCacheDisabled(VMAdvancedCtl *ctl)
{
   ASSERT(ctl != nullptr);
   return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ctl->writeCacheCheck));
}

void VMAdvancedCtl_SetWriteCacheDisabled(VMAdvancedCtl *ctl, gboolean on)
{
   ASSERT(ctl != nullptr);
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ctl->writeCacheCheck), on);
}

VSignal *VMAdvancedCtl_GetNodeChangedSignal(VMAdvancedCtl *ctl)
{
   ASSERT(ctl != nullptr);
   return VMNodeCtl_GetChangedSignal(VM_NODE_CTL(ctl->nodeCtl));
}

VSignal *VMAdvancedCtl_GetOkSignal(VMAdvancedCtl *ctl)
{
   ASSERT(ctl != nullptr);
   return ctl->okSignal;
}

VSignal *VMAdvancedCtl_GetCancelSignal(VMAdvancedCtl *ctl)
{
   ASSERT(ctl != nullptr);
   return ctl->cancelSignal;
}

// The dialog is built on the first call and reused afterwards. A null parent is allowed and leaves
// the dialog without a window to belong to.
void VMAdvancedCtl_ShowDialog(VMAdvancedCtl *ctl, GtkWidget *parent)
{
   ASSERT(ctl != nullptr);
   if (ctl->dialog == nullptr) {
      VdMakeDialog(ctl);
   }
   lui::PresentTransient(*Glib::wrap(GTK_WINDOW(ctl->dialog)), parent != nullptr ? Glib::wrap(parent) : nullptr,
                         false);
   gtk_window_set_modal(GTK_WINDOW(ctl->dialog), TRUE);
}

// Uses powers of 1024. Gigabytes get one decimal, while megabytes and kilobytes are cut off, not
// rounded: 1610612736 bytes give "1.5GB", 1073741823 give "1023MB" and 1000 give "0KB".
void VMConfigDisk_FormatSize(uint64_t bytes, char *buf, size_t size)
{
   ASSERT(buf != nullptr);
   const uint64_t kGB = 1ULL << 30, kMB = 1ULL << 20;
   if (bytes >= kGB) {
      snprintf(buf, size, "%.1LfGB", (long double)bytes / kGB);
   } else if (bytes >= kMB) {
      snprintf(buf, size, "%lluMB", (unsigned long long)(bytes >> 20));
   } else {
      snprintf(buf, size, "%lluKB", (unsigned long long)(bytes >> 10));
   }
}

namespace {

VMConfigAppletClass *VddiskParent = nullptr;
const int VdkFileSize = 2048;
const int VdkPathSize = 4096;
// Stands in the file entry and the two information labels until loading replaces it.
const char VdkTbd[] = "XXX";

const char *VdBusName(int bus)
{
   return bus == ZELITARN_BUS_SCSI ? "SCSI" : "IDE";
}

// Loading and its late answers ask this before they show an error: once the dialog's transaction
// is over, a failure no longer concerns the user.
bool VdHasTransaction(VMConfigDisk *page)
{
   return Tarn_InTransaction(page->base.ctx) == TARN_S_OK;
}

// Answers TRUE on failure too, with the error left in ret. Callers that must not act on a guess
// have to test ret; VdDiskConstruct only logs it and builds the page as if snapshots were
// supported.
Bool VdSnapshotCap(TarnCtx *ctx, TarnRet *ret)
{
   Bool cap = TRUE;
   *ret = ZELITarn_AppCapSnapshot(ctx, &cap);
   return *ret < 0 ? TRUE : cap;
}

GtkWidget *VdNewLabel(const char *text, gfloat xalign)
{
   GtkWidget *l = gtk_label_new(text);
   gtk_misc_set_alignment(GTK_MISC(l), xalign, 0.5);
   gtk_widget_show(l);
   return l;
}

/* The absolute path of the disk file, against the VM's configuration path. */
TarnRet VdAbsFile(VMConfigDisk *page, TarnCtx *ctx, const char *file, char **abs)
{
   // When the configuration path cannot be read, abs is not written, so callers start it as null.
   // They release the result with g_free.
   char *cfg = nullptr;
   TarnRet r = ZELITarn_VMGetCfgPathAlloc(ctx, page->base.node->path, &cfg);
   if (r >= 0) {
      r = ZELITarn_AppMakePathAbs(ctx, cfg != nullptr ? cfg : "", file, abs);
   }
   free(cfg);
   return r;
}

// Clears each pointer as it frees the slot, so a repeated call does nothing. It must not run while
// a request is out, since the answer is delivered through one of these slots.
void VdFreeInfoSlots(VMConfigDisk *page)
{
   for (VSlot *&s : page->infoSlots) {
      if (s != nullptr) {
         VSlot_Free(s);
         s = nullptr;
      }
   }
}

intptr_t VdOnDiskInfo(VMConfigDisk *page, ZELIDiskInfo *info);
intptr_t VdOnDiskInfoFailed(VMConfigDisk *page, const char *text, intptr_t retryAsStored);

// Starts a request whose answer arrives later through one of the two slots. A request that fails
// at once leaves infoPending false, so its slots are freed by the next request or when the page is
// destroyed.
TarnRet VdAskDiskInfo(VMConfigDisk *page, const char *file, gboolean retryAsStored)
{
   // The slots of an answered request are done with; a pending one's stay with it.
   if (!page->infoPending) {
      VdFreeInfoSlots(page);
   }
   page->infoSlots[0] = VSlot_New(page, VSLOT_FN(VdOnDiskInfo));
   page->infoSlots[1] = VSlot_New(page, VSLOT_FN(VdOnDiskInfoFailed));
   // The request supplies only the error text; the handler's last argument is fixed here and tells
   // it whether a second attempt is still open.
   VSlot_Bind(page->infoSlots[1], 1, (intptr_t)retryAsStored);
   TarnRet r = ZELIGtkTarn_GetDiskInfo(page->base.ctx, file, page->base.node->path, page->infoSlots[0],
                                       page->infoSlots[1]);
   page->infoPending = r >= 0;
   return r;
}

// The page takes over info and frees the previous answer, which VdDiskDestroy does for the last
// one.
intptr_t VdOnDiskInfo(VMConfigDisk *page, ZELIDiskInfo *info)
{
   page->infoPending = FALSE;
   ZELIGtkTarn_FreeDiskInfo(page->diskInfo, TRUE);
   page->diskInfo = info;
   char buf[64];
   VMConfigDisk_FormatSize((uint64_t)info->capacity, buf, sizeof buf);
   gtk_label_set_text(GTK_LABEL(page->capacityLabel), buf);
   // Used when the answer has no file part: the sizes then read "0KB", and the disk counts as
   // preallocated and stored in a single file.
   ZELIDiskFileInfo none = {TRUE, TRUE, 0, 0};
   const ZELIDiskFileInfo *f = info->file != nullptr ? info->file : &none;
   VMConfigDisk_FormatSize((uint64_t)f->spaceUsed, buf, sizeof buf);
   gtk_label_set_text(GTK_LABEL(page->usedLabel), buf);
   VMConfigDisk_FormatSize((uint64_t)f->freeSpace, buf, sizeof buf);
   gtk_label_set_text(GTK_LABEL(page->freeLabel), buf);
   // Kept beyond the label: VdDiskSave writes it as the flat flag, and VdDiskListData appends it
   // to the summary.
   page->preallocated = f->flat;
   gtk_label_set_text(GTK_LABEL(page->preallocLabel), f->flat
                                                         ? "Disk space is preallocated for this virtual disk."
                                                         : "Disk space is not preallocated for this virtual disk.");
   gtk_label_set_text(GTK_LABEL(page->splitLabel),
                      f->monolithic ? "Virtual disk contents are stored in a single file."
                                    : "Virtual disk contents are stored in one or more\nfiles up to 2 GB each.");
   // Undoes the hiding done by an earlier failed request.
   gtk_widget_set_no_show_all(page->splitLabel, FALSE);
   gtk_widget_show(page->splitLabel);
   // VdDiskLoad already emitted this signal when the request went out, but at that time
   // VdDiskListData had no capacity to show. Emitting it again lets listeners fetch the complete
   // row.
   VSignal_Emit0(page->base.base.loaded);
   return 0;
}

// Handles a failed request in up to two rounds. The first attempt used the absolute path; if a
// retry was allowed, the file is asked for once more under its stored name, and only a failure of
// that round is reported.
intptr_t VdOnDiskInfoFailed(VMConfigDisk *page, const char *text, intptr_t retryAsStored)
{
   page->infoPending = FALSE;
   if (!VdHasTransaction(page)) {
      return 0;
   }
   char file[VdkFileSize] = "";
   TarnRet r = ZELITarn_DiskGetFile(page->base.ctx, page->base.dev, file, sizeof file);
   if (r >= 0 && retryAsStored) {
      // The slots of this call stay valid: they are freed with the next request's.
      page->infoPending = TRUE;
      VSlot *old[2] = {page->infoSlots[0], page->infoSlots[1]};
      page->infoSlots[0] = page->infoSlots[1] = nullptr;
      // Passing FALSE ends the cycle: a second failure goes on to the message below.
      VdAskDiskInfo(page, file, FALSE);
      // Kept until the page goes: this call still runs in one of them.
      g_object_set_data_full(G_OBJECT(page), "retriedSlot0", old[0], (GDestroyNotify)VSlot_Free);
      g_object_set_data_full(G_OBJECT(page), "retriedSlot1", old[1], (GDestroyNotify)VSlot_Free);
      return 0;
   }
   char *abs = nullptr;
   zelitarn::Clone c(page->base.ctx);
   if (r >= 0 && c.ret >= 0) {
      // The result is ignored on purpose: if it fails, abs stays null and the message shows the
      // file name as stored.
      VdAbsFile(page, c.ctx, file, &abs);
   }
   // The message needs some node to name, so IDE 0:0 stands in when the control shows none.
   ZELIDevNode node = {0, 0, ZELITARN_BUS_IDE, 0};
   const ZELIDevNode *n = VMAdvancedCtl_GetNode(VM_ADVANCED_CTL(page->advancedCtl));
   if (n != nullptr) {
      node = *n;
   }
   gtk_widget_set_no_show_all(page->splitLabel, TRUE);
   gtk_widget_hide(page->splitLabel);
   gtk_label_set_text(GTK_LABEL(page->preallocLabel), "Unable to get information for disk.");
   ZELIMsg_Error(GTK_WIDGET(page), "Unable to get information for disk (%s %d:%d)\nUnable to open file \"%s\": %s.",
                 VdBusName(node.bus), node.ctlr, node.unit, abs != nullptr ? abs : file, text != nullptr ? text : "");
   g_free(abs);
   return 0;
}

// Pairs a stored legacy mode with the sentence shown for it. Where noDefrag is set, loading also
// greys the defragment button.
struct VdModeMessage {
   const char *mode;
   const char *text;
   bool noDefrag;
};
const VdModeMessage VdkModeMessages[] = {
   {"persistent",
    "This virtual machine is in legacy persistent mode. Taking a snapshot will switch it to legacy undoable mode.",
    false},
   {"nonpersistent",
    "This virtual machine is in legacy non-persistent mode. To switch to legacy persistent mode, choose \"Remove "
    "Snapshot\" from the \"Snapshot\" menu.",
    true},
   {"undoable",
    "This virtual machine is in legacy undoable mode. To switch to legacy persistent mode, choose \"Remove "
    "Snapshot\" from the \"Snapshot\" menu.",
    true},
};

// Reads the whole entry before it touches a control, then asks for the disk's size and layout
// without waiting. On return the page shows node, mode and file, while capacity and free space
// follow through VdOnDiskInfo or an error through VdOnDiskInfoFailed.
int VdDiskLoad(VMListOpt *opt)
{
   VMConfigDisk *page = VM_CONFIG_DISK(opt);
   VMConfigApplet *a = &page->base;
   TarnRet r = TARN_S_OK;
   Bool cap = VdSnapshotCap(a->ctx, &r);
   zelitarn::Clone c(a->ctx);
   // From here on each step keeps an earlier error and does nothing, so r ends up with the first
   // failure.
   r = r < 0 ? r : c.ret;
   ZELIDevNode node = {0, 0, 0, 0};
   char file[VdkFileSize] = "", mode[VdkFileSize] = "";
   Bool writethru = FALSE;
   // The entry is read in the dialog's transaction: one the wizard just added exists only there.
   r = r < 0 ? r : ZELITarn_DevGetNode(a->ctx, a->dev, &node);
   r = r < 0 ? r : ZELITarn_DiskGetFile(a->ctx, a->dev, file, sizeof file);
   r = r < 0 ? r : ZELITarn_DiskGetMode(a->ctx, a->dev, mode, sizeof mode);
   r = r < 0 ? r : ZELITarn_DiskGetWritethru(a->ctx, a->dev, &writethru);
   if (r >= 0) {
      VMAdvancedCtl *adv = VM_ADVANCED_CTL(page->advancedCtl);
      VMAdvancedCtl_SetNode(adv, &node);
      VMAdvancedCtl_SetWriteCacheDisabled(adv, writethru);
      if (!cap) {
         // Without snapshot support the mode is edited on the page itself, not in the advanced
         // control.
         VMModeCtl_SetMode(VM_MODE_CTL(page->modeCtl), VMModeCtl_ModeFromName(VM_MODE_CTL(page->modeCtl), mode));
      } else {
         const char *text = "";
         // Only the exact legacy names match. For another mode, such as independent-persistent,
         // the text stays empty and the button is left alone.
         for (const auto &m : VdkModeMessages) {
            if (strcmp(mode, m.mode) == 0) {
               text = m.text;
               if (m.noDefrag) {
                  gtk_widget_set_sensitive(page->defragButton, FALSE);
               }
            }
         }
         // From version 7 on the mode is editable in the advanced dialog. For older VMs it appears
         // as text only and the control is not given it, which is why VdDiskSave then leaves the
         // stored mode as it is.
         if (page->cfgVersion > 6) {
            VMAdvancedCtl_SetModeName(adv, mode);
         } else if (page->legacyModeLabel != nullptr) {
            gtk_label_set_text(GTK_LABEL(page->legacyModeLabel), text);
         }
      }
      // The cast holds because VdDiskConstruct made this entry as a view::DeadEntry; the text goes
      // through the C++ object, not through the plain GTK call.
      static_cast<view::DeadEntry *>(Glib::wrap(GTK_ENTRY(page->fileEntry)))->SetText(file);
   }
   char *abs = nullptr;
   r = r < 0 ? r : VdAbsFile(page, c.ctx, file, &abs);
   int product = ZELITARN_PRODUCT_UNKNOWN;
   r = r < 0 ? r : ZELITarn_AppGetProduct(c.ctx, &product);
   // Only for this one product may a failed request be repeated with the stored name; for the
   // others the first failure is reported.
   r = r < 0 ? r : VdAskDiskInfo(page, abs, product == ZELITARN_PRODUCT_HBZ_SERVER);
   g_free(abs);
   if (r < 0) {
      if (VdHasTransaction(page)) {
         ZELIMsg_Error(GTK_WIDGET(page), "Error loading disk: %s.", Tarn_GetErrorText(r));
      }
      return r;
   }
   VSignal_Emit0(opt->loaded);
   return r;
}

// Writes the controls back in order: first file, node, caching and the flat flag together, then
// the mode. A missing file name or node is caught before the first write, and the saved signal is
// emitted only if everything succeeded.
int VdDiskSave(VMListOpt *opt)
{
   VMConfigDisk *page = VM_CONFIG_DISK(opt);
   VMConfigApplet *a = &page->base;
   VMAdvancedCtl *adv = VM_ADVANCED_CTL(page->advancedCtl);
   const char *file = gtk_entry_get_text(GTK_ENTRY(page->fileEntry));
   const ZELIDevNode *node = VMAdvancedCtl_GetNode(adv);
   TarnRet r = TARN_S_OK;
   Bool cap = VdSnapshotCap(a->ctx, &r);
   // Set only for the page's own checks, where it replaces the general error text in the message.
   const char *text = nullptr;
   if (r >= 0 && (file == nullptr || file[0] == '\0')) {
      r = TARN_E_NOT_FOUND;
      text = "Please specify the disk file";
   }
   if (r >= 0 && node == nullptr) {
      r = TARN_E_INVALID_ARG;
      text = "No virtual device node chosen";
   }
   // Without disk information the stored flat flag stands, not a guess.
   Bool flat = page->preallocated;
   if (r >= 0 && page->diskInfo == nullptr) {
      char cls[64] = "";
      r = ZELITarn_DevGetClass(a->ctx, a->dev, cls, sizeof cls);
      // The flag lies below the class name, so the class has to be read first.
      r = r < 0 ? r : ZELITarn_GetBoolF(a->ctx, &flat, "%sclass/%s/subclass/disk/hostif/file/flat/", a->dev, cls);
   }
   r = r < 0 ? r
             : ZELIGtkTarn_SaveDisk(a->ctx, a->dev, node, file, VMAdvancedCtl_GetWriteCacheDisabled(adv), "file",
                                    flat, TRUE);
   // A mode no control loaded (an old VM's, shown as text only) stays as stored.
   if (r >= 0 && cap && VMAdvancedCtl_HasMode(adv)) {
      r = ZELITarn_DiskSetMode(a->ctx, a->dev, VMAdvancedCtl_GetModeName(adv));
   } else if (r >= 0 && !cap) {
      // Here the mode control on the page is the one that VdDiskLoad filled, so its choice is
      // written without further tests.
      r = ZELITarn_DiskSetMode(a->ctx, a->dev, VMModeCtl_ModeName(VMModeCtl_GetMode(VM_MODE_CTL(page->modeCtl))));
   }
   if (r < 0) {
      ZELIMsg_TarnError(GTK_WIDGET(page), r, "Unable to save virtual disk: %s.",
                        text != nullptr ? text : Tarn_GetErrorText(r));
      return r;
   }
   VSignal_Emit0(opt->saved);
   return r;
}

// Fills the list row. The name follows the node in the control, while the mode comes from the
// stored entry. A SCSI disk at 0:1 with 8 GB in independent-persistent mode gives "Hard Disk (SCSI
// 0:1)" and "8.0GB (Persistent)".
int VdDiskListData(VMListOpt *opt, char *name, char *summary, int size, const char **stockId)
{
   VMConfigDisk *page = VM_CONFIG_DISK(opt);
   VMConfigApplet *a = &page->base;
   const ZELIDevNode *node = VMAdvancedCtl_GetNode(VM_ADVANCED_CTL(page->advancedCtl));
   *stockId = "zeli_dev_hd";
   if (node != nullptr) {
      g_snprintf(name, size, "Hard Disk (%s %d:%d)", VdBusName(node->bus), node->ctlr, node->unit);
   } else {
      g_snprintf(name, size, "Hard Disk");
   }
   // The summary is emptied first because the row is also wanted before the disk information has
   // arrived; that is a success with no summary, not an error.
   summary[0] = '\0';
   if (page->diskInfo == nullptr) {
      return 0;
   }
   TarnRet r = TARN_S_OK;
   Bool cap = VdSnapshotCap(a->ctx, &r);
   char mode[256] = "";
   r = r < 0 ? r : ZELITarn_DiskGetMode(a->ctx, a->dev, mode, sizeof mode);
   if (r < 0) {
      return r;
   }
   char size_[64];
   VMConfigDisk_FormatSize((uint64_t)page->diskInfo->capacity, size_, sizeof size_);
   std::string suffix;
   if (!cap) {
      // Without snapshots the mode's own name is shown with a capital letter, so "undoable"
      // becomes " (Undoable)". The test for empty protects the access to the first character.
      std::string m = mode;
      if (!m.empty()) {
         m[0] = g_ascii_toupper(m[0]);
      }
      // The suffixes exclude one another, and the mode wins over the allocation: a preallocated
      // disk in independent-persistent mode shows only " (Persistent)".
      suffix = " (" + m + ")";
   } else if (strcmp(mode, "independent-persistent") == 0) {
      suffix = " (Persistent)";
   } else if (strcmp(mode, "independent-nonpersistent") == 0) {
      suffix = " (Non-persistent)";
   } else if (page->preallocated) {
      suffix = " (Pre-allocated)";
   }
   g_snprintf(summary, size, "%s%s", size_, suffix.c_str());
   return 0;
}

// Changes before the page is realized, such as the one made by loading, are ignored. Afterwards
// the loaded signal is emitted even if nothing was read, because the node is part of the row's
// name and the list has to fetch it again.
intptr_t VdOnNodeChanged(VMConfigDisk *page, const ZELIDevNode *node)
{
   if (!page->base.base.realized) {
      return 0;
   }
   VMConfigDisk_WarnOccupiedNode(&page->base, page->advancedCtl, node);
   VSignal_Emit0(page->base.base.loaded);
   return 0;
}

// Ends the locked state that VMConfigDisk_Defragment began. The pointer is cleared before closing,
// so that code run by the closing does not find a dialog that is going away.
void VdEndDefrag(VMConfigDisk *page)
{
   if (page->progressDlg != nullptr) {
      GtkWidget *dlg = page->progressDlg;
      page->progressDlg = nullptr;
      ZELIMsg_CloseDlg(dlg);
   }
   gtk_widget_set_sensitive(GTK_WIDGET(page), TRUE);
}

// Asks the running command to stop by setting its cancel key. The window and the lock stay until
// the command reports its end; only the cancel button is disabled, so the request is not sent
// twice from this window.
intptr_t VdOnDefragCancelled(VMConfigDisk *page)
{
   zelitarn::Clone c(page->base.ctx);
   TarnRet r = c.ret < 0 ? c.ret : page->defragCmd == nullptr ? TARN_E_NOT_FOUND
                                                               : ZELITarn_SetBoolF(c.ctx, TRUE, "%scancel/",
                                                                                   page->defragCmd);
   if (r < 0) {
      Log("VMConfigDiskOnDefragCancelled: Failed to cancel defrag: %s\n", Tarn_GetErrorText(r));
   }
   if (page->progressDlg != nullptr) {
      ZELIMsg_DisableCancel(page->progressDlg);
   }
   return 0;
}

// Receives the messages of the defragment command that VMConfigDisk_Defragment watches. Each
// status that ends the command goes through VdEndDefrag before a message is shown, so the page is
// usable again by then.
intptr_t VdOnDefragMsg(VMConfigDisk *page, ZELIMsg *msg)
{
   switch (msg->status) {
   case ZELIMSG_STATUS_PROGRESS:
      // The window is created with the first progress message, so a command that fails at once
      // shows only its error.
      if (page->progressDlg == nullptr) {
         page->progressDlg = ZELIMsg_CreateDlg("Running defrag on virtual disk...", 2, 7);
         VSignal_Connect(ZELIMsg_GetCloseSignal(page->progressDlg), VSlot_New(page, VSLOT_FN(VdOnDefragCancelled)));
         ZELIMsg_Update(page->progressDlg);
         ZELIMsg_Show(page->progressDlg, GTK_WIDGET(page), FALSE);
         gtk_window_set_modal(GTK_WINDOW(page->progressDlg), TRUE);
      }
      ZELIMsg_SetProgress(page->progressDlg, msg->percent);
      break;
   case ZELIMSG_STATUS_DONE:
      VdEndDefrag(page);
      ZELIMsg_Info(GTK_WIDGET(page), "Disk defragmentation complete.");
      break;
   case ZELIMSG_STATUS_ERROR:
      VdEndDefrag(page);
      // A cancelled command can also arrive as an error. It is recognised by its text and passed
      // over in silence, since the user asked for it.
      if (msg->errText == nullptr) {
         ZELIMsg_Error(GTK_WIDGET(page), "Error running defrag");
      } else if (strcmp(msg->errText, Tarn_GetErrorText(TARN_E_CANCELLED)) != 0) {
         ZELIMsg_Error(GTK_WIDGET(page), "%s", msg->errText);
      }
      break;
   // The command has ended either way: the page must not stay locked behind its window.
   case ZELIMSG_STATUS_CANCELED:
      VdEndDefrag(page);
      break;
   case ZELIMSG_STATUS_STALE:
      VdEndDefrag(page);
      ZELIMsg_Error(GTK_WIDGET(page), "The defragmentation ended without an answer from the host.");
      break;
   default:
      Log("VMConfigDiskOnDefragMsg: unhandled msg\n");
      break;
   }
   return 0;
}

/* The page's own reference on an advanced control it does not hold as a child. */
void VdDropAdvanced(gpointer ctl)
{
   // Destroying the control takes its dialog along through VdAdvancedDestroy; only then is the
   // page's reference given up, so the object outlives the destroy call.
   gtk_widget_destroy(GTK_WIDGET(ctl));
   g_object_unref(ctl);
}

void VdOnDefragClicked(GtkButton *, VMConfigDisk *page)
{
   VMConfigDisk_Defragment(page);
}

void VdOnAdvancedClicked(GtkButton *, VMConfigDisk *page)
{
   VMAdvancedCtl_ShowDialog(VM_ADVANCED_CTL(page->advancedCtl), gtk_widget_get_toplevel(GTK_WIDGET(page)));
}

GtkWidget *VdFramed(GtkWidget *page, const char *title, GtkWidget *child)
{
   GtkWidget *frame = VmFrame_New(title);
   VmFrame_SetChild(VM_FRAME(frame), child);
   gtk_widget_show(frame);
   gtk_box_pack_start(GTK_BOX(page), frame, FALSE, FALSE, 0);
   return frame;
}

/* The page's widgets; FALSE when the device's node cannot be read. */
gboolean VdDiskConstruct(VMConfigDisk *page)
{
   VMConfigApplet *a = &page->base;
   bool hasCheckpoints = false;
   cui::VM *vm = cui::GetVMMgr() != nullptr ? cui::GetVMMgr()->FindVM(a->node->path) : nullptr;
   if (vm != nullptr && vm->GetSnapshotTree() != nullptr) {
      hasCheckpoints = vm->GetSnapshotTree()->HasCheckpointItems();
   } else {
      Log("VMConfigDiskConstruct: %s is not open: taken as without snapshots\n", a->node->path);
   }
   TarnRet r = TARN_S_OK;
   // A failed read leaves this TRUE, and the layout for snapshots is used.
   page->snapshotCap = VdSnapshotCap(a->ctx, &r);
   if (r < 0) {
      Log("VMConfigDiskConstruct: unable to read snapshot cap: %s\n", Tarn_GetErrorText(r));
   }
   // Read before the first widget is packed, so a failure leaves an empty page that
   // VMConfigDisk_New can discard. The bus also decides which nodes the advanced control is made
   // for.
   ZELIDevNode node;
   if (ZELITarn_DevGetNode(a->ctx, a->dev, &node) < 0) {
      return FALSE;
   }
   page->cfgVersion = ZELITarn_VMGetCfgVersion(a->ctx, a->node->path);
   GtkWidget *self = GTK_WIDGET(page);
   gtk_box_set_spacing(GTK_BOX(self), VdkSpacing);

   auto *entry = Gtk::manage(new view::DeadEntry(VdkTbd));
   entry->show();
   page->fileEntry = GTK_WIDGET(entry->gobj());
   VdFramed(self, "Disk File", page->fileEntry);

   // There are three layouts. Without snapshots the mode and advanced controls sit on the page
   // itself. With snapshots, a VM of version 6 or lower shows its mode as text, and one of version
   // 7 or higher edits it in the advanced dialog.
   if (!page->snapshotCap) {
      page->modeCtl = VMModeCtl_New(TRUE, hasCheckpoints);
      gtk_widget_show(page->modeCtl);
      gtk_box_pack_start(GTK_BOX(self), page->modeCtl, FALSE, FALSE, 0);
   }

   GtkWidget *capBox = gtk_vbox_new(FALSE, VdkSpacing);
   GtkWidget *table = gtk_table_new(3, 2, FALSE);
   gtk_table_set_row_spacings(GTK_TABLE(table), VdkSpacing);
   gtk_table_set_col_spacings(GTK_TABLE(table), VdkSpacing);
   const char *captions[] = {"Current Size:", "Maximum Size:", "System Free:"};
   GtkWidget **values[] = {&page->usedLabel, &page->capacityLabel, &page->freeLabel};
   // Captions and value labels run in parallel, so their order must match: row 1 puts "Maximum
   // Size:" beside the capacity label. Each label is stored in the page through its pointer for
   // VdOnDiskInfo to fill.
   for (int i = 0; i < 3; i++) {
      *values[i] = VdNewLabel("0MB", 1.0);
      gtk_table_attach(GTK_TABLE(table), VdNewLabel(captions[i], 1.0), 0, 1, i, i + 1, GTK_FILL, GTK_FILL, 0, 0);
      gtk_table_attach(GTK_TABLE(table), *values[i], 1, 2, i, i + 1, GTK_FILL, GTK_FILL, 0, 0);
   }
   gtk_widget_show(table);
   // The table keeps to its width: the sizes line up under their captions.
   GtkWidget *tableRow = gtk_hbox_new(FALSE, 0);
   gtk_box_pack_start(GTK_BOX(tableRow), table, FALSE, FALSE, 0);
   gtk_widget_show(tableRow);
   gtk_box_pack_start(GTK_BOX(capBox), tableRow, FALSE, FALSE, 0);
   auto *buttons = Gtk::manage(new lui::ButtonBox);
   page->defragButton = gtk_button_new_with_label("Defragment");
   g_signal_connect(page->defragButton, "clicked", G_CALLBACK(VdOnDefragClicked), page);
   buttons->AddButton(*Glib::wrap(GTK_BUTTON(page->defragButton)));
   buttons->show_all();
   gtk_box_pack_start(GTK_BOX(capBox), GTK_WIDGET(buttons->gobj()), FALSE, FALSE, 0);
   gtk_widget_show(capBox);
   VdFramed(self, "Capacity", capBox);

   GtkWidget *infoBox = gtk_vbox_new(FALSE, VdkSpacing);
   page->preallocLabel = VdNewLabel(VdkTbd, 0.0);
   page->splitLabel = VdNewLabel(VdkTbd, 0.0);
   gtk_box_pack_start(GTK_BOX(infoBox), page->preallocLabel, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(infoBox), page->splitLabel, FALSE, FALSE, 0);
   gtk_widget_show(infoBox);
   page->diskInfoFrame = VdFramed(self, "Disk Information", infoBox);
   // The frame is hidden, not left out, because the disk information handlers set its labels in
   // every layout.
   if (!page->snapshotCap) {
      gtk_widget_set_no_show_all(page->diskInfoFrame, TRUE);
      gtk_widget_hide(page->diskInfoFrame);
   }

   if (page->snapshotCap && page->cfgVersion < 7) {
      page->legacyModeLabel = VdNewLabel("", 0.0);
      gtk_label_set_line_wrap(GTK_LABEL(page->legacyModeLabel), TRUE);
      GtkWidget *box = gtk_vbox_new(FALSE, 0);
      gtk_box_pack_start(GTK_BOX(box), page->legacyModeLabel, TRUE, TRUE, 0);
      gtk_widget_show(box);
      VdFramed(self, "Disk Mode", box);
   }

   if (page->snapshotCap && page->cfgVersion > 6) {
      page->advancedCtl = VMAdvancedCtl_New(node.bus, FALSE, hasCheckpoints);
   } else {
      page->advancedCtl = VMAdvancedCtl_New(node.bus, TRUE, FALSE);
   }
   if (page->snapshotCap) {
      // Held by the page until its dialog takes it.
      g_object_ref_sink(page->advancedCtl);
      // Attaching the control to the page's data makes VdDropAdvanced run when the page goes, even
      // if the dialog was never opened and the control never had a parent.
      g_object_set_data_full(G_OBJECT(page), "advancedCtl", page->advancedCtl, VdDropAdvanced);
      GtkWidget *align = gtk_alignment_new(1.0, 1.0, 0.0, 0.0);
      GtkWidget *advanced = StdButton_NewAdvancedDlg();
      g_signal_connect(advanced, "clicked", G_CALLBACK(VdOnAdvancedClicked), page);
      gtk_widget_show(advanced);
      gtk_container_add(GTK_CONTAINER(align), advanced);
      gtk_widget_show(align);
      gtk_box_pack_start(GTK_BOX(self), align, TRUE, TRUE, 0);
   } else {
      // On this path the page is the control's parent, so it needs no reference of its own and
      // goes with the widget tree.
      gtk_widget_show(page->advancedCtl);
      gtk_box_pack_start(GTK_BOX(self), page->advancedCtl, FALSE, FALSE, 0);
   }
   VSignal_Connect(VMAdvancedCtl_GetNodeChangedSignal(VM_ADVANCED_CTL(page->advancedCtl)),
                   VSlot_New(page, VSLOT_FN(VdOnNodeChanged)));
   return TRUE;
}

// Sets what must hold before VdDiskConstruct and the first load: the null pointers mark parts that
// may never be created, and a cfgVersion of -1 means that it has not been read.
void VdDiskInit(GTypeInstance *object, gpointer)
{
   VMConfigDisk *page = reinterpret_cast<VMConfigDisk *>(object);
   page->progressDlg = nullptr;
   page->diskInfo = nullptr;
   page->modeCtl = nullptr;
   page->legacyModeLabel = nullptr;
   page->defragCmd = nullptr;
   page->preallocated = TRUE;
   page->snapshotCap = TRUE;
   page->cfgVersion = -1;
   page->infoSlots[0] = page->infoSlots[1] = nullptr;
   page->infoPending = FALSE;
}

// GTK can call this more than once, so each resource is cleared as it is released and a second
// pass finds nothing left to free.
void VdDiskDestroy(GtkObject *object)
{
   VMConfigDisk *page = VM_CONFIG_DISK(object);
   if (page->progressDlg != nullptr) {
      GtkWidget *dlg = page->progressDlg;
      page->progressDlg = nullptr;
      ZELIMsg_CloseDlg(dlg);
   }
   ZELIGtkTarn_FreeDiskInfo(page->diskInfo, TRUE);
   page->diskInfo = nullptr;
   g_free(page->defragCmd);
   page->defragCmd = nullptr;
   // A request still out keeps its slots: they go inert with the page, and its answer calls them.
   if (!page->infoPending) {
      VdFreeInfoSlots(page);
   }
   GTK_OBJECT_CLASS(VddiskParent)->destroy(object);
}

void VdDiskClassInit(gpointer klass)
{
   VddiskParent = static_cast<VMConfigAppletClass *>(gtk_type_class(VMConfigApplet_GetType()));
   VMListOptClass *l = reinterpret_cast<VMListOptClass *>(klass);
   l->save = VdDiskSave;
   l->load = VdDiskLoad;
   l->get_list_data = VdDiskListData;
   // Cleanup hangs on destroy, so the progress window closes as soon as the page is destroyed,
   // even if a reference still keeps the object alive.
   GTK_OBJECT_CLASS(klass)->destroy = VdDiskDestroy;
}

} // namespace

GtkType VMConfigDisk_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConfigDisk"), sizeof(VMConfigDisk), sizeof(VMConfigDiskClass),
                          (GtkClassInitFunc)VdDiskClassInit, (GtkObjectInitFunc)VdDiskInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigApplet_GetType(), &info);
   }
   return type;
}

// Returns null when the device's node cannot be read, so callers must test the result.
GtkWidget *VMConfigDisk_New(TarnCtx *ctx, ZELIVm *vm, const char *dev)
{
   GtkWidget *w = gtk_widget_new(VMConfigDisk_GetType(), "VMConfigApplet::ctx", ctx, "VMConfigApplet::node", vm,
                                 "VMConfigApplet::dev", dev, nullptr);
   if (!VdDiskConstruct(VM_CONFIG_DISK(w))) {
      Warning("VMConfigDiskConstruct: cannot read the node of %s\n", dev);
      // A new widget carries a floating reference. Taking a real one and sinking the floating one
      // makes it owned here, so destroy can run its cleanup and the final unref frees it.
      gtk_object_sink(GTK_OBJECT(g_object_ref(w)));
      gtk_widget_destroy(w);
      g_object_unref(w);
      return nullptr;
   }
   return w;
}

// Places a defragment command with its inputs below the host's command array and returns without
// waiting. Progress and result arrive later in VdOnDefragMsg. The work is done on a cloned context
// with a transaction of its own, apart from the one in which the dialog's changes are held.
void VMConfigDisk_Defragment(VMConfigDisk *page)
{
   VMConfigApplet *a = &page->base;
   const char *file = gtk_entry_get_text(GTK_ENTRY(page->fileEntry));
   if (file == nullptr || file[0] == '\0') {
      ZELIMsg_Post(GTK_WIDGET(page), 3, "No disk to defrag.");
      return;
   }
   const ZELIDevNode *node = VMAdvancedCtl_GetNode(VM_ADVANCED_CTL(page->advancedCtl));
   zelitarn::Clone c(a->ctx);
   char *abs = nullptr;
   TarnRet r = c.ret;
   // No command goes out without the disk's path.
   r = r < 0 ? r : VdAbsFile(page, c.ctx, file, &abs);
   // An earlier error is kept; otherwise a missing path or one of 4096 characters or more is
   // refused before the command is created.
   r = r < 0 ? r : abs == nullptr || strlen(abs) >= (size_t)VdkPathSize ? TARN_E_INVALID_PATH : r;
   r = r < 0 ? r : node == nullptr ? TARN_E_INVALID_ARG : r;
   char host[TARN_PATH_SIZE], cfg[VdkPathSize] = "", cmd[TARN_PATH_SIZE], absCmd[TARN_PATH_SIZE];
   r = r < 0 ? r : ZELITarn_AppGetCurrentHost(c.ctx, host);
   r = r < 0 ? r : ZELITarn_GetCfgPath(c.ctx, a->node->path, cfg, sizeof cfg);
   r = r < 0 ? r : Tarn_BeginTransaction(c.ctx);
   // Remembered separately because r may turn into an error in a later step, and the transaction
   // must be ended in that case too.
   bool inTransaction = r >= 0;
   r = r < 0 ? r : ZELITarn_NewArrayIndexF(c.ctx, cmd, "%sutil/disk/cmd/##/", host);
   if (r >= 0) {
      // The path is kept on the page for VdOnDefragCancelled; the one from an earlier run is freed
      // first.
      g_free(page->defragCmd);
      page->defragCmd = g_strdup(cmd);
   }
   r = r < 0 ? r : ZELITarn_SetF(c.ctx, "defragmentDisk", "%sop", cmd);
   r = r < 0 ? r : Tarn_GetAbsPath(c.ctx, cmd, absCmd);
   r = r < 0 ? r : ZELITarn_SetF(c.ctx, abs, "%sop/defragmentDisk/in/file/", absCmd);
   if (r >= 0) {
      char nodeText[64];
      // Bus, controller and unit are joined without a space, so SCSI 0:1 becomes "scsi0:1". The
      // node was checked for null above.
      g_snprintf(nodeText, sizeof nodeText, "%s%d:%d", node->bus == ZELITARN_BUS_SCSI ? "scsi" : "ide",
                 node->ctlr, node->unit);
      r = ZELITarn_SetF(c.ctx, nodeText, "%sop/defragmentDisk/in/node/", absCmd);
   }
   r = r < 0 ? r : ZELITarn_SetF(c.ctx, cfg, "%sop/defragmentDisk/in/cfgFile/", absCmd);
   // This input is optional: a failure to write it does not stop the command.
   if (r >= 0) {
      (void)ZELITarn_SetF(c.ctx, a->node->path, "%sop/defragmentDisk/in/vmPath/", absCmd);
   }
   r = r < 0 ? r : ZELITarn_SetBoolF(c.ctx, TRUE, "%sop/defragmentDisk/in/progress/", absCmd);
   if (r >= 0) {
      // The watch is set up before the transaction ends, so the page is already listening when the
      // command is committed.
      VSignal *watch = ZELIMsgSignal_WatchCmd(a->node->msg, absCmd);
      r = watch != nullptr ? VSignal_Connect(watch, VSlot_New(page, VSLOT_FN(VdOnDefragMsg))), TARN_S_OK
                           : TARN_E_FAIL;
   }
   if (inTransaction) {
      // Commits only if every required step succeeded and otherwise abandons the command. An error
      // from before takes precedence over the result of ending the transaction.
      TarnRet end = Tarn_EndTransaction(c.ctx, r >= 0);
      r = r < 0 ? r : end;
   }
   g_free(abs);
   if (r < 0) {
      ZELIMsg_Error(GTK_WIDGET(page), "Unable to run defrag command: %s", Tarn_GetErrorText(r));
      return;
   }
   // Reached only once the command was committed. The page stays locked until VdOnDefragMsg
   // receives a status that ends the command.
   gtk_widget_set_sensitive(GTK_WIDGET(page), FALSE);
}

// Only informs the user; the selection is left as it is. The advanced control is passed as the
// widget to show the message over, since the node may be chosen in its dialog and not on the page.
void VMConfigDisk_WarnOccupiedNode(VMConfigApplet *a, GtkWidget *over, const ZELIDevNode *node)
{
   char val[TARN_PATH_SIZE], found[TARN_PATH_SIZE], self[TARN_PATH_SIZE];
   // The tests run in order, each filling the buffer that a later one reads, so a failed lookup or
   // a free node ends the check before an unset buffer is used. The last test rules out the device
   // itself.
   if (ZELITarn_DevPathGetParent(a->dev, val, sizeof val) >= 0 &&
       ZELITarn_FindNode(a->ctx, val, node, found, sizeof found) &&
       Tarn_GetAbsPath(a->ctx, a->dev, self) >= 0 && strcmp(found, self) != 0) {
      char key[256] = "";
      ZELITarn_DevGetKey(a->ctx, found, key, sizeof key);
      ZELIMsg_Post(over, 2,
                   "You have selected a virtual device node which is currently occupied by %s.  If you save the "
                   "config editor in this state, you will lose the current device.\n\nPlease change the virtual "
                   "device node for either the current device or %s",
                   key, key);
   }
}
