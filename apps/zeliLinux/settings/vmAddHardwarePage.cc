#include "zeliLinux/settings/vmAddHardwarePage.h"

#include <string>

#include "lui/imageRegistry.h"
#include "misc/panic.h"
#include "user/log.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"
#include "zeliLinux/settings/zeliTarnInt.h"

namespace {

const char kHwOpening[] =
   "This wizard will guide you through the steps of adding\nnew hardware to your virtual machine.\n\n";
const char kHwDiskPage[] = "VMDiskSelectPage";

struct HwRow {
   const char *name;
   const char *classes[2];   /* room in either */
   const char *sentence;
   const char *page;         /* the first page's type name */
   const char *icon;
};

const HwRow kHwRows[] = {
   {"Hard Disk", {"ideDev", "scsiDev"}, "Add a hard disk.", kHwDiskPage, "dev-hd.png"},
   {"DVD/CD-ROM Drive", {"ideDev", "scsiDev"}, "Add a dvd/cdrom.", "VMCDROMConnectionPage", "dev-cd.png"},
   {"Floppy Drive", {"floppy", nullptr}, "Add a floppy.", "VMFloppyMediaPage", "dev-floppy.png"},
   {"Ethernet Adapter", {"nic", nullptr}, "Add an ethernet adapter.", "NetTypePage", "dev-nic.png"},
   {"Sound Adapter", {"audio", nullptr}, "Add a sound adapter.", "VMSoundAdapterPage", "dev-sound.png"},
   {"USB Controller", {"usbCtlr", nullptr}, "Add an usb controller.", "VMUSBControllerPage", "dev-usb.png"},
   {"Serial Port", {"serial", nullptr}, "Add a serial port.", "VMSerialPortPage", "dev-serial.png"},
   {"Parallel Port", {"parallel", nullptr}, "Add a parallel port.", "VMParallelPortPage", "dev-parallel.png"},
   {"Generic SCSI Device", {"scsiDev", nullptr}, "Add a generic scsi device.", "VMGenericSCSIPage",
    "dev-scsi.png"},
};

GtkObjectClass *hwPageParent = nullptr;

/*
 * An error box over page, once the page is in its window: it is being built
 * now, and a box over no window would open in a corner, under the others.
 */
void HwSayOnceShown(GtkWidget *page, const std::string &text)
{
   struct Said {
      GtkWidget *page;
      std::string text;
   };
   Said *said = new Said{page, text};
   g_object_add_weak_pointer(G_OBJECT(page), reinterpret_cast<gpointer *>(&said->page));
   g_idle_add(
      [](gpointer p) -> gboolean {
         Said *s = static_cast<Said *>(p);
         if (s->page != nullptr) {
            g_object_remove_weak_pointer(G_OBJECT(s->page), reinterpret_cast<gpointer *>(&s->page));
         }
         ZELIMsg_Error(s->page, "%s", s->text.c_str());
         delete s;
         return FALSE;
      },
      said);
}

/* The disk file name the disk pages propose, beside the VM's configuration file. */
void HwProposeDiskName(VMAddHardwarePage *self, VMWizardPage *diskPage, const char *rowName)
{
   VMConfigPage *page = &self->page;
   zelitarn::Clone clone(page->ctx);
   char *cfgPath = nullptr;
   char *name = nullptr;
   TarnRet r = clone.ret;
   if (r >= 0) {
      r = ZELITarn_VMGetCfgPathAlloc(clone.ctx, page->node->path, &cfgPath);
   }
   if (r >= 0) {
      r = ZELIGtkTarn_CreateDiskName(clone.ctx, cfgPath, &name);
   }
   if (r >= 0 && name == nullptr) {
      r = TARN_E_NOT_FOUND;
   }
   if (r < 0) {
      char *text = ZELIGtkTarn_ErrorText(clone.ctx, r);
      HwSayOnceShown(GTK_WIDGET(self), std::string("Unable to add row ") + rowName + ": " + text + ".");
      g_free(text);
   } else {
      g_object_set_data_full(G_OBJECT(diskPage), "user_data", name, g_free);
      name = nullptr;
   }
   g_free(cfgPath);
   g_free(name);
}

void HwAddRow(VMAddHardwarePage *self, const HwRow &row, VMConfigPageNewFn make)
{
   VMConfigPage *page = &self->page;
   GtkWidget *frame = VMConfigFrame_New("Explanation", 10);
   std::string text = std::string(kHwOpening) + row.sentence;
   GtkWidget *label = gtk_label_new(text.c_str());
   gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
   gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
   gtk_widget_show(label);
   VMConfigFrame_AddRow(VM_CONFIG_FRAME(frame), label);
   gtk_box_pack_start(GTK_BOX(self->listBox), frame, TRUE, TRUE, 0);

   VMWizardPage *first = make(page->alloc, page->free, page->node, page->dev);
   first->back = &page->page;

   GdkPixbuf *icon = lui::pixbuf::registry::File(row.icon).GetGdkPixbuf();
   GtkTreeIter iter;
   gtk_list_store_append(self->store, &iter);
   gtk_list_store_set(self->store, &iter, VMADDHW_COL_ICON, icon, VMADDHW_COL_NAME, row.name, VMADDHW_COL_FRAME,
                      frame, VMADDHW_COL_PAGE, first, -1);
   g_object_unref(icon);

   if (row.page == kHwDiskPage) {
      HwProposeDiskName(self, first, row.name);
   }
}

bool HwHasRoom(VMConfigPage *page, const char *val, const HwRow &row)
{
   for (const char *cls : row.classes) {
      if (cls != nullptr && ZELITarn_CanAddDevice(page->ctx, val, cls)) {
         return true;
      }
   }
   return false;
}

/* The selected row, asserted: the page keeps one selected while it has rows. */
void HwSelected(VMAddHardwarePage *self, GtkWidget **frame, VMWizardPage **first)
{
   GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(self->view));
   GtkTreeModel *model = nullptr;
   GtkTreeIter iter;
   gboolean any = gtk_tree_selection_get_selected(selection, &model, &iter);
   ASSERT(any);
   gtk_tree_model_get(model, &iter, VMADDHW_COL_FRAME, frame, VMADDHW_COL_PAGE, first, -1);
}

void HwOnSelectionChanged(GtkTreeSelection *, VMAddHardwarePage *self)
{
   GtkWidget *frame = nullptr;
   VMWizardPage *first = nullptr;
   HwSelected(self, &frame, &first);
   if (self->shownExplanation != nullptr) {
      gtk_widget_hide(self->shownExplanation);
   }
   gtk_widget_show(frame);
   self->shownExplanation = frame;
}

VMWizardPage *HwPageNext(VMWizardPage *page)
{
   GtkWidget *frame = nullptr;
   VMWizardPage *first = nullptr;
   HwSelected(VM_ADD_HARDWARE_PAGE(page), &frame, &first);
   return first;
}

gboolean HwPageHasNext(VMWizardPage *)
{
   return TRUE;
}

gboolean HwPageOnEnter(VMWizardPage *page)
{
   VMAddHardwarePage *self = VM_ADD_HARDWARE_PAGE(page);
   GtkTreeIter iter;
   if (!gtk_tree_model_get_iter_first(GTK_TREE_MODEL(self->store), &iter)) {
      VSignal_Emit0(page->nextOff);
      gtk_widget_show(self->fullBox);
      gtk_widget_hide(self->listBox);
   }
   return TRUE;
}

/* The rows' pages go with this page (the wizard releases it once no page code runs). */
void HwPageDestroy(GtkObject *object)
{
   VMAddHardwarePage *self = VM_ADD_HARDWARE_PAGE(object);
   if (self->store != nullptr) {
      GtkTreeModel *model = GTK_TREE_MODEL(self->store);
      GtkTreeIter iter;
      for (gboolean more = gtk_tree_model_get_iter_first(model, &iter); more;
           more = gtk_tree_model_iter_next(model, &iter)) {
         VMWizardPage *first = nullptr;
         gtk_tree_model_get(model, &iter, VMADDHW_COL_PAGE, &first, -1);
         VMWizardPage_Release(first);
      }
      g_object_unref(self->store);
      self->store = nullptr;
   }
   self->shownExplanation = nullptr;
   hwPageParent->destroy(object);
}

void HwPageClassInit(gpointer klass)
{
   hwPageParent = GTK_OBJECT_CLASS(g_type_class_peek_parent(klass));
   GTK_OBJECT_CLASS(klass)->destroy = HwPageDestroy;
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->getnext = HwPageNext;
   page->hasNext = HwPageHasNext;
   page->onEnter = HwPageOnEnter;
   page->getimage = nullptr;
}

void HwPageInit(GTypeInstance *instance, gpointer)
{
   VMAddHardwarePage *self = reinterpret_cast<VMAddHardwarePage *>(instance);
   self->fullBox = self->listBox = self->shownExplanation = self->view = nullptr;
   self->store = nullptr;
}

void HwBuildLayout(VMAddHardwarePage *self)
{
   GtkBox *box = GTK_BOX(self);
   self->fullBox = gtk_hbox_new(FALSE, 10);
   GtkWidget *error = gtk_image_new_from_stock("gtk-dialog-error", GTK_ICON_SIZE_LARGE_TOOLBAR);
   gtk_misc_set_alignment(GTK_MISC(error), 0.0, 0.0);
   gtk_widget_show(error);
   gtk_box_pack_start(GTK_BOX(self->fullBox), error, FALSE, FALSE, 0);
   GtkWidget *message = gtk_label_new(
      "This virtual machine is currently configured with the maximum number of supported devices. You must "
      "first remove an existing device before you can add a new device.");
   gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
   gtk_misc_set_alignment(GTK_MISC(message), 0.0, 0.0);
   gtk_widget_show(message);
   gtk_box_pack_start(GTK_BOX(self->fullBox), message, TRUE, TRUE, 0);
   gtk_box_pack_start(box, self->fullBox, TRUE, TRUE, 0);

   self->listBox = gtk_hbox_new(FALSE, 10);
   self->store = gtk_list_store_new(VMADDHW_COLS, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_POINTER, G_TYPE_POINTER);
   self->view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(self->store));
   gtk_tree_view_set_rules_hint(GTK_TREE_VIEW(self->view), TRUE);
   GtkTreeViewColumn *column = gtk_tree_view_column_new();
   gtk_tree_view_column_set_title(column, "Hardware Types");
   GtkCellRenderer *icon = gtk_cell_renderer_pixbuf_new();
   gtk_tree_view_column_pack_start(column, icon, FALSE);
   gtk_tree_view_column_add_attribute(column, icon, "pixbuf", VMADDHW_COL_ICON);
   GtkCellRenderer *name = gtk_cell_renderer_text_new();
   gtk_tree_view_column_pack_start(column, name, TRUE);
   gtk_tree_view_column_add_attribute(column, name, "text", VMADDHW_COL_NAME);
   gtk_tree_view_append_column(GTK_TREE_VIEW(self->view), column);
   gtk_widget_show(self->view);
   GtkWidget *frame = gtk_frame_new(nullptr);
   gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
   gtk_container_add(GTK_CONTAINER(frame), self->view);
   gtk_widget_show(frame);
   gtk_box_pack_start(GTK_BOX(self->listBox), frame, FALSE, FALSE, 0);
   gtk_widget_show(self->listBox);
   gtk_box_pack_start(box, self->listBox, TRUE, TRUE, 0);
}

void HwBuildRows(VMAddHardwarePage *self)
{
   VMConfigPage *page = &self->page;
   char val[TARN_PATH_SIZE];
   TarnRet r = ZELITarn_DevPathGetParent(page->dev != nullptr ? page->dev : "", val, 255);
   if (r >= 0 && page->ctx == nullptr) {
      r = TARN_E_INVALID_ARG;
   }
   if (r < 0) {
      Warning("VMAddHardwarePage_New: %s: %s\n", page->dev != nullptr ? page->dev : "", Tarn_GetErrorText(r));
   }
   for (const HwRow &row : kHwRows) {
      VMConfigPageNewFn make = VMConfigPage_Lookup(row.page);
      if (r >= 0 && make != nullptr && HwHasRoom(page, val, row)) {
         HwAddRow(self, row, make);
      }
   }
   GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(self->view));
   g_signal_connect(selection, "changed", G_CALLBACK(HwOnSelectionChanged), self);
   GtkTreeIter iter;
   if (gtk_tree_model_get_iter_first(GTK_TREE_MODEL(self->store), &iter)) {
      gtk_tree_selection_select_iter(selection, &iter);
   }
}

} // namespace

GtkType VMAddHardwarePage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMAddHardwarePage"), sizeof(VMAddHardwarePage),
                          sizeof(VMAddHardwarePageClass), reinterpret_cast<GtkClassInitFunc>(HwPageClassInit),
                          reinterpret_cast<GtkObjectInitFunc>(HwPageInit), nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigPage_GetType(), &info);
   }
   return type;
}

VMWizardPage *VMAddHardwarePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *widget = gtk_widget_new(VMAddHardwarePage_GetType(), "VMWizardPage::title", "Hardware Type",
                                      "VMWizardPage::subtitle", "What type of hardware do you want to install?",
                                      "VMConfigPage::alloc", alloc, "VMConfigPage::free", free,
                                      "VMConfigPage::node", node, "VMConfigPage::dev", dev, nullptr);
   VMAddHardwarePage *self = VM_ADD_HARDWARE_PAGE(widget);
   g_object_ref_sink(self);
   HwBuildLayout(self);
   HwBuildRows(self);
   return &self->page.page;
}
