#include "zeliLinux/settings/vmParallelPortPage.h"

#include "zeliLinux/settings/vmConfigPort.h"
#include "zeliLinux/settings/vmDevicePage.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {
namespace parallelChoice {

VMParallelPortPage *Choice(VMWizardPage *page)
{
   return reinterpret_cast<VMParallelPortPage *>(page);
}

VMWizardPage *ChoiceNext(VMWizardPage *page)
{
   VMParallelPortPage *self = Choice(page);
   static const VMConfigPageNewFn kMake[] = {VMParallelPortDevicePage_New, VMParallelPortFilePage_New};
   int choice = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(self->radios[1])) ? 1 : 0;
   return VMDevicePage_Next(&self->page, &self->nextChoice, choice, kMake[choice]);
}

gboolean Yes(VMWizardPage *)
{
   return TRUE;
}

void ChoiceClassInit(gpointer klass)
{
   GTK_OBJECT_CLASS(klass)->destroy = VMPortPage_DestroyKeepingNext;
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->getnext = ChoiceNext;
   page->hasNext = Yes;
   page->onFinish = Yes;
}

void ChoiceInit(GTypeInstance *instance, gpointer)
{
   VMParallelPortPage *self = reinterpret_cast<VMParallelPortPage *>(instance);
   self->radios[0] = self->radios[1] = nullptr;
   self->nextChoice = -1;
}

void Construct(VMParallelPortPage *self)
{
   GtkWidget *frame = VMConfigFrame_New("Parallel Port", 10);
   self->radios[0] = gtk_radio_button_new_with_label(nullptr, "Use a physical parallel port on the host");
   self->radios[1] = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(self->radios[0]), "Output to file");
   for (GtkWidget *radio : self->radios) {
      gtk_widget_show(radio);
      VMConfigFrame_AddRow(VM_CONFIG_FRAME(frame), radio);
   }
   gtk_widget_show(frame);
   gtk_box_pack_start(GTK_BOX(self), frame, FALSE, FALSE, 0);
}

} // namespace parallelChoice
} // namespace

TarnRet VMParallelPort_Begin(VMConfigPage *page, gboolean startConnected, const char *hostif, const char **reason)
{
   char val[TARN_PATH_SIZE] = "";
   int32_t ix = -1;
   TarnRet ret = ZELITarn_DevPathGetParent(page->dev, val, sizeof val);
   if (ret >= 0 && !ZELITarn_FindFreeIx(page->ctx, val, "parallel", &ix)) {
      *reason = "no free index";
      return TARN_E_NOT_FOUND;
   }
   if (ret >= 0) {
      ret = ZELITarn_DevSetStartConnected(page->ctx, page->dev, startConnected);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetF(page->ctx, "parallel", "%sclass/", page->dev);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetIntF(page->ctx, ix, "%sclass/%s/ix/", page->dev, "parallel");
   }
   if (ret >= 0) {
      ret = ZELITarn_SetF(page->ctx, hostif, "%sclass/parallel/hostif", page->dev);
   }
   if (ret < 0) {
      *reason = Tarn_GetErrorText(ret);
   }
   return ret;
}

void VMParallelPort_Failed(VMConfigPage *page, TarnRet ret, const char *routine, const char *reason)
{
   if (ret == TARN_E_PERMISSION) {
      VSignal_Emit0(page->page.noPermission);
   } else {
      ZELIMsg_Post(GTK_WIDGET(page), ZELIMSG_ERROR, "%s: %s", routine, reason != nullptr ? reason : "");
   }
}

GtkType VMParallelPortPage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMParallelPortPage"), sizeof(VMParallelPortPage),
                          sizeof(VMParallelPortPageClass), parallelChoice::ChoiceClassInit,
                          parallelChoice::ChoiceInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigPage_GetType(), &info);
   }
   return type;
}

VMWizardPage *VMParallelPortPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *widget = gtk_widget_new(VMParallelPortPage_GetType(), "VMWizardPage::title", "Parallel Port Type",
                                      "VMWizardPage::subtitle",
                                      "What media should this virtual parallel port access?", "VMConfigPage::alloc",
                                      alloc, "VMConfigPage::free", free, "VMConfigPage::node", node,
                                      "VMConfigPage::dev", dev, nullptr);
   VMParallelPortPage *self = reinterpret_cast<VMParallelPortPage *>(widget);
   parallelChoice::Construct(self);
   g_object_ref_sink(self);
   return &self->page.page;
}
