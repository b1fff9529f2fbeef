#include "zeliLinux/settings/vmFileCtl.h"

#include <string.h>

#include "zeliLinux/shell/stdButton.h"
#include "zeliLinux/settings/vslot.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {
namespace fileCtl {

const uint32_t kCloneAll = TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_CURPATH | TARN_CLONE_POLL;

GObjectClass *fileCtlParent = nullptr;

/* The part after the last '/' or '\\' (the host's delimiter is one of them). */
const char *LastComponent(const char *path)
{
   const char *slash = strrchr(path, '/');
   const char *back = strrchr(path, '\\');
   const char *last = slash > back ? slash : back;
   return last != nullptr ? last + 1 : path;
}

intptr_t OnChosen(VMFileCtl *ctl, const char *path)
{
   VMFileCtl_SetText(ctl, path);
   return 0;
}

void OnBrowse(GtkWidget *, VMFileCtl *ctl)
{
   VSlot *slot = VSlot_New(ctl, VSLOT_FN(OnChosen));
   VSlot_Ref(slot);
   const char *text = VMFileCtl_GetText(ctl);
   const char *start = ctl->browsePath != nullptr ? ctl->browsePath : text;
   GtkWidget *window = nullptr;
   TarnRet ret = ZELIGtkTarn_Browse(ctl->ctx, ctl->title, start, TRUE, ctl->action, slot, GTK_WIDGET(ctl), &window);
   // The chooser holds its own reference from here, none when it failed.
   VSlot_Unref(slot);
   if (ret < 0) {
      ZELIGtkTarn_BrowseFailed(ctl->ctx, GTK_WIDGET(ctl), ret);
      return;
   }
   if (window == nullptr || !GTK_IS_FILE_CHOOSER(window)) {
      return;
   }
   GtkFileChooser *chooser = GTK_FILE_CHOOSER(window);
   for (GList *l = ctl->filters; l != nullptr; l = l->next) {
      gtk_file_chooser_add_filter(chooser, GTK_FILE_FILTER(l->data));
   }
   if (ctl->filter != nullptr) {
      gtk_file_chooser_set_filter(chooser, ctl->filter);
   }
   if (ctl->action == GTK_FILE_CHOOSER_ACTION_SAVE || ctl->action == GTK_FILE_CHOOSER_ACTION_CREATE_FOLDER) {
      gtk_file_chooser_set_current_name(chooser, LastComponent(text));
   }
}

void FileCtlFinalize(GObject *object)
{
   VMFileCtl *ctl = VM_FILE_CTL(object);
   g_free(ctl->title);
   g_free(ctl->browsePath);
   g_free(ctl->hostPath);
   ZELITarn_FreeCtx(ctl->ctx);
   for (GList *l = ctl->filters; l != nullptr; l = l->next) {
      g_object_unref(l->data);
   }
   g_list_free(ctl->filters);
   fileCtlParent->finalize(object);
}

void FileCtlClassInit(gpointer klass)
{
   fileCtlParent = G_OBJECT_CLASS(gtk_type_class(VMConfigFrame_GetType()));
   G_OBJECT_CLASS(klass)->finalize = FileCtlFinalize;
}

void FileCtlInit(GTypeInstance *instance, gpointer)
{
   VMFileCtl *ctl = reinterpret_cast<VMFileCtl *>(instance);
   ctl->entry = nullptr;
   ctl->browse = nullptr;
   ctl->title = nullptr;
   ctl->browsePath = nullptr;
   ctl->action = GTK_FILE_CHOOSER_ACTION_OPEN;
   ctl->hostPath = nullptr;
   ctl->ctx = nullptr;
   ctl->filters = nullptr;
   ctl->filter = nullptr;
}

} // namespace fileCtl
} // namespace

GtkType VMFileCtl_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMFileCtl"), sizeof(VMFileCtl), sizeof(VMFileCtlClass),
                          fileCtl::FileCtlClassInit, fileCtl::FileCtlInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigFrame_GetType(), &info);
   }
   return type;
}

GtkWidget *VMFileCtl_New(const char *frameTitle, const char *chooserTitle, GtkFileChooserAction action)
{
   GtkWidget *w = gtk_widget_new(VMFileCtl_GetType(), "VMConfigFrame::space", 10, nullptr);
   VMFileCtl *ctl = VM_FILE_CTL(w);
   VmFrame_SetTitle(VM_FRAME(w), frameTitle);
   ctl->title = g_strdup(chooserTitle);
   ctl->action = action;
   ctl->entry = gtk_entry_new();
   gtk_widget_show(ctl->entry);
   VMConfigFrame_AddRow(VM_CONFIG_FRAME(w), ctl->entry);
   ctl->browse = StdButton_NewBrowse();
   gtk_widget_show(ctl->browse);
   VMConfigFrame_AppendToRow(VM_CONFIG_FRAME(w), ctl->browse, FALSE, FALSE);
   g_signal_connect(ctl->browse, "clicked", G_CALLBACK(fileCtl::OnBrowse), ctl);
   return w;
}

const char *VMFileCtl_GetText(VMFileCtl *ctl)
{
   return gtk_entry_get_text(GTK_ENTRY(ctl->entry));
}

void VMFileCtl_SetText(VMFileCtl *ctl, const char *path)
{
   gtk_entry_set_text(GTK_ENTRY(ctl->entry), path != nullptr ? path : "");
}

GtkWidget *VMFileCtl_GetEntry(VMFileCtl *ctl)
{
   return ctl->entry;
}

void VMFileCtl_SetBrowsePath(VMFileCtl *ctl, const char *path)
{
   g_free(ctl->browsePath);
   ctl->browsePath = g_strdup(path);
}

void VMFileCtl_SetTarn(VMFileCtl *ctl, TarnCtx *ctx, const char *hostPath)
{
   g_free(ctl->hostPath);
   ctl->hostPath = g_strdup(hostPath);
   ZELITarn_FreeCtx(ctl->ctx);
   ctl->ctx = nullptr;
   if (ctx != nullptr && Tarn_CloneCtx(ctx, fileCtl::kCloneAll, &ctl->ctx) < 0) {
      ctl->ctx = nullptr;
   }
}

void VMFileCtl_AddFilter(VMFileCtl *ctl, GtkFileFilter *filter)
{
   g_object_ref_sink(filter);
   ctl->filters = g_list_append(ctl->filters, filter);
}

void VMFileCtl_SetFilter(VMFileCtl *ctl, GtkFileFilter *filter)
{
   ctl->filter = filter;
}
