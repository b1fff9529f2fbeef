/*
 * The RPC manager: the one factory of commands, requests and jobs, which
 * keeps every operation from its sentSignal to its completedSignal in a
 * pending list of its own (holding a reference), so an operation lives
 * until its answer arrived even when its creator dropped its handle.  Each
 * element leaves its list through the position stored when it entered,
 * never by a search, so thousands in flight cost no more each than one.
 */
#ifndef QARSEN_TARNLAYOUT_RPCMGR_H
#define QARSEN_TARNLAYOUT_RPCMGR_H

#include <stddef.h>

#include <list>
#include <memory>
#include <string>

#include <sigc++/sigc++.h>

#include "tarnLayout/cmd.h"
#include "tarnLayout/dbReq.h"
#include "tarnLayout/job.h"
#include "tarnLayout/req.h"
#include "tarnxx/tarn.h"

namespace tarnLayout {
namespace rpc {

class Mgr : public sigc::trackable {
public:
   /* Works on a clone (flags 9: user and poll registration) of ctx. */
   explicit Mgr(const tarn::CtxRef &ctx);
   /* Logs the operations still pending; cancels and waits for nothing. */
   virtual ~Mgr();
   Mgr(const Mgr &) = delete;
   Mgr &operator=(const Mgr &) = delete;

   /* path: an absolute command array, "...cmd/##/"; opName: the operation. */
   Cmd NewCmd(const std::string &path, const std::string &opName);
   /* path: an absolute request array, "...req/#/". */
   Req NewReq(const std::string &path);
   /* path: a request array the database layer serves (a connection's mount state). */
   Req NewDbReq(const std::string &path);
   /* path: an absolute job array, "...Job/#/". */
   Job NewJob(const std::string &path);

   size_t GetNumPendingCmds() const { return pendingCmds.size(); }
   size_t GetNumPendingReqs() const { return pendingReqs.size(); }
   size_t GetNumPendingJobs() const { return pendingJobs.size(); }
   const tarn::CtxRef &GetCtx() const { return ctx; }

private:
   template <class H>
   void Track(std::list<H> *pending, H op);

   /*
    * The tracking slots reach the manager through this, cleared first thing
    * in the destructor.  Binding them to the manager's trackable would make
    * every operation that goes search the manager's list of them.
    */
   std::shared_ptr<Mgr *> self;
   tarn::CtxRef ctx;
   std::list<Cmd> pendingCmds;
   std::list<Req> pendingReqs;
   std::list<Job> pendingJobs;
};

}  // namespace rpc
}  // namespace tarnLayout

#endif
