/*
 * An empty 2 by 2 table requests exactly one column gap by one row gap, so
 * its spacings are its size.
 */
#include "lui/vmSpacer.h"

GtkType VmSpacer_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {(gchar *)"VmSpacer", sizeof(GtkTable), sizeof(GtkTableClass),
                          nullptr, nullptr, nullptr, nullptr, nullptr};
      type = gtk_type_unique(GTK_TYPE_TABLE, &info);
   }
   return type;
}

GtkWidget *VmSpacer_New(int width, int height)
{
   return gtk_widget_new(VmSpacer_GetType(), "n-rows", 2, "n-columns", 2, "column-spacing",
                         width, "row-spacing", height, nullptr);
}

void VmSpacer_SetWidth(GtkWidget *spacer, int width)
{
   gtk_table_set_col_spacings(GTK_TABLE(spacer), (guint)width);
   // The table asks for a new size only while visible; a hidden spacer
   // would report its old one.
   gtk_widget_queue_resize(spacer);
}

void VmSpacer_SetHeight(GtkWidget *spacer, int height)
{
   gtk_table_set_row_spacings(GTK_TABLE(spacer), (guint)height);
   gtk_widget_queue_resize(spacer);
}
