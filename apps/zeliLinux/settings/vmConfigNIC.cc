/*
 * Moves a network adapter's settings between the stored keys and two controls, one for connection
 * status and one for the network choice. Loading turns the stored network name and hostif value
 * into one kind plus its text, and saving turns the kind back into keys. Validation runs before
 * the first write, and the first failing write stops the rest. VMConfigNIC_New builds both
 * controls right after creating the object, and the load, save and list functions rely on them.
 * The list summary comes from the chooser's current state, so it follows what the page shows.
 */
#include "zeliLinux/settings/vmConfigNIC.h"

#include <string.h>

#include "user/log.h"
#include "zeliLinux/settings/vmRemDev.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

const char NicSaveError[] = "Unable to save network device: %s.";

/* The hostif value of each kind, by kind number. */
const char *const NicHostif[] = {"bridged", "nat", "hostOnly", "bridged", "custom", "monitor_dev", "pvn"};

// Only VM_POWERED_ON counts as running; whatever else the query returns is treated as not running.
bool NicRunning(VMConfigApplet *a)
{
   return ZELITarn_VMGetPowerState(a->ctx, a->node->path) == VM_POWERED_ON;
}

// Logs and hands the code back, so a failing branch of NicLoad can leave in one statement. Load
// errors raise no message box, unlike save errors.
int NicLoadFail(TarnRet ret)
{
   Log("VMConfigNIC: unable to load NIC: %s\n", Tarn_GetErrorText(ret));
   return ret;
}

// Picks the kind in a fixed order: a stored network name first, then the hostif value. The status
// boxes are set once the common reads have succeeded, while the kind-specific reads come later and
// can still fail the load.
int NicLoad(VMListOpt *opt)
{
   VMConfigNIC *page = VM_CONFIG_NIC(opt);
   VMConfigApplet *a = &page->base;
   NetConnectionCtl *chooser = page->chooser;
   Bool startConnected = FALSE;
   char hostif[2048] = "", name[2048] = "", text[2048] = "";
   gboolean connected = ZELITarn_DevIsConnected(a->ctx, a->dev);
   TarnRet ret = ZELITarn_DevGetStartConnected(a->ctx, a->dev, &startConnected);
   // An adapter without a connection has nothing to read there: the chooser is then off.
   if (ret >= 0 && ZELITarn_GetF(a->ctx, hostif, sizeof hostif, "%sclass/nic/hostif/", a->dev) < 0) {
      // The failure is deliberately not put in ret. An empty hostif matches none of the
      // comparisons below, so without a network name the load ends in the last branch instead of
      // failing.
      hostif[0] = '\0';
   }
   if (ret >= 0) {
      ret = ZELITarn_GetF(a->ctx, name, sizeof name, "%sclass/nic/networkName/", a->dev);
   }
   if (ret < 0) {
      return NicLoadFail(ret);
   }
   VMStatusCtl_SetConnected(page->statusCtl, connected);
   VMStatusCtl_SetConnectAtPowerOn(page->statusCtl, startConnected);
   // A network name wins over hostif: with hostif "bridged" and a non-empty name, the chooser
   // shows the named network. NicSaveConnection clears the name for the other kinds so that this
   // test does not catch them at the next load.
   if (name[0] != '\0') {
      NetConnectionCtl_SetKind(chooser, NETCONN_NAMED);
      NetConnectionCtl_SetNetworkName(chooser, name);
   } else if (strcmp(hostif, "custom") == 0) {
      ret = ZELITarn_GetF(a->ctx, text, sizeof text, "%sclass/nic/hostif/custom/kobla/", a->dev);
      if (ret >= 0 && text[0] == '\0') {
         // The device name stands in when the custom key is empty. Saving the custom kind writes
         // the custom key, so the fallback is not needed after that.
         ret = ZELITarn_GetF(a->ctx, text, sizeof text, "%sclass/nic/devName/", a->dev);
      }
      if (ret < 0) {
         return NicLoadFail(ret);
      }
      NetConnectionCtl_SetKind(chooser, NETCONN_CUSTOM);
      NetConnectionCtl_SetCustom(chooser, text);
   } else if (strcmp(hostif, "pvn") == 0) {
      ret = ZELITarn_GetF(a->ctx, text, sizeof text, "%sclass/nic/hostif/pvn/pvnID/", a->dev);
      if (ret < 0) {
         return NicLoadFail(ret);
      }
      NetConnectionCtl_SetKind(chooser, NETCONN_LAN);
      NetConnectionCtl_SetLanSegment(chooser, text);
   } else if (strcmp(hostif, "bridged") == 0) {
      NetConnectionCtl_SetKind(chooser, NETCONN_BRIDGED);
   } else if (strcmp(hostif, "nat") == 0) {
      NetConnectionCtl_SetKind(chooser, NETCONN_NAT);
   } else if (strcmp(hostif, "hostOnly") == 0) {
      NetConnectionCtl_SetKind(chooser, NETCONN_HOSTONLY);
   } else if (strcmp(hostif, "monitor_dev") == 0) {
      // The monitor kind keeps its text in devName but shares the chooser's custom field, and
      // NicSaveConnection writes it back to the same key.
      ret = ZELITarn_GetF(a->ctx, text, sizeof text, "%sclass/nic/devName/", a->dev);
      if (ret < 0) {
         return NicLoadFail(ret);
      }
      NetConnectionCtl_SetKind(chooser, NETCONN_MONITOR);
      NetConnectionCtl_SetCustom(chooser, text);
   } else {
      // This counts as a successful load: the status boxes stay usable, loaded is emitted and 0 is
      // returned.
      Log("VMConfigNICLoad: no hostif, disabling control\n");
      gtk_widget_set_sensitive(GTK_WIDGET(chooser), FALSE);
   }
   VSignal_Emit0(opt->loaded);
   return 0;
}

/* The reason the chooser's choice cannot be saved, or NULL. */
const char *NicInvalid(NetConnectionCtl *chooser, int kind)
{
   if (kind == NETCONN_CUSTOM || kind == NETCONN_MONITOR) {
      const char *custom = NetConnectionCtl_GetCustom(chooser);
      return custom == nullptr || custom[0] == '\0' ? "Please specify the network" : nullptr;
   }
   if (kind == NETCONN_NAMED) {
      return NetConnectionCtl_GetNetworkName(chooser)[0] == '\0' ? "Please specify the network label" : nullptr;
   }
   if (kind == NETCONN_LAN) {
      // The returned string belongs to the caller, so the test result is kept in a variable before
      // the string is freed.
      char *id = NetConnectionCtl_GetLanSegment(chooser, 1);
      bool none = id == nullptr || id[0] == '\0';
      g_free(id);
      return none ? "Please specify the LAN segment" : nullptr;
   }
   // The remaining kinds need no extra text, so only a negative kind, meaning no choice, is
   // refused.
   return kind < 0 ? "Please specify the network" : nullptr;
}

/* The connection keys of the kind (its hostif value is hostif). */
TarnRet NicSaveConnection(VMConfigApplet *a, NetConnectionCtl *chooser, int kind)
{
   // The kind indexes the table directly and must lie within its seven entries, 0 to 6. NicSave
   // calls this only after NicInvalid has refused negative kinds.
   TarnRet ret = ZELITarn_SetF(a->ctx, NicHostif[kind], "%sclass/nic/hostif/", a->dev);
   if (ret >= 0) {
      // Written for each kind, with an empty text unless the network is named; a name left over
      // from before would otherwise override the new kind in NicLoad.
      ret = ZELITarn_SetF(a->ctx, kind == NETCONN_NAMED ? NetConnectionCtl_GetNetworkName(chooser) : "",
                          "%sclass/nic/networkName/", a->dev);
   }
   if (ret < 0) {
      return ret;
   }
   if (kind == NETCONN_CUSTOM) {
      ret = ZELITarn_SetF(a->ctx, NetConnectionCtl_GetCustom(chooser), "%sclass/nic/hostif/custom/kobla/", a->dev);
   } else if (kind == NETCONN_MONITOR) {
      ret = ZELITarn_SetF(a->ctx, NetConnectionCtl_GetCustom(chooser), "%sclass/nic/devName/", a->dev);
   } else if (kind == NETCONN_LAN) {
      char *id = NetConnectionCtl_GetLanSegment(chooser, 1);
      ret = ZELITarn_SetF(a->ctx, id, "%sclass/nic/hostif/pvn/pvnID/", a->dev);
      g_free(id);
   }
   return ret;
}

// Saves the status even when the connection is left alone: if set is false, both the validation
// and the connection keys are skipped and the other writes still happen.
int NicSave(VMListOpt *opt)
{
   VMConfigNIC *page = VM_CONFIG_NIC(opt);
   VMConfigApplet *a = &page->base;
   NetConnectionCtl *chooser = page->chooser;
   gboolean atPowerOn = VMStatusCtl_GetConnectAtPowerOn(page->statusCtl);
   int kind = NetConnectionCtl_GetKind(chooser);
   // A segment that cannot be chosen here (no team list) keeps the stored one.
   gboolean set = NetConnectionCtl_IsSet(chooser) && !(kind == NETCONN_LAN && chooser->lanModel == nullptr);
   const char *reason = set ? NicInvalid(chooser, kind) : nullptr;
   if (reason != nullptr) {
      ZELIMsg_Error(GTK_WIDGET(page), NicSaveError, reason);
      // Leaves before the first write, so a refused choice changes nothing, not even the power-on
      // setting.
      return -2;
   }
   TarnRet ret = TARN_S_OK;
   // The Connected box describes the live device, so its value is used only while the VM runs. The
   // power state is asked afresh at each save.
   if (NicRunning(a)) {
      ret = ZELITarn_DevAddRemDev(a->ctx, a->dev, VMStatusCtl_GetConnected(page->statusCtl));
   }
   if (ret >= 0) {
      ret = ZELITarn_SetBoolF(a->ctx, TRUE, "%spresent/", a->dev);
   }
   if (ret >= 0) {
      ret = ZELITarn_DevSetStartConnected(a->ctx, a->dev, atPowerOn);
   }
   if (ret >= 0 && set) {
      ret = NicSaveConnection(a, chooser, kind);
   }
   if (ret < 0) {
      ZELIMsg_TarnError(GTK_WIDGET(page), ret, NicSaveError, Tarn_GetErrorText(ret));
      return ret;
   }
   VSignal_Emit0(opt->saved);
   return 0;
}

// Needs no successful load: an unreadable or empty name becomes "Network Adapter", an unset
// chooser gives an empty summary, and the result is 0 in each case.
int NicListData(VMListOpt *opt, char *name, char *summary, int size, const char **stockId)
{
   VMConfigNIC *page = VM_CONFIG_NIC(opt);
   VMConfigApplet *a = &page->base;
   NetConnectionCtl *chooser = page->chooser;
   if (ZELITarn_GetF(a->ctx, name, size, "%sname/", a->dev) < 0 || name[0] == '\0') {
      g_snprintf(name, size, "Network Adapter");
   }
   summary[0] = '\0';
   if (NetConnectionCtl_IsSet(chooser)) {
      static const char *const kinds[] = {"Bridged", "NAT", "Host-only"};
      int kind = NetConnectionCtl_GetKind(chooser);
      // The range check keeps the index inside the three-entry table, which depends on these three
      // kinds being numbered 0 to 2 in this order.
      if (kind >= NETCONN_BRIDGED && kind <= NETCONN_HOSTONLY) {
         g_snprintf(summary, size, "%s", kinds[kind]);
      } else if (kind == NETCONN_NAMED) {
         g_snprintf(summary, size, "Using network %s", NetConnectionCtl_GetNetworkName(chooser));
      } else if (kind == NETCONN_CUSTOM || kind == NETCONN_MONITOR) {
         g_snprintf(summary, size, "Using network %s", NetConnectionCtl_GetCustom(chooser));
      } else if (kind == NETCONN_LAN) {
         // Passes 0 to get the text for display, whereas the save path passes 1 to get the value
         // stored as pvnID. Both results must be freed.
         char *segment = NetConnectionCtl_GetLanSegment(chooser, 0);
         g_snprintf(summary, size, "LAN Segment %s", segment != nullptr ? segment : "");
         g_free(segment);
      }
   }
   *stockId = "zeli_dev_nic";
   return 0;
}

// Installs no can_remove, so the adapter keeps the behaviour inherited from the base class.
void NicClassInit(gpointer klass)
{
   VMListOptClass *l = reinterpret_cast<VMListOptClass *>(klass);
   l->save = NicSave;
   l->load = NicLoad;
   l->get_list_data = NicListData;
}

void NicInit(GTypeInstance *object, gpointer)
{
   VMConfigNIC *page = reinterpret_cast<VMConfigNIC *>(object);
   page->statusCtl = nullptr;
   page->chooser = nullptr;
}

void NicConstruct(VMConfigNIC *page)
{
   VMConfigApplet *a = &page->base;
   page->statusCtl = VM_STATUS_CTL(VMStatusCtl_New(1));
   gtk_widget_show(GTK_WIDGET(page->statusCtl));
   gtk_box_pack_start(GTK_BOX(page), GTK_WIDGET(page->statusCtl), FALSE, FALSE, 0);
   page->chooser = NET_CONNECTION_CTL(NetConnectionCtl_New(a->ctx, a->node));
   gtk_widget_show(GTK_WIDGET(page->chooser));
   gtk_box_pack_start(GTK_BOX(page), GTK_WIDGET(page->chooser), FALSE, FALSE, 0);
   // The Connected box is enabled only if the VM is already running when the page is built.
   if (NicRunning(a)) {
      VMStatusCtl_EnableConnected(page->statusCtl);
   }
}

} // namespace

GtkType VMConfigNIC_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConfigNIC"), sizeof(VMConfigNIC), sizeof(VMConfigNICClass),
                          NicClassInit, NicInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigApplet_GetType(), &info);
   }
   return type;
}

GtkWidget *VMConfigNIC_New(TarnCtx *ctx, ZELIVm *vm, const char *dev)
{
   GtkWidget *w = gtk_widget_new(VMConfigNIC_GetType(), "VMConfigApplet::ctx", ctx, "VMConfigApplet::node", vm,
                                 "VMConfigApplet::dev", dev, nullptr);
   // The controls need the context and node, which gtk_widget_new takes as arguments, so they are
   // built only after it returns.
   NicConstruct(VM_CONFIG_NIC(w));
   return w;
}
