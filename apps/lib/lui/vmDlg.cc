#include "lui/vmDlg.h"

#include <gdk/gdkkeysyms.h>

#include "misc/panic.h"

namespace {

/*
 * A cancel button that cannot be pressed cannot be reached this way
 * either: greyed out itself (a progress that cannot be cancelled) or
 * inside a window made insensitive while an answer is being handled, which
 * a second answer would overtake.
 */
void VmDlgActivateCancel(VmDlg *dlg)
{
   GtkWidget *cancel = dlg->cancelWidget;
   if (cancel == nullptr || !gtk_widget_is_sensitive(cancel)) {
      return;
   }
   gtk_widget_activate(cancel);
}

gboolean VmDlgOnDelete(GtkWidget *widget, GdkEvent *, gpointer)
{
   VmDlgActivateCancel(VM_DLG(widget));
   return TRUE;
}

gboolean VmDlgOnKeyPress(GtkWidget *widget, GdkEventKey *event, gpointer)
{
   if (event->keyval != GDK_Escape) {
      return FALSE;
   }
   VmDlgActivateCancel(VM_DLG(widget));
   return TRUE;
}

void VmDlgInit(GTypeInstance *instance, gpointer)
{
   VmDlg *dlg = reinterpret_cast<VmDlg *>(instance);
   GtkWindow *window = GTK_WINDOW(dlg);
   gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
   g_signal_connect(window, "delete_event", G_CALLBACK(VmDlgOnDelete), nullptr);
   g_signal_connect(window, "key_press_event", G_CALLBACK(VmDlgOnKeyPress), nullptr);
   dlg->table = gtk_table_new(3, 1, FALSE);
   gtk_widget_show(dlg->table);
   gtk_container_add(GTK_CONTAINER(window), dlg->table);
   GtkWidget *separator = gtk_hseparator_new();
   gtk_widget_show(separator);
   gtk_table_attach(GTK_TABLE(dlg->table), separator, 0, 1, 1, 2,
                    (GtkAttachOptions)(GTK_EXPAND | GTK_FILL), (GtkAttachOptions)0, 0, 0);
   dlg->cancelWidget = nullptr;
}

void VmButtonBoxInit(GTypeInstance *instance, gpointer)
{
   VmButtonBox *box = reinterpret_cast<VmButtonBox *>(instance);
   gtk_alignment_set(GTK_ALIGNMENT(box), 1.0, 0.5, 0.0, 1.0);
   box->hbox = gtk_hbox_new(FALSE, 10);
   gtk_widget_show(box->hbox);
   gtk_container_add(GTK_CONTAINER(box), box->hbox);
}

} // namespace

GType VmDlg_GetType(void)
{
   static GType type = 0;
   if (type == 0) {
      type = g_type_register_static_simple(GTK_TYPE_WINDOW, "VmDlg", sizeof(VmDlgClass), nullptr,
                                           sizeof(VmDlg), VmDlgInit, (GTypeFlags)0);
   }
   return type;
}

GtkWidget *VmDlg_New(void)
{
   return GTK_WIDGET(g_object_new(VmDlg_GetType(), "type", GTK_WINDOW_TOPLEVEL, nullptr));
}

void VmDlg_SetContents(VmDlg *dlg, GtkWidget *widget, guint margin)
{
   ASSERT(dlg != nullptr);
   ASSERT(widget != nullptr);
   gtk_table_attach(GTK_TABLE(dlg->table), widget, 0, 1, 0, 1,
                    (GtkAttachOptions)(GTK_EXPAND | GTK_FILL),
                    (GtkAttachOptions)(GTK_EXPAND | GTK_FILL), margin, margin);
}

void VmDlg_SetButtonBox(VmDlg *dlg, GtkWidget *widget)
{
   ASSERT(dlg != nullptr);
   ASSERT(widget != nullptr);
   gtk_table_attach(GTK_TABLE(dlg->table), widget, 0, 1, 2, 3,
                    (GtkAttachOptions)(GTK_EXPAND | GTK_FILL), (GtkAttachOptions)0, 10, 10);
}

void VmDlg_SetCancelWidget(VmDlg *dlg, GtkWidget *widget)
{
   ASSERT(dlg != nullptr);
   ASSERT(widget != nullptr);
   dlg->cancelWidget = widget;
}

GType VmButtonBox_GetType(void)
{
   static GType type = 0;
   if (type == 0) {
      type = g_type_register_static_simple(GTK_TYPE_ALIGNMENT, "VmButtonBox",
                                           sizeof(VmButtonBoxClass), nullptr, sizeof(VmButtonBox),
                                           VmButtonBoxInit, (GTypeFlags)0);
   }
   return type;
}

GtkWidget *VmButtonBox_New(void)
{
   return GTK_WIDGET(g_object_new(VmButtonBox_GetType(), nullptr));
}

void VmButtonBox_AddButton(VmButtonBox *box, GtkWidget *button)
{
   ASSERT(box != nullptr);
   ASSERT(button != nullptr);
   gtk_box_pack_start(GTK_BOX(box->hbox), button, FALSE, FALSE, 0);
}
