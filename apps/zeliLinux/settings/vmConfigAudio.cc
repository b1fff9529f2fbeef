/*
 * Edits the sound adapter of a virtual machine: its connection state and the host device it plays
 * through. Load reads the device's keys, works out which adapter is emulated and sets the notes
 * and the sensitivity of the controls to match. It leaves the hardware version and the legacy flag
 * in the page, and save uses both to choose the emulation it writes, so load has to come first.
 * The text of the device combo carries the choice between the two, with one fixed text standing
 * for automatic detection.
 */
#include "zeliLinux/settings/vmConfigAudio.h"

#include <string.h>

#include "user/log.h"
#include "zeliLinux/settings/vmDevCombo.h"
#include "zeliLinux/settings/vmRemDev.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"
#include "zeliLinux/settings/zeliTarnInt.h"

namespace {

// Both a label and a marker: load puts this text in the combo and save compares against it
// exactly, so the two must keep using the same constant.
const char AudAutoDetect[] = "Auto detect";
const char AudSaveError[] = "Unable to save audio device: %s.";
const char AudNoteRemove[] = "This is a legacy sound device.  To upgrade your virtual\nhardware from a SoundBlaster 16 "
                             "to a SoundBlaster PCI,\nremove this sound device and add a new one, which will\nbe "
                             "automatically upgraded.";
const char AudNoteUpgrade[] = "This is a legacy sound device.  To upgrade your virtual\nhardware from a SoundBlaster "
                              "16 to a SoundBlaster PCI,\ngo to VM > Upgrade Virtual Machine.";

// Logs the error and hands the code back. AudLoad returns it when the power-on setting cannot be
// read, and elsewhere ignores it and carries on.
int AudLoadFail(TarnRet ret)
{
   Log("VMConfigAudioLoad: %s\n", Tarn_GetErrorText(ret));
   return ret;
}

int AudLoad(VMListOpt *opt)
{
   VMConfigAudio *page = VM_CONFIG_AUDIO(opt);
   VMConfigApplet *a = &page->base;
   int power = ZELITarn_VMGetPowerState(a->ctx, a->node->path);
   if (power == VM_POWERED_ON) {
      VMStatusCtl_EnableConnected(page->statusCtl);
   }
   Bool startConnected = FALSE;
   TarnRet ret = ZELITarn_DevGetStartConnected(a->ctx, a->dev, &startConnected);
   if (ret < 0) {
      return AudLoadFail(ret);
   }
   VMStatusCtl_SetConnected(page->statusCtl, ZELITarn_DevIsConnected(a->ctx, a->dev));
   VMStatusCtl_SetConnectAtPowerOn(page->statusCtl, startConnected);
   VMDevCombo_Fill(page->deviceCombo, a->ctx, "audio", "VMConfigAudioLoad", "audio");

   // Each answer on its own: what cannot be read is logged and taken as unset, so the
   // dialog still opens; the device's own keys are the dialog's copy, read on its context.
   zelitarn::Clone clone(a->ctx);
   char emu[2048] = "", device[2048] = "", current[TARN_PATH_SIZE] = "", local[TARN_PATH_SIZE] = "";
   Bool legacyUI = FALSE, autodetect = FALSE;
   if (clone.ret < 0) {
      AudLoadFail(clone.ret);
   } else {
      int hw = ZELITarn_VMGetHwVersion(clone.ctx, a->node->path);
      // A failed query keeps the version already in the page, which AudInit set to 3.
      page->hwVersion = hw >= 0 ? hw : page->hwVersion;
      if (ZELITarn_AppIsLegacyUI(clone.ctx, &legacyUI) < 0) {
         legacyUI = FALSE;
      }
   }
   if ((ret = ZELITarn_GetF(a->ctx, emu, sizeof emu, "%sclass/audio/emulation/", a->dev)) < 0) {
      AudLoadFail(ret);
      emu[0] = '\0';
   }
   // The emulation name is part of the next two keys, so neither is read when it is empty. The
   // host device is read only without automatic detection, as the combo shows the fixed text
   // otherwise.
   if (emu[0] != '\0' &&
       (ret = ZELITarn_GetBoolF(a->ctx, &autodetect, "%sclass/audio/emulation/%s/autodetect/", a->dev, emu)) < 0) {
      AudLoadFail(ret);
   }
   if (emu[0] != '\0' && !autodetect &&
       (ret = ZELITarn_GetF(a->ctx, device, sizeof device, "%sclass/audio/emulation/%s/hostdev/", a->dev, emu)) <
          0) {
      AudLoadFail(ret);
      device[0] = '\0';
   }
   // Remote means that both host names were read and differ. If either query fails, the warning
   // stays hidden.
   bool remote = clone.ret >= 0 && ZELITarn_AppGetCurrentHost(clone.ctx, current) >= 0 &&
                 ZELITarn_AppGetLocalHost(clone.ctx, local) >= 0 && strcmp(current, local) != 0;
   page->legacyDevice = !legacyUI && strcmp(emu, "sb16") == 0;
   if (page->legacyDevice) {
      // Hardware above version 2 can take the newer adapter, so removing and adding the device is
      // enough; version 2 or lower has to be upgraded as a whole first.
      gtk_label_set_text(GTK_LABEL(page->legacyNote), page->hwVersion > 2 ? AudNoteRemove : AudNoteUpgrade);
      gtk_widget_show(page->legacyNote);
   }
   VMDevCombo_SetText(page->deviceCombo, autodetect ? AudAutoDetect : device);
   if (remote) {
      gtk_widget_show(page->remoteWarning);
   }
   // Old hardware greys the combo alone. The frame around it is greyed as well unless the VM is
   // powered off, so a suspended VM cannot be edited here either.
   if (page->hwVersion <= 2) {
      gtk_widget_set_sensitive(page->deviceCombo, FALSE);
   }
   gtk_widget_set_sensitive(page->connectionFrame, power == VM_POWERED_OFF);
   VSignal_Emit0(opt->loaded);
   return 0;
}

// Checks the device text before touching the context, so an empty one is reported and returns -2
// with nothing written. After that each write depends on the one before, and the first error is
// shown to the user and returned.
int AudSave(VMListOpt *opt)
{
   VMConfigAudio *page = VM_CONFIG_AUDIO(opt);
   VMConfigApplet *a = &page->base;
   gboolean atPowerOn = VMStatusCtl_GetConnectAtPowerOn(page->statusCtl);
   // Hardware that takes only the ISA adapter keeps it, as a legacy one does.
   const char *emu = page->legacyDevice || page->hwVersion <= 2 ? "sb16" : "es1371";
   const char *device = VMDevCombo_GetText(page->deviceCombo);
   gboolean autodetect = strcmp(device, AudAutoDetect) == 0;
   if (device[0] == '\0') {
      ZELIMsg_Error(GTK_WIDGET(page), AudSaveError, "Please specify the sound adapter");
      return -2;
   }
   TarnRet ret = TARN_S_OK;
   // The current connection state matters only to a running VM; for any other state just the
   // power-on setting is stored.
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
      ret = ZELITarn_DevSetClass(a->ctx, a->dev, "audio");
   }
   if (ret >= 0) {
      ret = ZELITarn_SetF(a->ctx, emu, "%sclass/audio/emulation/", a->dev);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetBoolF(a->ctx, autodetect, "%sclass/audio/emulation/%s/autodetect/", a->dev, emu);
   }
   // With automatic detection the host device key is left untouched, so the fixed combo text is
   // never stored as a device name.
   if (ret >= 0 && !autodetect) {
      ret = ZELITarn_SetF(a->ctx, device, "%sclass/audio/emulation/%s/hostdev/", a->dev, emu);
   }
   if (ret < 0) {
      ZELIMsg_TarnError(GTK_WIDGET(page), ret, AudSaveError, Tarn_GetErrorText(ret));
      return ret;
   }
   VSignal_Emit0(opt->saved);
   return 0;
}

// Mixes two sources: the adapter and the detection flag come from the context, but the device name
// comes from the combo and so may be unsaved. A read error only blanks the summary, and the call
// still returns 0. The size applies to both buffers.
int AudListData(VMListOpt *opt, char *name, char *summary, int size, const char **stockId)
{
   VMConfigAudio *page = VM_CONFIG_AUDIO(opt);
   VMConfigApplet *a = &page->base;
   char emu[2048] = "";
   Bool autodetect = FALSE;
   TarnRet ret = ZELITarn_GetF(a->ctx, emu, sizeof emu, "%sclass/audio/emulation/", a->dev);
   if (ret >= 0) {
      ret = ZELITarn_GetBoolF(a->ctx, &autodetect, "%sclass/audio/emulation/%s/autodetect/", a->dev, emu);
   }
   g_snprintf(name, size, "Sound Adapter");
   if (ret < 0) {
      Log("VMConfigAudioGetListData: Failed: %s\n", Tarn_GetErrorText(ret));
      summary[0] = '\0';
   } else if (autodetect) {
      g_snprintf(summary, size, "%s", AudAutoDetect);
   } else {
      g_snprintf(summary, size, "Using device %s", VMDevCombo_GetText(page->deviceCombo));
   }
   *stockId = "zeli_dev_sound";
   return 0;
}

GtkWidget *AudLeftLabel(const char *text)
{
   GtkWidget *label = gtk_label_new(text);
   gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
   gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
   return label;
}

// The combo and the legacy note sit inside the connection frame and are greyed with it. The remote
// warning is packed outside, so it stays readable while the frame is disabled.
void AudConstruct(VMConfigAudio *page)
{
   page->statusCtl = VM_STATUS_CTL(VMStatusCtl_New(1));
   gtk_widget_show(GTK_WIDGET(page->statusCtl));
   gtk_box_pack_start(GTK_BOX(page), GTK_WIDGET(page->statusCtl), FALSE, FALSE, 0);

   page->connectionFrame = VmFrame_New("Connection");
   GtkWidget *column = gtk_vbox_new(FALSE, 10);
   GtkWidget *labelBox = VmLabelBox_New("Use physical sound adapter:", TRUE);
   page->deviceCombo = gtk_combo_new();
   gtk_widget_show(page->deviceCombo);
   VmLabelBox_SetWidget(VM_LABEL_BOX(labelBox), page->deviceCombo);
   gtk_widget_show(labelBox);
   gtk_box_pack_start(GTK_BOX(column), labelBox, FALSE, FALSE, 0);
   // Starts empty because the text depends on the hardware version, which AudLoad finds out.
   page->legacyNote = AudLeftLabel("");
   gtk_box_pack_start(GTK_BOX(column), page->legacyNote, FALSE, FALSE, 0);
   gtk_widget_show(column);
   VmFrame_SetChild(VM_FRAME(page->connectionFrame), column);
   gtk_widget_show(page->connectionFrame);
   gtk_box_pack_start(GTK_BOX(page), page->connectionFrame, FALSE, FALSE, 0);

   page->remoteWarning = AudLeftLabel("Warning:\nThe sound does not work when you are connecting\nremotely.");
   // Shown by the load alone, also when the dialog shows the page with all it holds.
   gtk_widget_set_no_show_all(page->remoteWarning, TRUE);
   gtk_widget_set_no_show_all(page->legacyNote, TRUE);
   gtk_box_pack_start(GTK_BOX(page), page->remoteWarning, FALSE, FALSE, 0);
}

void AudClassInit(gpointer klass)
{
   VMListOptClass *l = reinterpret_cast<VMListOptClass *>(klass);
   l->save = AudSave;
   l->load = AudLoad;
   l->get_list_data = AudListData;
}

void AudInit(GTypeInstance *object, gpointer)
{
   VMConfigAudio *page = reinterpret_cast<VMConfigAudio *>(object);
   page->statusCtl = nullptr;
   page->connectionFrame = page->remoteWarning = page->legacyNote = page->deviceCombo = nullptr;
   page->legacyDevice = FALSE;
   // Any version above 2 keeps the device combo usable and selects es1371, so this is what applies
   // when the real version cannot be read.
   page->hwVersion = 3;
}

} // namespace

GtkType VMConfigAudio_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConfigAudio"), sizeof(VMConfigAudio), sizeof(VMConfigAudioClass),
                          AudClassInit, AudInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigApplet_GetType(), &info);
   }
   return type;
}

// AudConstruct only builds the widgets; the values appear when the load handler runs.
GtkWidget *VMConfigAudio_New(TarnCtx *ctx, ZELIVm *vm, const char *dev)
{
   GtkWidget *w = gtk_widget_new(VMConfigAudio_GetType(), "VMConfigApplet::ctx", ctx, "VMConfigApplet::node", vm,
                                 "VMConfigApplet::dev", dev, nullptr);
   AudConstruct(VM_CONFIG_AUDIO(w));
   return w;
}
