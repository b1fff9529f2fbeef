#include "zeliLinux/settings/vmConfigUSB.h"

#include "user/log.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

int UsbLoad(VMListOpt *opt)
{
   VMConfigUSB *page = VM_CONFIG_USB(opt);
   Bool on = FALSE;
   TarnRet ret = ZELITarn_GetBoolF(page->base.ctx, &on, "%sclass/usbCtlr/autoconnectDevices/", page->base.dev);
   if (ret < 0) {
      Log("VMConfigUSBLoad: %s\n", Tarn_GetErrorText(ret));
   } else {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->autoConnectCheck), on);
   }
   VSignal_Emit0(opt->loaded);
   return ret < 0 ? ret : 0;
}

int UsbSave(VMListOpt *opt)
{
   VMConfigUSB *page = VM_CONFIG_USB(opt);
   VMConfigApplet *a = &page->base;
   TarnRet ret = ZELITarn_SetBoolF(a->ctx, TRUE, "%spresent/", a->dev);
   if (ret >= 0) {
      ret = ZELITarn_SetBoolF(a->ctx, gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(page->autoConnectCheck)),
                              "%s%s", a->dev, "class/usbCtlr/autoconnectDevices/");
   }
   if (ret < 0) {
      ZELIMsg_TarnError(GTK_WIDGET(page), ret, "Unable to save USB controller: %s.", Tarn_GetErrorText(ret));
      return ret;
   }
   VSignal_Emit0(opt->saved);
   return 0;
}

int UsbListData(VMListOpt *, char *name, char *summary, int size, const char **stockId)
{
   g_snprintf(name, size, "USB Controller");
   g_snprintf(summary, size, "Present");
   *stockId = "zeli_dev_usb";
   return 0;
}

GtkWidget *UsbLeftLabel(const char *text)
{
   GtkWidget *label = gtk_label_new(text);
   gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
   gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
   gtk_widget_show(label);
   return label;
}

void UsbConstruct(VMConfigUSB *page)
{
   page->statusFrame = VMConfigFrame_New("Device Status", 10);
   VMConfigFrame_AddRow(VM_CONFIG_FRAME(page->statusFrame), UsbLeftLabel("The USB controller is enabled."));
   gtk_widget_show(page->statusFrame);
   gtk_box_pack_start(GTK_BOX(page), page->statusFrame, FALSE, FALSE, 0);
   page->autoConnectCheck = gtk_check_button_new();
   gtk_container_add(GTK_CONTAINER(page->autoConnectCheck),
                     UsbLeftLabel("Automatically connect new USB devices to this\nvirtual machine when it has focus."));
   gtk_widget_show(page->autoConnectCheck);
   gtk_box_pack_start(GTK_BOX(page), page->autoConnectCheck, FALSE, FALSE, 0);
}

void UsbClassInit(gpointer klass)
{
   VMListOptClass *l = reinterpret_cast<VMListOptClass *>(klass);
   l->save = UsbSave;
   l->load = UsbLoad;
   l->get_list_data = UsbListData;
}

void UsbInit(GTypeInstance *object, gpointer)
{
   VMConfigUSB *page = reinterpret_cast<VMConfigUSB *>(object);
   page->statusFrame = nullptr;
   page->autoConnectCheck = nullptr;
}

} // namespace

GtkType VMConfigUSB_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConfigUSB"), sizeof(VMConfigUSB), sizeof(VMConfigUSBClass),
                          UsbClassInit, UsbInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigApplet_GetType(), &info);
   }
   return type;
}

GtkWidget *VMConfigUSB_New(TarnCtx *ctx, ZELIVm *vm, const char *dev)
{
   GtkWidget *w = gtk_widget_new(VMConfigUSB_GetType(), "VMConfigApplet::ctx", ctx, "VMConfigApplet::node", vm,
                                 "VMConfigApplet::dev", dev, nullptr);
   UsbConstruct(VM_CONFIG_USB(w));
   return w;
}
