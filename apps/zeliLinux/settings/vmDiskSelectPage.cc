/*
 * The wizard page that asks where a disk comes from and picks the page that follows. The radio
 * buttons are the only state: SelectPageGetNext turns the active one into a page type name and
 * lets diskpage::Keep reuse or replace the page behind Next. Finishing with a new disk may also
 * set the device's class, when the host has the pre-DV4 capability and the bus page is therefore
 * skipped. Both steps ask for that capability separately and have to agree, or a disk would get no
 * bus or a needless question.
 */
#include "zeliLinux/settings/vmDiskSelectPage.h"

#include "lui/vmCheckBox.h"
#include "misc/panic.h"
#include "user/log.h"
#include "zeliLinux/settings/vmDiskPage.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"
#include "zeliLinux/settings/zeliTarnInt.h"

namespace {

const char kLegacyHint[] =
   "You are using a legacy virtual machine. If you would like to use\nphysical disks with this virtual "
   "machine, please upgrade\nthis virtual machine first by going to VM > Upgrade Virtual Machine.";

const char kPhysicalWarning[] =
   "Use of this feature is for advanced users only and may cause loss of data or inability to boot, particularly "
   "when this raw disk partition is used as the boot device. Only limited support is available for this "
   "feature.\nFor the most current documentation, see \"Installing an Operating System onto a Physical Partition "
   "from a Virtual Machine.\" on the documentation pages of the Qarsen web site (www.qarsen.com/support).";

/* The pre-DV4 disk capability of the current host, absent when it cannot be read. */
bool HasPreDV4(TarnCtx *ctx, const char *routine)
{
   // A failed read is logged and then counts as no capability, so a new disk goes by way of
   // VMDiskTypePage. The routine name serves the log line only.
   Bool cap = FALSE;
   if (ZELITarn_AppCapPreDV4Disks(ctx, &cap) < 0) {
      Log("%s: unable to get PreDV4Disks cap\n", routine);
      return false;
   }
   return cap != FALSE;
}

// A null radio is simply not active, which lets callers test physicalRadio on a page that does not
// offer a physical disk.
bool Active(GtkWidget *radio)
{
   return radio != nullptr && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(radio));
}

VMWizardPage *SelectPageGetNext(VMWizardPage *page)
{
   VMDiskSelectPage *self = VM_DISK_SELECT_PAGE(page);
   const char *wanted = nullptr;
   if (Active(self->newRadio)) {
      wanted = HasPreDV4(self->page.ctx, "VMDiskSelectPageGetNext") ? "VMDiskCapacityPage" : "VMDiskTypePage";
   } else if (Active(self->existingRadio)) {
      wanted = "VMDiskEFilePage";
   } else if (Active(self->physicalRadio)) {
      wanted = "VMDiskDevicePage";
   } else {
      // The radios form one group in which one is set at construction, so one of the branches
      // above applies.
      NOT_REACHED();
   }
   VMWizardPage *next = diskpage::Keep(&self->page, &page->next, wanted);
   if (next != nullptr) {
      // Set on each call, even for a kept page, so a name changed since the last visit still
      // reaches it.
      diskpage::SetProposedName(next, diskpage::ProposedName(page));
   }
   return next;
}

gboolean SelectPageHasNext(VMWizardPage *)
{
   return TRUE;
}

/* With the pre-DV4 capability the type page is skipped: the guest's bus, or the other when it is full. */
gboolean SelectPageSetClass(VMDiskSelectPage *self)
{
   VMConfigPage *page = &self->page;
   zelitarn::Clone clone(page->ctx);
   TarnRet r = clone.ret;
   // Without the capability the bus is chosen on VMDiskTypePage, so nothing is written here.
   if (r >= 0 && !HasPreDV4(clone.ctx, "VMDiskSelectPageOnFinish")) {
      return TRUE;
   }
   char val[TARN_PATH_SIZE];
   diskpage::GuestDefaults defaults;
   if (r >= 0) {
      r = diskpage::Prefix(page, val);
   }
   if (r >= 0) {
      // The host's table is fetched through the clone, while the guest key comes from the page's
      // own context, which is also the one written to below.
      r = diskpage::GuestDefaultsOf(page, clone.ctx, page->ctx, nullptr, &defaults);
      // TARN_S_FALSE is not negative and would pass the check below with scsiDisk still FALSE,
      // quietly choosing IDE. Turning it into an error stops that.
      if (r == TARN_S_FALSE) {
         r = TARN_E_NOT_FOUND;   // a host table without the guest's row and "other"
      }
   }
   if (r >= 0) {
      // The search starts at 0, 0 on the guest's preferred bus. Only the bus is used afterwards,
      // not the position found.
      ZELIDevNode node = {0, 0, defaults.scsiDisk ? ZELITARN_BUS_SCSI : ZELITARN_BUS_IDE, ZELITARN_SUBCLASS_DISK};
      if (!ZELITarn_FindFreeNode(page->ctx, val, &node)) {
         // A guest that prefers SCSI, with no free SCSI position, gets IDE and so the class
         // "ideDev"; one that prefers IDE is switched to "scsiDev" in the same way.
         node.bus = node.bus == ZELITARN_BUS_SCSI ? ZELITARN_BUS_IDE : ZELITARN_BUS_SCSI;
      }
      r = ZELITarn_DevSetClass(page->ctx, page->dev, diskpage::BusClass(node.bus));
   }
   // One exit for a failure at any step: a failed clone skips all the steps above and arrives here
   // with its own code.
   if (r < 0) {
      ZELIMsg_Error(GTK_WIDGET(self), "Unable to save data: %s", Tarn_GetErrorText(r));
      return FALSE;
   }
   return TRUE;
}

// The physical disk warning informs but does not hold the user back, since TRUE follows it. Only a
// new disk can fail here, when its class cannot be stored.
gboolean SelectPageOnFinish(VMWizardPage *page)
{
   VMDiskSelectPage *self = VM_DISK_SELECT_PAGE(page);
   if (Active(self->physicalRadio)) {
      ZELIMsg_Post(GTK_WIDGET(self), ZELIMSG_WARNING, "%s", kPhysicalWarning);
      return TRUE;
   }
   if (Active(self->newRadio)) {
      return SelectPageSetClass(self);
   }
   return TRUE;
}

void SelectPageClassInit(gpointer klass)
{
   // The page owns nothing beyond its child widgets, so the shared destroy is enough.
   diskpage::SetDestroy(klass);
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->getnext = SelectPageGetNext;
   page->hasNext = SelectPageHasNext;
   page->onFinish = SelectPageOnFinish;
}

// Runs before SelectPageConstruct. physicalRadio keeps this null for good when the physical choice
// is not offered.
void SelectPageInit(GTypeInstance *instance, gpointer)
{
   VMDiskSelectPage *self = reinterpret_cast<VMDiskSelectPage *>(instance);
   self->newRadio = self->existingRadio = self->physicalRadio = nullptr;
}

GtkWidget *SelectLeftLabel(const char *text)
{
   GtkWidget *label = gtk_label_new(text);
   gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
   gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
   gtk_widget_show(label);
   return label;
}

// A null groupOf starts a new radio group, and any other radio makes the new one join its group.
// The radio is returned rather than the row around it, because its state is what the page reads
// later.
GtkWidget *AddChoice(GtkWidget *frame, GtkWidget *groupOf, const char *text, const char *description)
{
   GtkWidget *radio = groupOf == nullptr ? gtk_radio_button_new_with_mnemonic(nullptr, text)
                                         : gtk_radio_button_new_with_mnemonic_from_widget(
                                              GTK_RADIO_BUTTON(groupOf), text);
   gtk_widget_show(radio);
   GtkWidget *box = VmCheckBox_New();
   VmCheckBox_SetButton(box, radio, nullptr);
   VmCheckBox_AddWidget(box, SelectLeftLabel(description), nullptr);
   gtk_widget_show(box);
   VMConfigFrame_AddRow(VM_CONFIG_FRAME(frame), box);
   return radio;
}

void SelectPageConstruct(VMDiskSelectPage *self)
{
   VMConfigPage *page = &self->page;
   GtkWidget *frame = VMConfigFrame_New("Disk", 10);
   self->newRadio = AddChoice(frame, nullptr, "Create a new virtual disk",
                              "A virtual machine is composed of one or more files on the\nhost file system, which "
                              "will appear as a single hard disk to the\nguest operating system.  Virtual disks can "
                              "easily be copied or\nmoved on the same host or between hosts.");
   self->existingRadio = AddChoice(frame, self->newRadio, "Use an existing virtual disk",
                                   "Choose this option to reuse a previously configured disk.");
   // All three must hold: no capability, a known VM, and a version of 6 or less. A version 6 VM
   // without the capability gets the hint, while version 7, or version 6 with the capability, gets
   // the physical choice. The node is tested before its path is used.
   bool legacy = !HasPreDV4(page->ctx, "VMDiskSelectPageConstruct") && page->node != nullptr &&
                 ZELITarn_VMGetCfgVersion(page->ctx, page->node->path) <= 6;
   if (legacy) {
      VMConfigFrame_AddRow(VM_CONFIG_FRAME(frame), SelectLeftLabel(kLegacyHint));
   } else {
      self->physicalRadio = AddChoice(frame, self->newRadio, "Use a physical disk (for advanced users)",
                                      "Choose this option to give the virtual machine direct access\nto a local "
                                      "hard disk.");
   }
   // Gives the page a definite choice from the start, which SelectPageGetNext depends on.
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(self->newRadio), TRUE);
   gtk_widget_show(frame);
   gtk_box_pack_start(GTK_BOX(self), frame, FALSE, FALSE, 0);
}

} // namespace

GtkType VMDiskSelectPage_GetType(void)
{
   // Registered on the first call and remembered, so later calls return the same type.
   static GtkType type = 0;
   if (type == 0) {
      type = diskpage::RegisterType("VMDiskSelectPage", sizeof(VMDiskSelectPage), sizeof(VMDiskSelectPageClass),
                                    reinterpret_cast<GtkClassInitFunc>(SelectPageClassInit),
                                    reinterpret_cast<GtkObjectInitFunc>(SelectPageInit));
   }
   return type;
}

VMWizardPage *VMDiskSelectPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *widget = diskpage::NewPage(VMDiskSelectPage_GetType(), "Select a Disk",
                                         "Which disk do you want this drive to use?", alloc, free, node, dev);
   // Construction reads the page's context and node, so it has to follow NewPage, which sets the
   // node.
   SelectPageConstruct(VM_DISK_SELECT_PAGE(widget));
   return VM_WIZARD_PAGE(widget);
}
