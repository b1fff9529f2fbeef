/*
 * Jobs: what sets them apart from commands.  Only run/ is written in a
 * transaction; the inputs reach the tree as separate changes before it.
 */
#include "tarnLayout/job.h"

#include "tarnLayout/rpcInt.h"

namespace tarnLayout {
namespace rpc {

namespace {

const EntryKind kKind = {"tarnLayout::rpc::JobImpl", "progress", "status/progress/"};

}  // namespace

JobImpl::JobImpl(const tarn::CtxRef &mgrCtx, const std::string &arrayPath) : EntryOp(mgrCtx, kKind)
{
   Place(arrayPath, "in/", "out/");
}

/* A job never run leaves its entry and inputs in the tree. */
JobImpl::~JobImpl() {}

void
JobImpl::Run()
{
   ctx->BeginTransaction();
   ctx[path + "run/"] = "1";
   sent = true;   // Send commits at once
   Send();
}

tarn::Error
JobImpl::Failure(const std::string &status)
{
   if (status == "canceled") {
      return tarn::Error(TARN_E_CANCELLED);
   }
   if (status == "error") {
      return tarn::Error(outCtx[path + "status/error/text/"].operator std::string());
   }
   return detail::UnknownStatus("tarnLayout::rpc::JobImpl::OnTarnStatus", status);
}

/* The job array is an ordinary array; its owner may refuse the removal (-37). */
void
JobImpl::RemoveEntry()
{
   detail::UnsetEntry([&] { ctx[path].Unset(); }, path, "tarnLayout::rpc::JobImpl::Completed",
                      {TARN_E_ONEOF, TARN_E_STALE, TARN_E_PERMISSION});
}

}  // namespace rpc
}  // namespace tarnLayout
