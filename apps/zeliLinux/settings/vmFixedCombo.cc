#include "zeliLinux/settings/vmFixedCombo.h"

GtkWidget *VmFixedCombo_New(const char *const *labels, int n)
{
   GtkWidget *combo = gtk_combo_new();
   GList *list = nullptr;
   for (int i = 0; i < n; i++) {
      list = g_list_append(list, const_cast<char *>(labels[i]));
   }
   gtk_combo_set_popdown_strings(GTK_COMBO(combo), list);
   g_list_free(list);
   gtk_combo_set_value_in_list(GTK_COMBO(combo), TRUE, FALSE);
   gtk_editable_set_editable(GTK_EDITABLE(GTK_COMBO(combo)->entry), FALSE);
   if (n > 0) {
      VmFixedCombo_SetText(combo, labels[0]);
   }
   return combo;
}

const char *VmFixedCombo_GetText(GtkWidget *combo)
{
   return gtk_entry_get_text(GTK_ENTRY(GTK_COMBO(combo)->entry));
}

void VmFixedCombo_SetText(GtkWidget *combo, const char *label)
{
   gtk_entry_set_text(GTK_ENTRY(GTK_COMBO(combo)->entry), label);
}
