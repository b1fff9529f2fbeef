#include "zeliLinux/settings/vmDevCombo.h"

#include "user/log.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/zeliGtkTarn.h"

namespace {

GtkEntry *DevComboEntry(GtkWidget *combo)
{
   return GTK_ENTRY(GTK_COMBO(combo)->entry);
}

} // namespace

void VMDevCombo_Fill(GtkWidget *combo, TarnCtx *ctx, const char *cls, const char *routine, const char *what)
{
   GList *names = nullptr;
   TarnRet ret = ZELIGtkTarn_AppGetDevices(ctx, cls, &names);
   if (ret < 0) {
      Log("%s: unable to list host %s devices: %s\n", routine, what, Tarn_GetErrorText(ret));
   }
   if (names != nullptr) {
      gtk_combo_set_popdown_strings(GTK_COMBO(combo), names);
   }
   g_list_free_full(names, g_free);
}

GtkWidget *VMDevCombo_New(TarnCtx *ctx, const char *cls, gboolean editable, const char *routine, const char *what)
{
   GtkWidget *combo = gtk_combo_new();
   gtk_editable_set_editable(GTK_EDITABLE(DevComboEntry(combo)), editable);
   VMDevCombo_Fill(combo, ctx, cls, routine, what);
   gtk_widget_show(combo);
   return combo;
}

GtkWidget *VMDevCombo_AddToFrame(GtkWidget *frame, const char *caption, TarnCtx *ctx, const char *cls,
                                 const char *routine, const char *what)
{
   GtkWidget *label = gtk_label_new(caption);
   gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
   gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
   gtk_widget_show(label);
   VMConfigFrame_AddRow(VM_CONFIG_FRAME(frame), label);
   GtkWidget *combo = VMDevCombo_New(ctx, cls, TRUE, routine, what);
   VMConfigFrame_AddRow(VM_CONFIG_FRAME(frame), combo);
   return combo;
}

const char *VMDevCombo_GetText(GtkWidget *combo)
{
   return gtk_entry_get_text(DevComboEntry(combo));
}

void VMDevCombo_SetText(GtkWidget *combo, const char *text)
{
   gtk_entry_set_text(DevComboEntry(combo), text != nullptr ? text : "");
}
