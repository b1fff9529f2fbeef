#include "zeliLinux/settings/vmDiskCapacityPage.h"

#include <string.h>

#include "cui/cui.h"
#include "cui/vm.h"
#include "cui/vmMgr.h"
#include "lui/vmCheckBox.h"
#include "zeliLinux/settings/vmDiskFilePage.h"
#include "zeliLinux/settings/vmDiskPage.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarnInt.h"

namespace {

const int64_t kGB = int64_t(1) << 30;
const int kMaxNewCfg = 950;

/* The configuration version: the VM's, else the copy's "cfgVersion/" where 0 counts as 8. */
TarnRet CfgVersion(VMConfigPage *page, const char *val, int *version)
{
   if (page->node != nullptr) {
      *version = ZELITarn_VMGetCfgVersion(page->ctx, page->node->path);
      return TARN_S_OK;
   }
   int32_t v = 0;
   TarnRet r = ZELITarn_GetIntF(page->ctx, &v, "%scfgVersion/", val);
   *version = v == 0 ? 8 : v;
   return r;
}

TarnRet MaxCapacity(VMDiskCapacityPage *self, int *max)
{
   VMConfigPage *page = &self->page;
   char val[TARN_PATH_SIZE];
   int version = 0;
   TarnRet r = diskpage::Prefix(page, val);
   if (r >= 0) {
      r = CfgVersion(page, val, &version);
   }
   char cls[TARN_PATH_SIZE] = "";
   if (r >= 0 && ZELITarn_IsSetF(page->ctx, "%sclass/", page->dev) == TARN_S_OK) {
      r = ZELITarn_GetF(page->ctx, cls, sizeof cls, "%sclass/", page->dev);
   }
   if (r < 0) {
      return r;
   }
   if (cls[0] != '\0') {
      *max = version > 7 ? kMaxNewCfg : g_ascii_strcasecmp(cls, "ideDev") == 0 ? 128 : 256;
      return TARN_S_OK;
   }
   zelitarn::Clone clone(page->ctx);
   if (clone.ret < 0) {
      return clone.ret;
   }
   diskpage::GuestDefaults defaults;
   r = diskpage::GuestDefaultsOf(page, clone.ctx, page->ctx, nullptr, &defaults);
   if (r == TARN_S_FALSE) {
      ZELIMsg_Post(GTK_WIDGET(self), ZELIMSG_ERROR, "Falling back on guestOS 'other', but it doesn't exist.");
      *max = 0;
      return TARN_S_OK;
   }
   if (r >= 0) {
      *max = version > 7 ? kMaxNewCfg : defaults.scsiDisk ? 256 : 128;
   }
   return r;
}

/* The guest's default size: from the VM model when it knows the VM, else from the host's guest table. */
int64_t DefaultDiskSize(VMConfigPage *page)
{
   cui::VMMgr *mgr = cui::GetVMMgr();
   cui::VM *vm = mgr != nullptr && page->node != nullptr ? mgr->FindVM(page->node->path) : nullptr;
   if (vm != nullptr) {
      return vm->GetGuestOSInfo().defaultDiskSize;
   }
   zelitarn::Clone clone(page->ctx);
   diskpage::GuestDefaults defaults;
   if (clone.ret >= 0) {
      (void)diskpage::GuestDefaultsOf(page, clone.ctx, page->ctx, nullptr, &defaults);
   }
   return defaults.diskSize;
}

void SetCheck(GtkWidget *check, bool active, bool sensitive)
{
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), active);
   gtk_widget_set_sensitive(check, sensitive);
}

/* The check boxes by the host's kind, on the first entry only. */
TarnRet SetDefaults(VMDiskCapacityPage *self)
{
   VMConfigPage *page = &self->page;
   zelitarn::Clone clone(page->ctx);
   char host[TARN_PATH_SIZE];
   int product = 0, os = 0;
   Bool preDV4 = FALSE;
   TarnRet r = clone.ret;
   if (r >= 0) r = ZELITarn_AppGetCurrentHost(clone.ctx, host);
   if (r >= 0) r = ZELITarn_HostGetProduct(clone.ctx, host, &product);
   if (r >= 0) r = ZELITarn_HostGetOSType(clone.ctx, host, &os);
   if (r >= 0) r = ZELITarn_HostCapPreDV4Disks(clone.ctx, host, &preDV4);
   if (r < 0) {
      return r;
   }
   if (preDV4) {
      SetCheck(self->allocateCheck, false, true);
      SetCheck(self->splitCheck, true, false);
   } else if (page->node != nullptr && ZELITarn_VMGetCfgVersion(page->ctx, page->node->path) <= 6) {
      SetCheck(self->allocateCheck, false, false);
      SetCheck(self->splitCheck, true, false);
   } else if (product != ZELITARN_PRODUCT_DRAVEL) {
      SetCheck(self->allocateCheck, true, true);
      SetCheck(self->splitCheck, os != ZELITARN_OS_WIN32, true);
   } else {
      SetCheck(self->allocateCheck, false, true);
      SetCheck(self->splitCheck, true, true);
   }
   return TARN_S_OK;
}

gboolean CapacityPageOnEnter(VMWizardPage *wizardPage)
{
   VMDiskCapacityPage *self = VM_DISK_CAPACITY_PAGE(wizardPage);
   int max = VMDiskCapacityPage_MaxCapacity(self);
   if (!wizardPage->visited) {
      TarnRet r = SetDefaults(self);
      if (r < 0) {
         ZELIMsg_Error(GTK_WIDGET(self), "Unable to load page: %s.", Tarn_GetErrorText(r));
         return FALSE;
      }
   }
   if (max == 0) {
      ZELIMsg_Error(GTK_WIDGET(self), "Unable to load page: %s.", "unable to get maximum capacity");
      return FALSE;
   }
   GtkSpinButton *spin = GTK_SPIN_BUTTON(self->sizeSpin);
   double lower = 0, upper = 0;
   gtk_spin_button_get_range(spin, &lower, &upper);
   gtk_spin_button_set_range(spin, lower, max);
   return TRUE;
}

VMWizardPage *CapacityPageGetNext(VMWizardPage *wizardPage)
{
   VMDiskCapacityPage *self = VM_DISK_CAPACITY_PAGE(wizardPage);
   VMWizardPage *next = wizardPage->next;
   if (next == nullptr) {
      next = diskpage::Keep(&self->page, &wizardPage->next, "VMDiskFilePage");
   }
   if (next == nullptr) {
      return nullptr;
   }
   VMDiskFilePage *file = VM_DISK_FILE_PAGE(next);
   double gb = gtk_spin_button_get_value(GTK_SPIN_BUTTON(self->sizeSpin));
   VMDiskFilePage_SetCapacity(file, (int64_t)(gb * kGB));
   VMDiskFilePage_SetProposedName(file, diskpage::ProposedName(wizardPage));
   VMDiskFilePage_SetPreallocate(file, gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(self->allocateCheck)));
   VMDiskFilePage_SetSplit(file, gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(self->splitCheck)));
   return next;
}

gboolean CapacityPageHasNext(VMWizardPage *)
{
   return TRUE;
}

void CapacityPageClassInit(gpointer klass)
{
   diskpage::SetDestroy(klass);
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->getnext = CapacityPageGetNext;
   page->hasNext = CapacityPageHasNext;
   page->onEnter = CapacityPageOnEnter;
}

void CapacityPageInit(GTypeInstance *instance, gpointer)
{
   VMDiskCapacityPage *self = reinterpret_cast<VMDiskCapacityPage *>(instance);
   self->sizeSpin = self->allocateCheck = self->splitCheck = nullptr;
}

GtkWidget *LeftLabel(const char *text)
{
   GtkWidget *label = gtk_label_new(text);
   gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
   gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
   gtk_widget_show(label);
   return label;
}

void CapacityPageConstruct(VMDiskCapacityPage *self)
{
   VMConfigPage *page = &self->page;
   GtkWidget *frame = VMConfigFrame_New("Disk Capacity", 10);
   VMConfigFrame *rows = VM_CONFIG_FRAME(frame);
   VMConfigFrame_AddRow(rows, LeftLabel("Virtual disk files are quite small at first, then grow as you add\nfiles "
                                        "to them.  This virtual disk can never be larger than\nthe maximum capacity "
                                        "that you set here."));

   GtkWidget *sizeRow = gtk_hbox_new(FALSE, 10);
   GtkWidget *sizeLabel = gtk_label_new_with_mnemonic("Disk _size (GB):");
   gtk_box_pack_start(GTK_BOX(sizeRow), sizeLabel, FALSE, FALSE, 0);
   double gb = (double)(DefaultDiskSize(page) / kGB);
   // Page size 0: GTK 2 spin buttons take no other.
   GtkObject *adjustment = gtk_adjustment_new(gb < 0.1 ? 0.1 : gb, 0.1, kMaxNewCfg, 1, 16, 0);
   self->sizeSpin = gtk_spin_button_new(GTK_ADJUSTMENT(adjustment), 1, 1);
   gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(self->sizeSpin), TRUE);
   gtk_label_set_mnemonic_widget(GTK_LABEL(sizeLabel), self->sizeSpin);
   gtk_box_pack_start(GTK_BOX(sizeRow), self->sizeSpin, FALSE, FALSE, 0);
   gtk_widget_show_all(sizeRow);
   VMConfigFrame_AddRow(rows, sizeRow);

   self->allocateCheck = gtk_check_button_new_with_mnemonic("_Allocate all disk space now");
   gtk_widget_show(self->allocateCheck);
   GtkWidget *allocateBox = VmCheckBox_New();
   VmCheckBox_SetButton(allocateBox, self->allocateCheck, nullptr);
   VmCheckBox_AddWidget(allocateBox,
                        LeftLabel("By allocating the full capacity of the virtual disk,\nyou enhance performance of "
                                  "your virtual machine.\nHowever, the disk will take longer to create and\nthere "
                                  "must be enough space on the host's physical disk.\nIf you do not allocate disk "
                                  "space now, your virtual disk files\nwill start small, then become larger as you "
                                  "add applications,\nfiles, and data to your virtual machine."),
                        nullptr);
   gtk_widget_show(allocateBox);
   VMConfigFrame_AddRow(rows, allocateBox);

   self->splitCheck = gtk_check_button_new_with_mnemonic("S_plit disk into 2GB files");
   gtk_widget_show(self->splitCheck);
   VMConfigFrame_AddRow(rows, self->splitCheck);
   gtk_widget_show(frame);
   gtk_box_pack_start(GTK_BOX(self), frame, FALSE, FALSE, 0);
}

} // namespace

GtkType VMDiskCapacityPage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      type = diskpage::RegisterType("VMDiskCapacityPage", sizeof(VMDiskCapacityPage),
                                    sizeof(VMDiskCapacityPageClass),
                                    reinterpret_cast<GtkClassInitFunc>(CapacityPageClassInit),
                                    reinterpret_cast<GtkObjectInitFunc>(CapacityPageInit));
   }
   return type;
}

VMWizardPage *VMDiskCapacityPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *widget = diskpage::NewPage(VMDiskCapacityPage_GetType(), "Specify Disk Capacity",
                                         "How large do you want this disk to be?", alloc, free, node, dev);
   CapacityPageConstruct(VM_DISK_CAPACITY_PAGE(widget));
   return VM_WIZARD_PAGE(widget);
}

int VMDiskCapacityPage_MaxCapacity(VMDiskCapacityPage *page)
{
   int max = 0;
   TarnRet r = MaxCapacity(page, &max);
   if (r == TARN_E_PERMISSION) {
      VSignal_Emit0(page->page.page.noPermission);
      ZELIMsg_Post(GTK_WIDGET(page), ZELIMSG_ERROR, "No permission");
      return 0;
   }
   if (r < 0) {
      ZELIMsg_Post(GTK_WIDGET(page), ZELIMSG_ERROR, "Operation failed: %s", Tarn_GetErrorText(r));
      return 0;
   }
   return max;
}

gboolean VMDiskCapacityPage_CheckCapacity(VMDiskCapacityPage *page)
{
   int max = VMDiskCapacityPage_MaxCapacity(page);
   if (max == 0) {
      return FALSE;   // reported
   }
   VMWizardPage *next = page->page.page.next;
   if (next == nullptr || !VM_IS_DISK_FILE_PAGE(next)) {
      return TRUE;
   }
   VMDiskFilePage *file = VM_DISK_FILE_PAGE(next);
   int64_t current = VMDiskFilePage_GetCapacity(file) / kGB;
   if (max >= current) {
      return TRUE;
   }
   if (!ZELIMsg_Question(GTK_WIDGET(page), ZELIMSG_SET_OK_CANCEL,
                         "The assigned disk capacity (%d GB) is too large for this disk type.  Do you wish to set the "
                         "disk capacity to the maximum of %d GB?",
                         (int)current, max)) {
      return FALSE;
   }
   VMDiskFilePage_SetCapacity(file, (int64_t)max * kGB);
   gtk_spin_button_set_value(GTK_SPIN_BUTTON(page->sizeSpin), max);
   return TRUE;
}
