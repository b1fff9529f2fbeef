/*
 * The VM view object: its construction and end, its status box, its icons
 * and the registry of the team-network models the settings pages share.
 */
#include "zeliLinux/views/vm.h"

#include <map>

#include "cui/snapshotTree.h"
#include "lui/vmBackgroundJobMgr.h"
#include "misc/panic.h"
#include "user/log.h"
#include "view/contentBox.h"
#include "view/uiGroup.h"
#include "zeliLinux/shell/app.h"
#include "zeliLinux/views/snapshotManager.h"
#include "zeliLinux/views/vmLed.h"
#include "zeliLinux/settings/vmSettingsDlg.h"
#include "zeliLinux/settings/vmStatus.h"
#include "zeliLinux/inventory/vmUsersDlg.h"
#include "zeliLinux/shell/window.h"
#include "zeliLinux/settings/zeliVm.h"
#include "cui/vmMgr.h"
#include "lui/dlg.h"
#include "lui/dlgFileBrowser.h"

namespace ui {

namespace {

/*
 * The team-network models by VM path.  They stay in this process: a
 * value in the VM's tree could be written by anyone who may write there.
 */
std::map<std::string, Glib::RefPtr<Glib::Object>> &PvnModels()
{
   static std::map<std::string, Glib::RefPtr<Glib::Object>> models;
   return models;
}

} // namespace

VM::VM(const tarn::CtxRef &ctx, const std::string &path, cui::DlgMgr *dlgMgr, cui::Host *host)
   : lui::VM(ctx, path, dlgMgr, host),
     statusBox(false, 0)
{
   GetActionGroups().resize(NUM_GROUPS);
   GetUIGroups().resize(NUM_GROUPS);

   // The record carries the name from the start: the settings pages show it.
   zeliVm = ZELIVm_New(GetPath().c_str(), "", ZELIMsgSignal_New(GetCtx().GetTarnCtx()));
   OnNameChanged();

   CreateActions();

   toolsInstallStateChangedSignal.connect(Guarded("tools install state", sigc::mem_fun(*this, &VM::UpdateToolsInstallAction)));
   nameChangedSignal.connect(sigc::mem_fun(*this, &VM::OnNameChanged));
   powerTypeChangedSignal.connect(Guarded("power types", [this] {
      powerTypesRead = false;
      UpdatePowerActions();
   }));
   sigc::slot<void> emitChanged = changed.make_slot();
   execStateChangedSignal.connect(emitChanged);
   hardwareChangedSignal.connect(emitChanged);
   // The snapshot commands follow the version, which changes no busy condition.
   hardwareChangedSignal.connect(sigc::mem_fun(*this, &VM::UpdateActions));

   removableDevicesChangedSignal.connect(sigc::mem_fun(*this, &VM::OnRemovableDevicesChanged));
   usbDevicesChangedSignal.connect(sigc::mem_fun(*this, &VM::RebuildUSBMenu));

   GetSnapshotTree()->changedSignal.connect(
      Guarded("recent snapshots", sigc::mem_fun(*this, &VM::RebuildSnapshotMRUMenu)));
   RebuildSnapshotMRUMenu();

   BuildStatusBox();

   // The menus and actions as the VM stands now; later changes arrive as signals.
   OnRemovableDevicesChanged();
   RebuildUSBMenu();
   UpdateActions();
}

VM::~VM()
{
   powerResync.disconnect();
   destroyedSignal.emit();
   destroyedSignal.clear();
   PvnModels().erase(GetPath());

   std::vector<Glib::RefPtr<view::UIGroup>> &uiGroups = GetUIGroups();
   for (int i = REMDEV_GROUP; i <= SNAPSHOT_GROUP; i++) {
      uiGroups[i]->Clear();
      uiGroups[i]->EmitChanged();
   }
   for (const Glib::RefPtr<Gtk::ActionGroup> &g : GetActionGroups()) {
      g->set_sensitive(false);
   }

   if (settingsDlg != nullptr) {
      vmSettings::Dlg *dlg = settingsDlg;
      delete dlg;
   }
   snapshotMgrWatch.disconnect();
   delete snapshotMgr;
   snapshotMgr = nullptr;
   delete movieChooser;
   movieChooser = nullptr;

   ZELIVm_Free(zeliVm);
   zeliVm = nullptr;
   usersDlgWatch.disconnect();
   usersDlg = nullptr;
   consoleConnection.disconnect();
}

sigc::slot<void> VM::Guarded(const char *what, const sigc::slot<void> &slot)
{
   return [this, what, slot] {
      try {
         slot();
      } catch (const cui::Error &e) {
         Warning("VM %s: %s: %s\n", GetPath().c_str(), what, e.what());
      } catch (const Glib::Exception &e) {
         Warning("VM %s: %s: %s\n", GetPath().c_str(), what, e.what().c_str());
      }
   };
}

cui::DlgMgr *VM::GetMainDlgMgr()
{
   App *app = App::Get();
   if (app != nullptr && app->GetMainWindow() != nullptr) {
      return app->GetMainWindow();
   }
   // The manager reports to the main window; without an application, to whom it was given.
   return cui::GetVMMgr()->GetDlgMgr();
}

Glib::RefPtr<Gtk::Action> VM::GetVMAction(const char *name)
{
   Glib::RefPtr<Gtk::Action> a = GetActionGroups()[VM_GROUP]->get_action(name);
   ASSERT(a);
   return a;
}

void VM::OnNameChanged()
{
   std::string name;
   try {
      name = GetName();
   } catch (const cui::Error &e) {
      Warning("VM %s: cannot read the name: %s\n", GetPath().c_str(), e.what());
      return;
   }
   ZELIVm_SetName(zeliVm, name.c_str());
}

void VM::OnRemovableDevicesChanged()
{
   try {
      GetRemovableDevices(sigc::mem_fun(*this, &VM::RebuildRemovableDeviceMenus));
   } catch (const cui::Error &e) {
      Warning("VM %s: cannot read the removable devices: %s\n", GetPath().c_str(), e.what());
   }
}

void VM::BuildStatusBox()
{
   Gtk::Frame *frame = Gtk::manage(new Gtk::Frame);
   frame->set_shadow_type(Gtk::SHADOW_IN);
   frame->show();
   statusBox.pack_start(*frame, true, true, 0);
   TarnCtx *statusCtx = nullptr;
   ASSERT(Tarn_CloneCtx(GetCtx().GetTarnCtx(), TARN_CLONE_USER | TARN_CLONE_CURPATH | TARN_CLONE_POLL,
                        &statusCtx) >= 0);
   Gtk::Widget *status = Gtk::manage(Glib::wrap(VmStatus_New(statusCtx, GetPath().c_str())));
   status->show();
   frame->add(*status);

   movieImage.show();
   movieImage.set_size_request(20, 20);
   movieBox.add(movieImage);
   AddStatusItem(movieBox);
   App *app = App::Get();
   Gtk::Menu *movieMenu = app != nullptr ? dynamic_cast<Gtk::Menu *>(
                                              app->GetUIManager()->get_widget("/MovieCapturePopup"))
                                         : nullptr;
   movieBox.signal_button_press_event().connect(
      sigc::bind(sigc::mem_fun(*this, &VM::OnMovieIndicatorButtonPress), movieMenu), true);

   lui::VMBackgroundJobMgr *jobs = Gtk::manage(new lui::VMBackgroundJobMgr(this));
   jobs->show();
   AddStatusItem(*jobs);

   VMLedMgr *leds = Gtk::manage(new VMLedMgr(this, true));
   leds->show();
   AddStatusItem(*leds);
}

void VM::AddStatusItem(Gtk::Widget &widget)
{
   view::ContentBox *item = Gtk::manage(new view::ContentBox);
   statusBox.pack_end(*item, false, false, 0);
   Gtk::Frame *frame = Gtk::manage(new Gtk::Frame);
   frame->show();
   item->add(*frame);
   frame->set_shadow_type(Gtk::SHADOW_IN);
   frame->add(widget);
}

Gtk::StockID VM::GetStateStockID(int execState, bool legacy, bool linkedClone)
{
   static const char *const kIds[3][3] = {
      {"zeli_vm_legacy_on", "zeli_vm_clone_on", "zeli_vmlist_on"},
      {"zeli_vm_legacy", "zeli_vm_clone", "zeli_vm_off"},
      {"zeli_vm_legacy_suspended", "zeli_vm_clone_suspended", "zeli_vmlist_suspend"},
   };
   if (execState < POWERED_ON || execState > SUSPENDED) {
      NOT_IMPLEMENTED();
   }
   return Gtk::StockID(kIds[execState][legacy ? 0 : linkedClone ? 1 : 2]);
}

Gtk::StockID VM::GetStockID()
{
   int state = POWERED_OFF;
   try {
      state = GetExecState();
   } catch (const cui::Error &e) {
      Warning("VM %s: cannot read the execution state: %s\n", GetPath().c_str(), e.what());
   }
   return GetStateStockID(state, IsCfgVersionOld(), IsLinkedClone());
}

void VM::PublishPvnModel(const Glib::RefPtr<Glib::Object> &model)
{
   if (model) {
      PvnModels()[GetPath()] = model;
   } else {
      PvnModels().erase(GetPath());
   }
}

Glib::RefPtr<Glib::Object> VM::FindPvnModel(const std::string &vmPath)
{
   auto it = PvnModels().find(vmPath);
   return it != PvnModels().end() ? it->second : Glib::RefPtr<Glib::Object>();
}

} // namespace ui
