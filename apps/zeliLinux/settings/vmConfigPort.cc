#include "zeliLinux/settings/vmConfigPort.h"

#include "lui/fileFilter.h"
#include "zeliLinux/shell/stdButton.h"
#include "zeliLinux/settings/vmDevicePage.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/vslot.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {
namespace portPage {

const uint32_t kCloneAll = TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_CURPATH | TARN_CLONE_POLL;

intptr_t OnChosen(GtkEntry *entry, const char *path)
{
   gtk_entry_set_text(entry, path);
   return 0;
}

struct Follow {
   VMConfigPage *page;
   gboolean advanced;
};

void OnChanged(GtkEditable *editable, Follow *f)
{
   VMWizardPage *p = &f->page->page;
   bool on = VMPortPage_EntryHasText(GTK_WIDGET(editable));
   VSignal_Emit0(on ? p->nextOn : p->nextOff);
   if (f->advanced) {
      VSignal_Emit0(on ? p->advancedOn : p->advancedOff);
   }
}

void FreeFollow(gpointer data, GClosure *)
{
   delete static_cast<Follow *>(data);
}

struct Browse {
   VMConfigPage *page;
   GtkWidget *entry;
   const char *title;   /* static */
};

void OnBrowse(GtkWidget *, Browse *b)
{
   VMPortPage_BrowseOutput(b->page, b->title, b->entry);
}

void FreeBrowse(gpointer data, GClosure *)
{
   delete static_cast<Browse *>(data);
}

/* A frame packed into page, shown, holding row. */
void AddFrame(VMConfigPage *page, const char *title, GtkWidget *row)
{
   GtkWidget *frame = VMConfigFrame_New(title, 10);
   VMConfigFrame_AddRow(VM_CONFIG_FRAME(frame), row);
   gtk_widget_show(frame);
   gtk_box_pack_start(GTK_BOX(page), frame, FALSE, FALSE, 0);
}

} // namespace portPage
} // namespace

void VMPortPage_BrowseOutput(VMConfigPage *page, const char *title, GtkWidget *entry)
{
   TarnCtx *clone = nullptr;
   char delimiter = '/';
   char *cfgPath = nullptr, *folder = nullptr;
   TarnRet ret = Tarn_CloneCtx(page->ctx, portPage::kCloneAll, &clone);
   if (ret >= 0) {
      ret = ZELITarn_AppGetDelimiter(clone, &delimiter);
   }
   if (ret >= 0) {
      ret = ZELITarn_VMGetCfgPathAlloc(clone, page->node->path, &cfgPath);
   }
   if (ret >= 0 && cfgPath != nullptr) {
      ZELITarn_GetParentDir(cfgPath, delimiter, &folder);
   }
   if (ret >= 0 && folder != nullptr) {
      VSlot *slot = VSlot_New(entry, VSLOT_FN(portPage::OnChosen));
      VSlot_Ref(slot);
      GtkWidget *window = nullptr;
      ret = ZELIGtkTarn_Browse(clone, title, folder, TRUE, GTK_FILE_CHOOSER_ACTION_SAVE, slot, GTK_WIDGET(page),
                               &window);
      VSlot_Unref(slot);
      if (ret < 0) {
         ZELIGtkTarn_BrowseFailed(clone, GTK_WIDGET(page), ret);
      } else if (window != nullptr && GTK_IS_FILE_CHOOSER(window)) {
         GtkFileChooser *chooser = GTK_FILE_CHOOSER(window);
         gtk_file_chooser_set_current_name(chooser, gtk_entry_get_text(GTK_ENTRY(entry)));
         GtkFileFilter *filter = Lui_NewFileFilter(LUI_FILE_OUTPUT);
         gtk_file_chooser_add_filter(chooser, filter);
         gtk_file_chooser_set_filter(chooser, filter);
      }
   }
   g_free(folder);
   g_free(cfgPath);
   ZELITarn_FreeCtx(clone);
}

gboolean VMPortPage_EntryHasText(GtkWidget *entry)
{
   return gtk_entry_get_text(GTK_ENTRY(entry))[0] != '\0';
}

gboolean VMPortPage_IsLast(VMWizardPage *)
{
   return TRUE;
}

void VMPortPage_FollowEntry(VMConfigPage *page, GtkWidget *entry, gboolean advanced)
{
   g_signal_connect_data(entry, "changed", G_CALLBACK(portPage::OnChanged), new portPage::Follow{page, advanced},
                         portPage::FreeFollow, GConnectFlags(0));
}

void VMPortPage_DestroyKeepingNext(GtkObject *object)
{
   VMWizardPage *page = VM_WIZARD_PAGE(object);
   VMWizardPage *next = page->next;
   page->next = nullptr;
   VMWizardPage_Release(next);
   GTK_OBJECT_CLASS(gtk_type_class(VMConfigPage_GetType()))->destroy(object);
}

GtkWidget *VMPortPage_AddDeviceCombo(VMConfigPage *page, const char *title, const char *cls, const char *logFormat)
{
   GtkWidget *combo = gtk_combo_box_entry_new_text();
   VMDevicePage_FillDevices(combo, page->ctx, cls, logFormat);
   gtk_widget_show(combo);
   portPage::AddFrame(page, title, combo);
   return combo;
}

VMStatusCtl *VMPortPage_AddStatus(VMConfigPage *page)
{
   GtkWidget *status = VMStatusCtl_New(0);
   VMStatusCtl_SetConnectAtPowerOn(VM_STATUS_CTL(status), TRUE);
   gtk_widget_show(status);
   gtk_box_pack_start(GTK_BOX(page), status, FALSE, FALSE, 0);
   return VM_STATUS_CTL(status);
}

GtkWidget *VMPortPage_AddOutputFile(VMConfigPage *page, const char *browseTitle, gboolean advanced)
{
   GtkWidget *row = gtk_hbox_new(FALSE, 10);
   GtkWidget *entry = gtk_entry_new();
   GtkWidget *browse = StdButton_NewBrowse();
   g_signal_connect_data(browse, "clicked", G_CALLBACK(portPage::OnBrowse), new portPage::Browse{page, entry, browseTitle},
                         portPage::FreeBrowse, GConnectFlags(0));
   gtk_box_pack_start(GTK_BOX(row), entry, TRUE, TRUE, 0);
   gtk_box_pack_start(GTK_BOX(row), browse, FALSE, FALSE, 0);
   gtk_widget_show_all(row);
   VMPortPage_FollowEntry(page, entry, advanced);
   portPage::AddFrame(page, "Output File", row);
   return entry;
}
