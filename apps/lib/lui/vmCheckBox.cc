/*
 * The check box: a table whose row 0 holds the button and whose rows 1 to 3
 * hold the dependent widgets behind an indent spacer.
 */
#include "lui/vmCheckBox.h"

#include "lui/vmSpacer.h"

namespace {

const guint kMaxRows = 3;

struct VmCheckBox {
   GtkTable table;
   GtkWidget *button;
   guint count;
   GtkWidget *spacers[kMaxRows];
};

GtkObjectClass *checkBoxParent;

VmCheckBox *AsCheckBox(GtkWidget *w)
{
   return (VmCheckBox *)GTK_CHECK_CAST(w, VmCheckBox_GetType(), VmCheckBox);
}

void VmCheckBoxUpdate(GtkWidget *w)
{
   VmCheckBox *cb = AsCheckBox(w);
   if (cb->button == nullptr) {
      return;
   }
   gboolean active = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(cb->button));
   GList *kids = gtk_container_get_children(GTK_CONTAINER(w));
   for (GList *l = kids; l != nullptr; l = l->next) {
      if (l->data != cb->button) {
         gtk_widget_set_sensitive(GTK_WIDGET(l->data), active);
      }
   }
   g_list_free(kids);

   int indent = 0, spacing = 0;
   if (GTK_WIDGET_VISIBLE(cb->button)) {
      // The distance from the button's edge to its label.
      gint size = 0, space = 0, focusWidth = 0, focusPad = 0;
      gtk_widget_style_get(cb->button, "indicator-size", &size, "indicator-spacing", &space,
                           "focus-line-width", &focusWidth, "focus-padding", &focusPad, nullptr);
      indent = size + 3 * space + focusWidth + focusPad;
      spacing = 10;
   }
   gtk_table_set_row_spacing(&cb->table, 0, (guint)spacing);
   for (guint i = 0; i < cb->count; i++) {
      VmSpacer_SetWidth(cb->spacers[i], indent);
   }
}

void VmCheckBoxDestroy(GtkObject *obj)
{
   VmCheckBox *cb = AsCheckBox(GTK_WIDGET(obj));
   for (guint i = 0; i < cb->count; i++) {
      if (cb->spacers[i] != nullptr) {
         g_object_unref(cb->spacers[i]);
         cb->spacers[i] = nullptr;
      }
   }
   cb->count = 0;
   checkBoxParent->destroy(obj);
}

void VmCheckBoxClassInit(gpointer klass)
{
   checkBoxParent = (GtkObjectClass *)g_type_class_peek_parent(klass);
   ((GtkObjectClass *)klass)->destroy = VmCheckBoxDestroy;
}

void VmCheckBoxInit(GTypeInstance *obj, gpointer)
{
   VmCheckBox *cb = (VmCheckBox *)obj;
   gtk_table_set_col_spacings(&cb->table, 10);
   gtk_table_set_row_spacings(&cb->table, 10);
   cb->button = nullptr;
   cb->count = 0;
}

void Attach(VmCheckBox *cb, GtkWidget *first, GtkWidget *second, guint row)
{
   GtkAttachOptions firstX = second != nullptr ? GTK_FILL : (GtkAttachOptions)(GTK_EXPAND | GTK_FILL);
   gtk_table_attach(&cb->table, first, 0, 1, row, row + 1, firstX, GTK_FILL, 0, 0);
   if (second != nullptr) {
      gtk_table_attach(&cb->table, second, 1, 2, row, row + 1,
                       (GtkAttachOptions)(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);
   }
}

} // namespace

GtkType VmCheckBox_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {(gchar *)"VmCheckBox", sizeof(VmCheckBox), sizeof(GtkTableClass),
                          VmCheckBoxClassInit,
                          VmCheckBoxInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(GTK_TYPE_TABLE, &info);
   }
   return type;
}

GtkWidget *VmCheckBox_New(void)
{
   return GTK_WIDGET(gtk_type_new(VmCheckBox_GetType()));
}

void VmCheckBox_SetButton(GtkWidget *w, GtkWidget *button, GtkWidget *second)
{
   VmCheckBox *cb = AsCheckBox(w);
   cb->button = button;
   Attach(cb, button, second, 0);
   for (const char *sig : {"toggled", "realize", "show", "hide", "style-set"}) {
      g_signal_connect_swapped(button, sig, G_CALLBACK(VmCheckBoxUpdate), w);
   }
   VmCheckBoxUpdate(w);
}

void VmCheckBox_AddWidget(GtkWidget *w, GtkWidget *widget, GtkWidget *second)
{
   VmCheckBox *cb = AsCheckBox(w);
   if (cb->count == kMaxRows) {
      return;
   }
   GtkWidget *box = gtk_hbox_new(FALSE, 0);
   GtkWidget *spacer = VmSpacer_New(0, 0);
   g_object_ref(spacer);
   cb->spacers[cb->count++] = spacer;
   gtk_box_pack_start(GTK_BOX(box), spacer, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(box), widget, TRUE, TRUE, 0);
   gtk_widget_show(spacer);
   gtk_widget_show(box);
   Attach(cb, box, second, cb->count);
   VmCheckBoxUpdate(w);
}
