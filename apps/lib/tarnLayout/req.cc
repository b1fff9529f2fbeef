/*
 * Requests.  Paths are relative to the entry, the current path of ctx:
 * "../../new/" is the state's new/.  A request that finds new/ occupied
 * discards its transaction and watches new/ until it is unset; so does
 * one whose commit was refused as stale, after the clearing step.
 */
#include "tarnLayout/req.h"

#include "tarnLayout/rpcInt.h"
#include "user/log.h"

namespace tarnLayout {
namespace rpc {

namespace {

const char kNew[] = "../../new/";
const char kCompleted[] = "tarnLayout::rpc::ReqImpl::Completed";
const char kOnTarnStatus[] = "tarnLayout::rpc::ReqImpl::OnTarnStatus";
const char kFail[] = "tarnLayout::rpc::ReqImpl::Fail";

}  // namespace

tarn::ProxyContext
Req::operator[](const std::string &path) const
{
   return (*Get())[path];
}

ReqImpl::ReqImpl(const tarn::CtxRef &mgrCtx, const std::string &arrayPath) : ctx(mgrCtx->Clone(9))
{
   path = detail::NewEntry(ctx, arrayPath, "tarnLayout::rpc::ReqImpl::ReqImpl");
   ctx->SetCurrentPath(path);
   ctx->BeginTransaction();
}

/* A request never invoked leaves with its transaction, uncommitted. */
ReqImpl::~ReqImpl() {}

bool
ReqImpl::AllowCancel()
{
   return ctx["allowCancel/"];
}

void
ReqImpl::Cancel()
{
   ctx["cancel/"] = "1";
}

void
ReqImpl::Invoke()
{
   ctx["status/"].RegisterCallback(sigc::mem_fun(*this, &ReqImpl::OnTarnStatus), false);
   if (CheckPending()) {
      if (retrySignal.empty()) {
         throw tarn::Error(TARN_E_STALE);
      }
      Req self = Req::Share(this);
      sentSignal.emit(self);
      return;
   }
   ctx[kNew].UnregisterCallback(nullptr);
   ctx[kNew] = path;
   Req self = Req::Share(this);
   sentSignal.emit(self);
   ctx->EndTransaction(true, sigc::mem_fun(*this, &ReqImpl::OnSendError));
}

/*
 * With the transaction open: watches new/ and tells whether another request
 * is in process; if so the transaction is discarded.
 */
bool
ReqImpl::CheckPending()
{
   ctx[kNew].RegisterCallback(sigc::mem_fun(*this, &ReqImpl::OnNewChanged), false);
   if (ctx[kNew] == "") {
      return false;
   }
   ctx->EndTransaction(false);
   return true;
}

/* After a stale commit: unset new/ unless another request holds it; new/'s watch then ends the request. */
void
ReqImpl::ClearNew()
{
   ctx->BeginTransaction();
   if (CheckPending()) {
      return;
   }
   ctx[kNew].Unset();
   ctx->EndTransaction(true, sigc::mem_fun(*this, &ReqImpl::OnClearError));
}

void
ReqImpl::OnClearError(const tarn::Error &error)
{
   /* Stale: new/ changed meanwhile, which its watch will see. */
   if (error.GetCode() != TARN_E_STALE) {
      Fail(error);
   }
}

void
ReqImpl::OnSendError(const tarn::Error &error)
{
   if (finished) {
      detail::LogDroppedError(kFail, error);
      return;
   }
   if (error.GetCode() == TARN_E_STALE && !retrySignal.empty()) {
      detail::Guarded([&] { ClearNew(); }, [&](const tarn::Error &e) { Fail(e); });
      return;
   }
   Fail(error);
}

void
ReqImpl::OnNewChanged()
{
   if (finished) {
      return;
   }
   Req self = Req::Share(this);
   bool waiting = true;
   detail::Guarded(
      [&] {
         waiting = ctx[kNew].IsSet();
         if (!waiting) {
            ctx[kNew].UnregisterCallback(nullptr);
         }
      },
      [&](const tarn::Error &e) { Fail(e); });
   if (waiting || finished) {
      return;
   }
   detail::Guarded([&] { retrySignal.emit(); },
                   [&](const tarn::Error &e) {
                      detail::LogDroppedError("tarnLayout::rpc::ReqImpl::OnNewChanged", e);
                   });
   Completed();
}

void
ReqImpl::HandleStatus(const char *progressName,
                      tarn::Error (*failure)(ReqImpl *self, const std::string &status))
{
   if (finished) {
      return;
   }
   Req self = Req::Share(this);
   bool done = false;
   detail::Guarded(
      [&] {
         done = detail::DecodeStatus(
            ctx["status/"], progressName,
            [&] {
               int percent = ctx["status/progress/"];
               progressSignal.emit(self, percent);
            },
            [&] { doneSignal.emit(); }, [&](const std::string &status) { return failure(this, status); });
      },
      [&](const tarn::Error &e) { OnSendError(e); });
   if (done) {
      Completed();
   }
}

namespace {

tarn::Error
ReqFailure(ReqImpl *self, const std::string &status)
{
   if (status == "canceled") {
      return tarn::Error(TARN_E_CANCELLED);
   }
   if (status == "error") {
      return tarn::Error((*self)["status/error/text/"].operator std::string());
   }
   if (status.empty()) {
      Log("%s: status unset\n", kOnTarnStatus);
      return tarn::Error(TARN_E_CANCELLED);
   }
   return detail::UnknownStatus(kOnTarnStatus, status);
}

}  // namespace

void
ReqImpl::OnTarnStatus()
{
   HandleStatus("progress", ReqFailure);
}

void
ReqImpl::Fail(const tarn::Error &error)
{
   if (finished) {
      detail::LogDroppedError(kFail, error);
      return;
   }
   Req self = Req::Share(this);
   detail::Guarded([&] { errorSignal.emit(error); },
                   [&](const tarn::Error &e) { detail::LogDroppedError(kFail, e); });
   Completed();
}

void
ReqImpl::Completed()
{
   if (finished) {
      return;
   }
   finished = true;
   Req self = Req::Share(this);
   detail::DropWatches(ctx, "status/", kCompleted);
   /* A failure while waiting leaves new/'s watch. */
   detail::DropWatches(ctx, kNew, kCompleted);
   detail::UnsetEntry([&] { ctx[path].Unset(); }, path, kCompleted, {TARN_E_ONEOF, TARN_E_STALE});
   completedSignal.emit(self);
}

}  // namespace rpc
}  // namespace tarnLayout
