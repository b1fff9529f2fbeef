/*
 * The physical disk page.
 */
#include "zeliLinux/settings/vmConfigPDisk.h"

#include <stdio.h>
#include <string.h>

#include <gtkmm.h>

#include "misc/panic.h"
#include "user/log.h"
#include "view/deadEntry.h"
#include "zeliLinux/settings/zeliTarnInt.h"
#include "zeliLinux/shell/stdButton.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"

namespace {

// Set in PdClassInit and used by PdDestroy to pass destruction on to the base class.
VMConfigAppletClass *PdkParent = nullptr;
const gint PdkSpacing = 10;
const int PdkFileSize = 2048;
const char PdkTbd[] = "XXX";
const char PdkLegacyText[] =
   "You are using a legacy virtual machine. If you would like to use physical disks with this virtual machine, "
   "please upgrade this virtual machine first by going to VM > Upgrade Virtual Machine.";

// Only TARN_S_OK means that a transaction is open; any other result, errors included, counts as
// outside one.
bool PdInTransaction(VMConfigPDisk *page)
{
   return Tarn_InTransaction(page->base.ctx) == TARN_S_OK;
}

GtkWidget *PdLabel(const char *text)
{
   GtkWidget *l = gtk_label_new(text);
   gtk_misc_set_alignment(GTK_MISC(l), 0.0, 0.5);
   gtk_widget_show(l);
   return l;
}

// Clears each pointer after freeing it, so a repeated call does nothing. Call it only when no
// request is pending, because an outstanding answer still calls its slots.
void PdFreeInfoSlots(VMConfigPDisk *page)
{
   for (VSlot *&s : page->infoSlots) {
      if (s != nullptr) {
         VSlot_Free(s);
         s = nullptr;
      }
   }
}

// Takes the selection back as soon as it is made. Unselecting emits a different signal, so this
// handler does not call itself.
void PdOnRowSelected(GtkCList *list, gint row, gint, GdkEvent *, gpointer)
{
   gtk_clist_unselect_row(list, row, 0);
}

// Replaces the list shown under the disk info; NULL or an empty list just removes the old one. The
// cell texts are copied into the widget, so the local buffers can go and the partition data can be
// freed later.
void PdAddPartitionList(VMConfigPDisk *page, GList *partitions)
{
   if (page->partitionList != nullptr) {
      gtk_widget_destroy(page->partitionList);
      // Cleared at once because the function may return without making a new list, and the next
      // call would then destroy a dead widget.
      page->partitionList = nullptr;
   }
   if (partitions == nullptr) {
      return;
   }
   const gchar *titles[] = {"Access", "Capacity", "Filesystem"};
   GtkWidget *list = gtk_clist_new_with_titles(3, const_cast<gchar **>(titles));
   GtkCList *cl = GTK_CLIST(list);
   for (GList *l = partitions; l != nullptr; l = l->next) {
      const ZELIPartition *p = static_cast<const ZELIPartition *>(l->data);
      char size[64], type[128];
      // A negative size is shown as 0. Cast directly to unsigned, -1 would become
      // 18446744073709551615.
      VMConfigDisk_FormatSize((uint64_t)(p->size < 0 ? 0 : p->size), size, sizeof size);
      g_snprintf(type, sizeof type, "%s", p->type != nullptr ? p->type : "");
      const gchar *row[] = {p->accessible ? "R/W" : "no", size, type};
      gtk_clist_append(cl, const_cast<gchar **>(row));
   }
   gtk_clist_set_selection_mode(cl, GTK_SELECTION_SINGLE);
   for (int c = 0; c < 3; c++) {
      gtk_clist_set_column_resizeable(cl, c, FALSE);
      gtk_clist_set_column_auto_resize(cl, c, TRUE);
   }
   gtk_clist_column_titles_passive(cl);
   gtk_clist_set_shadow_type(cl, GTK_SHADOW_ETCHED_IN);
   GTK_WIDGET_UNSET_FLAGS(list, GTK_CAN_FOCUS);
   // Rows are for reading only: a selection would suggest a choice.
   g_signal_connect(list, "select-row", G_CALLBACK(PdOnRowSelected), nullptr);
   gtk_widget_show(list);
   gtk_box_pack_start(GTK_BOX(page->infoBox), list, FALSE, FALSE, 0);
   page->partitionList = list;
}

// Takes ownership of info and keeps it until the next answer or the page's destruction. The
// widgets are updated only if the file entry has text, but the info is kept and loaded is emitted
// either way.
intptr_t PdOnDiskInfo(VMConfigPDisk *page, ZELIDiskInfo *info)
{
   page->infoPending = FALSE;
   // The previous answer can be freed before the partition list is rebuilt, since that list holds
   // copies and no pointers into it.
   ZELIGtkTarn_FreeDiskInfo(page->diskInfo, TRUE);
   page->diskInfo = info;
   const char *file = gtk_entry_get_text(GTK_ENTRY(page->fileEntry));
   if (file != nullptr && file[0] != '\0') {
      char size[64], text[128];
      VMConfigDisk_FormatSize((uint64_t)(info->capacity < 0 ? 0 : info->capacity), size, sizeof size);
      g_snprintf(text, sizeof text, "Capacity: %s", size);
      gtk_label_set_text(GTK_LABEL(page->capacityLabel), text);
      if (info->hostIf != nullptr && strcmp(info->hostIf, "device") == 0 && info->device != nullptr) {
         gchar *dev = g_strdup_printf("Device name: %s", info->device->hostDev != nullptr ? info->device->hostDev
                                                                                            : "");
         gtk_label_set_text(GTK_LABEL(page->deviceLabel), dev);
         g_free(dev);
         // A whole-disk device passes NULL, which also removes a list left by an earlier answer.
         PdAddPartitionList(page, info->device->wholeDisk ? nullptr : info->device->partitions);
      } else {
         Log("vmConfigPDisk: disk changed from partition-based to sparse\n");
      }
   }
   // PdLoad has already emitted loaded, but without this answer. Emitting it again lets listeners
   // fetch the summary, which PdListData takes from diskInfo.
   VSignal_Emit0(page->base.base.loaded);
   return 0;
}

// Ends the pending state and keeps the previous disk info and labels. The loaded signal is not
// repeated.
intptr_t PdOnDiskInfoFailed(VMConfigPDisk *page, const char *text)
{
   page->infoPending = FALSE;
   // Outside the dialog (the live device list) a modal box would stop the VM's summary.
   if (PdInTransaction(page)) {
      // The text goes through "%s" so that a percent sign in it is not read as a format.
      ZELIMsg_Error(GTK_WIDGET(page), "%s", text != nullptr ? text : "");
   } else {
      Log("vmConfigPDisk: %s\n", text != nullptr ? text : "");
   }
   return 0;
}

// Sends an asynchronous question about the disk file; PdOnDiskInfo or PdOnDiskInfoFailed receives
// the outcome. Each request gets a fresh pair of slots, so the old pair must be dealt with first,
// in a way that depends on whether it is still awaited.
TarnRet PdAskDiskInfo(VMConfigPDisk *page, const char *file)
{
   // The slots of an answered request are done with; a pending one's stay with it.
   if (!page->infoPending) {
      PdFreeInfoSlots(page);
   } else {
      for (int i = 0; i < 2; i++) {
         // Hands the old slots to the page's object data, which frees them when the same key is
         // set again or the page is finalized.
         g_object_set_data_full(G_OBJECT(page), i == 0 ? "pendingSlot0" : "pendingSlot1", page->infoSlots[i],
                                (GDestroyNotify)VSlot_Free);
         // Ownership has moved to the object data, so the pointer must be cleared or the slot
         // could be freed twice.
         page->infoSlots[i] = nullptr;
      }
   }
   page->infoSlots[0] = VSlot_New(page, VSLOT_FN(PdOnDiskInfo));
   page->infoSlots[1] = VSlot_New(page, VSLOT_FN(PdOnDiskInfoFailed));
   TarnRet r = ZELIGtkTarn_GetDiskInfo(page->base.ctx, file, page->base.node->path, page->infoSlots[0],
                                       page->infoSlots[1]);
   // A request that could not be sent has no answer to wait for, so its slots may be freed by the
   // next request or by PdDestroy.
   page->infoPending = r >= 0;
   return r;
}

// Fills the controls from the stored entry, then asks for the disk's details, which arrive later.
// In the chain of steps r keeps the first failure and the later steps are skipped. Nothing is put
// into the widgets unless all four reads of the entry succeed.
int PdLoad(VMListOpt *opt)
{
   VMConfigPDisk *page = VM_CONFIG_PDISK(opt);
   VMConfigApplet *a = &page->base;
   // The clone serves the VM-wide lookups of the configuration path below, while the disk entry
   // itself is read through a->ctx. A clone that failed stops the whole load through r.
   zelitarn::Clone c(a->ctx);
   TarnRet r = c.ret;
   ZELIDevNode node = {0, 0, 0, 0};
   char file[PdkFileSize] = "", mode[PdkFileSize] = "";
   Bool writethru = FALSE;
   // The entry is read in the dialog's transaction: one the wizard just added exists only there.
   r = r < 0 ? r : ZELITarn_DevGetNode(a->ctx, a->dev, &node);
   r = r < 0 ? r : ZELITarn_DiskGetFile(a->ctx, a->dev, file, sizeof file);
   r = r < 0 ? r : ZELITarn_DiskGetMode(a->ctx, a->dev, mode, sizeof mode);
   r = r < 0 ? r : ZELITarn_DiskGetWritethru(a->ctx, a->dev, &writethru);
   char *cfg = nullptr, *abs = nullptr;
   if (r >= 0) {
      VMAdvancedCtl *adv = VM_ADVANCED_CTL(page->advancedCtl);
      VMAdvancedCtl_SetNode(adv, &node);
      // The stored write caching shows in the control, so saving keeps it unless the user changes it.
      VMAdvancedCtl_SetWriteCacheDisabled(adv, writethru);
      // Uses the same limit as PdConstruct: version 7 puts the stored mode in the advanced
      // control, while version 6 has only the label and gets the upgrade text.
      if (page->cfgVersion > 6) {
         VMAdvancedCtl_SetModeName(adv, mode);
      } else if (page->legacyModeLabel != nullptr) {
         gtk_label_set_text(GTK_LABEL(page->legacyModeLabel), PdkLegacyText);
         gtk_label_set_line_wrap(GTK_LABEL(page->legacyModeLabel), TRUE);
      }
      // Glib::wrap returns the C++ object that already belongs to this GtkEntry. The cast is valid
      // only because PdConstruct created the entry as a view::DeadEntry.
      static_cast<view::DeadEntry *>(Glib::wrap(GTK_ENTRY(page->fileEntry)))->SetText(file);
      r = ZELITarn_VMGetCfgPathAlloc(c.ctx, a->node->path, &cfg);
   }
   // The stored file name may be relative, so it is made absolute with the help of the VM's
   // configuration path before the host is asked about it.
   r = r < 0 ? r : ZELITarn_AppMakePathAbs(c.ctx, cfg != nullptr ? cfg : "", file, &abs);
   r = r < 0 ? r : PdAskDiskInfo(page, abs);
   // The two strings come from different allocators and need their own free functions. Both accept
   // NULL, which is what remains when an earlier step failed.
   free(cfg);
   g_free(abs);
   if (r < 0) {
      VMConfigApplet_LoadError(a, "Error loading physical disk: %s.", r);
   }
   // Emitted after a failure too, unlike on the mouse and network adapter pages; callers must look
   // at the return value to tell the two apart.
   VSignal_Emit0(opt->loaded);
   return r;
}

// Checks the file and node first; a refused value makes r negative, so the writes below are
// skipped and the function ends in the common error message.
int PdSave(VMListOpt *opt)
{
   VMConfigPDisk *page = VM_CONFIG_PDISK(opt);
   VMConfigApplet *a = &page->base;
   VMAdvancedCtl *adv = VM_ADVANCED_CTL(page->advancedCtl);
   const char *file = gtk_entry_get_text(GTK_ENTRY(page->fileEntry));
   const ZELIDevNode *node = VMAdvancedCtl_GetNode(adv);
   TarnRet r = TARN_S_OK;
   const char *text = nullptr;
   if (file == nullptr || file[0] == '\0') {
      r = -2;
      text = "Please specify the disk file";
   } else if (node == nullptr) {
      r = TARN_E_INVALID_ARG;
      text = "No virtual device node chosen";
   }
   r = r < 0 ? r : ZELITarn_SetBoolF(a->ctx, TRUE, "%spresent/", a->dev);
   // Stores the file, node and write caching in one call, as the "device" type that PdOnDiskInfo
   // expects to find in hostIf.
   r = r < 0 ? r
             : ZELIGtkTarn_SaveDisk(a->ctx, a->dev, node, file, VMAdvancedCtl_GetWriteCacheDisabled(adv), "device",
                                    FALSE, TRUE);
   // An old VM's mode is shown as text only: it stays as stored.
   if (r >= 0 && VMAdvancedCtl_HasMode(adv)) {
      // Comes after the disk entry has been saved, and is skipped if that failed.
      r = ZELITarn_DiskSetMode(a->ctx, a->dev, VMAdvancedCtl_GetModeName(adv));
   }
   if (r < 0) {
      ZELIMsg_TarnError(GTK_WIDGET(page), r, "Unable to save physical disk: %s.",
                        text != nullptr ? text : Tarn_GetErrorText(r));
      return r;
   }
   VSignal_Emit0(opt->saved);
   return r;
}

// Combines two sources: the node is read from the stored entry, the summary from the last disk
// info received. Until an answer has come, the summary is a single space.
int PdListData(VMListOpt *opt, char *name, char *summary, int size, const char **stockId)
{
   VMConfigPDisk *page = VM_CONFIG_PDISK(opt);
   VMConfigApplet *a = &page->base;
   *stockId = "zeli_dev_hd";
   ZELIDevNode node;
   TarnRet r = ZELITarn_DevGetNode(a->ctx, a->dev, &node);
   if (r < 0) {
      Log("VMConfigPDiskGetListData: tarn error: %s\n", Tarn_GetErrorText(r));
      return r;
   }
   // Controller 0 and unit 1 on a SCSI bus give "Hard Disk (SCSI 0:1)"; any bus other than SCSI is
   // labelled IDE.
   g_snprintf(name, size, "Hard Disk (%s %d:%d)", node.bus == ZELITARN_BUS_SCSI ? "SCSI" : "IDE", node.ctlr,
              node.unit);
   const ZELIDiskDeviceInfo *d = page->diskInfo != nullptr ? page->diskInfo->device : nullptr;
   if (d == nullptr) {
      g_snprintf(summary, size, " ");
   } else if (d->wholeDisk) {
      g_snprintf(summary, size, "Using device %s", d->hostDev != nullptr ? d->hostDev : "");
   } else {
      g_snprintf(summary, size, "Using partitions");
   }
   return 0;
}

intptr_t PdOnNodeChanged(VMConfigPDisk *page, const ZELIDevNode *node)
{
   // Changes made before the page is realized pass without a warning about an occupied node.
   if (page->base.base.realized) {
      VMConfigDisk_WarnOccupiedNode(&page->base, GTK_WIDGET(page), node);
   }
   return 0;
}

void PdOnAdvancedClicked(GtkButton *, VMConfigPDisk *page)
{
   VMAdvancedCtl_ShowDialog(VM_ADVANCED_CTL(page->advancedCtl), gtk_widget_get_toplevel(GTK_WIDGET(page)));
}

/* The page's own reference on the advanced control, which only its dialog holds as a child. */
void PdDropAdvanced(gpointer ctl)
{
   // The destroy must come first, while the page's reference still keeps the object alive; the
   // unref then gives up the reference taken in PdConstruct.
   gtk_widget_destroy(GTK_WIDGET(ctl));
   g_object_unref(ctl);
}

GtkWidget *PdFrame(const char *title, GtkWidget *child)
{
   GtkWidget *frame = VmFrame_New(title);
   VmFrame_SetChild(VM_FRAME(frame), child);
   gtk_widget_show(frame);
   return frame;
}

// Builds the page, or returns FALSE before creating any widget if the device node cannot be read,
// because the bus decides how the advanced control is made.
gboolean PdConstruct(VMConfigPDisk *page)
{
   VMConfigApplet *a = &page->base;
   ZELIDevNode node;
   if (ZELITarn_DevGetNode(a->ctx, a->dev, &node) < 0) {
      return FALSE;
   }
   GtkWidget *self = GTK_WIDGET(page);
   gtk_box_set_spacing(GTK_BOX(self), PdkSpacing);
   // The managed C++ entry is deleted along with its container; the page keeps only the underlying
   // GtkEntry.
   auto *entry = Gtk::manage(new view::DeadEntry(PdkTbd));
   entry->show();
   page->fileEntry = GTK_WIDGET(entry->gobj());
   gtk_box_pack_start(GTK_BOX(self), PdFrame("Disk File", page->fileEntry), FALSE, FALSE, 0);

   // Remembered for PdLoad, which must choose the same layout. A value of 6 or less, negatives
   // included, gives the legacy one.
   page->cfgVersion = ZELITarn_VMGetCfgVersion(a->ctx, a->node->path);
   GtkWidget *modeFrame = nullptr;
   if (page->cfgVersion > 6) {
      page->advancedCtl = VMAdvancedCtl_New(node.bus, FALSE, ZELITarn_VMHasSnapshot(a->ctx, a->node->path));
   } else {
      page->legacyModeLabel = gtk_label_new("");
      gtk_misc_set_alignment(GTK_MISC(page->legacyModeLabel), 0.1, 0.5);
      gtk_widget_show(page->legacyModeLabel);
      modeFrame = PdFrame("Disk Mode", page->legacyModeLabel);
      page->advancedCtl = VMAdvancedCtl_New(node.bus, TRUE, FALSE);
   }
   // The advanced control is not packed into the page, so the page takes its own reference. The
   // next line ties that reference to the page's lifetime through PdDropAdvanced.
   g_object_ref_sink(page->advancedCtl);
   g_object_set_data_full(G_OBJECT(page), "advancedCtl", page->advancedCtl, PdDropAdvanced);

   // PdAddPartitionList later packs its list into this box, below the row of labels.
   page->infoBox = gtk_vbox_new(FALSE, PdkSpacing);
   GtkWidget *row = gtk_hbox_new(FALSE, PdkSpacing);
   page->capacityLabel = PdLabel("Capacity: 0 Mb");
   page->deviceLabel = PdLabel("Device name: unknown");
   gtk_box_pack_start(GTK_BOX(row), page->capacityLabel, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(row), page->deviceLabel, FALSE, FALSE, 0);
   gtk_widget_show(row);
   gtk_box_pack_start(GTK_BOX(page->infoBox), row, FALSE, FALSE, 0);
   gtk_widget_show(page->infoBox);
   gtk_box_pack_start(GTK_BOX(self), PdFrame("Disk Info", page->infoBox), FALSE, FALSE, 0);
   // The frame was made earlier, together with the legacy label, but is packed here so that it
   // appears below the disk info.
   if (modeFrame != nullptr) {
      gtk_box_pack_start(GTK_BOX(self), modeFrame, FALSE, FALSE, 0);
   }

   GtkWidget *align = gtk_alignment_new(1.0, 1.0, 0.0, 0.0);
   GtkWidget *advanced = StdButton_NewAdvancedDlg();
   g_signal_connect(advanced, "clicked", G_CALLBACK(PdOnAdvancedClicked), page);
   gtk_widget_show(advanced);
   gtk_container_add(GTK_CONTAINER(align), advanced);
   gtk_widget_show(align);
   gtk_box_pack_start(GTK_BOX(self), align, TRUE, TRUE, 0);
   VSignal_Connect(VMAdvancedCtl_GetNodeChangedSignal(VM_ADVANCED_CTL(page->advancedCtl)),
                   VSlot_New(page, VSLOT_FN(PdOnNodeChanged)));
   return TRUE;
}

// Gives the fields values that the other functions can test: NULL slots make the first clean-up do
// nothing, and version -1 means not read yet.
void PdInit(GTypeInstance *object, gpointer)
{
   VMConfigPDisk *page = reinterpret_cast<VMConfigPDisk *>(object);
   page->fileEntry = page->capacityLabel = page->deviceLabel = page->infoBox = nullptr;
   page->partitionList = page->legacyModeLabel = page->advancedCtl = nullptr;
   page->diskInfo = nullptr;
   page->cfgVersion = -1;
   page->infoSlots[0] = page->infoSlots[1] = nullptr;
   page->infoPending = FALSE;
}

// GTK may run destroy more than once on an object, so the pointers are cleared after their data is
// released.
void PdDestroy(GtkObject *object)
{
   VMConfigPDisk *page = VM_CONFIG_PDISK(object);
   ZELIGtkTarn_FreeDiskInfo(page->diskInfo, TRUE);
   page->diskInfo = nullptr;
   // A request still out keeps its slots: they go inert with the page, and its answer calls them.
   if (!page->infoPending) {
      PdFreeInfoSlots(page);
   }
   // The list is a child widget and goes with the page; only the pointer to it is dropped here.
   page->partitionList = nullptr;
   GTK_OBJECT_CLASS(PdkParent)->destroy(object);
}

void PdClassInit(gpointer klass)
{
   // Must be fetched before an instance is destroyed, since PdDestroy calls through it.
   PdkParent = static_cast<VMConfigAppletClass *>(gtk_type_class(VMConfigApplet_GetType()));
   VMListOptClass *l = reinterpret_cast<VMListOptClass *>(klass);
   l->save = PdSave;
   l->load = PdLoad;
   l->get_list_data = PdListData;
   GTK_OBJECT_CLASS(klass)->destroy = PdDestroy;
}

} // namespace

GtkType VMConfigPDisk_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConfigPDisk"), sizeof(VMConfigPDisk), sizeof(VMConfigPDiskClass),
                          (GtkClassInitFunc)PdClassInit, (GtkObjectInitFunc)PdInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigApplet_GetType(), &info);
   }
   return type;
}

// Returns NULL if the device node cannot be read, so callers must check the result before using
// the page.
GtkWidget *VMConfigPDisk_New(TarnCtx *ctx, ZELIVm *vm, const char *dev)
{
   GtkWidget *w = gtk_widget_new(VMConfigPDisk_GetType(), "VMConfigApplet::ctx", ctx, "VMConfigApplet::node", vm,
                                 "VMConfigApplet::dev", dev, nullptr);
   if (!PdConstruct(VM_CONFIG_PDISK(w))) {
      Warning("VMConfigPDiskConstruct: cannot read the node of %s\n", dev);
      // A new widget has only a floating reference. Taking a real one and sinking the floating one
      // keeps it alive through the destroy, and the unref afterwards releases it.
      gtk_object_sink(GTK_OBJECT(g_object_ref(w)));
      gtk_widget_destroy(w);
      g_object_unref(w);
      return nullptr;
   }
   return w;
}
