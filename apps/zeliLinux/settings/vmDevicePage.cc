#include "zeliLinux/settings/vmDevicePage.h"

#include <string.h>

#include "lui/vmCheckBox.h"
#include "user/log.h"
#include "zeliLinux/settings/vmFileCtl.h"
#include "zeliLinux/settings/vslot.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliTarn.h"

GtkWidget *VMDevicePage_NewOption(GtkWidget *radio, const char *explanation)
{
   GtkWidget *label = gtk_label_new(explanation);
   gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
   gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
   GtkWidget *box = VmCheckBox_New();
   VmCheckBox_SetButton(box, radio, nullptr);
   VmCheckBox_AddWidget(box, label, nullptr);
   gtk_widget_show(radio);
   gtk_widget_show(label);
   gtk_widget_show(box);
   return box;
}

void VMDevicePage_FillDevices(GtkWidget *combo, TarnCtx *ctx, const char *cls, const char *logFormat)
{
   GList *names = nullptr;
   TarnRet ret = ZELIGtkTarn_AppGetDevices(ctx, cls, &names);
   if (ret < 0) {
      Log(logFormat, Tarn_GetErrorText(ret));
   } else {
      for (GList *l = names; l != nullptr; l = l->next) {
         gtk_combo_box_append_text(GTK_COMBO_BOX(combo), static_cast<const char *>(l->data));
      }
      if (g_list_length(names) > 1) {
         gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 1);
      }
   }
   VList_FreeData(names);
   g_list_free(names);
}

TarnRet VMDevicePage_GetVMDir(TarnCtx *ctx, const char *dev, char **dir)
{
   return ZELIGtkTarn_DevGetVMDir(ctx, dev, dir);
}

VMWizardPage *VMDevicePage_Next(VMConfigPage *page, int *keptChoice, int choice, VMConfigPageNewFn make)
{
   VMWizardPage **kept = &page->page.next;
   if (*kept != nullptr && *keptChoice == choice) {
      return *kept;
   }
   VMWizardPage_Release(*kept);
   *kept = make(page->alloc, page->free, page->node, page->dev);
   *keptChoice = choice;
   if (*kept != nullptr) {
      (*kept)->back = &page->page;
   }
   return *kept;
}

gboolean VMDevicePage_BindFileCtl(VMConfigPage *page, VMFileCtl *fileCtl)
{
   TarnCtx *clone = nullptr;
   Bool local = TRUE;
   char host[TARN_PATH_SIZE] = "";
   TarnRet ret = Tarn_CloneCtx(page->ctx, TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_CURPATH | TARN_CLONE_POLL,
                               &clone);
   if (ret >= 0) {
      ret = ZELITarn_AppIsCurrentHostLocal(clone, &local);
   }
   if (ret >= 0 && !local) {
      ret = ZELITarn_AppGetCurrentHost(clone, host);
      if (ret >= 0) {
         VMFileCtl_SetTarn(fileCtl, clone, host);
      }
   }
   ZELITarn_FreeCtx(clone);
   if (ret < 0) {
      Log("Operation failed: %s\n", Tarn_GetErrorText(ret));
      return FALSE;
   }
   return TRUE;
}
