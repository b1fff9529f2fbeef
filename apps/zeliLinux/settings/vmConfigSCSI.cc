/*
 * Moves a passed-through SCSI device's host path, controller and unit numbers and connection
 * settings between the page's controls and the keys below dev. ScsLoad collects the stored values
 * in locals and fills those controls only after the last read succeeded. ScsSave checks the input
 * first, then writes key after key until one fails. The controls exist only once ScsConstruct has
 * run, which VMConfigSCSI_New does after the widget's properties are set, since the power state is
 * looked up through them.
 */
#include "zeliLinux/settings/vmConfigSCSI.h"

#include "user/log.h"
#include "zeliLinux/settings/vmDevCombo.h"
#include "zeliLinux/settings/vmRemDev.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

const char ScsSaveError[] = "Unable to save generic SCSI device: %s.";

int ScsLoad(VMListOpt *opt)
{
   VMConfigSCSI *page = VM_CONFIG_SCSI(opt);
   VMConfigApplet *a = &page->base;
   // The live connection state is shown at once, so it is updated even when a later read makes the
   // load fail.
   VMStatusCtl_SetConnected(page->statusCtl, ZELITarn_DevIsConnected(a->ctx, a->dev));
   Bool startConnected = FALSE;
   char hostdev[2048] = "";
   int32_t ctlr = 0, unit = 0;
   TarnRet ret = ZELITarn_DevGetStartConnected(a->ctx, a->dev, &startConnected);
   if (ret >= 0) {
      ret = ZELITarn_GetF(a->ctx, hostdev, sizeof hostdev, "%sclass/scsiDev/subclass/passthru/hostdev/", a->dev);
   }
   if (ret >= 0) {
      ret = ZELITarn_GetIntF(a->ctx, &ctlr, "%sclass/scsiDev/ctlrIx/", a->dev);
   }
   if (ret >= 0) {
      ret = ZELITarn_GetIntF(a->ctx, &unit, "%sclass/scsiDev/ix/", a->dev);
   }
   if (ret < 0) {
      // The page would save defaults over the stored device.
      Warning("VMConfigSCSILoad: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   VMStatusCtl_SetConnectAtPowerOn(page->statusCtl, startConnected);
   VMDevCombo_SetText(page->deviceCombo, hostdev);
   // The controller comes first, then the unit: ctlrIx 0 and ix 3 make the node that ScsListData
   // titles "SCSI 0:3".
   ZELIDevNode node = {ctlr, unit, ZELITARN_BUS_SCSI, ZELITARN_SUBCLASS_PASSTHRU};
   VMNodeCtl_SetNode(page->nodeCtl, &node);
   VSignal_Emit0(opt->loaded);
   return 0;
}

int ScsSave(VMListOpt *opt)
{
   VMConfigSCSI *page = VM_CONFIG_SCSI(opt);
   VMConfigApplet *a = &page->base;
   gboolean atPowerOn = VMStatusCtl_GetConnectAtPowerOn(page->statusCtl);
   const ZELIDevNode *node = VMNodeCtl_GetNode(page->nodeCtl);
   const char *text = VMDevCombo_GetText(page->deviceCombo);
   // One reason is reported at a time, the empty device before the missing node. With both
   // missing, the user is asked for the physical device first.
   const char *reason = text[0] == '\0' ? "Please specify the physical SCSI device"
                        : node == nullptr ? "Please specify the virtual device node"
                                          : nullptr;
   if (reason != nullptr) {
      ZELIMsg_Error(GTK_WIDGET(page), ScsSaveError, reason);
      // A negative result without the saved signal; no key has been written yet.
      return -2;
   }
   TarnRet ret = TARN_S_OK;
   // Only a running VM gets the connect or disconnect request. It goes first, so a failure here
   // ends the save before the device's own keys are touched.
   if (ZELITarn_VMGetPowerState(a->ctx, a->node->path) == VM_POWERED_ON) {
      ret = ZELITarn_DevAddRemDev(a->ctx, a->dev, VMStatusCtl_GetConnected(page->statusCtl));
   }
   if (ret >= 0) {
      ret = ZELITarn_SetBoolF(a->ctx, TRUE, "%spresent/", a->dev);
   }
   if (ret >= 0) {
      ret = ZELITarn_DevSetStartConnected(a->ctx, a->dev, atPowerOn);
   }
   if (ret >= 0) {
      // From here the keys are written from the top of the tree down: the class before the keys
      // below class/scsiDev/, the subclass before the hostdev below passthru/.
      ret = ZELITarn_DevSetClass(a->ctx, a->dev, "scsiDev");
   }
   if (ret >= 0) {
      ret = ZELITarn_SetIntF(a->ctx, node->ctlr, "%sclass/scsiDev/ctlrIx/", a->dev);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetIntF(a->ctx, node->unit, "%sclass/scsiDev/ix/", a->dev);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetF(a->ctx, "passthru", "%sclass/scsiDev/subclass/", a->dev);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetF(a->ctx, text, "%sclass/scsiDev/subclass/passthru/hostdev/", a->dev);
   }
   if (ret < 0) {
      ZELIMsg_TarnError(GTK_WIDGET(page), ret, ScsSaveError, Tarn_GetErrorText(ret));
      return ret;
   }
   VSignal_Emit0(opt->saved);
   return 0;
}

// Node and host device are taken from the controls, so the list shows what the page holds now,
// saved or not.
int ScsListData(VMListOpt *opt, char *name, char *summary, int size, const char **stockId)
{
   VMConfigSCSI *page = VM_CONFIG_SCSI(opt);
   const ZELIDevNode *node = VMNodeCtl_GetNode(page->nodeCtl);
   if (node != nullptr) {
      g_snprintf(name, size, "Generic SCSI (SCSI %d:%d)", node->ctlr, node->unit);
   } else {
      g_snprintf(name, size, "Generic SCSI");
   }
   g_snprintf(summary, size, "%s", VMDevCombo_GetText(page->deviceCombo));
   *stockId = "zeli_dev_scsi";
   return 0;
}

void ScsConstruct(VMConfigSCSI *page)
{
   VMConfigApplet *a = &page->base;
   // Read once for both decisions below; the controls do not follow a later change of the power
   // state by themselves.
   int power = ZELITarn_VMGetPowerState(a->ctx, a->node->path);
   page->statusCtl = VM_STATUS_CTL(VMStatusCtl_New(1));
   if (power == VM_POWERED_ON) {
      VMStatusCtl_EnableConnected(page->statusCtl);
   }
   gtk_widget_show(GTK_WIDGET(page->statusCtl));
   gtk_box_pack_start(GTK_BOX(page), GTK_WIDGET(page->statusCtl), FALSE, FALSE, 0);
   GtkWidget *frame = VMConfigFrame_New("Connection", 10);
   gtk_widget_show(frame);
   gtk_box_pack_start(GTK_BOX(page), frame, FALSE, FALSE, 0);
   page->nodeCtl = VM_NODE_CTL(VMNodeCtl_NewForBus(ZELITARN_BUS_SCSI));
   // The node can be changed only when the VM is powered off; any other state, not just running,
   // locks it.
   gtk_widget_set_sensitive(GTK_WIDGET(page->nodeCtl), power == VM_POWERED_OFF);
   gtk_widget_show(GTK_WIDGET(page->nodeCtl));
   gtk_box_pack_start(GTK_BOX(page), GTK_WIDGET(page->nodeCtl), FALSE, FALSE, 0);

   // The frame was packed before the node control, so filling it last still leaves the connection
   // above the node on the page.
   page->deviceCombo = VMDevCombo_AddToFrame(frame, "Specify the physical SCSI device to connect to", a->ctx,
                                             "generic", "VMConfigSCSIConstruct", "scsi");
}

void ScsClassInit(gpointer klass)
{
   VMListOptClass *l = reinterpret_cast<VMListOptClass *>(klass);
   l->save = ScsSave;
   l->load = ScsLoad;
   l->get_list_data = ScsListData;
}

// Runs inside gtk_widget_new, before ScsConstruct, and leaves the controls null until then.
void ScsInit(GTypeInstance *object, gpointer)
{
   VMConfigSCSI *page = reinterpret_cast<VMConfigSCSI *>(object);
   page->statusCtl = nullptr;
   page->deviceCombo = nullptr;
   page->nodeCtl = nullptr;
}

} // namespace

// Registers the type under VMConfigApplet at the first call and returns the kept id afterwards.
GtkType VMConfigSCSI_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConfigSCSI"), sizeof(VMConfigSCSI), sizeof(VMConfigSCSIClass),
                          ScsClassInit, ScsInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigApplet_GetType(), &info);
   }
   return type;
}

GtkWidget *VMConfigSCSI_New(TarnCtx *ctx, ZELIVm *vm, const char *dev)
{
   GtkWidget *w = gtk_widget_new(VMConfigSCSI_GetType(), "VMConfigApplet::ctx", ctx, "VMConfigApplet::node", vm,
                                 "VMConfigApplet::dev", dev, nullptr);
   ScsConstruct(VM_CONFIG_SCSI(w));
   return w;
}
