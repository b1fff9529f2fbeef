/*
 * Database requests: the status handling of the requests the database
 * layer serves; the rest is ReqImpl's.
 */
#include "tarnLayout/dbReq.h"

#include "tarnLayout/rpcInt.h"
#include "user/log.h"

namespace tarnLayout {
namespace rpc {

namespace {

const char kOnTarnStatus[] = "tarnLayout::rpc::DbReqImpl::OnTarnStatus";

}  // namespace

DbReqImpl::DbReqImpl(const tarn::CtxRef &mgrCtx, const std::string &arrayPath) : ReqImpl(mgrCtx, arrayPath)
{
}

DbReqImpl::~DbReqImpl() {}

bool
DbReqImpl::AllowCancel()
{
   return false;
}

void
DbReqImpl::Cancel()
{
   throw tarn::Error(TARN_E_NOT_IMPLEMENTED,
                     "tarnLayout::rpc::DbReqImpl::Cancel: a database request cannot be cancelled");
}

namespace {

tarn::Error
DbReqFailure(ReqImpl *self, const std::string &status)
{
   if (status == "error") {
      int code = (*self)["status/error/"];
      /* An "error" is never success, whatever code came with it. */
      return tarn::Error(code < 0 ? code : TARN_E_FAIL);
   }
   if (status.empty()) {
      Warning("%s: status unset\n", kOnTarnStatus);
      return tarn::Error(TARN_E_CANCELLED);
   }
   return detail::UnknownStatus(kOnTarnStatus, status);
}

}  // namespace

void
DbReqImpl::OnTarnStatus()
{
   HandleStatus(nullptr, DbReqFailure);
}

}  // namespace rpc
}  // namespace tarnLayout
