/*
 * Requests: changes of a state node asked of its owner.
 *
 * A state node has its current values under val/, an array of requests
 * req/#/ and new/, the path of the request its owner is to process now.  A
 * client makes an element (the entry), writes the wanted values below the
 * entry's val/ and names the entry in new/, all in one transaction; the
 * owner applies it, reports through the entry's status/ ("progress",
 * "done", "canceled", "error" with status/error/text/) and clears new/.
 * Only one request per state is in process: while new/ names another one
 * nothing is written and the request waits until new/ is unset, then ends
 * with retrySignal, on which its owner issues the request again.  A caller
 * that connects nothing to retrySignal gets tarn::Error -20 from Invoke
 * instead.
 *
 * Signals: applied, progressSignal* then doneSignal; failed or cancelled,
 * errorSignal; not applied, retrySignal; then completedSignal, in every
 * case preceded by sentSignal when Invoke did not throw.
 */
#ifndef QARSEN_TARNLAYOUT_REQ_H
#define QARSEN_TARNLAYOUT_REQ_H

#include <string>

#include <sigc++/sigc++.h>

#include "tarnLayout/rpcHandle.h"
#include "tarnxx/tarn.h"

namespace tarnLayout {
namespace rpc {

class ReqImpl;

class Req : public Handle<ReqImpl, Req> {
public:
   explicit Req(ReqImpl *adopt) : Handle(adopt) {}

   /* A path relative to the entry ("val/minVmMemPct/"); before Invoke a write joins the request. */
   tarn::ProxyContext operator[](const std::string &path) const;
   tarn::ProxyContext operator[](const char *path) const { return (*this)[std::string(path)]; }
};

class ReqImpl : public tarn::Object {
public:
   /* Makes the entry in the absolute array arrayPath ("...req/#/") and opens its transaction. */
   ReqImpl(const tarn::CtxRef &mgrCtx, const std::string &arrayPath);
   ~ReqImpl() override;

   virtual bool AllowCancel();
   virtual void Cancel();

   sigc::signal<void, Req, int> progressSignal;
   sigc::signal<void> doneSignal;
   sigc::signal<void, const tarn::Error &> errorSignal;
   sigc::signal<void> retrySignal;

   /*
    * Sends the request, or, when another request is in process, starts
    * waiting (with a retry slot) or throws tarn::Error -20 (without).  A
    * failing commit is reported before this returns.
    */
   void Invoke();

   tarn::ProxyContext operator[](const std::string &path) const { return ctx[path]; }
   /* The entry's absolute path, ending in "/". */
   const std::string &GetPath() const { return path; }

protected:
   virtual void OnTarnStatus();
   /*
    * The frame of a status callback: progress under progressName (none
    * when null), "done", and failure(status) for anything else; errors go
    * to OnSendError.
    */
   void HandleStatus(const char *progressName, tarn::Error (*failure)(ReqImpl *self, const std::string &status));
   /* The commit's error slot and the end of every failure. */
   void OnSendError(const tarn::Error &error);
   void Completed();
   /* After Completed nothing is emitted. */
   bool IsFinished() const { return finished; }

   tarn::CtxRef ctx;   /* current path the entry: the transaction and every watch */

private:
   bool CheckPending();
   void ClearNew();
   void OnNewChanged();
   void OnClearError(const tarn::Error &error);
   void Fail(const tarn::Error &error);

   std::string path;
   bool finished = false;

public:
   sigc::signal<void, Req> sentSignal;
   sigc::signal<void, Req> completedSignal;
};

}  // namespace rpc
}  // namespace tarnLayout

#endif
