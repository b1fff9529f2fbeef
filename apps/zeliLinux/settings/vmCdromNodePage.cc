/*
 * Lets the user choose the bus position of a new CD-ROM drive, then writes the drive's settings.
 * VMCDROMNodePage_New creates the widget, records the kind of drive and only then builds the
 * controls, which depend on that kind. The setters pass in the drive name, the power-on choice and
 * the legacy choice, and NodeFinish reads them all back when the wizard finishes. NodeFinish
 * chains its writes on one result code, so the first failure stops the rest and goes to
 * VMCDROM_Finished.
 */
#include "zeliLinux/settings/vmCdromPage.h"
#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {
namespace cdromNode {

GtkObjectClass *nodeParent = nullptr;

VMCDROMNodePage *Node(VMWizardPage *page)
{
   return reinterpret_cast<VMCDROMNodePage *>(page);
}

// Serves both hasFinish and isFinish, so the wizard gets the same answer whatever the state of the
// page.
gboolean Yes(VMWizardPage *)
{
   return TRUE;
}

/* The page before writes nothing: this one writes the whole drive. */
gboolean NodeFinish(VMWizardPage *wp)
{
   VMCDROMNodePage *self = Node(wp);
   VMConfigPage *page = &self->page;
   // No node is chosen when none was free at construction and the user picked none; the finish
   // then stops before anything is written.
   const ZELIDevNode *chosen = VMNodeCtl_GetNode(self->nodeCtl);
   if (chosen == nullptr) {
      ZELIMsg_Post(GTK_WIDGET(self), ZELIMSG_ERROR, "Unable to find free device node.");
      return FALSE;
   }
   // Only an image is checked, as a host drive has no file to look for. The folder check runs
   // first, so a refused folder does not also raise the question about a missing image.
   if (!self->physical &&
       (ZELIGtkTarn_RefuseFolder(page->ctx, page->dev, self->name, GTK_WIDGET(self), ZELIGTKTARN_FILE_ISO) ||
        !ZELIGtkTarn_ConfirmMissingImage(page->ctx, page->dev, self->name, GTK_WIDGET(self)))) {
      return FALSE;
   }
   ZELIDevNode node = *chosen;
   // The class name becomes part of each key below, so it must match the chosen bus. Controller 0,
   // unit 3 on SCSI gives class/scsiDev/ctlrIx/ = 0 and class/scsiDev/ix/ = 3 under the device
   // path.
   const char *cls = node.bus == ZELITARN_BUS_SCSI ? "scsiDev" : "ideDev";
   // The check box asks for emulation while the key stores raw access, hence the inversion: a
   // ticked box writes raw as FALSE.
   gboolean raw = !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(self->legacyCheck));
   const char *name = self->name != nullptr ? self->name : "";
   TarnRet ret = ZELITarn_DevSetStartConnected(page->ctx, page->dev, self->startConnected);
   if (ret >= 0) {
      ret = ZELITarn_DevSetClass(page->ctx, page->dev, cls);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetIntF(page->ctx, node.ctlr, "%sclass/%s/ctlrIx/", page->dev, cls);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetIntF(page->ctx, node.unit, "%sclass/%s/ix/", page->dev, cls);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetF(page->ctx, "cdrom", "%sclass/%s/subclass/", page->dev, cls);
   }
   if (ret >= 0 && self->physical) {
      ret = ZELITarn_SetF(page->ctx, "device", "%sclass/%s/subclass/cdrom/hostif/", page->dev, cls);
      if (ret >= 0) {
         ret = ZELITarn_SetF(page->ctx, name, "%sclass/%s/subclass/cdrom/hostif/device/hostdev/", page->dev, cls);
      }
      if (ret >= 0) {
         ret = ZELITarn_SetBoolF(page->ctx, raw, "%sclass/%s/subclass/cdrom/hostif/device/raw/", page->dev, cls);
      }
   } else if (ret >= 0) {
      ret = ZELITarn_SetF(page->ctx, "image", "%sclass/%s/subclass/cdrom/hostif/", page->dev, cls);
      if (ret >= 0) {
         ret = ZELITarn_SetF(page->ctx, name, "%sclass/%s/subclass/cdrom/hostif/image/filePath/", page->dev, cls);
      }
   }
   return VMCDROM_Finished(page, ret);
}

// GTK may run destroy more than once on an object, so the name is cleared after it is freed. The
// parent's handler must still run at the end to take down the rest of the widget.
void NodeDestroy(GtkObject *object)
{
   VMCDROMNodePage *self = Node(VM_WIZARD_PAGE(object));
   g_free(self->name);
   self->name = nullptr;
   nodeParent->destroy(object);
}

void NodeClassInit(gpointer klass)
{
   nodeParent = GTK_OBJECT_CLASS(g_type_class_peek_parent(klass));
   GTK_OBJECT_CLASS(klass)->destroy = NodeDestroy;
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->hasFinish = Yes;
   page->isFinish = Yes;
   page->onFinish = NodeFinish;
}

void NodeInit(GTypeInstance *instance, gpointer)
{
   VMCDROMNodePage *self = reinterpret_cast<VMCDROMNodePage *>(instance);
   self->nodeCtl = nullptr;
   self->legacyCheck = nullptr;
   self->physical = FALSE;
   self->startConnected = FALSE;
   self->name = nullptr;
}

// Needs the page properties and the physical flag to be set already. The check box is created for
// an image too, just not shown, so SetLegacyEmulation and NodeFinish can use it without testing
// for null.
void Construct(VMCDROMNodePage *self)
{
   VMConfigPage *page = &self->page;
   GtkWidget *ctl = VMNodeCtl_New();
   self->nodeCtl = VM_NODE_CTL(ctl);
   gtk_widget_show(ctl);
   gtk_box_pack_start(GTK_BOX(self), ctl, FALSE, FALSE, 0);
   self->legacyCheck = gtk_check_button_new_with_label("Legacy emulation");
   if (self->physical) {
      gtk_widget_show(self->legacyCheck);
   }
   gtk_box_pack_start(GTK_BOX(self), self->legacyCheck, FALSE, FALSE, 0);
   char val[TARN_PATH_SIZE] = "";
   if (ZELITarn_DevPathGetParent(page->dev, val, sizeof val) >= 0) {
      for (int bus : {ZELITARN_BUS_IDE, ZELITARN_BUS_SCSI}) {
         GList *nodes = nullptr;
         if (ZELIGtkTarn_GetFreeNodes(page->ctx, val, bus, &nodes)) {
            VMNodeCtl_SetNodes(self->nodeCtl, bus, nodes);
         }
         // Runs whether or not the query succeeded: the list and its elements are released here,
         // and an empty list is fine.
         g_list_free_full(nodes, g_free);
      }
   }
   ZELIDevNode first = {};
   // Preselects a free node, with IDE as the preferred bus. When there is none, the control keeps
   // its own initial state.
   if (ZELITarn_FindFreeNodeAnyBus(page->ctx, page->dev, ZELITARN_BUS_IDE, &first)) {
      first.subclass = ZELITARN_SUBCLASS_CDROM;
      VMNodeCtl_SetNode(self->nodeCtl, &first);
   }
}

} // namespace cdromNode
} // namespace

void VMCDROMNodePage_SetConnectAtPowerOn(VMCDROMNodePage *page, gboolean flag)
{
   page->startConnected = flag;
}

// Keeps a private copy of the text, released by the next call or by NodeDestroy. A null text
// clears the name, which NodeFinish then writes as an empty string.
void VMCDROMNodePage_SetName(VMCDROMNodePage *page, const char *text)
{
   g_free(page->name);
   page->name = g_strdup(text);
}

void VMCDROMNodePage_SetLegacyEmulation(VMCDROMNodePage *page, gboolean flag)
{
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->legacyCheck), flag);
}

GtkType VMCDROMNodePage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMCDROMNodePage"), sizeof(VMCDROMNodePage), sizeof(VMCDROMPageClass),
                          cdromNode::NodeClassInit, cdromNode::NodeInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigPage_GetType(), &info);
   }
   return type;
}

VMWizardPage *VMCDROMNodePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev, gboolean physical)
{
   GtkWidget *widget = gtk_widget_new(VMCDROMNodePage_GetType(), "VMWizardPage::title", "Specify Advanced Options",
                                      "VMWizardPage::subtitle", "Which device node should this drive be attached to?",
                                      "VMConfigPage::alloc", alloc, "VMConfigPage::free", free, "VMConfigPage::node",
                                      node, "VMConfigPage::dev", dev, nullptr);
   VMCDROMNodePage *self = reinterpret_cast<VMCDROMNodePage *>(widget);
   self->physical = physical;
   cdromNode::Construct(self);
   // Turns the floating reference of the new widget into a real one, so the caller owns a
   // reference and has to drop it.
   g_object_ref_sink(self);
   return &self->page.page;
}
