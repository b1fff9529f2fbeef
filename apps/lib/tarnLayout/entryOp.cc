/*
 * Commands and jobs: the shared part.  The status watch is registered on
 * outCtx before the commit, so an early answer cannot be missed.
 */
#include "tarnLayout/entryOp.h"

#include "tarnLayout/cmd.h"
#include "tarnLayout/job.h"
#include "tarnLayout/loopWait.h"
#include "tarnLayout/rpcInt.h"
#include "user/log.h"

namespace tarnLayout {
namespace rpc {

// Two contexts, because each has one current path: Place points ctx at the entry's input and
// outCtx at its output. Send ends the transaction on ctx, while the status watch sits on outCtx.
template <class Self, class H>
EntryOp<Self, H>::EntryOp(const tarn::CtxRef &mgrCtx, const EntryKind &k)
   : kind(k), ctx(mgrCtx->Clone(9)), outCtx(ctx->Clone(15))
{
}

template <class Self, class H>
EntryOp<Self, H>::~EntryOp()
{
}

template <class Self, class H>
H
EntryOp<Self, H>::Self_()
{
   return H::Share(static_cast<Self *>(this));
}

template <class Self, class H>
void
EntryOp<Self, H>::Place(const std::string &arrayPath, const std::string &in, const std::string &out)
{
   path = detail::NewEntry(ctx, arrayPath, kind.who);
   // An entry without this subtree is no error here: the flag stays unset, and In throws instead
   // of resolving a name against whatever path ctx had before.
   if (ctx->IsValidSchemaPath(path + in)) {
      hasIn = true;
      ctx->SetCurrentPath(path + in);
   }
   if (outCtx->IsValidSchemaPath(path + out)) {
      hasOut = true;
      outCtx->SetCurrentPath(path + out);
   }
}

template <class Self, class H>
tarn::ProxyContext
EntryOp<Self, H>::In(const std::string &name) const
{
   if (!hasIn) {
      throw tarn::Error(TARN_E_INVALID_PATH);
   }
   return ctx[name];
}

template <class Self, class H>
tarn::ProxyContext
EntryOp<Self, H>::Out(const std::string &name) const
{
   if (!hasOut) {
      throw tarn::Error(TARN_E_INVALID_PATH);
   }
   return outCtx[name];
}

template <class Self, class H>
bool
EntryOp<Self, H>::AllowCancel()
{
   return outCtx[path + "allowCancel/"];
}

template <class Self, class H>
void
EntryOp<Self, H>::Cancel()
{
   ctx[path + "cancel/"] = "1";
}

template <class Self, class H>
void
EntryOp<Self, H>::Send()
{
   /* Inside another command's wait for its server, this one waits its turn. */
   if (activity.empty()) {
      // Chosen on the first Send and kept: a deferred operation is sent again from WhenIdle, where
      // the activity it was started under may no longer be current.
      activity = CommandWait::CurrentActivity();
   }
   if (activity.empty()) {
      activity = !opActivity.empty() ? opActivity : kind.what;
   }
   if (CommandWait::IsWaiting()) {
      // The connection is noted on the first deferral alone, so an operation deferred twice is
      // still compared with the one it started on. The handle in the lambda keeps the operation
      // alive while it waits.
      if (!deferred) {
         deferred = true;
         deferredCnx = PubConnection();
      }
      H self = Self_();
      CommandWait::WhenIdle([self] { self.Get()->Send(); });
      return;
   }
   if (deferred && IsConnectionLost()) {
      /* Its connection ended while it waited its turn: never sent, the loss's message names it. */
      Log("%s::Send: %s not sent: its connection %s ended while it waited its turn\n", kind.who, path.c_str(),
          deferredCnx.c_str());
      // Drops the writes, so the request is not committed, before Fail tells the error slots and
      // removes the entry.
      ctx->EndTransaction(false);
      Fail(tarn::Error(TARN_E_CANCELLED, "not sent: the connection to the server was lost"));
      return;
   }
   sent = true;
   CommandWait::Activity doing(activity);
   outCtx[path + "status/"].RegisterCallback(sigc::mem_fun(*this, &EntryOp::OnTarnStatus), false);
   /* Held through the commit: a failing one completes the operation inside it. */
   H self = Self_();
   // Fires before the commit, so it does not mean the request went out; a failed commit reaches
   // Fail after it.
   sentSignal.emit(self);
   ctx->EndTransaction(true, sigc::mem_fun(*this, &EntryOp::Fail));
}

template <class Self, class H>
std::string
EntryOp<Self, H>::PubConnection() const
{
   char cnx[TARN_PATH_SIZE] = "";
   return Tarn_GetPubConnection(Tarn_GetDb(outCtx.GetTarnCtx()), path.c_str(), cnx) == TARN_S_OK ? cnx : "";
}

/* The entry's server trees are no longer those of the connection it waited on, or that connection failed. */
template <class Self, class H>
bool
EntryOp<Self, H>::IsConnectionLost() const
{
   // Empty means the lookup failed when the operation was deferred: there is nothing to compare,
   // and Send goes on. Otherwise a different or empty path now, an unreadable lastError/ or a
   // non-zero one counts as lost.
   if (deferredCnx.empty()) {
      return false;
   }
   if (PubConnection() != deferredCnx) {
      return true;
   }
   int32_t lastError = 0;
   return Tarn_GetInt(outCtx.GetTarnCtx(), (deferredCnx + "lastError/").c_str(), &lastError) < 0 ||
          lastError != 0;
}

template <class Self, class H>
void
EntryOp<Self, H>::OnTarnStatus()
{
   if (finished) {
      return;
   }
   H self = Self_();
   std::string who = std::string(kind.who) + "::OnTarnStatus";
   // Becomes true only once DecodeStatus has returned. If a done slot throws tarn::Error, it stays
   // false and the operation ends through Fail, with errorSignal following doneSignal.
   bool done = false;
   detail::Guarded(
      [&] {
         done = detail::DecodeStatus(
            outCtx[path + "status/"], kind.progress,
            [&] {
               int percent = outCtx[path + kind.percent];
               progressSignal.emit(self, percent);
            },
            [&] { doneSignal.emit(self); },
            [&](const std::string &status) {
               if (status.empty()) {
                  Log("%s: status unset\n", who.c_str());
                  return tarn::Error(TARN_E_CANCELLED);
               }
               return Failure(status);
            });
      },
      [&](const tarn::Error &e) { Fail(e); });
   if (done) {
      Completed();
   }
}

/* errorSignal, then Completed, whatever the error slots do. */
template <class Self, class H>
void
EntryOp<Self, H>::Fail(const tarn::Error &error)
{
   std::string who = std::string(kind.who) + "::Fail";
   if (finished) {
      detail::LogDroppedError(who.c_str(), error);
      return;
   }
   H self = Self_();
   detail::Guarded([&] { errorSignal.emit(error); },
                   [&](const tarn::Error &e) { detail::LogDroppedError(who.c_str(), e); });
   Completed();
}

template <class Self, class H>
void
EntryOp<Self, H>::Completed()
{
   if (finished) {
      return;
   }
   // Set before the steps below, so a status change or error they set off finds the operation
   // ended and returns early. The watches go before the entry does, so that its removal is not
   // taken for an unset status, which would count as a cancellation.
   finished = true;
   H self = Self_();
   std::string who = std::string(kind.who) + "::Completed";
   detail::DropWatches(outCtx, path + "status/", who.c_str());
   RemoveEntry();
   completedSignal.emit(self);
}

// The members are defined in this file, so a further pair of implementation and handle needs its
// own line here, or it will not link.
template class EntryOp<CmdImpl, Cmd>;
template class EntryOp<JobImpl, Job>;

}  // namespace rpc
}  // namespace tarnLayout
