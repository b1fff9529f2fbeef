#include "cui/msgMgr.h"

#include "misc/panic.h"

namespace cui {

MsgMgr::MsgMgr(const tarn::CtxRef &ctx, const std::string &msgPath, DlgMgr *dlgMgr)
   : ctx(ctx->Clone(9)), dlgMgr(dlgMgr)
{
   ASSERT(!msgPath.empty() && msgPath[0] == '/');
   this->ctx->SetCurrentPath(msgPath);
}

void
MsgMgr::SetDlgMgr(DlgMgr *mgr)
{
   ASSERT(mgr != nullptr);
   dlgMgr = mgr;
}

}  // namespace cui
