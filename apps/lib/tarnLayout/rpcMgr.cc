/*
 * The RPC manager.
 */
#include "tarnLayout/rpcMgr.h"

#include "user/log.h"

namespace tarnLayout {
namespace rpc {

Mgr::Mgr(const tarn::CtxRef &c) : self(std::make_shared<Mgr *>(this)), ctx(c->Clone(9)) {}

Mgr::~Mgr()
{
   *self = nullptr;
   if (!pendingCmds.empty()) {
      Log("tarnLayout::rpc::Mgr::~Mgr: %u cmds pending.\n", (unsigned)pendingCmds.size());
   }
   if (!pendingReqs.empty()) {
      Log("tarnLayout::rpc::Mgr::~Mgr: %u reqs pending.\n", (unsigned)pendingReqs.size());
   }
   if (!pendingJobs.empty()) {
      Log("tarnLayout::rpc::Mgr::~Mgr: %u jobs pending.\n", (unsigned)pendingJobs.size());
   }
   /* The lists go first: operations held by nobody else take their watches with them. */
   pendingCmds.clear();
   pendingReqs.clear();
   pendingJobs.clear();
}

/*
 * Listed from sentSignal on, erased through the stored position on
 * completedSignal; the emission holds its own handle, so the operation
 * outlives the erase.  The list is the manager's, reached only while the
 * manager lives.
 */
template <class H>
void
Mgr::Track(std::list<H> *pending, H op)
{
   std::shared_ptr<Mgr *> alive = self;
   op->sentSignal.connect([alive, pending](H sent) {
      if (*alive == nullptr) {
         return;
      }
      auto pos = pending->insert(pending->end(), sent);
      sent->completedSignal.connect([alive, pending, pos](H) {
         if (*alive != nullptr) {
            pending->erase(pos);
         }
      });
   });
}

Cmd
Mgr::NewCmd(const std::string &path, const std::string &opName)
{
   Cmd cmd(new CmdImpl(ctx, path, opName));
   Track(&pendingCmds, cmd);
   return cmd;
}

Req
Mgr::NewReq(const std::string &path)
{
   Req req(new ReqImpl(ctx, path));
   Track(&pendingReqs, req);
   return req;
}

Req
Mgr::NewDbReq(const std::string &path)
{
   Req req(new DbReqImpl(ctx, path));
   Track(&pendingReqs, req);
   return req;
}

Job
Mgr::NewJob(const std::string &path)
{
   Job job(new JobImpl(ctx, path));
   Track(&pendingJobs, job);
   return job;
}

}  // namespace rpc
}  // namespace tarnLayout
