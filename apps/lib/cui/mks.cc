/* The model of a VM's console screen; see mks.h. */
#include "cui/mks.h"

#include <unistd.h>

#include <glib.h>

#include <locale>
#include <sstream>

#include "cui/dlg.h"
#include "cui/host.h"
#include "cui/localHost.h"
#include "cui/prefs.h"
#include "cui/vm.h"
#include "cui/vmMgr.h"
#include "misc/panic.h"
#include "tarnLayout/cmd.h"
#include "tarnLayout/cnx.h"
#include "tarnLayout/connector.h"
#include "tarnLayout/req.h"
#include "tarnLayout/rpcMgr.h"
#include "user/log.h"
#include "user/random.h"

namespace cui {

namespace {

const char kAttachFailed[] = "@&!*@*@(msg.cui.mks.attach)The virtual machine's screen could not be shown: %s.";
const char kDetachFailed[] = "@&!*@*@(msg.cui.mks.detach)Failed to disconnect from the MKS: %s.";
const char kScaleFailed[] = "@&!*@*@(msg.cui.mks.scale)Unable to scale the virtual screen: %s.";
const char kOwner[] = "../ryx/localMksOwner/";
/* The scale assertions' bug number. */
const int kScaleBug = 56163;

const char *const kGrabWords[] = {"ungrabbedHard", "ungrabbedSoft", "grabbed", "grabbedMotion"};

/*
 * The process id and 128 random bits: tells the consoles and their
 * screens apart without publishing anything about this process's memory.
 */
std::string
NewOwnerId()
{
   unsigned char bytes[16];
   if (!Random_Crypto(sizeof bytes, bytes)) {
      Panic("cui::MKS: no random bytes for the screen's owner id\n");
   }
   std::string id = Format("%x.", (unsigned)getpid());
   for (unsigned char b : bytes) {
      id += Format("%02x", b);
   }
   return id;
}

/* The VM client's failure as the model reports it: -44 carries the client's own text. */
tarn::Error
ClientError(int code, const std::string &text)
{
   return code == TARN_E_MESSAGE ? tarn::Error(code, text) : tarn::Error(code);
}

/* Releasing our claim on the local screen is best effort once the pipe is gone. */
bool
IsPipeFailure(int code)
{
   return code == TARN_E_PIPE_READ_FAILED || code == TARN_E_PIPE_WRITE_FAILED || code == TARN_E_STALE ||
          code == TARN_E_PIPE_BROKEN;
}

void
LogReleaseFailure(const tarn::Error &e)
{
   Log("cui::MKS: releasing the local screen failed: %d %s\n", e.GetCode(), e.what());
}

}  // namespace

MKS::MKS(VMClient *client, VM *vm) : MKS(client, vm, true) {}

MKS::MKS(VM *vm) : MKS(GetVMMgr()->GetVMClient(), vm, false) {}

MKS::MKS(VMClient *client, VM *vm, bool followPower)
   : vm(vm), client(client), ctx(NewCtx()), alive(std::make_shared<bool>(true))
{
   ASSERT(vm != nullptr);
   vmPath = vm->GetPath();
   path = vmPath + "mks/";
   ctx->SetCurrentPath(path);
   ownerId = NewOwnerId();
   vm->destroyedSignal.connect(sigc::mem_fun(*this, &MKS::OnVMDestroyed));
   if (followPower) {
      powerStateConnection =
         vm->execStateChangedSignal.connect(sigc::mem_fun(*this, &MKS::OnPowerStateChanged));
   }
   presentWatch = ctx["present/"].RegisterCallback(sigc::mem_fun(*this, &MKS::ReadPresent), false);
   pressedWatch = ctx["uiHookedKeys/pressed/"].RegisterCallback(
      sigc::mem_fun(*this, &MKS::OnHookedKeysPressed), false);
   sizeWatch = ctx["windowSize/"].RegisterCallback(sigc::mem_fun(*this, &MKS::OnWindowSizeChanged), true);
   screenWatch =
      ctx["virtualScreen/"].RegisterCallback(sigc::mem_fun(*this, &MKS::OnVirtualScreenChanged), true);
   grabWatch = ctx["grabState/val/"].RegisterCallback(grabStateChanged.make_slot(), false);
   ReadPresent();
   try {
      ReadSize("windowSize/", window);
      ReadSize("virtualScreen/", screen);
   } catch (const tarn::Error &e) {
      Log("cui::MKS: %s sizes: %s\n", path.c_str(), e.what());
   }
   try {
      // A key reported before the console was made is not a press for it.
      lastPressed = ctx["uiHookedKeys/pressed/"].Get().GetText();
   } catch (const tarn::Error &) {
   }
}

MKS::~MKS()
{
   following = false;
   powerStateConnection.disconnect();
   screenCnxClosed.disconnect();
   if (connectLater != 0) {
      g_source_remove(connectLater);
   }
   // A connect waiting on the network is on the stack: it ends, and finds us gone.
   if (connecting != nullptr) {
      connecting->CancelConnect();
   }
   *alive = false;
   // What an unfinished operation holds would otherwise outlive us.
   try {
      switch (route) {
      case ROUTE_SEPARATE:
         if (screenCnx != nullptr && !screenCnx->IsClosing()) {
            delete screenCnx;
         }
         break;
      case ROUTE_SHARED:
         if (attached && !busy && screenCnx != nullptr && !screenCnx->IsClosing()) {
            screenCnx->UnmountMks(vmPath, tarnLayout::Cnx::DoneSlot(), tarnLayout::Cnx::ErrorSlot());
         }
         break;
      case ROUTE_CLIENT: {
         // The VM client would call us back after we are gone.
         std::string text;
         tarnLayout::GetConnector()->DetachMKS(client, vmPath.c_str(), &text);
         break;
      }
      case ROUTE_NONE:
         break;
      }
      ReleaseOwner(false);
   } catch (const tarn::Error &e) {
      LogReleaseFailure(e);
   }
}

void MKS::Detach()
{
   if (!following) {
      return;
   }
   powerStateConnection.disconnect();
   following = false;
   SetAttached(false);
   Unwatch("present/", presentWatch);
   Unwatch("uiHookedKeys/pressed/", pressedWatch);
   Unwatch("windowSize/", sizeWatch);
   Unwatch("virtualScreen/", screenWatch);
   Unwatch("grabState/val/", grabWatch);
}

void MKS::Unwatch(const char *node, tarn::Context::CallData *&watch)
{
   // A null record would end every registration at the node.
   if (watch != nullptr) {
      ctx->UnregisterCallback(node, watch);
      watch = nullptr;
   }
}

void MKS::ReadPresent()
{
   bool now = false;
   try {
      now = ctx["present/"];
   } catch (const tarn::Error &) {
      // Not readable: no display process to cooperate with.
   }
   present = now;
   OnPresentChanged(now);
}

void MKS::OnPresentChanged(bool now)
{
   if (now) {
      WriteHookedKeys();
   }
}

void MKS::SetHookedKeys(const std::string &keys)
{
   hookedKeys = keys;
   WriteHookedKeys();
}

void MKS::WriteHookedKeys()
{
   if (hookedKeys.empty() || !following || !(attached || present)) {
      return;
   }
   try {
      if (ctx["uiHookedKeys/keylist/"].Get().GetText() != hookedKeys) {
         ctx["uiHookedKeys/keylist/"] = tarn::Value(hookedKeys);
      }
   } catch (const tarn::Error &) {
      // The console's side refuses it (gone, or not ours to write): it hooks nothing.
   }
}

void MKS::OnHookedKeysPressed()
{
   std::string text;
   try {
      text = ctx["uiHookedKeys/pressed/"].Get().GetText();
   } catch (const tarn::Error &) {
      return;
   }
   bool changed = text != lastPressed;
   lastPressed = text;
   if (changed && !text.empty()) {
      hookedKeyPressed.emit(text);
   }
}

void MKS::StartWatermark(int delay)
{
   if (!cooperating || !following) {
      return;
   }
   try {
      tarnLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(path + "cmd/##/", "startWatermark");
      cmd.In("delay/") = tarn::Value(delay);
      cmd->Invoke();
   } catch (const tarn::Error &) {
      // Only a decoration of the console.
   }
}

void MKS::OnVMDestroyed()
{
   vm = nullptr;
}

void MKS::GetWindowSize(int &width, int &height)
{
   try {
      width = ctx["windowSize/width/"];
      height = ctx["windowSize/height/"];
   } catch (const tarn::Error &) {
      width = 0;
      height = 0;
   }
}

namespace {

/* A side of a screen: a negative one would read as four thousand million pixels. */
unsigned ReadSide(const tarn::CtxRef &ctx, const std::string &path)
{
   tarn::int64 value = ctx[path];
   if (value < 0 || value > G_MAXINT) {
      throw tarn::Error(TARN_E_TYPE_MISMATCH, Format("%s holds %lld, not a screen's side", path.c_str(),
                                                     (long long)value));
   }
   return (unsigned)value;
}

}  // namespace

void MKS::ReadSize(const tarn::CtxRef &ctx, const std::string &node, Size &size)
{
   Size read = size;
   read.widthSet = ctx[node + "width/"].IsSet();
   if (read.widthSet) {
      read.width = ReadSide(ctx, node + "width/");
   }
   read.heightSet = ctx[node + "height/"].IsSet();
   if (read.heightSet) {
      read.height = ReadSide(ctx, node + "height/");
   }
   size = read;
}

void MKS::ReadSize(const char *node, Size &size)
{
   ReadSize(ctx, node, size);
}

void MKS::GetWindowSize(unsigned &width, unsigned &height)
{
   ReadSize("windowSize/", window);
   width = window.width;
   height = window.height;
}

void MKS::GetVirtualScreen(unsigned &width, unsigned &height)
{
   ReadSize("virtualScreen/", screen);
   width = screen.width;
   height = screen.height;
}

void MKS::OnWindowSizeChanged()
{
   OnSizeChanged("windowSize/", window, windowSizeChanged);
}

void MKS::OnVirtualScreenChanged()
{
   OnSizeChanged("virtualScreen/", screen, virtualScreenChanged);
}

void MKS::OnSizeChanged(const char *node, Size &size, sigc::signal<void> &changed)
{
   Size old = size;
   try {
      ReadSize(node, size);
   } catch (const tarn::Error &e) {
      // Not a number: what was read before stands.
      Log("cui::MKS: %s%s: %s\n", path.c_str(), node, e.what());
   }
   if (size != old) {
      changed.emit();
   }
}

MKS::GrabState MKS::ReadGrabState(const tarn::CtxRef &ctx)
{
   std::string text = ctx["grabState/val/"];
   for (int i = UNGRABBED_HARD; i <= GRABBED_MOTION; i++) {
      if (text == kGrabWords[i]) {
         return static_cast<GrabState>(i);
      }
   }
   Log("cui::MKS: %sgrabState/val/ holds '%s'; taken as not grabbed\n", ctx->GetCurrentPath().c_str(),
       text.c_str());
   return UNGRABBED_HARD;
}

MKS::GrabState MKS::GetGrabState()
{
   return ReadGrabState(ctx);
}

void MKS::SetGrabState(int state, const sigc::slot<void> &done, const ErrorSlot &error)
{
   if (state < UNGRABBED_HARD || state > GRABBED_MOTION) {
      NOT_IMPLEMENTED();
   }
   ErrorSlot report = sigc::bind(sigc::mem_fun(*this, &MKS::OnGrabError), error);
   try {
      tarnLayout::rpc::Req req = GetRpcMgr()->NewReq(path + "grabState/req/#/");
      req["val/"] = tarn::Value(kGrabWords[state]);
      if (!done.empty()) {
         req->doneSignal.connect(done);
      }
      req->errorSignal.connect(AdaptTarnError(report));
      // Another request in process: ask again once it is through.
      req->retrySignal.connect(sigc::bind(sigc::mem_fun(*this, &MKS::SetGrabState), state, done, error));
      req->Invoke();
   } catch (const tarn::Error &e) {
      report(false, e);
   }
}

void MKS::OnGrabError(bool cancelled, const cui::Error &error, const ErrorSlot &slot)
{
   if (!cancelled && vm != nullptr && vm->GetDlgMgr() != nullptr) {
      vm->GetDlgMgr()->NewError(
         Format(Localize("@&!*@*@(msg.cui.MKS.grabState.failed)Failed to set the grab state: %s.").c_str(),
                error.what()),
         "");
   }
   ReportError(slot, cancelled, error);
}

void MKS::OnCooperatingChanged(bool now)
{
   if (now == cooperating) {
      return;
   }
   cooperating = now;
   cooperatingChanged.emit();
}

void MKS::ScaleToWidth(int value, const sigc::slot<void> &done, const ErrorSlot &error)
{
   ASSERT_BUG(kScaleBug, value != 0);
   Scale("targetWidth", std::to_string(value), done, error);
}

void MKS::ScaleToHeight(int value, const sigc::slot<void> &done, const ErrorSlot &error)
{
   ASSERT_BUG(kScaleBug, value != 0);
   Scale("targetHeight", std::to_string(value), done, error);
}

void MKS::ScaleByFactor(double factor, const sigc::slot<void> &done, const ErrorSlot &error)
{
   ASSERT_BUG(kScaleBug, factor > 0);
   // The classic locale: a user's decimal comma is not the display side's number.
   std::ostringstream text;
   text.imbue(std::locale::classic());
   text << factor;
   Scale("scaleFactor", text.str(), done, error);
}

void MKS::Scale(const char *mode, const std::string &value, const sigc::slot<void> &done,
                const ErrorSlot &error)
{
   ErrorSlot report = sigc::bind(sigc::mem_fun(*this, &MKS::OnScaleError), error);
   try {
      tarnLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(path + "cmd/##/", "setScale");
      cmd.In("mode/") = tarn::Value(mode);
      cmd.In(std::string("mode/") + mode + "/value/") = tarn::Value(value);
      if (!done.empty()) {
         cmd->doneSignal.connect(sigc::hide(done));
      }
      cmd->errorSignal.connect(AdaptTarnError(report));
      cmd->Invoke();
   } catch (const tarn::Error &e) {
      report(false, e);
   }
}

void MKS::OnScaleError(bool cancelled, const cui::Error &error, const ErrorSlot &slot)
{
   if (!cancelled) {
      ShowError(kScaleFailed, error);
   }
   ReportError(slot, cancelled, error);
}

void MKS::ShowError(const char *message, const cui::Error &error)
{
   if (vm != nullptr && vm->GetDlgMgr() != nullptr) {
      vm->GetDlgMgr()->NewError(Format(Localize(message).c_str(), UserErrorText(error).c_str()), "");
   }
}

/*
 * Attach and detach.  Each operation has a number; its handlers carry it,
 * so a handler of an operation that was ended otherwise (its connection
 * went) does nothing.
 */

void MKS::SetAttached(bool want)
{
   if (busy) {
      pending.push_back(want);
      // A screen no longer wanted is not waited for, nor its connection begun.
      if (!want && connecting != nullptr) {
         connecting->CancelConnect();
      } else if (!want && connectLater != 0) {
         g_source_remove(connectLater);
         connectLater = 0;
         OnMountError(tarn::Error(TARN_E_CANCELLED), op);
      }
      return;
   }
   busy = true;
   unsigned mine = ++op;
   if (want == attached || (want && (!following || vm == nullptr))) {
      EndOp();
      return;
   }
   // Whatever is thrown before an operation is under way ends it here.
   try {
      if (want) {
         StartAttach();
      } else {
         StartDetach();
      }
   } catch (const tarn::Error &e) {
      OnAttachError(e, mine);
   } catch (const cui::Error &e) {
      OnAttachError(tarn::Error(TARN_E_MESSAGE, e.what()), mine);
   }
}

void MKS::StartAttach()
{
   Host *host = vm->GetHost();
   tarnLayout::Cnx *hostCnx = host != nullptr ? host->GetCnx() : nullptr;
   if (hostCnx == nullptr) {
      std::string text;
      int r = tarnLayout::GetConnector()->AttachMKS(client, vmPath.c_str(), &MKS::OnClientScreenLost,
                                                    this, &text);
      if (r < 0) {
         throw ClientError(r, text);
      }
      route = ROUTE_CLIENT;
      OnAttachDone(op);
      return;
   }
   if (hostCnx->GetTarget().remote) {
      OpenScreenCnx(false, op);
      return;
   }
   // The local screen: ours unless another console claimed it; the claim is one transaction.
   ctx->BeginTransaction();
   bool free;
   try {
      free = !ctx[kOwner].IsSet() || ctx[kOwner] == "";
      if (free) {
         ctx[kOwner] = tarn::Value(ownerId);
      }
   } catch (const tarn::Error &) {
      ctx->EndTransaction(false);
      throw;
   }
   if (!free) {
      ctx->EndTransaction(false);
      OpenScreenCnx(false, op);
      return;
   }
   ctx->EndTransaction(true, sigc::bind(sigc::mem_fun(*this, &MKS::OnClaimError), op),
                       sigc::bind(sigc::mem_fun(*this, &MKS::OpenScreenCnx), true, op));
}

void MKS::OnClaimError(const tarn::Error &error, unsigned which)
{
   if (which != op || !busy) {
      return;
   }
   if (error.GetCode() == TARN_E_STALE) {
      // Another console claimed it at the same time.
      OpenScreenCnx(false, which);
   } else {
      OnAttachError(error, which);
   }
}

void MKS::OpenScreenCnx(bool shared, unsigned which)
{
   if (which != op || !busy) {
      return;
   }
   if (!shared) {
      // Its connect runs the main loop while it waits: not inside the callback that got here.
      struct Later {
         MKS *self;
         unsigned which;
      };
      connectLater = g_idle_add_full(
         G_PRIORITY_DEFAULT_IDLE,
         [](gpointer d) -> gboolean {
            Later *l = static_cast<Later *>(d);
            l->self->connectLater = 0;
            l->self->ConnectSeparate(l->which);
            return G_SOURCE_REMOVE;
         },
         new Later{this, which}, [](gpointer d) { delete static_cast<Later *>(d); });
      return;
   }
   claimed = true;
   try {
      Host *host = vm != nullptr ? vm->GetHost() : nullptr;
      tarnLayout::Cnx *hostCnx = host != nullptr ? host->GetCnx() : nullptr;
      if (hostCnx == nullptr) {
         throw tarn::Error(TARN_E_PIPE_BROKEN, "The host's connection is gone");
      }
      screenCnx = hostCnx;
      route = ROUTE_SHARED;
      MountScreen(which);
   } catch (const tarn::Error &e) {
      OnMountError(e, which);
   }
}

void MKS::ConnectSeparate(unsigned which)
{
   if (which != op || !busy) {
      return;
   }
   std::shared_ptr<bool> live = alive;
   try {
      Host *host = vm != nullptr ? vm->GetHost() : nullptr;
      tarnLayout::Cnx *hostCnx = host != nullptr ? host->GetCnx() : nullptr;
      if (hostCnx == nullptr) {
         throw tarn::Error(TARN_E_PIPE_BROKEN, "The host's connection is gone");
      }
      LocalHost *local = GetLocalHost();
      if (local == nullptr) {
         throw tarn::Error(TARN_E_MESSAGE, "The console does not know its own host");
      }
      std::string program = local->GetRemoteDisplayProgramPath();
      bool withM = GetPrefs()->GetMksOption();
      std::string cfgPath = vm->GetCfgPath();
      // Ours: the model may go while the connect waits.
      std::string screenVM = vmPath;
      tarnLayout::Cnx *separate = new tarnLayout::Cnx(*hostCnx);
      connecting = separate;
      try {
         separate->ConnectMks(program, withM, cfgPath, screenVM);
      } catch (...) {
         delete separate;
         if (!*live) {
            return;
         }
         connecting = nullptr;
         throw;
      }
      if (!*live) {
         delete separate;
         return;
      }
      connecting = nullptr;
      screenCnx = separate;
      route = ROUTE_SEPARATE;
      MountScreen(which);
   } catch (const tarn::Error &e) {
      OnMountError(e, which);
   } catch (const cui::Error &e) {
      OnMountError(tarn::Error(TARN_E_MESSAGE, e.what()), which);
   }
}

void MKS::MountScreen(unsigned which)
{
   screenCnxClosed = screenCnx->closedSignal.connect(sigc::mem_fun(*this, &MKS::OnScreenLost));
   screenCnx->MountMks(vmPath, sigc::bind(sigc::mem_fun(*this, &MKS::OnAttachDone), which),
                       sigc::bind(sigc::mem_fun(*this, &MKS::OnMountError), which));
}

/* A failed attach gives back the claim and the separate connection it made. */
void MKS::OnMountError(const tarn::Error &error, unsigned which)
{
   if (which != op || !busy) {
      return;
   }
   DropScreenCnx();
   ReleaseOwner(false);
   OnAttachError(error, which);
}

void MKS::DropScreenCnx()
{
   screenCnxClosed.disconnect();
   if (route == ROUTE_SEPARATE && screenCnx != nullptr && !screenCnx->IsClosing()) {
      delete screenCnx;
   }
   screenCnx = nullptr;
   route = ROUTE_NONE;
}

/*
 * Unsets ryx/localMksOwner/ if it still names us; report shows a failure
 * that is not the pipe's (else it is logged).
 */
void MKS::ReleaseOwner(bool report)
{
   if (!claimed) {
      return;
   }
   claimed = false;
   try {
      ctx->BeginTransaction();
      try {
         if (ctx[kOwner].IsSet() && ctx[kOwner] == ownerId) {
            ctx[kOwner].Unset();
         }
      } catch (const tarn::Error &) {
         ctx->EndTransaction(false);
         throw;
      }
      // A later change of the owner (stale) is another console's claim: it stays.
      ctx->EndTransaction(true, sigc::ptr_fun(&LogReleaseFailure));
   } catch (const tarn::Error &e) {
      if (report && !IsPipeFailure(e.GetCode())) {
         ShowError(kDetachFailed, e);
      } else {
         LogReleaseFailure(e);
      }
   }
}

void MKS::StartDetach()
{
   switch (route) {
   case ROUTE_SEPARATE:
      DropScreenCnx();
      OnAttachDone(op);
      break;
   case ROUTE_SHARED:
      if (screenCnx->IsClosing()) {
         claimed = false;   // nothing can be written through it any more
         OnAttachDone(op);
         break;
      }
      // The claim first: the unmount may end this operation before it returns.
      ReleaseOwner(true);
      screenCnx->UnmountMks(vmPath, sigc::bind(sigc::mem_fun(*this, &MKS::OnAttachDone), op),
                            sigc::bind(sigc::mem_fun(*this, &MKS::OnAttachError), op));
      break;
   case ROUTE_CLIENT: {
      std::string text;
      int r = tarnLayout::GetConnector()->DetachMKS(client, vmPath.c_str(), &text);
      if (r < 0) {
         throw ClientError(r, text);
      }
      route = ROUTE_NONE;
      OnAttachDone(op);
      break;
   }
   case ROUTE_NONE:
      NOT_REACHED();
   }
}

void MKS::OnAttachDone(unsigned which)
{
   if (which != op || !busy) {
      return;
   }
   if (attached) {
      attached = false;
      Unwatch("present/", attachedPresentWatch);
      DropScreenCnx();
   } else {
      attached = true;
      attachedPresentWatch = ctx["present/"].RegisterCallback(
         sigc::mem_fun(*this, static_cast<void (MKS::*)()>(&MKS::OnPresentChanged)), false);
   }
   WriteHookedKeys();
   EndOp();
}

void MKS::OnAttachError(const tarn::Error &error, unsigned which)
{
   if (which != op || !busy) {
      return;
   }
   // A detach that met stale data is not worth a word, nor an attach given up on.
   if (!(error.GetCode() == TARN_E_STALE && attached) && error.GetCode() != TARN_E_CANCELLED) {
      ShowError(attached ? kDetachFailed : kAttachFailed, error);
   }
   EndOp();
}

void MKS::EndOp()
{
   busy = false;
   if (!pending.empty()) {
      bool want = pending.front();
      pending.pop_front();
      SetAttached(want);
   }
}

void MKS::OnScreenLost()
{
   if (busy && screenCnx != nullptr && screenCnx->IsClosing()) {
      // The running operation's request goes with its connection.
      if (attached) {
         OnAttachDone(op);
      } else {
         OnMountError(tarn::Error(TARN_E_PIPE_BROKEN), op);
      }
   }
   SetAttached(false);
}

void MKS::OnClientScreenLost(void *self)
{
   static_cast<MKS *>(self)->OnScreenLost();
}

void MKS::OnPowerStateChanged()
{
   if (vm == nullptr) {
      return;
   }
   try {
      if (vm->GetExecState() != VM::POWERED_ON) {
         return;
      }
   } catch (const tarn::Error &e) {
      ShowError(kAttachFailed, e);
      return;
   }
   // A fresh start of the screen: the second waits behind the first.
   SetAttached(false);
   SetAttached(true);
}

void MKS::OnPresentChanged()
{
   bool gone;
   try {
      gone = ctx["present/"] == 0;
   } catch (const tarn::Error &e) {
      // A broken mount (-14) or an unset value: no display side to stay with.
      Log("cui::MKS: %spresent/: %s\n", path.c_str(), e.what());
      gone = true;
   }
   if (gone) {
      SetAttached(false);
   }
}

}  // namespace cui
