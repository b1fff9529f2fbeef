/*
 * Moves a serial port's settings between the connection control and the keys below dev. The
 * control's mode number ties the parts together: 0 is a host device, 1 a file and 2 a pipe, and it
 * picks the host interface name, the path key and the error text. Auto detection is a boolean in
 * the configuration but the path text "Auto detect" in the control, so load and save translate
 * between the two. SerialLoad reads into locals before it fills the controls for stored values;
 * SerialSave validates, then writes until the first failure.
 */
#include "zeliLinux/settings/vmConfigSerial.h"

#include <string.h>

#include <string>

#include "user/log.h"
#include "zeliLinux/settings/vmConfigPort.h"
#include "zeliLinux/settings/vmRemDev.h"
#include "zeliLinux/settings/vmConnectionCtl.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"
#include "zeliLinux/settings/zeliGtkTarn.h"

namespace {
namespace serialCfg {

// Both a label and a marker: SerialLoad puts this text in the path and SerialSave compares the
// path with it exactly, so "auto detect" in lower case would be saved as a device name.
const char kAutoDetect[] = "Auto detect";
const char kSaveError[] = "Unable to save serial port device: %s.";
// Indexed by mode, in the same order as kPathKey and the reasons in SerialSave.
const char *const kHostif[] = {"device", "file", "pipe"};
// Formats for the device path, which must end with its separator because nothing is put between it
// and "class". Mode 1 gives dev followed by "class/serial/hostif/file/filePath/".
const char *const kPathKey[] = {"%sclass/serial/hostif/device/hostdev/", "%sclass/serial/hostif/file/filePath/",
                                "%sclass/serial/hostif/pipe/filePath/"};

VMConfigSerial *Page(VMListOpt *opt)
{
   return VM_CONFIG_SERIAL(opt);
}

int SerialLoad(VMListOpt *opt)
{
   VMConfigSerial *page = Page(opt);
   VMConfigApplet *a = &page->base;
   // Set before the reads, so the live state is shown even if the stored settings cannot be
   // loaded.
   VMStatusCtl_SetConnected(page->statusCtl, ZELITarn_DevIsConnected(a->ctx, a->dev));
   char hostif[2048] = "", path[2048] = "", endPoint[64] = "";
   Bool startConnected = FALSE, yield = FALSE, autodetect = FALSE, toApp = FALSE;
   TarnRet ret = ZELITarn_DevGetStartConnected(a->ctx, a->dev, &startConnected);
   if (ret >= 0) {
      ret = ZELITarn_GetF(a->ctx, hostif, sizeof hostif, "%sclass/serial/hostif/", a->dev);
   }
   // This key may be missing: its failure is logged and counts as off, and ret is left alone so
   // that the load goes on.
   if (ret >= 0 && ZELITarn_GetBoolF(a->ctx, &yield, "%sclass/serial/yieldCpuOnPoll/", a->dev) < 0) {
      Log("VMConfigSerialLoad: unable to get yieldCpuOnPoll\n");
      yield = FALSE;
   }
   // Stays 0 when the host interface could not be read; every later step checks ret, so the number
   // is then not used.
   int mode = 0;
   if (strcmp(hostif, "file") == 0 || strcmp(hostif, "command") == 0) {
      mode = 1;
   } else if (strcmp(hostif, "pipe") == 0) {
      mode = 2;
   } else if (ret >= 0 && strcmp(hostif, "device") != 0) {
      // With mode still 0, the load goes on to need the device keys, and fails if those cannot be
      // read.
      Log("VMConfigSerialLoad: unknown host interface '%s', taken as a port\n", hostif);
   }
   // A command port cannot be edited here: it shows, and is saved back, as output to nowhere.
   if (ret >= 0 && strcmp(hostif, "command") == 0) {
      g_strlcpy(path, "/dev/null", sizeof path);
   } else if (ret >= 0) {
      ret = ZELITarn_GetF(a->ctx, path, sizeof path, kPathKey[mode], a->dev);
   }
   if (ret >= 0 && mode == 0) {
      // The flag wins over the hostdev just read: with it set, the control shows "Auto detect"
      // whatever device name is stored.
      ret = ZELITarn_GetBoolF(a->ctx, &autodetect, "%sclass/serial/hostif/device/autodetect/", a->dev);
      if (ret >= 0 && autodetect) {
         g_strlcpy(path, kAutoDetect, sizeof path);
      }
   }
   if (ret >= 0 && mode == 2) {
      // An unreadable end is taken as the server, as any value but "client" is.
      if (ZELITarn_GetF(a->ctx, endPoint, sizeof endPoint, "%sclass/serial/hostif/pipe/endPoint/", a->dev) < 0) {
         endPoint[0] = '\0';
      }
      // Unlike the pipe's end, this value is required: a failed read here makes the whole load
      // fail.
      ret = ZELITarn_GetBoolF(a->ctx, &toApp, "%sclass/serial/hostif/pipe/tryNoRxLoss/", a->dev);
   }
   if (ret < 0) {
      Log("VMConfigSerialLoad: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   // Every required value is in hand by now, so the controls change together or not at all.
   VMStatusCtl_SetConnectAtPowerOn(page->statusCtl, startConnected);
   VMConnectionCtl_SetMode(page->connCtl, mode);
   VMConnectionCtl_SetPath(page->connCtl, path);
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->yieldCheck), yield);
   if (mode == 2) {
      // End 0 is the client and 1 the server, peer 0 is a VM-side default and 1 follows
      // tryNoRxLoss; SerialSave maps the same numbers back.
      VMConnectionCtl_SetPipeEnd(page->connCtl, strcmp(endPoint, "client") == 0 ? 0 : 1);
      VMConnectionCtl_SetPipePeer(page->connCtl, toApp ? 1 : 0);
   }
   VSignal_Emit0(opt->loaded);
   return 0;
}

// Name and summary are filled even when a read fails. The result is that of the last read: the
// autodetect flag in device mode, the port index in the other modes.
int SerialListData(VMListOpt *opt, char *name, char *summary, int size, const char **stockId)
{
   VMConfigSerial *page = Page(opt);
   VMConfigApplet *a = &page->base;
   *stockId = "zeli_dev_serial";
   // The index counts from 0 and the title from 1: ix 0 becomes "Serial Port 1". A failed or
   // negative index drops the number.
   int32_t ix = -1;
   TarnRet ret = ZELITarn_DevGetIx(a->ctx, a->dev, &ix);
   if (ret < 0 || ix < 0) {
      Log("ZELITarn_DevGetIx Failed: ret = %s\n", Tarn_GetErrorText(ret));
      g_snprintf(name, size, "Serial Port");
   } else {
      g_snprintf(name, size, "Serial Port %d", ix + 1);
   }
   const char *path = VMConnectionCtl_GetPath(page->connCtl);
   switch (VMConnectionCtl_GetMode(page->connCtl)) {
   case 1:
      g_snprintf(summary, size, "Using file %s", path);
      break;
   case 2:
      g_snprintf(summary, size, "Using pipe %s", path);
      break;
   // Device mode, and any mode number outside the cases above. Mode and path come from the
   // control, but the autodetect flag is read from the configuration.
   default: {
      Bool autodetect = FALSE;
      ret = ZELITarn_GetBoolF(a->ctx, &autodetect, "%sclass/serial/hostif/device/autodetect/", a->dev);
      if (ret < 0) {
         Log("VMConfigSerialGetListData: ZELITarn_GetBoolF(%s) failed: %s\n",
             "class/serial/hostif/device/autodetect/", Tarn_GetErrorText(ret));
         autodetect = FALSE;
      }
      if (autodetect) {
         g_snprintf(summary, size, "%s", kAutoDetect);
      } else {
         g_snprintf(summary, size, "Using device %s", path);
      }
   }
   }
   return ret;
}

int SerialSave(VMListOpt *opt)
{
   VMConfigSerial *page = Page(opt);
   VMConfigApplet *a = &page->base;
   Bool startConnected = VMStatusCtl_GetConnectAtPowerOn(page->statusCtl);
   Bool yield = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(page->yieldCheck));
   // Copied into a string, so that the text does not depend on the control during the calls that
   // follow.
   std::string path = VMConnectionCtl_GetPath(page->connCtl);
   bool autodetect = path == kAutoDetect;
   int mode = VMConnectionCtl_GetMode(page->connCtl);
   // The mode indexes three tables of three entries below, so a number outside 0 to 2 is taken as
   // a device.
   if (mode < 0 || mode > 2) {
      mode = 0;
   }
   // An empty path is refused in every mode, with the reason for that mode, before anything is
   // written.
   if (path.empty()) {
      static const char *const kReason[] = {"Please specify the physical serial port", "Please specify the output file",
                                            "Please specify the named pipe"};
      ZELIMsg_TarnError(GTK_WIDGET(page), TARN_E_NOT_FOUND, kSaveError, kReason[mode]);
      return TARN_E_NOT_FOUND;
   }
   // Only an output file can be mistaken for a folder; devices and pipes skip the check. Returning
   // here also leaves the configuration untouched.
   if (mode == 1 && ZELIGtkTarn_RefuseFolder(a->ctx, a->dev, path.c_str(), GTK_WIDGET(page),
                                             ZELIGTKTARN_FILE_SERIAL_OUTPUT)) {
      return TARN_E_INVALID_ARG;
   }
   TarnRet ret = TARN_S_OK;
   // The request to the running VM precedes the stored keys, so its failure ends the save before
   // any of them is written.
   if (ZELITarn_VMGetPowerState(a->ctx, a->node->path) == VM_POWERED_ON) {
      ret = ZELITarn_DevAddRemDev(a->ctx, a->dev, VMStatusCtl_GetConnected(page->statusCtl));
   }
   if (ret >= 0) {
      ret = ZELITarn_SetBoolF(a->ctx, TRUE, "%spresent/", a->dev);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetBoolF(a->ctx, startConnected, "%smedia/removable/startConnected/", a->dev);
   }
   if (ret >= 0) {
      // The host interface is written before the path below it, and only the chosen mode's path
      // key is touched. A loaded "command" port is in mode 1 here, so it is stored as "file".
      ret = ZELITarn_SetF(a->ctx, kHostif[mode], "%sclass/serial/hostif/", a->dev);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetF(a->ctx, path.c_str(), kPathKey[mode], a->dev);
   }
   if (ret >= 0 && mode == 2) {
      // End 1 is written as "server" and any other number as "client".
      ret = ZELITarn_SetF(a->ctx, VMConnectionCtl_GetPipeEnd(page->connCtl) == 1 ? "server" : "client",
                          "%sclass/serial/hostif/pipe/endPoint/", a->dev);
      if (ret >= 0) {
         ret = ZELITarn_SetBoolF(a->ctx, VMConnectionCtl_GetPipePeer(page->connCtl) == 1,
                                 "%sclass/serial/hostif/pipe/tryNoRxLoss/", a->dev);
      }
   } else if (ret >= 0 && mode == 0) {
      // Written when false as well, so that choosing a named device clears a flag set earlier.
      // With auto detection on, hostdev holds the label text and this flag is what marks the
      // choice.
      ret = ZELITarn_SetBoolF(a->ctx, autodetect, "%sclass/serial/hostif/device/autodetect/", a->dev);
   }
   if (ret >= 0) {
      // Belongs to the port and not to its host interface, so it is written in all three modes.
      ret = ZELITarn_SetBoolF(a->ctx, yield, "%sclass/serial/yieldCpuOnPoll/", a->dev);
   }
   if (ret < 0) {
      ZELIMsg_TarnError(GTK_WIDGET(page), ret, kSaveError, Tarn_GetErrorText(ret));
      return ret;
   }
   VSignal_Emit0(opt->saved);
   return 0;
}

void SerialClassInit(gpointer klass)
{
   VMListOptClass *l = reinterpret_cast<VMListOptClass *>(klass);
   l->save = SerialSave;
   l->load = SerialLoad;
   l->get_list_data = SerialListData;
}

// The controls stay null from gtk_widget_new until Construct creates them.
void SerialInit(GTypeInstance *instance, gpointer)
{
   VMConfigSerial *page = reinterpret_cast<VMConfigSerial *>(instance);
   page->statusCtl = nullptr;
   page->connCtl = nullptr;
   page->yieldCheck = nullptr;
}

void Construct(VMConfigSerial *page)
{
   VMConfigApplet *a = &page->base;
   GtkWidget *status = VMStatusCtl_New(1);
   page->statusCtl = VM_STATUS_CTL(status);
   // The "Connected" box is enabled for a running VM only, the same condition under which
   // SerialSave sends its state.
   if (ZELITarn_VMGetPowerState(a->ctx, a->node->path) == VM_POWERED_ON) {
      VMStatusCtl_EnableConnected(page->statusCtl);
   }
   GtkWidget *conn = VMConnectionCtl_New(a->ctx, a->node, VMCONNECTION_SERIAL);
   page->connCtl = VM_CONNECTION_CTL(conn);
   GtkWidget *frame = VmFrame_New("I/O Mode");
   GtkWidget *box = gtk_vbox_new(FALSE, 10);
   page->yieldCheck = gtk_check_button_new_with_label("Yield CPU on poll");
   GtkWidget *label = gtk_label_new("Allow the guest operating system to use this serial port\n"
                                    "in polled mode (as opposed to interrupt mode.)");
   gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
   gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
   gtk_box_pack_start(GTK_BOX(box), page->yieldCheck, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
   VmFrame_SetChild(VM_FRAME(frame), box);
   gtk_widget_show_all(frame);
   // Shown one by one, not with gtk_widget_show_all, which would also show children that these
   // controls keep hidden.
   gtk_widget_show(status);
   gtk_widget_show(conn);
   gtk_box_pack_start(GTK_BOX(page), status, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(page), conn, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(page), frame, FALSE, FALSE, 0);
}

} // namespace serialCfg
} // namespace

// The class and instance hooks are handed over at the first call; later calls return the kept id.
GtkType VMConfigSerial_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConfigSerial"), sizeof(VMConfigSerial), sizeof(VMConfigSerialClass),
                          serialCfg::SerialClassInit, serialCfg::SerialInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigApplet_GetType(), &info);
   }
   return type;
}

GtkWidget *VMConfigSerial_New(TarnCtx *ctx, ZELIVm *vm, const char *dev)
{
   GtkWidget *w = gtk_widget_new(VMConfigSerial_GetType(), "VMConfigApplet::ctx", ctx, "VMConfigApplet::node", vm,
                                 "VMConfigApplet::dev", dev, nullptr);
   // Needs the ctx, node and dev properties set just above: Construct asks for the VM's power
   // state and hands ctx and node to the connection control.
   serialCfg::Construct(VM_CONFIG_SERIAL(w));
   return w;
}
