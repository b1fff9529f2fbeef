/*
 * cui::VM: the console's model of one virtual machine over the VM's
 * subtree of the console's Tarn tree (the VM path: absolute, ending in
 * "/", mounted from the VM's host).  It turns changes of that subtree into
 * signals for the views, carries the VM's operations and owns what belongs
 * to one VM: its two message managers, its progress tracker, its snapshot
 * tree, the progress dialog of a busy phase and an active movie capture.
 *
 * The VM manager creates it (cui::VMMgr::CreateVM) but does not own it:
 * whoever holds it deletes it.  It also deletes itself, from inside the
 * Tarn callback that tells it, when its ryx/cfgVersion/ or its host's
 * subtree becomes unset (unregistered, or the host disconnected), and
 * when its host object is destroyed; after that nothing of it is touched.
 * destroyedSignal is emitted once, first thing in the destructor.
 *
 * Configuration values are read from ryx/cfgState/val/ and never written
 * there: every change is a setCfgState command carrying the generation
 * number last read, so the host refuses (-20) a change based on a
 * configuration somebody else changed meanwhile.
 *
 * Asynchronous operations end in exactly one of their two slots: the error
 * slot (cancelled, error) or the done slot.  Everything runs on the
 * console's main loop.
 */
#ifndef QARSEN_CUI_VM_H
#define QARSEN_CUI_VM_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sigc++/sigc++.h>

#include "cui/cui.h"
#include "cui/host.h"
#include "cui/msgMgr.h"
#include "cui/progressTracker.h"
#include "tarnLayout/cmd.h"
#include "tarnxx/tarn.h"

namespace tarnLayout {
class LoopWait;
}

namespace cui {

class Confirm;
class DlgFileBrowser;
class DlgMgr;
class DlgProgress;
class DlgQuestion;
class MovieRecorder;
class Snapshot;
class SnapshotTree;

/*
 * Power-button tooltips of a VM and of a team: localised, soft or hard by
 * the VM's power types, resume while suspended; a null VM or team gets the
 * hard (power-on) text.
 */
class Team;
class VM;
namespace vmdevice {
class RemovableDevice;
}
std::string GetVMPowerOnTooltip(VM *vm);
std::string GetVMPowerOffTooltip(VM *vm);
std::string GetVMSuspendTooltip(VM *vm);
std::string GetVMResetTooltip(VM *vm);
std::string GetTeamPowerOnTooltip(Team *team);
std::string GetTeamPowerOffTooltip(Team *team);
std::string GetTeamSuspendTooltip(Team *team);
std::string GetTeamResetTooltip(Team *team);

class VM : public virtual sigc::trackable {
public:
   /* The action on the undo point at power-off (ryx/cfgState/val/undopoint/action/). */
   enum UndopointAction {
      UNDOPOINT_DEFAULT = 0,
      UNDOPOINT_KEEP = 1,
      UNDOPOINT_AUTO_REVERT = 2,
      UNDOPOINT_AUTO_COMMIT = 3,         /* configuration version above 6 */
      UNDOPOINT_AUTO_COMMIT_LEGACY = 4,  /* the same at version 6 or below, or not known */
      UNDOPOINT_PROMPT = 5,
   };

   /* Power operations, modes, execution and button states, busy bits. */
   enum PowerOp { POWER_ON = 0, POWER_OFF = 1, SUSPEND = 2, RESUME = 3, RESET = 4 };
   enum PowerMode { MODE_HARD = 0, MODE_SOFT = 1, MODE_CONFIGURED = 2, MODE_OPPOSITE = 3 };
   enum ExecState { POWERED_ON = 0, POWERED_OFF = 1, SUSPENDED = 2 };
   enum ButtonState { BUTTON_UNAVAILABLE = 0, BUTTON_AVAILABLE = 1, BUTTON_PENDING = 2,
                      BUTTON_CURRENT = 3 };
   enum BusyBits { BUSY_STATUS = 1, BUSY_NONE = 2, BUSY_POWER = 4, BUSY_LOCAL = 8,
                   BUSY_CHKPT = 16 };

   /* Automatic start and stop kinds of GetAutoStartStop. */
   enum AutoKind { AUTO_START = 0, AUTO_STOP = 1 };

   /* (user name, address) */
   typedef std::pair<std::string, std::string> ConnectedUser;
   typedef std::vector<ConnectedUser> ConnectedUsers;
   /* Configuration values of one setCfgState, keys relative to its val/ ("name/"). */
   typedef std::vector<std::pair<std::string, tarn::Value>> CfgValues;
   typedef sigc::slot<void, const std::string &> ScreenshotSlot;

   /*
    * ctx: the manager's context (cloned twice); path: the VM path; dlgMgr
    * and host are not owned and must not be null.  cfgPath/ is read here:
    * its tarn::Error leaves the constructor.
    */
   VM(const tarn::CtxRef &ctx, const std::string &path, DlgMgr *dlgMgr, Host *host);
   virtual ~VM();
   VM(const VM &) = delete;
   VM &operator=(const VM &) = delete;

   sigc::signal<void> nameChangedSignal;
   sigc::signal<void> annotationChangedSignal;
   sigc::signal<void> cfgVersionChangedSignal;
   sigc::signal<void> hardwareChangedSignal;
   sigc::signal<void> powerTypeChangedSignal;
   sigc::signal<void> execStateChangedSignal;
   sigc::signal<void> powerOffActionPendingSignal;
   sigc::signal<void> guestOSChangedSignal;
   sigc::signal<void> inVMTeamChangedSignal;
   sigc::signal<void> connectionsChangedSignal;
   sigc::signal<void> usbDevicesChangedSignal;
   sigc::signal<void> stateChangedSignal;
   sigc::signal<void> toolsInstallStateChangedSignal;
   sigc::signal<void> openUrlCapChangedSignal;
   sigc::signal<void> fitGuestCapChangedSignal;
   sigc::signal<void> runningChangedSignal;
   sigc::signal<void> statusChangedSignal;
   sigc::signal<void> destroyedSignal;
   sigc::signal<void> devicesChangedSignal;
   sigc::signal<void> removableDevicesChangedSignal;

   /* The object. */
   virtual bool IsValid();
   std::string GetPath();
   std::string GetCfgPath();
   std::string GetCfgBaseName();
   Host *GetHost();
   SnapshotTree *GetSnapshotTree();
   /*
    * The console never fills the tree it makes; a filled one (made on this
    * VM) takes its place here, and the VM deletes it.
    */
   void ReplaceSnapshotTree(SnapshotTree *tree);
   DlgMgr *GetDlgMgr() const { return dlgMgr; }
   /* Not null: moves the message managers' and the progress tracker's dialogs too. */
   void SetDlgMgr(DlgMgr *mgr);
   void StartStatusWatch();
   VM *BeginEdit();
   void EndEdit();
   int GetEditCount() const { return editCount; }
   /* -1 until ryx/cfgVersion/ was read. */
   int GetCfgVersion() const { return cfgVersion; }
   /* The virtual hardware version at ryx/hwVersion/, read now; tarn::Error when it cannot be read. */
   int ReadHWVersion();
   bool IsTemplate();
   bool IsReadOnlyCfg();
   bool IsLinkedClone();
   bool HasLinkedClones() const { return false; }
   std::string GetLogFileName();
   /* The text of a snapshot or clone restriction code; 0 gives "". */
   static std::string GetSnapshotErrorText(int code);

   /* Configuration access. */
   std::string GetName();
   std::string GetAnnotation();
   std::string GetRedoLogDir();
   bool IsUndopointDisabled();
   int GetUndopointAction();
   bool GetRunWithDebugInfo();
   bool GetDisableAcceleration();
   bool GetLogVmSample();
   int GetMemTrimRate();
   /* 0 or 1 as the kind's two strings map; the kind's schema default otherwise. */
   int GetAutoStartStop(int kind);
   void SetName(const std::string &name, const ErrorSlot &error, const sigc::slot<void> &done);
   void SetAnnotation(const std::string &annotation, const ErrorSlot &error,
                      const sigc::slot<void> &done);
   /*
    * One setCfgState command with values and the generation number read
    * now; every failure, also while building or sending, reaches error.
    */
   /* activity: what the console does while it is sent, %s the VM's name. */
   void SendCfgChange(const CfgValues &values, const ErrorSlot &error, const sigc::slot<void> &done,
                      const char *activity = "saving the configuration of %s");
   /* format with the VM's name for %s ("the virtual machine" when it cannot be read). */
   std::string Doing(const char *format);

   /* Guest OS and options. */
   std::string GetGuestOS();
   Host::GuestOSInfo GetGuestOSInfo();
   std::string GetGuestOSName();
   void SetGuestOS(const std::string &key, const ErrorSlot &error, const sigc::slot<void> &done);
   void SetGuestOS(const Host::GuestOSInfo &info, const ErrorSlot &error,
                   const sigc::slot<void> &done);
   void ClearInTeam(const ErrorSlot &error, const sigc::slot<void> &done);
   bool IsInTeam();
   bool IsGuiRestricted();
   bool GetPowerOnAtStartup();
   bool GetFullScreenAtPowerOn();
   bool GetExitAtPowerOff();
   bool GetLegacyRepeatableResume();
   bool IsCfgVersionOld() const { return cfgVersion < 8; }
   /*
    * Whether a VM of these versions is older than its host makes them: a
    * configuration version below 8 or a virtual hardware version of 3 or
    * lower, on a host of the current generation (a legacy-UI host's VMs
    * are of its own generation).  A version not read (-1) says nothing.
    * The one rule of the views: the summary calls such a VM legacy, its
    * status bar asks for an upgrade.
    */
   static bool IsOutdated(int cfgVersion, int hwVersion, bool legacyUIHost);
   /* IsOutdated of this VM now; tarn::Error when a version cannot be read. */
   bool IsOutdated();

   /* Busy status and progress. */
   bool IsBusy(unsigned mask);
   void BeginBusy();
   void EndBusy();

   /* Power operations. */
   void ChangePowerState(int op, int mode, const ErrorSlot &error, const sigc::slot<void> &done);
   void PowerOff(int mode, bool ask, const ErrorSlot &error, const sigc::slot<void> &done);
   void ConfirmConnectedUsers(int op, int mode, const ErrorSlot &error, const sigc::slot<void> &done);
   /*
    * Until the host takes the command up (ryx/execState/new/ set, progress
    * reported) or answers it, the operation counts as pending: the button
    * states show it.  A host that does neither within the wait
    * (preference kPowerOpWaitPref, in seconds: 60 by default, at least 1
    * and at most a day, a value beyond taken as the bound) ends the
    * operation in error, and a later answer reaches neither slot.  A
    * command that fails because the host's connection was lost stays
    * pending, for the message of the loss to name (GetUnconfirmedPower);
    * its caller's error slot hears a cancellation.
    */
   void SendPowerCommand(int op, int mode, const ErrorSlot &error, const sigc::slot<void> &done);
   /* The operation sent and not yet answered, or -1. */
   int GetPendingPowerOp() const;
   /* A power command the host has not confirmed. */
   struct UnconfirmedPower {
      int op;
      bool soft;
      /* It left the console (its commit began): the host may have carried it out. */
      bool sent;
   };
   /* The pending power command, if there is one. */
   bool GetUnconfirmedPower(UnconfirmedPower *power) const;
   static const char kPowerOpWaitPref[];
   static const int kPowerOpWaitDefault = 60;
   /* What the console says of the VM's host that left a command unanswered for that many seconds. */
   std::string NoAnswerText(unsigned seconds) const;
   void ClearStartupOptions(const ErrorSlot &error, const sigc::slot<void> &done);
   /* Replaces (dismisses) the pending power confirmation and shows confirm. */
   void ShowPowerConfirm(Confirm *confirm);
   void StopMovieCaptureThen(const sigc::slot<void> &then);
   ConnectedUsers GetConnectedUsers();
   int GetExecState();
   /* tarn::Error when ryx/cfgState/val/powerType/ cannot be read. */
   bool IsSoftPowerType(int op);
   void UpdatePowerButtonStates();
   void GetScreenshot(const ErrorSlot &error, const ScreenshotSlot &done);

   /* Guest tools installation and hardware upgrade. */
   void ToggleToolsInstall();
   bool IsToolsInstallInitiated();
   void OnToolsInstallError(bool cancelled, const cui::Error &error);
   void UpgradeHardware(const ErrorSlot &error, const sigc::slot<void> &done);
   void OnUpgradeError(bool cancelled, const cui::Error &error);
   bool CanUpgradeHardware();

   /*
    * Devices and connections.  The queries throw tarn::Error; the toggles
    * show their own failures in dialogs of dlgMgr.
    */
   struct USBDevice {
      std::string path;   /* absolute, of the ryx/usbDev/#/ entry, ending in "/" */
      std::string name;
      unsigned port;      /* 0 while disconnected */
   };
   typedef std::vector<vmdevice::RemovableDevice *> RemovableDeviceList;
   /* The devices live only for the call. */
   typedef sigc::slot<void, const RemovableDeviceList &> RemovableDevicesSlot;
   /* Present entries in array order; numConnected (not null) gets the connected ones' count. */
   std::vector<USBDevice> GetUSBDevices(unsigned *numConnected);
   /* entryPath: absolute, as GetUSBDevices gives it. */
   void ToggleUSBDevice(const std::string &entryPath);
   void OnToggleUSBDeviceError(bool cancelled, const cui::Error &error);
   /* Absolute path of the entry with that key/, or "". */
   std::string FindCfgDevice(const std::string &key);
   std::string FindRemDevice(const std::string &key);
   /* A connect that the VM's process carried out continues with CompleteDeviceConnect. */
   void ToggleRemovableDevice(const std::string &key);
   /*
    * Connects the removable device with that key, as ToggleRemovableDevice
    * does for a disconnected one; a device connected already is left alone.
    * Throws cui::Error "Error toggling removable device: %s." when the
    * request cannot be made.
    */
   void ConnectRemovableDevice(const std::string &key);
   /*
    * The console's part of a connected device: a team VM's network
    * adapter goes to its team, a CD-ROM drive of this machine is served to
    * the VM, and only a drive the local host lists among its CD-ROMs.
    * Failures go to OnToggleRemDevError.  A drive is served from the main
    * loop, which runs while the connection to the server waits.
    */
   void CompleteDeviceConnect(const std::string &key);
   void OnToggleRemDevError(bool cancelled, const cui::Error &error);
   void GetRemovableDevices(const RemovableDevicesSlot &slot);
   /* Class subtrees ("dev/#3/class/ideDev/") relative to ryx/cfgState/val/, present entries only. */
   std::vector<std::string> GetDevicesOfType(int type);
   bool HasRawDisk();
   bool HasIndependentDisks();
   bool HasSuspendedDisk();
   /* code (not null) gets the restriction code, 0 when allowed (GetSnapshotErrorText). */
   bool CanTakeSnapshot(int *code);
   bool CanTakeSnapshotWhileOn();
   /* uid 0: the current state; kind 0 a linked clone, any other a full one. */
   bool CanClone(int uid, int kind, int *code);
   /*
    * One setCfgState that bridges every private-network adapter whose
    * network is not in pvnIDs (empty: the team's LAN segments).
    */
   void BridgeStalePvnNICs(std::vector<std::string> pvnIDs, const ErrorSlot &error,
                           const sigc::slot<void> &done);

   /* Screen: the states and flags the views read, the dialog count, the movie capture. */
   int GetPowerOnState() const { return powerOnState; }
   int GetPowerOffState() const { return powerOffState; }
   int GetSuspendState() const { return suspendState; }
   bool IsRunning() const { return running; }
   bool CanReset() const { return canReset; }
   bool CanUseRemovableDevices() const { return canUseRemovableDevices; }
   bool CanShowConnectedUsers() const { return canShowConnectedUsers; }
   bool CanGrabInput() const { return canGrabInput; }
   bool CanCaptureScreen() const { return mksPresent; }
   bool CanOpenUrl() const { return canOpenUrl; }
   bool CanFitGuest() const { return canFitGuest; }
   bool CanSendCtrlAltDel() const { return canSendCtrlAltDel; }
   void AdjustOpenDlgCount(int delta);
   void UpdateMksState();
   /* UpdateMksState when mks/present/ no longer reads as last seen. */
   void FollowMksPresence();
   void OnExecStateChanged();
   /* ryxDisconnectError/ changed: the VM's program went while it ran. */
   void OnProgramLost();
   /* status/ changed (the watch of the state views): presence, then stateChangedSignal. */
   void OnStatusNode();
   void OnOpenUrlCapChanged();
   void OnFitGuestCapChanged();
   void StartMovieCapture(const std::string &fileName, int quality, bool frameFlag);
   /* Takes p over (null allowed), deleting the current capture. */
   void SetMovieCapture(MovieRecorder *p);
   MovieRecorder *GetMovieCapture() const { return movieCapture; }
   std::string GetMovieDirectory() const { return movieDirectory; }
   void SetMovieDirectory(const std::string &dir) { movieDirectory = dir; }
   int GetMovieSetting() const { return movieSetting; }
   void SetMovieSetting(int s) { movieSetting = s; }
   bool GetMovieFlag() const { return movieFlag; }
   void SetMovieFlag(bool f) { movieFlag = f; }

   /*
    * Screen operations and the permissions the views enable their actions
    * by.  Failures of CaptureScreen and OpenUrl reach only their error
    * slots; SendCtrlAltDel and the full-screen request show theirs in an
    * error dialog of dlgMgr, and FitGuest shows a job it could not build
    * there and reports every failure to its error slot.
    */
   enum ImageType { IMAGE_BMP = 0, IMAGE_PNG = 1 };
   void CaptureScreen(const std::string &fileName, int imageType, const ErrorSlot &error,
                      const sigc::slot<void> &done);
   /* Only while CanOpenUrl. */
   void OpenUrl(const std::string &url, const ErrorSlot &error, const sigc::slot<void> &done);
   /* Only while CanFitGuest. */
   void FitGuest(int width, int height, const ErrorSlot &error, const sigc::slot<void> &done);
   void SendCtrlAltDel();
   /* Asks first (hint "leaveFullScreen"); nothing while already in full screen. */
   void EnterFullScreen();
   void OnFullScreenConfirmed(Confirm *confirm);
   void RequestFullScreen();
   void OnFullScreenError(bool cancelled, const cui::Error &error);
   /* The first "<name> Movie", "<name> Movie002", ... with no .avi in movieDirectory; "" when all are taken. */
   std::string GetDefaultMovieName();
   bool CanStartMovieCapture();
   bool IsMovieCaptureActive();
   bool CanUseConsole();
   bool CanInstallTools();
   bool CanEditConfig();
   bool CanStartOperation();
   bool CanDelete();
   bool CanUnregister();
   /* Through the host, which asks first; success shows as the VM going from the manager. */
   void Delete(const ErrorSlot &error);
   void Unregister(const ErrorSlot &error);

   /*
    * Missing files before a clone, the clone itself, and the problem
    * checks' questions.  The missing-file loop asks the host for one
    * missing file at a time, has the user locate it and tells the host,
    * until nothing is missing; it keeps no state in the VM and ends in
    * exactly one call of error or done.
    */
   enum CloneKind { CLONE_LINKED = 0, CLONE_FULL = 2 };
   /*
    * uid 0 clones the current state; kind 0 is a linked clone, any other a
    * full one.  A linked clone of the current state takes a snapshot first
    * and calls stage once it exists; no other clone calls stage.  Ends in
    * exactly one call of error or done.
    */
   void Clone(int uid, int kind, const std::string &name, const std::string &newCfgPath,
              const ErrorSlot &error, const sigc::slot<void> &done,
              const sigc::slot<void> &stage);
   void TakeCloneSnapshot(const std::string &name, const std::string &newCfgPath,
                          const ErrorSlot &error, const sigc::slot<void> &done,
                          const sigc::slot<void> &stage);
   void OnCloneSnapshotTaken(int uid, const std::string &name, const std::string &newCfgPath,
                             const ErrorSlot &error, const sigc::slot<void> &done,
                             const sigc::slot<void> &stage);
   /* The clone step once no file is missing: the VM's snapshotClone command. */
   void StartClone(int snapshotUid, int kind, const std::string &name, const std::string &newCfgPath,
                   const ErrorSlot &error, const sigc::slot<void> &done);
   void CheckMissingFiles(const std::string &prompt, bool disksRW, const ErrorSlot &error,
                          const sigc::slot<void> &done);
   void OnMissingFilesReply(const tarnLayout::rpc::Cmd &cmd, const std::string &prompt,
                            bool disksRW, const ErrorSlot &error, const sigc::slot<void> &done);
   /* kind is one of "config", "snapshot", "disk" and "unknown". */
   void BrowseMissingFile(const std::string &missing, const std::string &kind,
                          const std::string &prompt, bool disksRW, const ErrorSlot &error,
                          const sigc::slot<void> &done);
   int OnMissingFileChosen(DlgFileBrowser *chooser, const std::string &missing,
                           const std::string &kind, const std::string &prompt, bool disksRW,
                           const ErrorSlot &error, const sigc::slot<void> &done);
   /* snapshot must not be null; a failed clone deletes it before error is called. */
   void CloneWithCleanup(Snapshot *snapshot, int kind, const std::string &name,
                         const std::string &newCfgPath, const ErrorSlot &error,
                         const sigc::slot<void> &done, const sigc::slot<void> &started);
   void OnCloneWithCleanupError(bool cancelled, const cui::Error &failure, int snapshotUid,
                                const ErrorSlot &error);
   /* Browse, Reset (leave the team) or Cancel. */
   void AskMissingTeam(const std::string &teamName, const ErrorSlot &error,
                       const sigc::slot<void> &done);
   int OnMissingTeamAnswered(DlgQuestion *question, const std::string &teamName,
                             const ErrorSlot &error, const sigc::slot<void> &done);
   void OnRepairFailure(bool cancelled, const cui::Error &failure, const std::string &teamName,
                        const ErrorSlot &error, const sigc::slot<void> &done);
   void OnRyxfFixFailure(bool cancelled, const cui::Error &failure, const ErrorSlot &error);

protected:
   /* The VM's own context: current path the VM path.  Its snapshot tree reads through it. */
   const tarn::CtxRef &GetCtx() const { return ctx; }

   friend class SnapshotTree;

private:
   /* Status watch: the Tarn callback of status/ and the progress dialog's slots. */
   void OnStatusChanged();
   void OnProgressDlgDestroyed();
   int OnProgressDlgAnswered();
   void OnProgressReplyError(const tarn::Error &error);

   /* Reply handler of the getScreenshot command. */
   static void OnScreenshotDone(const tarnLayout::rpc::Cmd &cmd, const ScreenshotSlot &done);

   /*
    * A confirmation being shown, with the watch on its destroyed signal
    * that empties the holder.
    */
   struct ConfirmHolder {
      Confirm *confirm = nullptr;
      sigc::connection watch;
   };
   /* Holds confirm in holder (replacing what it held) until confirm is destroyed. */
   static void Hold(ConfirmHolder &holder, Confirm *confirm);
   /* Dismisses what holder holds, if anything. */
   static void DismissHeld(ConfirmHolder &holder);

   struct Watch;
   static const std::vector<Watch> &Watches();

   void OnHostDestroyed();
   void CheckLifetime();
   void UpdateCfgVersion();
   void OnMovieCaptureDone();
   void EmitState() { stateChangedSignal.emit(); }

   /*
    * A power command on its way, holding the caller's error slot for the
    * end of the wait.  Its slots on the command's signals hold it; the VM
    * drops it when the operation ends or the VM goes, and only the first
    * end reaches the caller.
    */
   struct PendingPower {
      int op;
      std::string entry;   /* the command's entry, for the cancel at the end of the wait */
      VM *vm;              /* null once the VM went or the operation ended */
      ErrorSlot error;
      unsigned wait = 0;   /* the wait's GLib source; 0 once the host took the command up */
      unsigned shown = 0;  /* the idle source that shows the operation pending */
      bool over = false;
      bool soft = false;
      /* Till the operation ends or the VM goes: whether the command has left. */
      tarn::RefPtr<tarnLayout::rpc::CmdImpl> cmd;
      /* The command failed with its host's connection: it waits for the loss's message. */
      bool lost = false;

      PendingPower(int op, const std::string &entry, VM *vm, const ErrorSlot &error);
      ~PendingPower();
      PendingPower(const PendingPower &) = delete;
      PendingPower &operator=(const PendingPower &) = delete;
      void StopWait();
      /* Both sources go: nothing reaches the VM from them any more. */
      void Detach();
      /* The first end of the operation: true, and the VM forgets it. */
      bool End();
   };
   /* The GLib sources of the pending power command; self is the VM. */
   static int OnPowerOpWaitOver(void *self);
   static int OnPowerOpSent(void *self);
   /* pending ends (answered or given up): the buttons follow the host again. */
   void EndPendingPower(PendingPower *pending);
   /* Forgets the pending power command; its slots on the command still reach the caller. */
   void DropPendingPower();

   std::string path;
   DlgMgr *dlgMgr;
   Host *host;
   SnapshotTree *snapshotTree = nullptr;
   DlgProgress *progressDlg = nullptr;
   tarn::CtxRef ctx;
   int editCount = 0;
   std::string cfgPath;
   int openDlgCount = 0;
   bool canOpenUrl = false;
   bool canFitGuest = false;
   bool canGrabInput = false;
   bool canReset = false;
   bool mksPresent = false;
   bool canUseConsole = false;
   bool canSendCtrlAltDel = false;
   bool canUseRemovableDevices = false;
   bool canShowConnectedUsers = false;
   int powerOnState = 0;
   int powerOffState = 0;
   int suspendState = 0;
   MsgMgr msgMgr;
   MsgMgr mksMsgMgr;
   tarn::CtxRef statusCtx;   /* made when the status watch starts */
   MovieRecorder *movieCapture = nullptr;
   std::string movieDirectory;
   int movieSetting = 1;
   bool movieFlag = true;
   ProgressTracker progressTracker;
   bool running = false;
   int cfgVersion = -1;
   int busyCount = 0;
   ConfirmHolder powerConfirm;
   ConfirmHolder fullScreenConfirm;
   std::string guestOSCache;
   std::string nameCache;
   int execStateCache = POWERED_OFF;
   /* The power command sent and not answered yet; null when there is none. */
   std::shared_ptr<PendingPower> pendingPower;

   /* Bookkeeping beside the model's members. */
   bool statusTransaction = false;   /* statusCtx has the status watch's transaction open */
   bool statusWatchStarted = false;
   /* A capture that finished, kept till later: it ended inside its own signal. */
   MovieRecorder *finishedCapture = nullptr;
   /* False once destruction began: a signal's handler may delete the VM. */
   std::shared_ptr<bool> alive;
   /* The waits of drives being served (ServeDrive); the VM's end gives them up. */
   std::vector<tarnLayout::LoopWait *> servingWaits;

   void ServeDrive(const std::string &key, const std::string &hostdev, uint32_t type);
};

}  // namespace cui

#endif
