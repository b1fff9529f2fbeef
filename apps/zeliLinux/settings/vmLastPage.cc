/*
 * Makes a wizard page class finishable, builds its pages and deals with a finish that fails. No
 * state is kept here: it all lives in the class or page passed in. Withdraw and Fail don't call
 * each other, so undoing the keys and telling the user take two calls.
 */
#include "zeliLinux/settings/vmLastPage.h"

#include "user/log.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

gboolean LastPageTrue(VMWizardPage *)
{
   return TRUE;
}

} // namespace

void VMLastPage_ClassInit(VMWizardPageClass *klass, gboolean (*onFinish)(VMWizardPage *page))
{
   klass->hasFinish = LastPageTrue;
   klass->isFinish = LastPageTrue;
   klass->onFinish = onFinish;
}

GtkWidget *VMLastPage_New(GtkType type, const char *title, const char *subtitle, VSlot *alloc, VSlot *free,
                          ZELIVm *node, const char *dev)
{
   GtkWidget *w = gtk_widget_new(type, "VMWizardPage::title", title, "VMWizardPage::subtitle", subtitle,
                                 "VMConfigPage::alloc", alloc, "VMConfigPage::free", free, "VMConfigPage::node",
                                 node, "VMConfigPage::dev", dev, nullptr);
   // A new widget's reference is floating and the first container would take it over; once sunk,
   // it stays the caller's to unref.
   g_object_ref_sink(w);
   return w;
}

VMStatusCtl *VMLastPage_AddStatus(VMConfigPage *page)
{
   GtkWidget *status = VMStatusCtl_New(0);
   VMStatusCtl_SetConnectAtPowerOn(VM_STATUS_CTL(status), TRUE);
   gtk_widget_show(status);
   gtk_box_pack_start(GTK_BOX(page), status, FALSE, FALSE, 0);
   return VM_STATUS_CTL(status);
}

void VMLastPage_Withdraw(VMConfigPage *page)
{
   for (const char *key : {"class/", "media/"}) {
      // dev is joined without a separator: "x." gives "x.class/". A failure doesn't stop the loop.
      TarnRet ret = ZELITarn_UnsetF(page->ctx, "%s%s", page->dev, key);
      if (ret < 0) {
         Log("VMLastPage_Withdraw: %s%s: %s\n", page->dev, key, Tarn_GetErrorText(ret));
      }
   }
}

void VMLastPage_Fail(VMConfigPage *page, TarnRet code, const char *format, const char *reason)
{
   // Here format and reason go unused.
   if (code == TARN_E_PERMISSION) {
      VSignal_Emit0(page->page.noPermission);
      return;
   }
   ZELIMsg_Error(GTK_WIDGET(page), format, reason != nullptr ? reason : Tarn_GetErrorText(code));
}
