/*
 * Commands: what sets them apart from jobs.
 */
#include "tarnLayout/cmd.h"

#include "tarnLayout/rpcInt.h"

namespace tarnLayout {
namespace rpc {

namespace {

const EntryKind kKind = {"tarnLayout::rpc::CmdImpl", "inProgress", "status/inProgress/percentDone/"};

}  // namespace

CmdImpl::CmdImpl(const tarn::CtxRef &mgrCtx, const std::string &arrayPath, const std::string &opName)
   : EntryOp(mgrCtx, kKind)
{
   Place(arrayPath, "op/" + opName + "/in/", "op/" + opName + "/out/");
   ctx->BeginTransaction();
   ctx[path + "op/"] = opName;
}

/* A command never invoked leaves with its transaction, uncommitted. */
CmdImpl::~CmdImpl() {}

void
CmdImpl::Invoke()
{
   sent = true;   // Send commits at once
   Send();
}

tarn::Error
CmdImpl::Failure(const std::string &status)
{
   if (status == "error") {
      int code = outCtx[path + "status/error/errCode/"];
      std::string text = outCtx[path + "status/error/errMsg/"];
      return tarn::Error(code, text);
   }
   return detail::UnknownStatus("tarnLayout::rpc::CmdImpl::OnTarnStatus", status);
}

/* The server lets its side of the element go when it answers; this is the console's. */
void
CmdImpl::RemoveEntry()
{
   detail::UnsetEntry([&] { ctx[path].LocalArrayUnset(true); }, path,
                      "tarnLayout::rpc::CmdImpl::Completed", {TARN_E_ONEOF, TARN_E_STALE});
}

}  // namespace rpc
}  // namespace tarnLayout
