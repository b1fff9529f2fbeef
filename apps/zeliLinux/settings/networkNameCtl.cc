#include "zeliLinux/settings/networkNameCtl.h"

#include <string.h>

#include <string>

#include "gtkext-1.2/gtkext-1.2.h"
#include "lui/dlgMgr.h"
#include "user/log.h"
#include "zeliLinux/shell/stdButton.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

const char LabelkSaveError[] = "Unable to save Network Label: %s.";
const char LabelkRemoveError[] = "Unable to remove Network Label: %s.";

GtkVBoxClass *nameCtlParent = nullptr;
VmDlgClass *entryParent = nullptr;

std::string LabelWithSlash(const char *path)
{
   std::string p = path;
   if (p.empty() || p.back() != '/') {
      p += '/';
   }
   return p;
}

void LabelCmdFree(NetworkNameCmd *cmd)
{
   if (cmd->ctx != nullptr) {
      // Still open: its transaction is discarded.
      Tarn_EndTransaction(cmd->ctx, FALSE);
      Tarn_FreeCtx(cmd->ctx);
   }
   ZELITarn_FreeStrs(3, &cmd->oldNetwork, &cmd->newNetwork, &cmd->device);
   g_free(cmd);
}

/* A new command node of the current host in a transaction of its own; NULL (and *ret) on a failure. */
NetworkNameCmd *LabelCmdNew(NetworkNameCtl *ctl, TarnRet *ret)
{
   NetworkNameCmd *cmd = g_new0(NetworkNameCmd, 1);
   char host[TARN_PATH_SIZE] = "", index[TARN_PATH_SIZE] = "", abs[TARN_PATH_SIZE] = "";
   *ret = Tarn_CloneCtx(ctl->ctx, 15, &cmd->ctx);
   if (*ret < 0) {
      cmd->ctx = nullptr;
   }
   if (*ret >= 0) {
      *ret = ZELITarn_AppGetCurrentHost(cmd->ctx, host);
   }
   if (*ret >= 0) {
      *ret = Tarn_BeginTransaction(cmd->ctx);
   }
   if (*ret >= 0) {
      *ret = ZELITarn_NewArrayIndexF(cmd->ctx, index, "%scmd/##", host);
   }
   if (*ret >= 0) {
      *ret = Tarn_GetAbsPath(cmd->ctx, index, abs);
   }
   std::string node = LabelWithSlash(abs);
   if (*ret >= 0 && node.size() >= sizeof cmd->cmdPath) {
      *ret = TARN_E_INVALID_PATH;
   }
   if (*ret < 0) {
      LabelCmdFree(cmd);
      return nullptr;
   }
   g_strlcpy(cmd->cmdPath, node.c_str(), sizeof cmd->cmdPath);
   return cmd;
}

/* The command as a label change of adapter to label, the old label kept as its input. */
TarnRet LabelCmdSetNetwork(NetworkNameCmd *cmd, const char *adapter, const char *label)
{
   TarnRet ret = ZELITarn_SetF(cmd->ctx, "setNetwork", "%sop/", cmd->cmdPath);
   if (ret >= 0 && cmd->oldNetwork != nullptr) {
      ret = ZELITarn_SetF(cmd->ctx, cmd->oldNetwork, "%sop/setNetwork/in/oldNetwork/", cmd->cmdPath);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetF(cmd->ctx, adapter, "%sop/setNetwork/in/newDevice/", cmd->cmdPath);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetF(cmd->ctx, label, "%sop/setNetwork/in/newNetwork/", cmd->cmdPath);
   }
   return ret;
}

TarnRet LabelCmdRemoveDevice(NetworkNameCmd *cmd, const char *adapter, const char *label)
{
   TarnRet ret = ZELITarn_SetF(cmd->ctx, "removeDevice", "%sop/", cmd->cmdPath);
   if (ret >= 0) {
      ret = ZELITarn_SetF(cmd->ctx, label, "%sop/removeDevice/in/network/", cmd->cmdPath);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetF(cmd->ctx, adapter, "%sop/removeDevice/in/device/", cmd->cmdPath);
   }
   return ret;
}

NetworkNameCmd *LabelFindPending(NetworkNameCtl *ctl, const char *label, const char *adapter)
{
   for (GList *l = ctl->pending; l != nullptr; l = l->next) {
      NetworkNameCmd *cmd = static_cast<NetworkNameCmd *>(l->data);
      if (label != nullptr && cmd->newNetwork != nullptr && strcmp(cmd->newNetwork, label) == 0) {
         return cmd;
      }
      if (adapter != nullptr && strcmp(cmd->device, adapter) == 0) {
         return cmd;
      }
   }
   return nullptr;
}

void LabelUpdateAddButton(NetworkNameCtl *ctl)
{
   gtk_widget_set_sensitive(ctl->addButton, ctl->freeAdapters != nullptr);
}

void LabelUpdateRowButtons(NetworkNameCtl *ctl)
{
   gtk_widget_set_sensitive(ctl->removeButton, ctl->selectedRow >= 0);
   gtk_widget_set_sensitive(ctl->propertiesButton, ctl->selectedRow >= 0);
}

void LabelFreeAdapter(NetworkNameCtl *ctl, const char *adapter)
{
   ctl->freeAdapters = g_list_insert_sorted(ctl->freeAdapters, g_strdup(adapter), (GCompareFunc)strcmp);
   LabelUpdateAddButton(ctl);
}

std::string LabelRowText(NetworkNameCtl *ctl, int row, int column)
{
   gchar *text = nullptr;
   return gtk_clist_get_text(GTK_CLIST(ctl->list), row, column, &text) && text != nullptr ? text : "";
}

GtkWidget *LabelTopLevel(GtkWidget *w)
{
   GtkWidget *top = gtk_widget_get_toplevel(w);
   return GTK_WIDGET_TOPLEVEL(top) ? top : nullptr;
}

/* OK in the entry dialog: the adapter's pending command follows the new label. */
intptr_t LabelOnEntryOk(NetworkNameCtl *ctl, NetworkNameEntryCtl *dlg)
{
   std::string label = NetworkNameEntryCtl_GetLabel(dlg);
   std::string adapter = NetworkNameEntryCtl_GetAdapter(dlg);
   const char *reason = nullptr;
   if (label.empty()) {
      reason = "Please specify a label";
   } else if (adapter.empty()) {
      reason = "Please specify an adapter";
   }
   NetworkNameCmd *byAdapter = reason == nullptr ? LabelFindPending(ctl, nullptr, adapter.c_str()) : nullptr;
   NetworkNameCmd *byLabel = reason == nullptr ? LabelFindPending(ctl, label.c_str(), nullptr) : nullptr;
   if (reason == nullptr && byLabel != nullptr && byLabel != byAdapter) {
      reason = "The specified label is already in use. Please specify another one";
   }
   if (reason != nullptr) {
      ZELIMsg_Error(GTK_WIDGET(dlg), LabelkSaveError, reason);
      return 0;
   }
   TarnRet ret = TARN_S_OK;
   if (byAdapter != nullptr) {
      // A pending change or removal of this adapter becomes this label change, keeping its old label.
      ret = LabelCmdSetNetwork(byAdapter, adapter.c_str(), label.c_str());
      if (ret >= 0) {
         g_free(byAdapter->newNetwork);
         byAdapter->newNetwork = g_strdup(label.c_str());
      }
   } else {
      NetworkNameCmd *cmd = LabelCmdNew(ctl, &ret);
      if (cmd != nullptr) {
         const char *old = NetworkNameEntryCtl_GetOldLabel(dlg);
         cmd->oldNetwork = old != nullptr ? g_strdup(old) : nullptr;
         cmd->device = g_strdup(adapter.c_str());
         ret = LabelCmdSetNetwork(cmd, adapter.c_str(), label.c_str());
         if (ret >= 0) {
            cmd->newNetwork = g_strdup(label.c_str());
            ctl->pending = g_list_append(ctl->pending, cmd);
         } else {
            LabelCmdFree(cmd);
         }
      }
   }
   if (ret < 0) {
      ZELIMsg_Error(GTK_WIDGET(dlg), LabelkSaveError, Tarn_GetErrorText(ret));
      return 0;
   }
   if (dlg->edit) {
      if (ctl->selectedRow >= 0) {
         gtk_clist_set_text(GTK_CLIST(ctl->list), ctl->selectedRow, 1, label.c_str());
      }
   } else {
      NetworkNameCtl_AddRow(ctl, adapter.c_str(), label.c_str());
   }
   gtk_widget_destroy(GTK_WIDGET(dlg));
   return 0;
}

intptr_t LabelOnEntryCancel(NetworkNameCtl *, NetworkNameEntryCtl *dlg)
{
   gtk_widget_destroy(GTK_WIDGET(dlg));
   return 0;
}

void LabelOpenEntry(NetworkNameCtl *ctl, gboolean edit)
{
   NetworkNameEntryCtl *dlg = NETWORK_NAME_ENTRY_CTL(NetworkNameEntryCtl_New(ctl->freeAdapters, edit));
   if (edit) {
      NetworkNameEntryCtl_SetAdapter(dlg, LabelRowText(ctl, ctl->selectedRow, 0).c_str());
      NetworkNameEntryCtl_SetLabel(dlg, LabelRowText(ctl, ctl->selectedRow, 1).c_str());
   }
   VSignal_Connect(dlg->okSignal, ctl->okSlot);
   VSignal_Connect(dlg->cancelSignal, ctl->cancelSlot);
   NetworkNameEntryCtl_ShowModal(dlg, LabelTopLevel(GTK_WIDGET(ctl)));
}

void LabelOnAdd(GtkButton *, gpointer data)
{
   LabelOpenEntry(NETWORK_NAME_CTL(data), FALSE);
}

void LabelOnProperties(GtkButton *, gpointer data)
{
   NetworkNameCtl *ctl = NETWORK_NAME_CTL(data);
   if (ctl->selectedRow >= 0) {
      LabelOpenEntry(ctl, TRUE);
   }
}

void LabelOnRemove(GtkButton *, gpointer data)
{
   NetworkNameCtl *ctl = NETWORK_NAME_CTL(data);
   int row = ctl->selectedRow;
   if (row < 0) {
      return;
   }
   std::string adapter = LabelRowText(ctl, row, 0), label = LabelRowText(ctl, row, 1);
   TarnRet ret = TARN_S_OK;
   NetworkNameCmd *cmd = LabelFindPending(ctl, nullptr, adapter.c_str());
   if (cmd != nullptr && cmd->oldNetwork != nullptr) {
      ret = LabelCmdRemoveDevice(cmd, adapter.c_str(), cmd->oldNetwork);
      if (ret >= 0) {
         g_free(cmd->newNetwork);
         cmd->newNetwork = nullptr;
      }
   } else if (cmd != nullptr) {
      // Labelled since the list was loaded: removing it cancels the addition.
      ctl->pending = g_list_remove(ctl->pending, cmd);
      LabelCmdFree(cmd);
   } else {
      cmd = LabelCmdNew(ctl, &ret);
      if (cmd != nullptr) {
         cmd->oldNetwork = g_strdup(label.c_str());
         cmd->device = g_strdup(adapter.c_str());
         ret = LabelCmdRemoveDevice(cmd, adapter.c_str(), label.c_str());
         if (ret >= 0) {
            ctl->pending = g_list_append(ctl->pending, cmd);
         } else {
            LabelCmdFree(cmd);
         }
      }
   }
   if (ret < 0) {
      ZELIMsg_Error(LabelTopLevel(GTK_WIDGET(ctl)), LabelkRemoveError, Tarn_GetErrorText(ret));
      return;
   }
   LabelFreeAdapter(ctl, adapter.c_str());
   gtk_clist_remove(GTK_CLIST(ctl->list), row);
}

void LabelOnSelectRow(GtkCList *, gint row, gint, GdkEvent *, gpointer data)
{
   NetworkNameCtl *ctl = NETWORK_NAME_CTL(data);
   ctl->selectedRow = row;
   LabelUpdateRowButtons(ctl);
}

void LabelOnUnselectRow(GtkCList *, gint, gint, GdkEvent *, gpointer data)
{
   NetworkNameCtl *ctl = NETWORK_NAME_CTL(data);
   ctl->selectedRow = -1;
   LabelUpdateRowButtons(ctl);
}

void NameCtlInit(GTypeInstance *object, gpointer)
{
   NetworkNameCtl *ctl = NETWORK_NAME_CTL(object);
   gtk_box_set_spacing(GTK_BOX(ctl), 10);
   ctl->selectedRow = -1;
   ctl->ctx = nullptr;
   ctl->msg = nullptr;
   ctl->pending = nullptr;
   ctl->freeAdapters = nullptr;
   // Held by the control: each entry dialog's signals hold the slots while it lives.
   ctl->okSlot = VSlot_New(ctl, VSLOT_FN(LabelOnEntryOk));
   ctl->cancelSlot = VSlot_New(ctl, VSLOT_FN(LabelOnEntryCancel));
   VSlot_Ref(ctl->okSlot);
   VSlot_Ref(ctl->cancelSlot);

   const gchar *titles[] = {"Adapter", "Label"};
   ctl->list = gtk_clist_new_with_titles(2, const_cast<gchar **>(titles));
   gtk_clist_column_titles_passive(GTK_CLIST(ctl->list));
   gtk_clist_set_column_width(GTK_CLIST(ctl->list), 0, 150);
   gtk_clist_set_selection_mode(GTK_CLIST(ctl->list), GTK_SELECTION_BROWSE);
   g_signal_connect(ctl->list, "select_row", G_CALLBACK(LabelOnSelectRow), ctl);
   g_signal_connect(ctl->list, "unselect_row", G_CALLBACK(LabelOnUnselectRow), ctl);
   gtk_widget_show(ctl->list);
   GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
   gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
   gtk_container_add(GTK_CONTAINER(scrolled), ctl->list);
   gtk_widget_show(scrolled);
   gtk_box_pack_start(GTK_BOX(ctl), scrolled, TRUE, TRUE, 0);

   ctl->buttons = VmButtonBox_New();
   ctl->addButton = StdButton_NewAdd();
   ctl->removeButton = StdButton_NewRemove();
   ctl->propertiesButton = StdButton_NewProperties();
   const struct {
      GtkWidget *button;
      GCallback fn;
   } buttons[] = {{ctl->addButton, G_CALLBACK(LabelOnAdd)},
                  {ctl->removeButton, G_CALLBACK(LabelOnRemove)},
                  {ctl->propertiesButton, G_CALLBACK(LabelOnProperties)}};
   for (const auto &b : buttons) {
      g_signal_connect(b.button, "clicked", b.fn, ctl);
      gtk_widget_show(b.button);
      VmButtonBox_AddButton(VM_BUTTON_BOX(ctl->buttons), b.button);
   }
   gtk_widget_show(ctl->buttons);
   gtk_box_pack_start(GTK_BOX(ctl), ctl->buttons, FALSE, FALSE, 0);
   LabelUpdateRowButtons(ctl);
   LabelUpdateAddButton(ctl);
}

void NameCtlDestroy(GtkObject *object)
{
   NetworkNameCtl *ctl = NETWORK_NAME_CTL(object);
   for (GList *l = ctl->pending; l != nullptr; l = l->next) {
      LabelCmdFree(static_cast<NetworkNameCmd *>(l->data));
   }
   g_list_free(ctl->pending);
   ctl->pending = nullptr;
   g_list_free_full(ctl->freeAdapters, g_free);
   ctl->freeAdapters = nullptr;
   for (VSlot **s : {&ctl->okSlot, &ctl->cancelSlot}) {
      if (*s != nullptr) {
         VSlot_Unref(*s);
         *s = nullptr;
      }
   }
   if (ctl->msg != nullptr) {
      g_object_unref(ctl->msg);
      ctl->msg = nullptr;
   }
   GTK_OBJECT_CLASS(nameCtlParent)->destroy(object);
}

void NameCtlClassInit(gpointer k)
{
   nameCtlParent = static_cast<GtkVBoxClass *>(gtk_type_class(GTK_TYPE_VBOX));
   GTK_OBJECT_CLASS(k)->destroy = NameCtlDestroy;
}

/* OK only with both texts. */
void LabelEntryUpdateOk(GtkEditable *, gpointer data)
{
   NetworkNameEntryCtl *dlg = NETWORK_NAME_ENTRY_CTL(data);
   gtk_widget_set_sensitive(dlg->ok, NetworkNameEntryCtl_GetLabel(dlg)[0] != '\0' &&
                                        NetworkNameEntryCtl_GetAdapter(dlg)[0] != '\0');
}

void LabelEntryOnOk(GtkButton *, gpointer data)
{
   NetworkNameEntryCtl *dlg = NETWORK_NAME_ENTRY_CTL(data);
   VSignal_Emit1(dlg->okSignal, (intptr_t)dlg);
}

void LabelEntryOnCancel(GtkButton *, gpointer data)
{
   NetworkNameEntryCtl *dlg = NETWORK_NAME_ENTRY_CTL(data);
   VSignal_Emit1(dlg->cancelSignal, (intptr_t)dlg);
}

GtkWidget *LabelEntryLabel(const char *text)
{
   GtkWidget *l = gtk_label_new(text);
   gtk_misc_set_alignment(GTK_MISC(l), 0.0, 0.5);
   gtk_widget_show(l);
   return l;
}

void LabelEntryInit(GTypeInstance *object, gpointer)
{
   NetworkNameEntryCtl *dlg = NETWORK_NAME_ENTRY_CTL(object);
   dlg->okSignal = VSignal_New();
   dlg->cancelSignal = VSignal_New();
   dlg->freeAdapters = nullptr;
   dlg->edit = FALSE;
   dlg->oldLabel = nullptr;

   GtkWidget *table = gtk_table_new(2, 2, FALSE);
   gtk_table_set_row_spacings(GTK_TABLE(table), 10);
   gtk_table_set_col_spacings(GTK_TABLE(table), 10);
   dlg->adapter = gtk_combo_new();
   gtk_editable_set_editable(GTK_EDITABLE(GTK_COMBO(dlg->adapter)->entry), FALSE);
   gtk_combo_set_value_in_list(GTK_COMBO(dlg->adapter), TRUE, FALSE);
   gtk_widget_show(dlg->adapter);
   dlg->label = gtk_entry_new();
   gtk_widget_show(dlg->label);
   gtk_table_attach(GTK_TABLE(table), LabelEntryLabel("Adapter:"), 0, 1, 0, 1, GTK_FILL, GTK_FILL, 0, 0);
   gtk_table_attach(GTK_TABLE(table), dlg->adapter, 1, 2, 0, 1, (GtkAttachOptions)(GTK_EXPAND | GTK_FILL),
                    GTK_FILL, 0, 0);
   gtk_table_attach(GTK_TABLE(table), LabelEntryLabel("Label:"), 0, 1, 1, 2, GTK_FILL, GTK_FILL, 0, 0);
   gtk_table_attach(GTK_TABLE(table), dlg->label, 1, 2, 1, 2, (GtkAttachOptions)(GTK_EXPAND | GTK_FILL), GTK_FILL,
                    0, 0);
   gtk_widget_show(table);
   VmDlg_SetContents(&dlg->dlg, table, 10);

   GtkWidget *buttons = VmButtonBox_New();
   dlg->cancel = StdButton_NewCancel();
   dlg->ok = StdButton_NewOk();
   g_signal_connect(dlg->cancel, "clicked", G_CALLBACK(LabelEntryOnCancel), dlg);
   g_signal_connect(dlg->ok, "clicked", G_CALLBACK(LabelEntryOnOk), dlg);
   for (GtkWidget *b : {dlg->cancel, dlg->ok}) {
      gtk_widget_show(b);
      VmButtonBox_AddButton(VM_BUTTON_BOX(buttons), b);
   }
   gtk_widget_show(buttons);
   VmDlg_SetButtonBox(&dlg->dlg, buttons);
   VmDlg_SetCancelWidget(&dlg->dlg, dlg->cancel);
   g_signal_connect(dlg->label, "changed", G_CALLBACK(LabelEntryUpdateOk), dlg);
   g_signal_connect(GTK_COMBO(dlg->adapter)->entry, "changed", G_CALLBACK(LabelEntryUpdateOk), dlg);
   LabelEntryUpdateOk(nullptr, dlg);
}

void LabelEntryDestroy(GtkObject *object)
{
   NetworkNameEntryCtl *dlg = NETWORK_NAME_ENTRY_CTL(object);
   g_free(dlg->oldLabel);
   dlg->oldLabel = nullptr;
   for (VSignal **s : {&dlg->okSignal, &dlg->cancelSignal}) {
      if (*s != nullptr) {
         VSignal_Free(*s);
         *s = nullptr;
      }
   }
   GTK_OBJECT_CLASS(entryParent)->destroy(object);
}

void LabelEntryClassInit(gpointer k)
{
   entryParent = static_cast<VmDlgClass *>(g_type_class_peek(VmDlg_GetType()));
   GTK_OBJECT_CLASS(k)->destroy = LabelEntryDestroy;
}

} // namespace

GtkType NetworkNameCtl_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("NetworkNameCtl"), sizeof(NetworkNameCtl),
                          sizeof(NetworkNameCtlClass), NameCtlClassInit, NameCtlInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(GTK_TYPE_VBOX, &info);
   }
   return type;
}

GtkWidget *NetworkNameCtl_New(TarnCtx *ctx, ZELIMsgSignal *msg)
{
   NetworkNameCtl *ctl = NETWORK_NAME_CTL(gtk_type_new(NetworkNameCtl_GetType()));
   ctl->ctx = ctx;
   ctl->msg = msg != nullptr ? ZELI_MSG_SIGNAL(g_object_ref(msg)) : nullptr;
   return GTK_WIDGET(ctl);
}

TarnRet NetworkNameCtl_Load(NetworkNameCtl *ctl)
{
   char host[TARN_PATH_SIZE] = "";
   TarnRet ret = ZELITarn_AppGetCurrentHost(ctl->ctx, host);
   if (ret < 0) {
      return ret;
   }
   g_list_free_full(ctl->freeAdapters, g_free);
   ctl->freeAdapters = nullptr;
   gtk_clist_clear(GTK_CLIST(ctl->list));
   ctl->selectedRow = -1;
   LabelUpdateRowButtons(ctl);
   ret = ZELIGtkTarn_GetHostDevices(ctl->ctx, host, "kobla", &ctl->freeAdapters);
   char el[TARN_PATH_SIZE] = "", next[TARN_PATH_SIZE] = "";
   if (ret >= 0) {
      ret = ZELITarn_GetNextSiblingF(ctl->ctx, el, "%sconfig/network/#/", host);
   }
   while (ret == TARN_S_OK) {
      std::string e = LabelWithSlash(el);
      char network[256] = "", device[256] = "";
      ret = ZELITarn_GetF(ctl->ctx, network, sizeof network, "%snetwork/", e.c_str());
      if (ret >= 0) {
         ret = ZELITarn_GetF(ctl->ctx, device, sizeof device, "%sdevice/", e.c_str());
      }
      if (ret < 0) {
         break;
      }
      NetworkNameCtl_AddRow(ctl, device, network);
      ret = Tarn_GetNextSibling(ctl->ctx, el, next);
      memcpy(el, next, sizeof el);
   }
   LabelUpdateAddButton(ctl);
   return ret < 0 ? ret : TARN_S_OK;
}

void NetworkNameCtl_AddRow(NetworkNameCtl *ctl, const char *adapter, const char *label)
{
   GList *l = g_list_find_custom(ctl->freeAdapters, adapter, (GCompareFunc)strcmp);
   if (l != nullptr) {
      g_free(l->data);
      ctl->freeAdapters = g_list_delete_link(ctl->freeAdapters, l);
   }
   LabelUpdateAddButton(ctl);
   const gchar *row[] = {adapter, label};
   gtk_clist_append(GTK_CLIST(ctl->list), const_cast<gchar **>(row));
}

TarnRet NetworkNameCtl_Apply(NetworkNameCtl *ctl, VSlot *slot, int *count)
{
   while (ctl->pending != nullptr) {
      NetworkNameCmd *cmd = static_cast<NetworkNameCmd *>(ctl->pending->data);
      // Tried once only: committed or not, its transaction is over.
      ctl->pending = g_list_delete_link(ctl->pending, ctl->pending);
      VSignal *signal = nullptr;
      int id = 0;
      if (slot != nullptr && ctl->msg != nullptr) {
         signal = ZELIMsgSignal_WatchCmd(ctl->msg, cmd->cmdPath);
         id = signal != nullptr ? VSignal_Connect(signal, slot) : 0;
      }
      TarnRet ret = Tarn_EndTransaction(cmd->ctx, TRUE);
      Tarn_FreeCtx(cmd->ctx);
      cmd->ctx = nullptr;
      if (ret < 0) {
         if (id != 0) {
            VSignal_Disconnect(signal, id);
         }
         Warning("NetworkNameCtl_Apply: %s\n", Tarn_GetErrorText(ret));
         LabelCmdFree(cmd);
         return ret;
      }
      if (count != nullptr) {
         (*count)++;
      }
      LabelCmdFree(cmd);
   }
   return TARN_S_OK;
}

GtkType NetworkNameEntryCtl_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("NetworkNameEntryCtl"), sizeof(NetworkNameEntryCtl),
                          sizeof(NetworkNameEntryCtlClass), LabelEntryClassInit, LabelEntryInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VmDlg_GetType(), &info);
   }
   return type;
}

GtkWidget *NetworkNameEntryCtl_New(GList *freeAdapters, gboolean edit)
{
   NetworkNameEntryCtl *dlg = NETWORK_NAME_ENTRY_CTL(gtk_type_new(NetworkNameEntryCtl_GetType()));
   dlg->freeAdapters = freeAdapters;
   dlg->edit = edit;
   gtk_window_set_title(GTK_WINDOW(dlg), edit ? "Network Label Properties" : "Add Network Label");
   GtkExt_ComboSetStrings(GTK_COMBO(dlg->adapter), freeAdapters);
   gtk_widget_set_sensitive(dlg->adapter, !edit);
   LabelEntryUpdateOk(nullptr, dlg);
   return GTK_WIDGET(dlg);
}

void NetworkNameEntryCtl_ShowModal(NetworkNameEntryCtl *dlg, GtkWidget *parentWindow)
{
   gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
   lui::PresentTransient(*Glib::wrap(GTK_WINDOW(dlg)), parentWindow != nullptr ? Glib::wrap(parentWindow) : nullptr,
                         false);
}

VSignal *NetworkNameEntryCtl_GetOkSignal(NetworkNameEntryCtl *dlg)
{
   return dlg->okSignal;
}

VSignal *NetworkNameEntryCtl_GetCancelSignal(NetworkNameEntryCtl *dlg)
{
   return dlg->cancelSignal;
}

void NetworkNameEntryCtl_SetLabel(NetworkNameEntryCtl *dlg, const char *label)
{
   if (dlg->oldLabel == nullptr) {
      dlg->oldLabel = g_strdup(label != nullptr ? label : "");
   }
   gtk_entry_set_text(GTK_ENTRY(dlg->label), label != nullptr ? label : "");
}

const char *NetworkNameEntryCtl_GetLabel(NetworkNameEntryCtl *dlg)
{
   return gtk_entry_get_text(GTK_ENTRY(dlg->label));
}

const char *NetworkNameEntryCtl_GetOldLabel(NetworkNameEntryCtl *dlg)
{
   return dlg->oldLabel;
}

void NetworkNameEntryCtl_SetAdapter(NetworkNameEntryCtl *dlg, const char *adapter)
{
   gtk_entry_set_text(GTK_ENTRY(GTK_COMBO(dlg->adapter)->entry), adapter != nullptr ? adapter : "");
}

const char *NetworkNameEntryCtl_GetAdapter(NetworkNameEntryCtl *dlg)
{
   return gtk_entry_get_text(GTK_ENTRY(GTK_COMBO(dlg->adapter)->entry));
}
