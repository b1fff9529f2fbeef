/*
 * The VM's screen operations: screenshots into a file, opening a URL in
 * the guest, fitting the guest to the window, Ctrl+Alt+Del, full screen
 * with its confirmation, the movie directory and its default names, the
 * permission getters the views enable their actions by.
 *
 * The handlers the constructor registers (remote display, dialog count,
 * execution state, guest capabilities) and the movie capture object are
 * in vm.cc.
 */
#include "cui/vm.h"

#include <cstdlib>

#include "cui/confirm.h"
#include "cui/dlg.h"
#include "cui/localHost.h"
#include "cui/movieRecorder.h"
#include "cui/prefs.h"
#include "file/file.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "cui/vmEndInt.h"
#include "tarnLayout/rpcMgr.h"

namespace cui {

namespace {

/*
 * path with a leading "~" or "~user" replaced by that home directory; a
 * home that cannot be found leaves the path as it is.
 */
std::string
ExpandHome(const std::string &path)
{
   if (path.empty() || path[0] != '~') {
      return path;
   }
   size_t end = path.find('/');
   std::string user = path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
   char *home = UtilDoTildeSubst(user.c_str());
   if (home == nullptr) {
      return path;
   }
   std::string result = home;
   free(home);
   if (end != std::string::npos) {
      result += path.substr(end);
   }
   return result;
}

}  // namespace

void
VM::CaptureScreen(const std::string &fileName, int imageType, const ErrorSlot &error,
                  const sigc::slot<void> &done)
{
   ASSERT(imageType == IMAGE_BMP || imageType == IMAGE_PNG);
   const char *word = imageType == IMAGE_BMP ? "bmp" : "png";
   try {
      tarnLayout::rpc::Job job = GetRpcMgr()->NewJob(path + "mks/captureScreenJob/#/");
      job.In("fileName/") = tarn::Value(fileName);
      job.In("imageType/") = tarn::Value(word);
      ConnectEnd(job, error, done);
      job->Run();
   } catch (const cui::Error &e) {
      ReportError(error, false, e);
   }
}

void
VM::OpenUrl(const std::string &url, const ErrorSlot &error, const sigc::slot<void> &done)
{
   ASSERT(canOpenUrl);
   try {
      tarnLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(path + "ryx/testAutomation/cmd/##/", "OpenUrl");
      cmd.In("url/") = tarn::Value(url);
      cmd.In("windowState/") = tarn::Value("default");
      ConnectEnd(cmd, error, done);
      cmd->Invoke();
   } catch (const tarn::Error &e) {
      ReportError(error, false, e);
   }
}

/*
 * A failure to build the job is the user's to see; the caller still hears
 * of it, so that a fit waiting for the end of its request does not wait
 * forever.
 */
void
VM::FitGuest(int width, int height, const ErrorSlot &error, const sigc::slot<void> &done)
{
   ASSERT(canFitGuest);
   try {
      tarnLayout::rpc::Job job = GetRpcMgr()->NewJob(path + "guest/resolutionSetJob/#/");
      job.In("width/") = tarn::Value(width);
      job.In("height/") = tarn::Value(height);
      ConnectEnd(job, error, done);
      job->Run();
   } catch (const tarn::Error &e) {
      dlgMgr->NewError(Format(Localize("@&!*@*@(msg.cui.VM.fitGuest.failed)Failed to fit guest "
                                       "to window: %s.")
                                 .c_str(),
                              e.what()),
                       "");
      ReportError(error, false, e);
   }
}

void
VM::SendCtrlAltDel()
{
   try {
      ctx["mks/ctrlAltDelEvent/"] = tarn::Value(1u);
   } catch (const tarn::Error &e) {
      dlgMgr->NewError(Format(Localize("@&!*@*@(msg.cui.VM.sendCAD.failed)Failed to send "
                                       "Ctrl+Alt+Del: %s.")
                                 .c_str(),
                              e.what()),
                       "");
   }
}

void
VM::EnterFullScreen()
{
   try {
      if (ctx["mks/windowState/val/"] == "fullScreen") {
         return;
      }
   } catch (const tarn::Error &) {
      /* Not readable counts as not in full screen. */
   }

   Prefs::Hotkey key = GetPrefs()->GetHotkey();
   int held = (key.ctrl == Prefs::KEY_DOWN) + (key.shift == Prefs::KEY_DOWN) +
              (key.alt == Prefs::KEY_DOWN);
   std::string leave;
   if (held >= 2) {
      leave = Format(Localize("@&!*@*@(msg.cui.VM.hint.leaveFullScreenKeyCombination)To leave "
                              "Full Screen, press the %s key combination.")
                        .c_str(),
                     GetPrefs()->GetHotkeyText().c_str());
   } else {
      leave = Format(Localize("@&!*@*@(msg.cui.VM.hint.leaveFullScreenKey)To leave Full "
                              "Screen, press the %s key.")
                        .c_str(),
                     held == 1 ? GetPrefs()->GetHotkeyText().c_str() : "Escape");
   }
   std::string question =
      Localize("@&!*@*@(msg.cui.VM.hint.enterFullScreen)Enter Full Screen mode?\n\n") + leave;
   ChoiceList choices = MakeChoiceList(Localize("@&!*@*@(button.enterFullScreen)Enter Full Screen"),
                                       Localize("@&!*@*@(button.cancel)Cancel"));

   DismissHeld(fullScreenConfirm);
   Confirm *confirm = new Confirm("leaveFullScreen", dlgMgr, question, choices, 0);
   Hold(fullScreenConfirm, confirm);
   confirm->accepted.connect(sigc::bind(sigc::mem_fun(*this, &VM::OnFullScreenConfirmed), confirm));
   confirm->Show();
}

/* The request goes once the confirmation has finished, so its dialog is gone first. */
void
VM::OnFullScreenConfirmed(Confirm *confirm)
{
   if (fullScreenConfirm.confirm == confirm) {
      confirm->destroyed.connect(sigc::mem_fun(*this, &VM::RequestFullScreen));
   }
}

void
VM::RequestFullScreen()
{
   try {
      tarnLayout::rpc::Req req = GetRpcMgr()->NewReq(path + "mks/windowState/req/#/");
      req["val/"] = tarn::Value("fullScreen");
      req->errorSignal.connect(AdaptTarnError(sigc::mem_fun(*this, &VM::OnFullScreenError)));
      req->Invoke();
   } catch (const tarn::Error &e) {
      OnFullScreenError(false, e);
   }
}

void
VM::OnFullScreenError(bool cancelled, const cui::Error &error)
{
   if (cancelled) {
      return;
   }
   dlgMgr->NewError(Format(Localize("@&!*@*@(msg.cui.VM.fullScreen.failed)Failed to enter "
                                    "fullscreen mode: %s.")
                              .c_str(),
                           error.what()),
                    "");
}

/*
 * The directory is the user's, so "~" (the default) names the home
 * directory: tested literally, no existing movie would ever be seen.
 */
std::string
VM::GetDefaultMovieName()
{
   std::string base =
      Format(Localize("@&!*@*@(msg.cui.VM.movie.movieTextFmt)%s Movie").c_str(),
             GetCfgBaseName().c_str());
   LocalHost *local = GetLocalHost();
   std::string prefix =
      ExpandHome(movieDirectory) + (local != nullptr ? local->GetPathSeparator() : "/");
   for (int i = 1; i <= 999999; i++) {
      std::string candidate = i == 1 ? base : Format("%s%03d", base.c_str(), i);
      if (!File_Exists((prefix + candidate + ".avi").c_str())) {
         return candidate;
      }
   }
   return "";
}

/* Permissions.  Powered on is GetExecState() == POWERED_ON. */

bool
VM::CanStartMovieCapture()
{
   return GetExecState() == POWERED_ON && !IsBusy(BUSY_STATUS | BUSY_NONE) && mksPresent &&
          movieCapture == nullptr;
}

bool
VM::IsMovieCaptureActive()
{
   return GetExecState() == POWERED_ON && !IsBusy(BUSY_STATUS | BUSY_NONE) && mksPresent &&
          movieCapture != nullptr && movieCapture->GetState() == MovieRecorder::RECORDING;
}

bool
VM::CanUseConsole()
{
   return canUseConsole && !IsBusy(BUSY_STATUS | BUSY_NONE | BUSY_POWER);
}

bool
VM::CanInstallTools()
{
   return GetExecState() == POWERED_ON && !IsBusy(BUSY_STATUS | BUSY_NONE);
}

bool
VM::CanEditConfig()
{
   return !IsBusy(BUSY_STATUS | BUSY_NONE | BUSY_POWER) && !ctx["ryx/cfgState/new/"].IsSet();
}

bool
VM::CanStartOperation()
{
   return !IsBusy(BUSY_STATUS | BUSY_NONE | BUSY_POWER);
}

bool
VM::CanDelete()
{
   return host->CanDeleteVM() && GetExecState() != POWERED_ON && !IsBusy(BUSY_STATUS | BUSY_NONE);
}

bool
VM::CanUnregister()
{
   return host->CanUnregisterVM() && GetExecState() != POWERED_ON &&
          !IsBusy(BUSY_STATUS | BUSY_POWER | BUSY_CHKPT);
}

void
VM::Delete(const ErrorSlot &error)
{
   /* A copy: the deletion may destroy this VM before DeleteVM returns. */
   const std::string path = cfgPath;
   host->DeleteVM(path, dlgMgr, error, Host::DoneSlot());
}

void
VM::Unregister(const ErrorSlot &error)
{
   host->UnregisterVM(this, error, Host::DoneSlot());
}

}  // namespace cui
