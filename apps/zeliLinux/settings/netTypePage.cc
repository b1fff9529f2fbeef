#include "zeliLinux/settings/netTypePage.h"

#include <string.h>

#include <string>

#include "cui/cui.h"
#include "cui/vm.h"
#include "cui/vmMgr.h"
#include "user/log.h"
#include "zeliLinux/settings/vmLastPage.h"
#include "zeliLinux/settings/zeliTarn.h"
#include "zeliLinux/settings/zeliTarnInt.h"

namespace {

const char NtpError[] = "Unable to add network: %s.";

/* The emulation of the VM's guest, as its model knows it; NULL when the VM is not open. */
const char *NtpGuestEmulation(VMConfigPage *page)
{
   cui::VMMgr *mgr = cui::GetVMMgr();
   cui::VM *vm = mgr != nullptr ? mgr->FindVM(page->node->path) : nullptr;
   if (vm == nullptr) {
      return nullptr;
   }
   try {
      cui::Host::GuestOSInfo guest = vm->GetGuestOSInfo();
      return NetTypePage_Emulation(guest.is64Bit, guest.key.c_str());
   } catch (const cui::Error &e) {
      Warning("NetTypePage: no guest record of %s: %s\n", page->node->path, e.what());
      return nullptr;
   }
}

/* The reason the chooser's choice cannot be written, or NULL. */
const char *NtpMissing(NetConnectionCtl *chooser, int kind)
{
   switch (kind) {
   case NETCONN_NAMED:
      return NetConnectionCtl_GetNetworkName(chooser)[0] == '\0' ? "Please specify a network label" : nullptr;
   case NETCONN_CUSTOM:
   case NETCONN_MONITOR: {
      const char *custom = NetConnectionCtl_GetCustom(chooser);
      return custom == nullptr || custom[0] == '\0' ? "Please specify a network" : nullptr;
   }
   case NETCONN_LAN: {
      char *id = NetConnectionCtl_GetLanSegment(chooser, 1);
      bool none = id == nullptr || id[0] == '\0';
      g_free(id);
      return none ? "Please specify a LAN segment" : nullptr;
   }
   default:
      return kind < 0 ? "Please specify a network" : nullptr;
   }
}

TarnRet NtpWriteConnection(VMConfigPage *page, NetConnectionCtl *chooser, int kind)
{
   static const char *const hostifs[] = {"bridged", "nat", "hostOnly", "bridged", "custom", "monitor_dev", "pvn"};
   TarnRet ret = ZELITarn_SetF(page->ctx, hostifs[kind], "%sclass/nic/hostif/", page->dev);
   if (ret < 0) {
      return ret;
   }
   switch (kind) {
   case NETCONN_NAMED:
      return ZELITarn_SetF(page->ctx, NetConnectionCtl_GetNetworkName(chooser), "%sclass/nic/networkName/",
                           page->dev);
   case NETCONN_CUSTOM:
      return ZELITarn_SetF(page->ctx, NetConnectionCtl_GetCustom(chooser), "%sclass/nic/hostif/custom/kobla/",
                           page->dev);
   case NETCONN_MONITOR:
      return ZELITarn_SetF(page->ctx, NetConnectionCtl_GetCustom(chooser), "%sclass/nic/devName/", page->dev);
   case NETCONN_LAN: {
      char *id = NetConnectionCtl_GetLanSegment(chooser, 1);
      ret = ZELITarn_SetF(page->ctx, id, "%sclass/nic/hostif/pvn/pvnID/", page->dev);
      g_free(id);
      return ret;
   }
   default:
      return ret;
   }
}

gboolean NtpOnFinish(VMWizardPage *wp)
{
   NetTypePage *self = NET_TYPE_PAGE(wp);
   VMConfigPage *page = &self->page;
   gboolean atPowerOn = VMStatusCtl_GetConnectAtPowerOn(self->statusCtl);
   int kind = NetConnectionCtl_GetKind(self->chooser);
   const char *reason = NtpMissing(self->chooser, kind);
   char val[TARN_PATH_SIZE];
   int32_t ix = 0;
   TarnRet ret = reason != nullptr ? TARN_S_OK : ZELITarn_DevPathGetParent(page->dev, val, sizeof val);
   if (ret >= 0 && reason == nullptr && !ZELITarn_FindFreeIx(page->ctx, val, "nic", &ix)) {
      reason = "no free index";
   }
   const char *emulation = nullptr;
   if (ret >= 0 && reason == nullptr && (emulation = NtpGuestEmulation(page)) == nullptr) {
      reason = "the virtual machine's guest operating system is not known";
   }
   if (ret >= 0 && reason == nullptr) {
      ret = ZELITarn_DevSetStartConnected(page->ctx, page->dev, atPowerOn);
   }
   if (ret >= 0 && reason == nullptr) {
      ret = ZELITarn_DevSetClass(page->ctx, page->dev, "nic");
   }
   if (ret >= 0 && reason == nullptr) {
      ret = ZELITarn_DevSetIx(page->ctx, page->dev, ix);
   }
   if (ret >= 0 && reason == nullptr) {
      ret = ZELITarn_SetF(page->ctx, emulation, "%sclass/nic/emulation", page->dev);
   }
   if (ret >= 0 && reason == nullptr) {
      ret = NtpWriteConnection(page, self->chooser, kind);
   }
   if (ret >= 0 && reason == nullptr) {
      return TRUE;
   }
   VMLastPage_Withdraw(page);
   VMLastPage_Fail(page, ret, NtpError, reason);
   return FALSE;
}

gboolean NtpOnEnter(VMWizardPage *wp)
{
   NetTypePage *self = NET_TYPE_PAGE(wp);
   zelitarn::Clone clone(self->page.ctx);
   char host[TARN_PATH_SIZE];
   int product = ZELITARN_PRODUCT_UNKNOWN;
   TarnRet ret = clone.ret;
   if (ret >= 0) {
      ret = ZELITarn_AppGetCurrentHost(clone.ctx, host);
   }
   if (ret >= 0) {
      ret = ZELITarn_HostGetProduct(clone.ctx, host, &product);
   }
   if (ret < 0) {
      Log("NetTypePage: %s\n", Tarn_GetErrorText(ret));
      return FALSE;
   }
   NetConnectionCtl_SetKind(self->chooser,
                            product == ZELITARN_PRODUCT_HBZ_SERVER ? NETCONN_MONITOR : NETCONN_BRIDGED);
   return TRUE;
}

void NtpClassInit(gpointer klass)
{
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   VMLastPage_ClassInit(page, NtpOnFinish);
   page->onEnter = NtpOnEnter;
}

void NtpInit(GTypeInstance *instance, gpointer)
{
   NetTypePage *self = reinterpret_cast<NetTypePage *>(instance);
   self->chooser = nullptr;
   self->statusCtl = nullptr;
}

} // namespace

GtkType NetTypePage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("NetTypePage"), sizeof(NetTypePage), sizeof(NetTypePageClass),
                          NtpClassInit, NtpInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigPage_GetType(), &info);
   }
   return type;
}

VMWizardPage *NetTypePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *w = VMLastPage_New(NetTypePage_GetType(), "Network Type", "What type of network do you want to add?",
                                 alloc, free, node, dev);
   NetTypePage *self = NET_TYPE_PAGE(w);
   self->chooser = NET_CONNECTION_CTL(NetConnectionCtl_New(self->page.ctx, node));
   gtk_widget_show(GTK_WIDGET(self->chooser));
   gtk_box_pack_start(GTK_BOX(self), GTK_WIDGET(self->chooser), FALSE, FALSE, 0);
   self->statusCtl = VMLastPage_AddStatus(&self->page);
   return VM_WIZARD_PAGE(w);
}

const char *NetTypePage_Emulation(gboolean is64Bit, const char *guestKey)
{
   return is64Bit || (guestKey != nullptr && strcmp(guestKey, "darwin") == 0) ? "e1000" : "vlance";
}
