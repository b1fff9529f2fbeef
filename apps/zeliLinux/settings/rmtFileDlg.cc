#include "zeliLinux/settings/rmtFileDlg.h"

#include <string.h>

#include <string>
#include <vector>

#include "misc/panic.h"
#include "user/log.h"
#include "zeliLinux/shell/stdButton.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"
#include "zeliLinux/settings/zeliTarnInt.h"
#include "zeliLinux/settings/zeliUtil.h"

namespace {

const char kRmtPathKey[] = "rmt-path";

GtkObjectClass *rmtParent = nullptr;

/* The full path of an entry of the current directory; "." is the directory itself. */
std::string RmtEntryPath(RmtFileDlg *dlg, const char *name)
{
   std::string dir = dlg->currentDir != nullptr ? dlg->currentDir : "";
   if (strcmp(name, ".") == 0) {
      return dir;
   }
   // The root (the delimiter alone) takes no second one; "My Computer" (empty) lists bare drive names.
   if (dir.empty() || (dlg->delimiter != nullptr && dir.back() == dlg->delimiter[0])) {
      return dir + name;
   }
   return dir + (dlg->delimiter != nullptr ? dlg->delimiter : "/") + name;
}

void RmtSetEntry(RmtFileDlg *dlg, const char *text)
{
   dlg->setting = TRUE;
   gtk_entry_set_text(GTK_ENTRY(dlg->entry), text);
   dlg->setting = FALSE;
}

void RmtDropSelection(RmtFileDlg *dlg)
{
   g_free(dlg->selection);
   dlg->selection = nullptr;
}

void RmtOnItemActivate(GtkWidget *item, RmtFileDlg *dlg)
{
   RmtFileDlg_SetPath(dlg, static_cast<const char *>(g_object_get_data(G_OBJECT(item), kRmtPathKey)));
}

/* Deepest directory first, the root last; "My Computer" below it on a backslash host. */
void RmtRebuildPathMenu(RmtFileDlg *dlg)
{
   GtkWidget *menu = gtk_menu_new();
   const char *delim = dlg->delimiter != nullptr ? dlg->delimiter : "/";
   gchar **parts = g_strsplit(dlg->currentDir != nullptr ? dlg->currentDir : "", delim, -1);
   std::string prefix;
   for (int i = 0; parts[i] != nullptr; i++) {
      // Empty parts past the first (a trailing or doubled delimiter) name no further directory.
      if (i > 0 && parts[i][0] == '\0') {
         continue;
      }
      prefix = i == 0 ? std::string(parts[0]) : prefix + delim + parts[i];
      std::string path = prefix.empty() ? std::string(delim) : prefix;
      GtkWidget *item = gtk_menu_item_new_with_label(path.c_str());
      g_object_set_data_full(G_OBJECT(item), kRmtPathKey, g_strdup(path.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(RmtOnItemActivate), dlg);
      gtk_widget_show(item);
      gtk_menu_shell_prepend(GTK_MENU_SHELL(menu), item);
   }
   g_strfreev(parts);
   if (strcmp(delim, "\\") == 0) {
      GtkWidget *item = gtk_menu_item_new_with_label("My Computer");
      g_object_set_data_full(G_OBJECT(item), kRmtPathKey, g_strdup(""), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(RmtOnItemActivate), dlg);
      gtk_widget_show(item);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
   }
   gtk_option_menu_set_menu(GTK_OPTION_MENU(dlg->pathMenu), menu);
   gtk_option_menu_set_history(GTK_OPTION_MENU(dlg->pathMenu), 0);
}

void RmtFill(RmtFileDlg *dlg, GtkWidget *list, GList *names)
{
   GtkCList *clist = GTK_CLIST(list);
   gtk_clist_freeze(clist);
   gtk_clist_clear(clist);
   for (GList *l = names; l != nullptr; l = l->next) {
      char *name = static_cast<char *>(l->data);
      gchar *text[1] = {name};
      int row = gtk_clist_append(clist, text);
      gtk_clist_set_row_data_full(clist, row, g_strdup(RmtEntryPath(dlg, name).c_str()), g_free);
   }
   gtk_clist_thaw(clist);
   g_list_free_full(names, g_free);
   gtk_widget_set_sensitive(list, TRUE);
}

intptr_t RmtOnDirs(RmtFileDlg *dlg, GList *names)
{
   RmtRebuildPathMenu(dlg);
   RmtFill(dlg, dlg->dirList, names);
   return 0;
}

intptr_t RmtOnFiles(RmtFileDlg *dlg, GList *names)
{
   RmtFill(dlg, dlg->fileList, names);
   return 0;
}

intptr_t RmtOnFail(RmtFileDlg *dlg, const char *text)
{
   char name[255] = "";
   if (ZELITarn_GetF(dlg->ctx, name, sizeof name, "%sinfo/hostname/", dlg->host) < 0) {
      name[0] = '\0';
   }
   ZELIMsg_Error(GTK_WIDGET(dlg), "Error listing files on host %s: %s.", name, text != nullptr ? text : "");
   gtk_widget_set_sensitive(dlg->dirList, TRUE);
   gtk_widget_set_sensitive(dlg->fileList, TRUE);
   return 0;
}

bool RmtDoubleClick(GdkEvent *event)
{
   return event != nullptr && event->type == GDK_2BUTTON_PRESS && event->button.button == 1;
}

void RmtOnDirSelected(GtkCList *list, gint row, gint, GdkEvent *event, RmtFileDlg *dlg)
{
   if (RmtDoubleClick(event)) {
      // A copy: the listing replaces the rows.
      std::string path = static_cast<const char *>(gtk_clist_get_row_data(list, row));
      RmtFileDlg_SetPath(dlg, path.c_str());
   }
}

void RmtOnFileSelected(GtkCList *list, gint row, gint, GdkEvent *event, RmtFileDlg *dlg)
{
   const char *path = static_cast<const char *>(gtk_clist_get_row_data(list, row));
   RmtDropSelection(dlg);
   dlg->selection = g_strdup(path);
   const char *base = dlg->delimiter != nullptr ? strrchr(path, dlg->delimiter[0]) : nullptr;
   RmtSetEntry(dlg, base != nullptr ? base + 1 : path);
   if (RmtDoubleClick(event)) {
      gtk_button_clicked(GTK_BUTTON(dlg->okButton));
   }
}

void RmtOnFileUnselected(GtkCList *, gint, gint, GdkEvent *, RmtFileDlg *dlg)
{
   RmtDropSelection(dlg);
   RmtSetEntry(dlg, "");
}

/* A name the user types replaces the file picked before: the answer is what the entry says. */
void RmtOnEntryChanged(GtkEditable *, RmtFileDlg *dlg)
{
   if (!dlg->setting) {
      RmtDropSelection(dlg);
   }
}

void RmtOnEntryActivate(GtkEntry *, RmtFileDlg *dlg)
{
   gtk_button_clicked(GTK_BUTTON(dlg->okButton));
}

void RmtOnOk(GtkWidget *, RmtFileDlg *dlg)
{
   g_object_ref(dlg);
   std::string path = RmtFileDlg_GetSelection(dlg);
   VSignal_Emit1(dlg->chosen, (intptr_t)path.c_str());
   if (dlg->chosen != nullptr) {
      gtk_widget_hide(GTK_WIDGET(dlg));
   }
   g_object_unref(dlg);
}

void RmtOnCancel(GtkWidget *, RmtFileDlg *dlg)
{
   gtk_widget_hide(GTK_WIDGET(dlg));
}

GtkWidget *RmtNewList(const char *title)
{
   gchar *titles[1] = {const_cast<gchar *>(title)};
   GtkWidget *list = gtk_clist_new_with_titles(1, titles);
   GtkCList *clist = GTK_CLIST(list);
   gtk_widget_set_size_request(list, 180, 180);
   gtk_clist_column_titles_passive(clist);
   gtk_clist_set_column_auto_resize(clist, 0, TRUE);
   gtk_clist_set_selection_mode(clist, GTK_SELECTION_SINGLE);
   gtk_widget_show(list);
   return list;
}

GtkWidget *RmtScrolled(GtkWidget *child)
{
   GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
   gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_ALWAYS);
   gtk_container_add(GTK_CONTAINER(scrolled), child);
   gtk_widget_show(scrolled);
   return scrolled;
}

void RmtDestroy(GtkObject *object)
{
   RmtFileDlg *dlg = RMT_FILE_DLG(object);
   ZELITarn_FreeCtx(dlg->ctx);
   dlg->ctx = nullptr;
   VSlot **slots[] = {&dlg->dirsSlot, &dlg->filesSlot, &dlg->failSlot};
   for (VSlot **s : slots) {
      if (*s != nullptr) {
         VSlot_Unref(*s);
         *s = nullptr;
      }
   }
   if (dlg->chosen != nullptr) {   // destroy runs once more at the last unref
      VSignal_Free(dlg->chosen);
      dlg->chosen = nullptr;
   }
   ZELITarn_FreeStrs(4, &dlg->host, &dlg->delimiter, &dlg->currentDir, &dlg->selection);
   rmtParent->destroy(object);
}

void RmtClassInit(gpointer klass)
{
   rmtParent = GTK_OBJECT_CLASS(g_type_class_peek_parent(klass));
   GTK_OBJECT_CLASS(klass)->destroy = RmtDestroy;
}

void RmtInit(GTypeInstance *instance, gpointer)
{
   RmtFileDlg *dlg = reinterpret_cast<RmtFileDlg *>(instance);
   dlg->ctx = nullptr;
   dlg->host = dlg->delimiter = dlg->currentDir = dlg->selection = nullptr;
   dlg->setting = FALSE;
   dlg->chosen = VSignal_New();
   VSlot **slots[] = {&dlg->dirsSlot, &dlg->filesSlot, &dlg->failSlot};
   VSlotFn fns[] = {VSLOT_FN(RmtOnDirs), VSLOT_FN(RmtOnFiles), VSLOT_FN(RmtOnFail)};
   for (int i = 0; i < 3; i++) {
      *slots[i] = VSlot_New(dlg, fns[i]);
      VSlot_Ref(*slots[i]);
   }

   gtk_window_set_title(GTK_WINDOW(dlg), "Browse for remote file");
   gtk_window_set_default_size(GTK_WINDOW(dlg), 400, 300);
   dlg->content = gtk_vbox_new(FALSE, 10);

   GtkWidget *menuRow = gtk_hbox_new(TRUE, 0);
   dlg->pathMenu = gtk_option_menu_new();
   gtk_option_menu_set_menu(GTK_OPTION_MENU(dlg->pathMenu), gtk_menu_new());
   gtk_widget_show(dlg->pathMenu);
   gtk_box_pack_start(GTK_BOX(menuRow), dlg->pathMenu, FALSE, FALSE, 0);
   gtk_widget_show(menuRow);
   gtk_box_pack_start(GTK_BOX(dlg->content), menuRow, FALSE, FALSE, 0);

   GtkWidget *lists = gtk_hbox_new(TRUE, 10);
   dlg->dirList = RmtNewList("Directories");
   dlg->fileList = RmtNewList("Files");
   gtk_box_pack_start(GTK_BOX(lists), RmtScrolled(dlg->dirList), TRUE, TRUE, 0);
   gtk_box_pack_start(GTK_BOX(lists), RmtScrolled(dlg->fileList), TRUE, TRUE, 0);
   gtk_widget_show(lists);
   gtk_box_pack_start(GTK_BOX(dlg->content), lists, TRUE, TRUE, 0);
   g_signal_connect(dlg->dirList, "select_row", G_CALLBACK(RmtOnDirSelected), dlg);
   g_signal_connect(dlg->fileList, "select_row", G_CALLBACK(RmtOnFileSelected), dlg);
   g_signal_connect(dlg->fileList, "unselect_row", G_CALLBACK(RmtOnFileUnselected), dlg);

   GtkWidget *selection = gtk_vbox_new(FALSE, 0);
   GtkWidget *label = gtk_label_new("Selection:");
   gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
   gtk_widget_show(label);
   gtk_box_pack_start(GTK_BOX(selection), label, FALSE, FALSE, 0);
   dlg->entry = gtk_entry_new();
   gtk_widget_show(dlg->entry);
   gtk_box_pack_start(GTK_BOX(selection), dlg->entry, FALSE, FALSE, 0);
   g_signal_connect(dlg->entry, "changed", G_CALLBACK(RmtOnEntryChanged), dlg);
   g_signal_connect(dlg->entry, "activate", G_CALLBACK(RmtOnEntryActivate), dlg);
   gtk_widget_show(selection);
   gtk_box_pack_start(GTK_BOX(dlg->content), selection, FALSE, FALSE, 0);
   gtk_widget_show(dlg->content);
   VmDlg_SetContents(&dlg->dlg, dlg->content, 10);

   GtkWidget *buttons = VmButtonBox_New();
   dlg->cancelButton = StdButton_NewCancel();
   dlg->okButton = StdButton_NewOk();
   gtk_widget_show(dlg->cancelButton);
   gtk_widget_show(dlg->okButton);
   VmButtonBox_AddButton(VM_BUTTON_BOX(buttons), dlg->cancelButton);
   VmButtonBox_AddButton(VM_BUTTON_BOX(buttons), dlg->okButton);
   g_signal_connect(dlg->okButton, "clicked", G_CALLBACK(RmtOnOk), dlg);
   g_signal_connect(dlg->cancelButton, "clicked", G_CALLBACK(RmtOnCancel), dlg);
   gtk_widget_show(buttons);
   VmDlg_SetButtonBox(&dlg->dlg, buttons);
   VmDlg_SetCancelWidget(&dlg->dlg, dlg->cancelButton);
}

void RmtFileDlgInitTarn(RmtFileDlg *dlg, TarnCtx *ctx, const char *host)
{
   dlg->host = g_strdup(host);
   TarnRet r = Tarn_CloneCtx(ctx, zelitarn::kCloneAll, &dlg->ctx);
   char delimiter = '\0';
   if (r >= 0) {
      r = ZELITarn_HostGetDelimiter(dlg->ctx, host, &delimiter);
   }
   if (r < 0) {
      Warning("RmtFileDlgInitTarn: %s\n", Tarn_GetErrorText(r));
      return;
   }
   dlg->delimiter = g_strndup(&delimiter, 1);
}

} // namespace

GtkType RmtFileDlg_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("RmtFileDlg"), sizeof(RmtFileDlg), sizeof(RmtFileDlgClass),
                          reinterpret_cast<GtkClassInitFunc>(RmtClassInit),
                          reinterpret_cast<GtkObjectInitFunc>(RmtInit), nullptr, nullptr, nullptr};
      type = gtk_type_unique(VmDlg_GetType(), &info);
   }
   return type;
}

GtkWidget *RmtFileDlg_New(TarnCtx *ctx, const char *host)
{
   GtkWidget *widget = gtk_widget_new(RmtFileDlg_GetType(), nullptr);
   RmtFileDlgInitTarn(RMT_FILE_DLG(widget), ctx, host);
   return widget;
}

void RmtFileDlg_SetPath(RmtFileDlg *dlg, const char *path)
{
   if (dlg->ctx == nullptr || dlg->delimiter == nullptr) {
      Warning("RmtFileDlg_SetPath(%s): %s\n", path, "the host's path delimiter is unknown");
      return;
   }
   char *normal = nullptr;
   ZELIUtil_NormalizePath(path, dlg->delimiter[0], &normal);
   TarnRet r = ZELIGtkTarn_FileList(dlg->ctx, dlg->host, normal != nullptr ? normal : "", "", dlg->dirsSlot,
                                    dlg->filesSlot, dlg->failSlot);
   if (r < 0) {
      Warning("RmtFileDlg_SetPath(%s): %s\n", path, Tarn_GetErrorText(r));
      g_free(normal);
      return;
   }
   gtk_widget_set_sensitive(dlg->dirList, FALSE);
   gtk_widget_set_sensitive(dlg->fileList, FALSE);
   RmtSetEntry(dlg, "");
   g_free(dlg->currentDir);
   RmtDropSelection(dlg);
   dlg->currentDir = normal;
}

const char *RmtFileDlg_GetSelection(RmtFileDlg *dlg)
{
   if (dlg->selection != nullptr) {
      return dlg->selection;
   }
   const char *text = gtk_entry_get_text(GTK_ENTRY(dlg->entry));
   std::string answer;
   Bool isAbs = FALSE;
   if (text[0] == '\0') {
      std::string dir = dlg->currentDir != nullptr ? dlg->currentDir : "";
      const char *delim = dlg->delimiter != nullptr ? dlg->delimiter : "";
      answer = dir == delim ? dir : dir + delim;
   } else if (dlg->ctx != nullptr && ZELITarn_AppIsPathAbs(dlg->ctx, text, &isAbs) >= 0 && isAbs) {
      answer = text;
   } else {
      answer = RmtEntryPath(dlg, text);
   }
   dlg->selection = g_strdup(answer.c_str());
   return dlg->selection;
}

void RmtFileDlg_Destroy(RmtFileDlg *dlg)
{
   gtk_widget_destroy(GTK_WIDGET(dlg));
}

GtkWidget *RmtFileDlg_NewBrowser(TarnCtx *ctx, const char *title, const char *dir, GtkFileChooserAction,
                                 VSignal **chosen, GtkWidget **ok, GtkWidget **cancel)
{
   char host[TARN_PATH_SIZE];
   TarnRet r = ZELITarn_AppGetCurrentHost(ctx, host);
   if (r < 0) {
      Warning("RmtFileDlg: %s\n", Tarn_GetErrorText(r));
      return nullptr;
   }
   GtkWidget *widget = RmtFileDlg_New(ctx, host);
   RmtFileDlg *dlg = RMT_FILE_DLG(widget);
   gtk_window_set_title(GTK_WINDOW(widget), title != nullptr ? title : "");
   if (dir != nullptr && dir[0] != '\0') {
      RmtFileDlg_SetPath(dlg, dir);
   }
   *chosen = dlg->chosen;
   *ok = dlg->okButton;
   *cancel = dlg->cancelButton;
   return widget;
}

GtkWidget *RmtFileDlg_Open(TarnCtx *ctx, const char *title, const char *dir, gboolean destroyOnAnswer,
                           VSlot *answer, GtkWidget *parent)
{
   char host[TARN_PATH_SIZE];
   char name[255] = "";
   if (ZELITarn_AppGetCurrentHost(ctx, host) >= 0 &&
       ZELITarn_GetF(ctx, name, sizeof name, "%sinfo/hostname/", host) < 0) {
      name[0] = '\0';
   }
   std::string fullTitle = title != nullptr ? title : "";
   if (name[0] != '\0') {
      fullTitle += std::string(" - ") + name;
   }
   VSignal *chosen = nullptr;
   GtkWidget *ok = nullptr, *cancel = nullptr;
   GtkWidget *widget = RmtFileDlg_NewBrowser(ctx, fullTitle.c_str(), dir, GTK_FILE_CHOOSER_ACTION_OPEN, &chosen,
                                             &ok, &cancel);
   if (widget == nullptr) {
      return nullptr;
   }
   if (answer != nullptr) {
      VSignal_Connect(chosen, answer);
   }
   if (destroyOnAnswer) {
      g_signal_connect_swapped(ok, "clicked", G_CALLBACK(gtk_widget_destroy), widget);
      g_signal_connect_swapped(cancel, "clicked", G_CALLBACK(gtk_widget_destroy), widget);
   }
   GtkWidget *top = parent != nullptr ? gtk_widget_get_toplevel(parent) : nullptr;
   gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
   if (top != nullptr && GTK_WIDGET_TOPLEVEL(top) && GTK_IS_WINDOW(top)) {
      gtk_window_set_transient_for(GTK_WINDOW(widget), GTK_WINDOW(top));
   }
   gtk_widget_show_all(widget);
   return widget;
}
