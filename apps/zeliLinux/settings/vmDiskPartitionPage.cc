/*
 * A wizard page that lists the partitions of one physical disk with a tick box each and passes
 * them to a VMDiskPFilePage. SetDevice names the disk and marks the list stale; entering the page
 * then loads it through a cloned context, or shows an error in its place. The page owns the
 * partition records, while the list store's rows and the list given to the next page only point at
 * them. Ticks live in the store until PpartGetNext writes them back into the records. Finishing is
 * refused while nothing is ticked.
 */
#include "zeliLinux/settings/vmDiskDevicePage.h"

#include <string.h>

#include "zeliLinux/settings/vmConfigDisk.h"
#include "zeliLinux/settings/vmDiskPage.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarnInt.h"

namespace {

const int PpartErrSize = 2048;

// The error box is built with no-show-all set, so that showing the whole page does not reveal it.
// The flag has to be cleared first, or gtk_widget_show_all would do nothing on the box itself.
void PpartShowError(VMDiskPartitionPage *self, const char *text)
{
   gtk_label_set_text(GTK_LABEL(self->errorLabel), text);
   gtk_widget_set_no_show_all(self->errorBox, FALSE);
   gtk_widget_show_all(self->errorBox);
}

// The records are freed first and the list cells after them. Clearing the field lets PpartFill and
// PpartDestroy call this in any order without a double free.
void PpartDropRecords(VMDiskPartitionPage *self)
{
   ZELIGtkTarn_FreePartitions(self->records);
   g_list_free(self->records);
   self->records = nullptr;
}

// Takes over the partitions list and its records; the caller must not free them afterwards.
void PpartFill(VMDiskPartitionPage *self, GList *partitions)
{
   // Rows hold bare pointers to the old records, so the rows go before the records do.
   gtk_list_store_clear(self->store);
   PpartDropRecords(self);
   self->records = partitions;
   int n = 0;
   for (GList *l = partitions; l != nullptr; l = l->next, n++) {
      auto *p = static_cast<ZELIPartition *>(l->data);
      char label[32], size[64];
      // Labels count from 0 in list order, so the first row reads "Partition 0". They are
      // positions, not numbers read from the disk.
      g_snprintf(label, sizeof label, "Partition %d", n);
      // A negative size is shown as 0; cast directly, -1 would become 18446744073709551615.
      VMConfigDisk_FormatSize((uint64_t)(p->size < 0 ? 0 : p->size), size, sizeof size);
      GtkTreeIter it;
      gtk_list_store_append(self->store, &it);
      // The store copies the strings, so the local label and size buffers may be reused for the
      // next row. The record goes in as a plain pointer without a copy.
      gtk_list_store_set(self->store, &it, VMDISK_PART_RECORD, p, VMDISK_PART_CHECK, p->accessible,
                         VMDISK_PART_LABEL, label, VMDISK_PART_TYPE, p->type != nullptr ? p->type : "",
                         VMDISK_PART_SIZE, size, -1);
   }
}

// Returns TRUE even when loading fails, because the page itself is where the error is shown.
// PpartConstruct must have run, as its widgets are hidden here first.
gboolean PpartOnEnter(VMWizardPage *wizardPage)
{
   VMDiskPartitionPage *self = VM_DISK_PARTITION_PAGE(wizardPage);
   gtk_widget_hide(self->errorBox);
   gtk_widget_hide(self->scrolledList);
   zelitarn::Clone clone(self->page.ctx);
   char *text = nullptr;
   const char *device = self->device != nullptr ? self->device : "";
   // With no usable context the reload flag is left untouched, so a pending load is still tried on
   // the next entry.
   if (clone.ret < 0) {
      text = g_strdup_printf("Failed to load partitions for device %s: %s", device, Tarn_GetErrorText(clone.ret));
   } else if (self->reload) {
      self->reload = FALSE;
      GList *partitions = nullptr;
      char err[PpartErrSize] = "";
      if (ZELIGtkTarn_GetDiskPartitions(clone.ctx, device, &partitions, err, sizeof err)) {
         PpartFill(self, partitions);
         gtk_widget_show(self->scrolledList);
      } else {
         // A failed call may have left a partial list, which nobody else owns yet.
         ZELIGtkTarn_FreePartitions(partitions);
         g_list_free(partitions);
         // Asked again next time: a failed load leaves nothing to keep.
         self->reload = TRUE;
         text = g_strdup(err);
      }
   } else {
      // The same disk as before: the rows are shown again with the user's ticks as they were, and
      // the host is not asked.
      gtk_widget_show(self->scrolledList);
   }
   if (text != nullptr) {
      PpartShowError(self, text);
      g_free(text);
   }
   return TRUE;
}

// One ticked row is enough, so the walk stops at the first: with off, on, off it returns at the
// second row. An empty store falls through to the error.
gboolean PpartOnFinish(VMWizardPage *wizardPage)
{
   VMDiskPartitionPage *self = VM_DISK_PARTITION_PAGE(wizardPage);
   GtkTreeModel *model = GTK_TREE_MODEL(self->store);
   GtkTreeIter it;
   for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok; ok = gtk_tree_model_iter_next(model, &it)) {
      gboolean on = FALSE;
      gtk_tree_model_get(model, &it, VMDISK_PART_CHECK, &on, -1);
      if (on) {
         return TRUE;
      }
   }
   ZELIMsg_Post(GTK_WIDGET(self), ZELIMSG_ERROR, "Error: you must select at least one partition");
   return FALSE;
}

// Despite the name chosen, the list holds every partition in row order, ticked or not; the next
// page tells them apart by each record's accessible field, which is set from the tick here.
VMWizardPage *PpartGetNext(VMWizardPage *wizardPage)
{
   VMDiskPartitionPage *self = VM_DISK_PARTITION_PAGE(wizardPage);
   GtkTreeModel *model = GTK_TREE_MODEL(self->store);
   GList *chosen = nullptr;
   GtkTreeIter it;
   for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok; ok = gtk_tree_model_iter_next(model, &it)) {
      gpointer record = nullptr;
      gboolean on = FALSE;
      gtk_tree_model_get(model, &it, VMDISK_PART_RECORD, &record, VMDISK_PART_CHECK, &on, -1);
      static_cast<ZELIPartition *>(record)->accessible = on;
      // Prepending and reversing once keeps row order without walking to the tail for each row.
      chosen = g_list_prepend(chosen, record);
   }
   chosen = g_list_reverse(chosen);
   VMWizardPage *next = diskpage::Keep(&self->page, &wizardPage->next, "VMDiskPFilePage");
   if (next == nullptr) {
      // Only the list cells are freed; the records stay with self->records.
      g_list_free(chosen);
      return nullptr;
   }
   // The name is stored on this page. It is given to the next page twice: through that page's own
   // setter and as the user data from which the name is handed on again.
   const char *name = diskpage::ProposedName(wizardPage);
   VMDiskPFilePage_SetProposedName(VM_DISK_PFILE_PAGE(next), name);
   VMDiskPFilePage_SetDevice(VM_DISK_PFILE_PAGE(next), self->device);
   VMDiskPFilePage_SetPartitions(VM_DISK_PFILE_PAGE(next), chosen);
   diskpage::SetProposedName(next, name);
   return next;
}

gboolean PpartTrue(VMWizardPage *)
{
   return TRUE;
}

gboolean PpartFalse(VMWizardPage *)
{
   return FALSE;
}

// May run more than once, so each thing freed has its field set to null. It ends in
// diskpage::Destroy, which releases the following pages and then runs VMConfigPage's destroy.
void PpartDestroy(GtkObject *object)
{
   VMDiskPartitionPage *self = VM_DISK_PARTITION_PAGE(object);
   if (self->store != nullptr) {
      g_object_unref(self->store);
      self->store = nullptr;
   }
   PpartDropRecords(self);
   g_free(self->device);
   self->device = nullptr;
   diskpage::Destroy(object);
}

void PpartClassInit(gpointer klass)
{
   diskpage::SetDestroy(klass);
   // Replaces the destroy that SetDestroy has just installed; that one still runs because
   // PpartDestroy calls it by name.
   GTK_OBJECT_CLASS(klass)->destroy = PpartDestroy;
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->getnext = PpartGetNext;
   page->hasNext = PpartTrue;
   page->hasFinish = PpartFalse;
   page->isFinish = PpartFalse;
   page->onEnter = PpartOnEnter;
   page->onFinish = PpartOnFinish;
}

// Runs inside gtk_widget_new, before PpartConstruct, so a page destroyed in between finds null
// fields. Starting with reload TRUE makes the first entry load the list.
void PpartInit(GTypeInstance *instance, gpointer)
{
   VMDiskPartitionPage *self = reinterpret_cast<VMDiskPartitionPage *>(instance);
   self->partitionsFrame = self->scrolledList = self->errorBox = self->errorLabel = nullptr;
   self->device = nullptr;
   self->store = nullptr;
   self->records = nullptr;
   self->reload = TRUE;
}

// A toggle renderer only reports the click and does not change what it shows. The tick moves
// because the model is flipped here, and the view redraws from the model.
void PpartOnToggled(GtkCellRendererToggle *, gchar *path, VMDiskPartitionPage *self)
{
   GtkTreeIter it;
   if (gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(self->store), &it, path)) {
      gboolean on = FALSE;
      gtk_tree_model_get(GTK_TREE_MODEL(self->store), &it, VMDISK_PART_CHECK, &on, -1);
      gtk_list_store_set(self->store, &it, VMDISK_PART_CHECK, !on, -1);
   }
}

// Builds the widgets once, with an empty store; rows arrive only when the page is entered.
void PpartConstruct(VMDiskPartitionPage *self)
{
   // The types must stand at the VMDISK_PART_ column indexes: a pointer for the record, a boolean
   // for the tick and strings for the three texts. Changing one side without the other breaks
   // PpartFill and the attribute bindings below.
   self->store = gtk_list_store_new(5, G_TYPE_POINTER, G_TYPE_BOOLEAN, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
   GtkWidget *view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(self->store));
   gtk_tree_view_set_rules_hint(GTK_TREE_VIEW(view), TRUE);
   GtkTreeViewColumn *col = gtk_tree_view_column_new();
   gtk_tree_view_column_set_title(col, "Partition");
   gtk_tree_view_column_set_expand(col, TRUE);
   GtkCellRenderer *toggle = gtk_cell_renderer_toggle_new();
   g_signal_connect(toggle, "toggled", G_CALLBACK(PpartOnToggled), self);
   // The tick box keeps its natural width, and the label packed next to it takes the rest of the
   // shared column.
   gtk_tree_view_column_pack_start(col, toggle, FALSE);
   gtk_tree_view_column_add_attribute(col, toggle, "active", VMDISK_PART_CHECK);
   GtkCellRenderer *text = gtk_cell_renderer_text_new();
   gtk_tree_view_column_pack_start(col, text, TRUE);
   gtk_tree_view_column_add_attribute(col, text, "text", VMDISK_PART_LABEL);
   gtk_tree_view_append_column(GTK_TREE_VIEW(view), col);
   // Position -1 appends, so File System and then Capacity follow the Partition column.
   gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(view), -1, "File System",
                                               gtk_cell_renderer_text_new(), "text", VMDISK_PART_TYPE, nullptr);
   gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(view), -1, "Capacity", gtk_cell_renderer_text_new(),
                                               "text", VMDISK_PART_SIZE, nullptr);
   gtk_widget_show(view);
   self->scrolledList = gtk_scrolled_window_new(nullptr, nullptr);
   gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(self->scrolledList), GTK_POLICY_AUTOMATIC,
                                  GTK_POLICY_AUTOMATIC);
   gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(self->scrolledList), GTK_SHADOW_IN);
   gtk_widget_set_size_request(self->scrolledList, -1, 200);
   gtk_container_add(GTK_CONTAINER(self->scrolledList), view);
   gtk_widget_show(self->scrolledList);
   self->partitionsFrame = VmFrame_New("Partitions");
   VmFrame_SetChild(VM_FRAME(self->partitionsFrame), self->scrolledList);
   gtk_widget_show(self->partitionsFrame);
   gtk_box_pack_start(GTK_BOX(self), self->partitionsFrame, FALSE, FALSE, 0);

   self->errorBox = gtk_hbox_new(FALSE, 10);
   GtkWidget *image = gtk_image_new_from_stock("gtk-dialog-error", GTK_ICON_SIZE_LARGE_TOOLBAR);
   gtk_misc_set_alignment(GTK_MISC(image), 0.0, 0.0);
   gtk_box_pack_start(GTK_BOX(self->errorBox), image, FALSE, FALSE, 0);
   self->errorLabel = gtk_label_new("");
   gtk_label_set_line_wrap(GTK_LABEL(self->errorLabel), TRUE);
   gtk_misc_set_alignment(GTK_MISC(self->errorLabel), 0.0, 0.0);
   gtk_box_pack_start(GTK_BOX(self->errorBox), self->errorLabel, TRUE, TRUE, 0);
   // Keeps the empty error box hidden when a parent shows all its children, until PpartShowError
   // lifts it.
   gtk_widget_set_no_show_all(self->errorBox, TRUE);
   gtk_box_pack_start(GTK_BOX(self), self->errorBox, FALSE, FALSE, 0);
}

} // namespace

GtkType VMDiskPartitionPage_GetType(void)
{
   // The static keeps the type after the first call, so registration happens once. It is not
   // guarded against threads and relies on the GTK main thread.
   static GtkType type = 0;
   if (type == 0) {
      type = diskpage::RegisterType("VMDiskPartitionPage", sizeof(VMDiskPartitionPage),
                                    sizeof(VMDiskPartitionPageClass),
                                    reinterpret_cast<GtkClassInitFunc>(PpartClassInit),
                                    reinterpret_cast<GtkObjectInitFunc>(PpartInit));
   }
   return type;
}

VMWizardPage *VMDiskPartitionPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *widget = diskpage::NewPage(VMDiskPartitionPage_GetType(), "Select Physical Disk Partitions",
                                         "Which partitions would you like to use for this virtual machine?", alloc,
                                         free, node, dev);
   // The widgets are built after NewPage has set the properties, not in PpartInit, which runs
   // before the page has its values.
   PpartConstruct(VM_DISK_PARTITION_PAGE(widget));
   return VM_WIZARD_PAGE(widget);
}

// Null counts as "". Setting "/dev/sda" twice keeps the loaded list and its ticks, while
// "/dev/sdb" after it sets reload, and the next entry asks the host again.
void VMDiskPartitionPage_SetDevice(VMDiskPartitionPage *page, const char *device)
{
   const char *d = device != nullptr ? device : "";
   if (page->device == nullptr || strcmp(page->device, d) != 0) {
      g_free(page->device);
      page->device = g_strdup(d);
      page->reload = TRUE;
   }
}
