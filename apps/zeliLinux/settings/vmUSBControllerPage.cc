/*
 * Builds the wizard page that offers a single choice for a USB controller and stores it in the
 * device's tree when the page is finished. Construction has two steps: the shared last-page code
 * makes the widget, then UcpConstruct fills it and sets autoConnect, which UcpOnFinish later
 * reads. UcpClassInit hooks UcpOnFinish into the class, and its result tells the wizard whether
 * the page may be left.
 */
#include "zeliLinux/settings/vmUSBControllerPage.h"

#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/vmLastPage.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

gboolean UcpOnFinish(VMWizardPage *wp)
{
   VMUSBControllerPage *self = VM_USB_CONTROLLER_PAGE(wp);
   VMConfigPage *page = &self->page;
   TarnRet ret = ZELITarn_DevSetClass(page->ctx, page->dev, "usbCtlr");
   // The flag is written only once the class is set, so ret holds the first error met. The path is
   // put together without a separator: dev "a/b/" gives "a/b/class/usbCtlr/autoconnectDevices/".
   if (ret >= 0) {
      ret = ZELITarn_SetBoolF(page->ctx, gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(self->autoConnect)),
                              "%sclass/usbCtlr/autoconnectDevices/", page->dev);
   }
   if (ret >= 0) {
      return TRUE;
   }
   if (ret == TARN_E_PERMISSION) {
      // The wizard's handler for this signal shows its own message and destroys the wizard, so
      // none is posted here and self is not used afterwards.
      VSignal_Emit0(page->page.noPermission);
   } else {
      ZELIMsg_Post(GTK_WIDGET(self), ZELIMSG_ERROR, "Unable to save USB controller: %s", Tarn_GetErrorText(ret));
   }
   return FALSE;
}

void UcpClassInit(gpointer klass)
{
   VMLastPage_ClassInit(static_cast<VMWizardPageClass *>(klass), UcpOnFinish);
}

void UcpInit(GTypeInstance *instance, gpointer)
{
   // Stays null until UcpConstruct runs, after the widget has been created.
   reinterpret_cast<VMUSBControllerPage *>(instance)->autoConnect = nullptr;
}

// Hands back the label it was given, so that a new label can be set up inside the call that packs
// it.
GtkWidget *UcpLeftLabel(GtkWidget *label)
{
   gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
   gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
   gtk_widget_show(label);
   return label;
}

void UcpConstruct(VMUSBControllerPage *self)
{
   GtkWidget *frame = VmFrame_New("Device Status");
   GtkWidget *column = gtk_vbox_new(FALSE, 10);
   gtk_box_pack_start(GTK_BOX(column),
                      UcpLeftLabel(gtk_label_new("The 2 port USB controller is enabled.  Use the Devices menu to\n"
                                                 "connect or disconnect USB devices.\n\nTo disable the USB "
                                                 "controller, remove it from the list of\navailable hardware by "
                                                 "clicking Remove.")),
                      FALSE, FALSE, 0);
   self->autoConnect = gtk_check_button_new();
   gtk_container_add(GTK_CONTAINER(self->autoConnect),
                     UcpLeftLabel(gtk_label_new("Automatically connect new USB devices to this\n"
                                                "virtual machine when it has focus.")));
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(self->autoConnect), TRUE);
   gtk_widget_show(self->autoConnect);
   gtk_box_pack_start(GTK_BOX(column), self->autoConnect, FALSE, FALSE, 0);
   gtk_widget_show(column);
   VmFrame_SetChild(VM_FRAME(frame), column);
   gtk_widget_show(frame);
   gtk_box_pack_start(GTK_BOX(self), frame, FALSE, FALSE, 0);
}

} // namespace

GtkType VMUSBControllerPage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMUSBControllerPage"), sizeof(VMUSBControllerPage),
                          sizeof(VMUSBControllerPageClass), UcpClassInit, UcpInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigPage_GetType(), &info);
   }
   return type;
}

VMWizardPage *VMUSBControllerPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *w =
      VMLastPage_New(VMUSBControllerPage_GetType(), "USB", "Would you like USB support?", alloc, free, node, dev);
   UcpConstruct(VM_USB_CONTROLLER_PAGE(w));
   return VM_WIZARD_PAGE(w);
}
