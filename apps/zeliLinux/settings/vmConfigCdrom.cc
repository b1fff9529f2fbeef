/*
 * Builds the settings page of one CD-ROM drive from three child controls and carries values
 * between them and the device's stored keys. The widget is created first and filled afterwards,
 * because the controls need the context and VM that the base page receives as properties. Loading
 * reads the keys into the controls, saving writes the controls back below the same paths, and the
 * list row draws on both. In between, two signals keep the page consistent: a new node is checked
 * for another occupant, and a change of location governs the power-on checkbox.
 */
#include "zeliLinux/settings/vmConfigCdrom.h"

#include <string.h>

#include <string>

#include "user/log.h"
#include "zeliLinux/settings/vmConnectionCtl.h"
#include "zeliLinux/settings/vmDevicePage.h"
#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/vmRemDev.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {
namespace cdromCfg {

// This is both the text shown in the drive entry and the marker that CdromSave compares the entry
// with, so load and save must use the same constant.
const char kAutoDetect[] = "Auto detect";
const char kSaveError[] = "Unable to save CD-ROM device: %s.";
const char kLoadError[] = "Error loading CDROM: %s.";

VMConfigAppletClass *cdromParent = nullptr;

/* The node the control shows; bus -1 when it shows none. */
ZELIDevNode CurrentNode(VMConfigCDROM *page)
{
   // The node is returned by value, so CdromSave can set the subclass on its copy without touching
   // the control's own node.
   const ZELIDevNode *node = VMNodeCtl_GetNode(page->nodeCtl);
   ZELIDevNode none = {-1, -1, -1, ZELITARN_SUBCLASS_CDROM};
   return node != nullptr ? *node : none;
}

// A drive on the console's machine cannot be connected at power on, so the box is cleared and
// greyed. Going back to a host drive only makes the box usable again; the tick it had before is
// not restored.
void OnLocation(VMConfigCDROM *page)
{
   if (VMConnectionCtl_GetLocationClient(page->connCtl)) {
      VMStatusCtl_SetConnectAtPowerOn(page->statusCtl, FALSE);
      VMStatusCtl_SetConnectAtPowerOnSensitive(page->statusCtl, FALSE);
   } else {
      VMStatusCtl_SetConnectAtPowerOnSensitive(page->statusCtl, TRUE);
   }
}

// Warns when the chosen node belongs to another device. It changes nothing: the selection stands,
// and the user decides whether to move one of the two.
intptr_t OnNodeChanged(VMConfigCDROM *page, ZELIDevNode *node)
{
   VMConfigApplet *a = &page->base;
   // CdromLoad sets the node too, and on a page not yet realized such a change must not raise a
   // warning.
   if (!a->base.realized || node == nullptr) {
      return 0;
   }
   char val[TARN_PATH_SIZE] = "", other[TARN_PATH_SIZE] = "";
   if (ZELITarn_DevPathGetParent(a->dev, val, sizeof val) < 0) {
      return 0;
   }
   if (!ZELITarn_FindNode(a->ctx, val, node, other, sizeof other)) {
      return 0;
   }
   // The occupant found is compared with this device by path, so the device's own path is made
   // absolute first; if that fails, the path is compared as it stands.
   char abs[TARN_PATH_SIZE] = "";
   if (Tarn_GetAbsPath(a->ctx, a->dev, abs) < 0) {
      g_strlcpy(abs, a->dev, sizeof abs);
   }
   // The occupant is this very drive, as when the user returns to the node it already has, so
   // there is no conflict.
   if (strcmp(other, abs) == 0) {
      return 0;
   }
   char key[256] = "";
   (void)ZELITarn_DevGetKey(a->ctx, other, key, sizeof key);
   ZELIMsg_Post(GTK_WIDGET(page), ZELIMSG_WARNING,
                "You have selected a virtual device node which is currently occupied by %s.  If you save the config "
                "editor in this state, you will lose the current device.\n\nPlease change the virtual device node "
                "for either the current device or %s",
                key, key);
   return 0;
}

// Fills the controls from the stored entry. Each read runs only while the earlier ones succeeded,
// so ret ends up holding the first failure, which is shown once and returned without emitting the
// loaded signal.
int CdromLoad(VMListOpt *opt)
{
   VMConfigCDROM *page = VM_CONFIG_CDROM(opt);
   VMConfigApplet *a = &page->base;
   int power = ZELITarn_VMGetPowerState(a->ctx, a->node->path);
   VMStatusCtl_SetConnected(page->statusCtl, ZELITarn_DevIsConnected(a->ctx, a->dev));
   char cls[2048] = "", hostif[2048] = "", value[2048] = "";
   Bool startConnected = FALSE;
   ZELIDevNode node = {};
   TarnRet ret = ZELITarn_DevGetClass(a->ctx, a->dev, cls, sizeof cls);
   if (ret >= 0) {
      ret = ZELITarn_DevGetStartConnected(a->ctx, a->dev, &startConnected);
   }
   if (ret >= 0) {
      ret = ZELITarn_DevGetNode(a->ctx, a->dev, &node);
   }
   if (ret >= 0) {
      VMNodeCtl_SetNode(page->nodeCtl, &node);
      // The device path must end in a slash, since the formats append to it directly. With a class
      // named ide the key read here is the device path followed by
      // class/ide/subclass/cdrom/hostif/.
      ret = ZELITarn_GetF(a->ctx, hostif, sizeof hostif, "%sclass/%s/subclass/cdrom/hostif/", a->dev, cls);
   }
   if (ret >= 0 && strcmp(hostif, "device") == 0) {
      Bool autodetect = FALSE, raw = FALSE, client = FALSE;
      ret = ZELITarn_GetBoolF(a->ctx, &autodetect, "%sclass/%s/subclass/cdrom/hostif/device/autodetect/", a->dev, cls);
      if (ret >= 0) {
         ret = ZELITarn_GetBoolF(a->ctx, &raw, "%sclass/%s/subclass/cdrom/hostif/device/raw/", a->dev, cls);
      }
      if (ret >= 0) {
         ret = ZELITarn_GetBoolF(a->ctx, &client, "%sclass/%s/subclass/cdrom/hostif/device/clientDevice/", a->dev,
                                 cls);
      }
      // With autodetection the stored device name means nothing, and CdromSave does not write it
      // in that case, so it is not read.
      if (ret >= 0 && !autodetect) {
         ret = ZELITarn_GetF(a->ctx, value, sizeof value, "%sclass/%s/subclass/cdrom/hostif/device/hostdev/", a->dev,
                             cls);
      }
      // The connection control is touched only after all the drive's values were read, so a failed
      // read does not leave it half filled.
      if (ret >= 0) {
         VMConnectionCtl_SetDevice(page->connCtl, autodetect ? kAutoDetect : value);
         VMConnectionCtl_SetMode(page->connCtl, 0);
         // The checkbox is the inverse of the stored flag: raw access off shows as ticked.
         // CdromSave inverts it again.
         VMConnectionCtl_SetDeviceCheck(page->connCtl, !raw);
         VMConnectionCtl_SetLocationClient(page->connCtl, client, TRUE);
      }
   } else if (ret >= 0 && strcmp(hostif, "image") == 0) {
      ret = ZELITarn_GetF(a->ctx, value, sizeof value, "%sclass/%s/subclass/cdrom/hostif/image/filePath/", a->dev,
                          cls);
      if (ret >= 0) {
         VMConnectionCtl_SetMode(page->connCtl, 1);
         VMConnectionCtl_SetFile(page->connCtl, value);
         // An image has no raw flag. Ticking the box here means that a user who switches to a
         // physical drive saves it with raw off.
         VMConnectionCtl_SetDeviceCheck(page->connCtl, TRUE);
      }
   } else if (ret >= 0) {
      // Neither kind: shown as an empty drive, which save refuses until one is chosen.
      Log("VMConfigCDROMLoad: unknown host interface '%s'\n", hostif);
   }
   if (ret < 0) {
      VMConfigApplet_LoadError(a, kLoadError, ret);
      return ret;
   }
   // This must come before the OnLocation call below, which clears the box for a drive on the
   // console's machine; in the other order the stored tick would come back.
   VMStatusCtl_SetConnectAtPowerOn(page->statusCtl, startConnected);
   // Without the VM's directory the choosers start at the entry's text; the drive itself loads.
   char *dir = nullptr;
   if (VMDevicePage_GetVMDir(a->ctx, a->dev, &dir) >= 0) {
      VMConnectionCtl_SetDefaultDir(page->connCtl, dir);
   }
   g_free(dir);
   // Called directly so that the checkbox matches the loaded location even when loading raised no
   // location signal.
   OnLocation(page);
   // The node can be changed only while the VM is powered off.
   gtk_widget_set_sensitive(GTK_WIDGET(page->nodeCtl), power == VM_POWERED_OFF);
   VSignal_Emit0(opt->loaded);
   return 0;
}

// Produces the hardware list's row. Mode, path and node come from the controls, while class, host
// interface and autodetection come from the stored entry. Both buffers must hold size bytes, and
// on failure none of the outputs is written. An image on IDE 1:0 without a name of its own gives
// "DVD/CD-ROM (IDE 1:0)" and "Using file " with its path.
int CdromListData(VMListOpt *opt, char *name, char *summary, int size, const char **stockId)
{
   VMConfigCDROM *page = VM_CONFIG_CDROM(opt);
   VMConfigApplet *a = &page->base;
   char cls[2048] = "";
   Bool autodetect = FALSE;
   int mode = VMConnectionCtl_GetMode(page->connCtl);
   char hostif[2048] = "";
   TarnRet ret = ZELITarn_DevGetClass(a->ctx, a->dev, cls, sizeof cls);
   if (ret >= 0) {
      ret = ZELITarn_GetF(a->ctx, hostif, sizeof hostif, "%sclass/%s/subclass/cdrom/hostif/", a->dev, cls);
   }
   // The flag exists only below a stored physical drive.
   if (ret >= 0 && mode == 0 && strcmp(hostif, "device") == 0) {
      ret = ZELITarn_GetBoolF(a->ctx, &autodetect, "%sclass/%s/subclass/cdrom/hostif/device/autodetect/", a->dev, cls);
   }
   ZELIDevNode node = CurrentNode(page);
   // Only a drive or image on an IDE or SCSI node can be described. A control showing no node
   // yields bus -1 and ends here as well, which lets the name below treat whatever is not IDE as
   // SCSI.
   if (ret >= 0 && ((mode != 0 && mode != 1) || (node.bus != ZELITARN_BUS_IDE && node.bus != ZELITARN_BUS_SCSI))) {
      ret = TARN_E_FAIL;
   }
   if (ret < 0) {
      Log("VMConfigCDROMGetListData: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   char display[256] = "";
   if (ZELITarn_GetF(a->ctx, display, sizeof display, "%sname", a->dev) < 0 || display[0] == '\0') {
      g_strlcpy(display, "DVD/CD-ROM", sizeof display);
   }
   g_snprintf(name, size, "%s (%s %d:%d)", display, node.bus == ZELITARN_BUS_IDE ? "IDE" : "SCSI", node.ctlr,
              node.unit);
   if (autodetect) {
      g_snprintf(summary, size, "%s", kAutoDetect);
   } else {
      g_snprintf(summary, size, "Using %s %s", mode == 0 ? "drive" : "file", VMConnectionCtl_GetPath(page->connCtl));
   }
   *stockId = "zeli_dev_cd";
   return 0;
}

// Writes the page back. The path checks come before the first write, so a refused path leaves the
// entry untouched; after that the first failing write ends the chain, and the saved signal goes
// out only when the whole chain succeeded.
int CdromSave(VMListOpt *opt)
{
   VMConfigCDROM *page = VM_CONFIG_CDROM(opt);
   VMConfigApplet *a = &page->base;
   Bool startConnected = VMStatusCtl_GetConnectAtPowerOn(page->statusCtl);
   int mode = VMConnectionCtl_GetMode(page->connCtl);
   std::string path = VMConnectionCtl_GetPath(page->connCtl);
   ZELIDevNode node = CurrentNode(page);
   gboolean client = VMConnectionCtl_GetLocationClient(page->connCtl);
   if (path.empty()) {
      ZELIMsg_TarnError(GTK_WIDGET(page), TARN_E_NOT_FOUND, kSaveError,
                        mode == 0 ? "Please specify the CD-ROM drive" : "Please specify the ISO image file");
      return TARN_E_NOT_FOUND;
   }
   // In drive mode the path is a device name or the autodetect text, so only images are checked as
   // files. The two helpers answer in opposite senses: the first returns true to stop the save,
   // the second returns false.
   if (mode != 0 &&
       (ZELIGtkTarn_RefuseFolder(a->ctx, a->dev, path.c_str(), GTK_WIDGET(page), ZELIGTKTARN_FILE_ISO) ||
        !ZELIGtkTarn_ConfirmMissingImage(a->ctx, a->dev, path.c_str(), GTK_WIDGET(page)))) {
      return TARN_E_INVALID_ARG;
   }
   int power = ZELITarn_VMGetPowerState(a->ctx, a->node->path);
   char cls[2048] = "";
   TarnRet ret = ZELITarn_DevGetClass(a->ctx, a->dev, cls, sizeof cls);
   // The current connection state matters only to a running VM; for one in another power state
   // just the start flag is written.
   if (ret >= 0 && power == VM_POWERED_ON) {
      ret = ZELITarn_DevAddRemDev(a->ctx, a->dev, VMStatusCtl_GetConnected(page->statusCtl));
   }
   if (ret >= 0) {
      ret = ZELITarn_SetBoolF(a->ctx, TRUE, "%spresent/", a->dev);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetBoolF(a->ctx, startConnected, "%smedia/removable/startConnected/", a->dev);
   }
   if (ret >= 0) {
      // A drive left at its old node would be saved where the user did not put it.
      node.subclass = ZELITARN_SUBCLASS_CDROM;
      ret = ZELITarn_DevSetNode(a->ctx, a->dev, &node);
   }
   if (ret >= 0) {
      // Setting the node may move the drive to another bus and so change its class. The class is
      // read again because the paths below contain it.
      ret = ZELITarn_DevGetClass(a->ctx, a->dev, cls, sizeof cls);
   }
   if (ret >= 0 && mode == 0) {
      bool autodetect = path == kAutoDetect;
      ret = ZELITarn_SetF(a->ctx, "device", "%sclass/%s/subclass/cdrom/hostif/", a->dev, cls);
      // With autodetection the device name is left unwritten; CdromLoad ignores whatever the key
      // holds as long as the flag is set.
      if (ret >= 0 && !autodetect) {
         ret = ZELITarn_SetF(a->ctx, path.c_str(), "%sclass/%s/subclass/cdrom/hostif/device/hostdev/", a->dev, cls);
      }
      if (ret >= 0) {
         ret = ZELITarn_SetBoolF(a->ctx, autodetect, "%sclass/%s/subclass/cdrom/hostif/device/autodetect/", a->dev,
                                 cls);
      }
      if (ret >= 0) {
         ret = ZELITarn_SetBoolF(a->ctx, !VMConnectionCtl_GetDeviceCheck(page->connCtl),
                                 "%sclass/%s/subclass/cdrom/hostif/device/raw/", a->dev, cls);
      }
      if (ret >= 0) {
         ret = ZELITarn_SetBoolF(a->ctx, client, "%sclass/%s/subclass/cdrom/hostif/device/clientDevice/", a->dev,
                                 cls);
      }
   } else if (ret >= 0) {
      ret = ZELITarn_SetF(a->ctx, "image", "%sclass/%s/subclass/cdrom/hostif/", a->dev, cls);
      if (ret >= 0) {
         ret = ZELITarn_SetF(a->ctx, path.c_str(), "%sclass/%s/subclass/cdrom/hostif/image/filePath/", a->dev, cls);
      }
   }
   if (ret < 0) {
      ZELIMsg_TarnError(GTK_WIDGET(page), ret, kSaveError, Tarn_GetErrorText(ret));
      return ret;
   }
   VSignal_Emit0(opt->saved);
   return ret;
}

void CdromClassInit(gpointer klass)
{
   cdromParent = static_cast<VMConfigAppletClass *>(gtk_type_class(VMConfigApplet_GetType()));
   VMListOptClass *l = reinterpret_cast<VMListOptClass *>(klass);
   l->save = CdromSave;
   l->load = CdromLoad;
   l->get_list_data = CdromListData;
}

void CdromInit(GTypeInstance *instance, gpointer)
{
   VMConfigCDROM *page = reinterpret_cast<VMConfigCDROM *>(instance);
   // This runs inside gtk_widget_new, before Construct has made the controls.
   page->statusCtl = nullptr;
   page->connCtl = nullptr;
   page->nodeCtl = nullptr;
}

// Needs the context and VM already set on the base page. The connected box is enabled according to
// the power state at this moment, once for the page's life.
void Construct(VMConfigCDROM *page)
{
   VMConfigApplet *a = &page->base;
   GtkWidget *status = VMStatusCtl_New(1);
   GtkWidget *conn = VMConnectionCtl_New(a->ctx, a->node, VMCONNECTION_CDROM);
   GtkWidget *node = VMNodeCtl_New();
   page->statusCtl = VM_STATUS_CTL(status);
   page->connCtl = VM_CONNECTION_CTL(conn);
   page->nodeCtl = VM_NODE_CTL(node);
   for (GtkWidget *w : {status, conn, node}) {
      gtk_widget_show(w);
   }
   if (ZELITarn_VMGetPowerState(a->ctx, a->node->path) == VM_POWERED_ON) {
      VMStatusCtl_EnableConnected(page->statusCtl);
   }
   for (GtkWidget *w : {status, conn, node}) {
      gtk_box_pack_start(GTK_BOX(page), w, FALSE, FALSE, 0);
   }
   VSignal_Connect(VMNodeCtl_GetChangedSignal(page->nodeCtl), VSlot_New(page, VSLOT_FN(OnNodeChanged)));
   VSignal_Connect(VMConnectionCtl_GetLocationSignal(page->connCtl), VSlot_New(page, VSLOT_FN(OnLocation)));
}

} // namespace cdromCfg
} // namespace

GtkType VMConfigCDROM_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConfigCDROM"), sizeof(VMConfigCDROM), sizeof(VMConfigCDROMClass),
                          cdromCfg::CdromClassInit, cdromCfg::CdromInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigApplet_GetType(), &info);
   }
   return type;
}

// The three properties are set by gtk_widget_new before Construct uses them. The page comes back
// unloaded: its values are read by the load method.
GtkWidget *VMConfigCDROM_New(TarnCtx *ctx, ZELIVm *vm, const char *dev)
{
   GtkWidget *w = gtk_widget_new(VMConfigCDROM_GetType(), "VMConfigApplet::ctx", ctx, "VMConfigApplet::node", vm,
                                 "VMConfigApplet::dev", dev, nullptr);
   cdromCfg::Construct(VM_CONFIG_CDROM(w));
   return w;
}
