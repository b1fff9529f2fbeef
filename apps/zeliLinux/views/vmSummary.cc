#include "zeliLinux/views/vmSummary.h"

#include "cui/vmMgr.h"
#include "misc/panic.h"
#include "user/log.h"
#include "zeliLinux/views/screenPicture.h"
#include "zeliLinux/views/vm.h"
#include "zeliLinux/settings/vmDevList.h"
#include "zeliLinux/settings/vmListCtl.h"
#include "zeliLinux/views/vmNotes.h"
#include "zeliLinux/settings/vmScreenshot.h"
#include "zeliLinux/settings/vslot.h"

namespace ui {

VmSummary::VmSummary(VM *v)
   : vm(v)
{
   stateValue = NewBoldLabel("State:", "XXX");
   guestOSValue = NewBoldLabel("Guest OS:", "XXX");
   cfgFileValue = NewBoldLabel("Configuration file:", vm->GetCfgPath());
   versionValue = NewBoldLabel("Version:", "XXX");

   // No "Clone of:" row: the model keeps no clone sources.

   const Glib::RefPtr<Gtk::ActionGroup> &actions = vm->GetActionGroups()[VM::VM_GROUP];
   for (const char *name : {"PowerOnAction", "VMSettingsAction", "VMCloneAction"}) {
      NewActionButton(actions->get_action(name));
   }

   tarn::CtxRef ctx = cui::NewCtx();
   devList = Glib::wrap(VmDevList_New(ctx.GetTarnCtx(), vm->GetZELIVm(), 1));
   devList->show();
   AddSection("Devices", *devList, 1, PACK_FILL);
   devList->property_can_focus() = false;
   VSlot *slot = VSlot_New(gobj(), VSLOT_FN(&VmSummary::OnDeviceActivatedCb));
   VSlot_Bind(slot, 1, this);
   VSignal_Connect(VmDevList_GetActivatedSignal(GTK_WIDGET(devList->gobj())), slot);
   overflowSignal.connect(sigc::mem_fun(*this, &VmSummary::OnOverflow));

   notes = Gtk::manage(new VMNotes(vm));
   notes->show();
   AddSection("Notes", *notes, 0, PACK_EXPAND | PACK_FILL);
   notes->set_size_request(1, -1);

   vm->nameChangedSignal.connect(sigc::mem_fun(*this, &VmSummary::OnNameChanged));
   vm->guestOSChangedSignal.connect(sigc::mem_fun(*this, &VmSummary::OnGuestOSChanged));
   vm->cfgVersionChangedSignal.connect(sigc::mem_fun(*this, &VmSummary::OnCfgVersionChanged));
   vm->hardwareChangedSignal.connect(sigc::mem_fun(*this, &VmSummary::OnCfgVersionChanged));
   vm->execStateChangedSignal.connect(sigc::mem_fun(*this, &VmSummary::OnExecStateChanged));

   // A VM that was loaded before this page existed sends none of these until a value changes.
   if (vm->GetCfgVersion() >= 0) {
      OnNameChanged();
      OnCfgVersionChanged();
      OnExecStateChanged();
   }
}

VmSummary::~VmSummary() = default;

// On a page too narrow for it the device list gives way, its names and summaries ellipsized.
void VmSummary::OnOverflow(int over)
{
   VMListCtl *list = VM_LIST_CTL(devList->gobj());
   int bound = devList->get_requisition().width - over;
   VMListCtl_SetMaxSize(list, bound < VMListCtl_GetNaturalSize(list).width ? bound : -1, -1);
}

void VmSummary::OnNameChanged()
{
   try {
      SetTitle(vm->GetName());
   } catch (const cui::Error &e) {
      SetTitle("Unknown");
      Warning("VmSummary: Failed to retrieve virtul machine name: %s\n", e.what());
   }
}

void VmSummary::OnGuestOSChanged()
{
   guestOSValue->set_text(vm->GetGuestOSName());
}

void VmSummary::OnCfgVersionChanged()
{
   std::string text;
   try {
      cui::Host *host = vm->GetHost();
      // The status bar's rule too: it asks for an upgrade of just these VMs.
      if (vm->IsOutdated()) {
         text = cui::Format("Legacy virtual machine for %s %s", host->GetProductName().c_str(),
                            host->GetProductVersion(false).c_str());
      } else {
         text = "Current virtual machine";
      }
   } catch (const cui::Error &e) {
      text = "Unknown";
      Warning("VmSummary: Failed to retrieve VM config version: %s\n", e.what());
   }
   versionValue->set_text(text);
   OnGuestOSChanged();
}

void VmSummary::RemoveScreenshot()
{
   if (screenshot != nullptr) {
      RemoveSection(screenshotSection);
      screenshotSection = Section();
      screenshot = nullptr;
   }
}

void VmSummary::OnExecStateChanged()
{
   RemoveScreenshot();
   SetColumnPacking(1, PACK_FILL);
   std::string text;
   try {
      switch (vm->GetExecState()) {
      case cui::VM::POWERED_ON:
         text = "Powered On";
         break;
      case cui::VM::POWERED_OFF:
         text = "Powered Off";
         break;
      case cui::VM::SUSPENDED:
         text = "Suspended";
         try {
            vm->GetScreenshot(cui::ErrorSlot(), sigc::mem_fun(*this, &VmSummary::LoadScreenshot));
         } catch (const cui::Error &e) {
            Warning("VmSummary: Failed to request suspend screenshot: %s\n", e.what());
         }
         break;
      default:
         NOT_IMPLEMENTED();
      }
   } catch (const cui::Error &e) {
      text = "Unknown";
      Warning("VmSummary: Failed to retrieve VM power state: %s\n", e.what());
   }
   stateValue->set_text(text);
}

/*
 * The bytes come from the server: they are read as a PNG of a screen's
 * size only.  The picture is the suspended screen's: an answer that comes
 * once the VM runs again (or is off) is not shown over its state.
 */
void VmSummary::LoadScreenshot(const std::string &bytes)
{
   if (bytes.empty()) {
      return;
   }
   try {
      if (vm->GetExecState() != cui::VM::SUSPENDED) {
         Log("VmSummaryLoadScreenshot: the VM is no longer suspended; its picture is not shown.\n");
         return;
      }
   } catch (const cui::Error &e) {
      Warning("VmSummary: Failed to retrieve VM power state: %s\n", e.what());
      return;
   }
   std::string why;
   Glib::RefPtr<Gdk::Pixbuf> pixbuf = DecodeScreenPicture(bytes, why);
   if (!pixbuf) {
      if (why.empty()) {
         Log("VmSummaryLoadScreenshot: failed to load image.\n");
      } else {
         Log("VmSummaryLoadScreenshot: failed to load image: %s\n", why.c_str());
      }
      return;
   }
   RemoveScreenshot();
   GtkWidget *widget = VmScreenshot_New(pixbuf->gobj_copy(), TRUE, screenshotScaled);
   gtk_widget_show(widget);
   g_signal_connect_swapped(widget, "vm_scale_changed", G_CALLBACK(&VmSummary::OnScaleChanged), this);
   screenshot = Gtk::manage(Glib::wrap(widget));
   AddScreenshotSection();
}

void VmSummary::AddScreenshotSection()
{
   screenshotScaled = VmScreenshot_IsScaled(GTK_WIDGET(screenshot->gobj())) != FALSE;
   int flags = screenshotScaled ? PACK_EXPAND | PACK_FILL : PACK_FILL;
   screenshotSection = AddSection("Screenshot", *screenshot, 1, flags);
   SetColumnPacking(1, flags);
}

void VmSummary::OnScaleChanged(VmSummary *self)
{
   Gtk::Widget *shot = self->screenshot;
   shot->reference();
   self->RemoveSection(self->screenshotSection);
   self->AddScreenshotSection();
   shot->unreference();
}

intptr_t VmSummary::OnDeviceActivatedCb(GtkWidget *, const char *key, VmSummary *self)
{
   self->OnDeviceActivated(key != nullptr ? key : "");
   return 0;
}

void VmSummary::OnDeviceActivated(const std::string &key)
{
   vm->ShowSettingsDlg(key);
}

} // namespace ui
