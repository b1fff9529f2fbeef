/*
 * ui::VM: the console's object for one open VM, at once the model
 * (cui::VM, through lui::VM) and the owner of what the user interface
 * hangs on it: its four action groups and UI groups (removable devices,
 * USB devices, recent snapshots, the VM's own actions), the rules that
 * keep those actions sensitive, the operations they start, the status
 * box of the window's status bar, the icons that stand for the VM, and
 * the VM's settings and connected-users dialogs.  The VM manager makes
 * every VM the console opens as one.
 *
 * Its slots run from GTK and from Tarn callbacks: a failure of the model
 * (cui::Error) stops at the slot, is logged with Warning and leaves what
 * the view shows as it was; nothing is thrown back through those frames.
 * GTK main loop only.
 */
#ifndef QARSEN_ZELILINUX_VM_H
#define QARSEN_ZELILINUX_VM_H

#include <gtkmm.h>

#include <string>
#include <vector>

#include "lui/vm.h"

struct ZELIVm;

namespace cui {
class Error;
class Snapshot;
class SnapshotTree;
}

namespace view {
class UIGroup;
}

namespace lui {
class DlgChoice;
class DlgMgr;
class DlgFileBrowser;
class MKS;
}

namespace ui {

class PowerAction;
class VMUsersDlg;
namespace snapshot {
class Manager;
}
namespace vmSettings {
class Dlg;
}

class VM : public lui::VM {
public:
   /* The entries of the action-group and UI-group vectors. */
   enum { REMDEV_GROUP = 0, USB_GROUP = 1, SNAPSHOT_GROUP = 2, VM_GROUP = 3, NUM_GROUPS = 4 };

   /* As cui::VM: the manager's context, the VM path, the VM's dialog manager and host. */
   VM(const tarn::CtxRef &ctx, const std::string &path, cui::DlgMgr *dlgMgr, cui::Host *host);
   ~VM() override;

   /* After every version change and execution-state change of the model. */
   sigc::signal<void> changed;

   /* The status bar's content while the VM's tab is current. */
   Gtk::HBox &GetStatusBox() { return statusBox; }
   /* The plain record of the VM for the procedural widgets; owned by the view. */
   ZELIVm *GetZELIVm() const { return zeliVm; }
   /* By execution state (0 on, 1 off, 2 suspended); legacy wins over a linked clone. */
   static Gtk::StockID GetStateStockID(int execState, bool legacy, bool linkedClone);
   /* The icon of the VM as the model shows it now; a state it cannot read is powered off. */
   Gtk::StockID GetStockID();

   /*
    * The shared list model of the VM's team networks, for the network
    * pages of the settings dialog: kept in this process, by the VM's path,
    * until the view goes.  FindPvnModel gives it back (empty when none).
    */
   void PublishPvnModel(const Glib::RefPtr<Glib::Object> &model);
   static Glib::RefPtr<Glib::Object> FindPvnModel(const std::string &vmPath);

   /* The actions, their state and what they start. */
   void CreateActions();
   void UpdateActions();
   void UpdatePowerActions();
   /* Opens the settings dialog, or selects key (when not empty) in the open one. */
   void ShowSettingsDlg(const std::string &key);
   void OnSettingsDlgDestroyed();
   void ShowConnectedUsers();
   /* The power toggles' handler: op and mode as cui::VM::ChangePowerState takes them. */
   void OnPowerToggled(PowerAction *action, int op, int mode);
   void OnPowerOpError(bool cancelled, const cui::Error &error);
   /* Null while none is open. */
   vmSettings::Dlg *GetSettingsDlg() const { return settingsDlg; }
   VMUsersDlg *GetUsersDlg() const { return usersDlg; }

   /* The removable-device and USB menus, rebuilt from the model's lists. */
   void RebuildRemovableDeviceMenus(const cui::VM::RemovableDeviceList &devices);
   void RebuildUSBMenu();

   /* Snapshots, clones and forks. */
   void ShowSnapshotManager();
   void TakeSnapshot();
   /* snapshot null: the one the current state is based on; either slot may be empty. */
   void RevertToSnapshot(cui::Snapshot *snapshot, const sigc::slot<void> &done,
                         const cui::ErrorSlot &error);
   void RemoveSnapshot();
   /* Snapshots are removed only while the VM does not run (false when its state cannot be read). */
   bool CanRemoveSnapshots();
   /* snapshot null: the tree's current one. */
   void SetSnapshotInfo(const std::string &name, const std::string &description,
                        cui::Snapshot *snapshot);
   /* uid 0 clones the current state; done may be empty. */
   void ShowCloneWizard(int uid, bool switchTo, const sigc::slot<void> &done);
   void Fork();
   void RebuildSnapshotMRUMenu();
   /*
    * The recent-snapshot entries of tree (at most four, numbered, a
    * separator before them) into group and ui, which are emptied first;
    * an entry chooses its snapshot's uid.  The change of ui is announced.
    */
   static void FillSnapshotMRU(cui::SnapshotTree *tree, const Glib::RefPtr<Gtk::ActionGroup> &group,
                               const Glib::RefPtr<view::UIGroup> &ui,
                               const sigc::slot<void, int> &choose);

   /* Capture, guest tools and the console. */
   void UpdateToolsInstallAction();
   void TakeScreenshot();
   void StartMovieCapture();
   void StopMovieCapture();
   void OpenInEditor(const std::string &path);
   void AttachMKS(lui::MKS *frame) override;
   void DetachMKS(lui::MKS *frame) override;
   /* Packs widget, framed, at the end of the status box. */
   void AddStatusItem(Gtk::Widget &widget);

private:
   /* A slot for a GTK or Tarn signal: the model's failures end in the log. */
   sigc::slot<void> Guarded(const char *what, const sigc::slot<void> &slot);
   /* The dialog manager of everything that belongs to no tab (the main window). */
   cui::DlgMgr *GetMainDlgMgr();
   /* The VM's dialog manager as windows see it (the main window's when the VM's is none); may be null. */
   lui::DlgMgr *GetWindowDlgMgr();
   Glib::RefPtr<Gtk::Action> GetVMAction(const char *name);

   void BuildStatusBox();
   void OnNameChanged();
   void OnRemovableDevicesChanged();
   void OnDeleteAction();
   void OnUnregisterAction();
   void OnGrabInputAction();
   void OnResetAction(int mode);
   void OnUsersDlgGone();
   bool OnMovieIndicatorButtonPress(GdkEventButton *event, Gtk::Menu *menu);
   void OnScreenshotTaken(const std::string &path);
   void OnScreenshotFailed(const std::string &path, bool cancelled, const cui::Error &error);
   int OnMovieFileChosen();
   void OnMovieStateChanged();
   void OnMovieCaptureError(bool cancelled, const cui::Error &error);
   void OnHookedKeyPressed(const std::string &keys);
   void TakeNamedSnapshot(const std::string &name, const std::string &description);
   void OpenClone(const std::string &cfgPath, bool switchTo, const sigc::slot<void> &done);
   void OpenForks(const std::vector<std::string> &cfgPaths);

   ZELIVm *zeliVm = nullptr;
   vmSettings::Dlg *settingsDlg = nullptr;
   VMUsersDlg *usersDlg = nullptr;
   sigc::connection usersDlgWatch;
   Gtk::Image movieImage;
   /* Shown only while a recording runs. */
   Gtk::EventBox movieBox;
   Gtk::HBox statusBox;
   bool updating = false;
   /*
    * What the power actions show follows from these alone; an update with
    * the same ones changes nothing.  The configured power types are read
    * again only after they changed.
    */
   struct PowerInputs {
      int on = -1, off = -1, suspend = -1;
      bool canReset = false;
      bool soft[RESET + 1] = {};   /* by power operation */
      bool operator==(const PowerInputs &o) const;
   };
   bool powerTypesRead = false;
   bool powerShown = false;
   /* Shows the power actions again once a toggle's own activation is over. */
   sigc::connection powerResync;
   PowerInputs powerInputs;
   sigc::connection consoleConnection;
   /* The snapshot manager window and the "Save Recording" chooser; the VM's dialog manager holds them too. */
   snapshot::Manager *snapshotMgr = nullptr;
   sigc::connection snapshotMgrWatch;
   lui::DlgFileBrowser *movieChooser = nullptr;
};

} // namespace ui

#endif
