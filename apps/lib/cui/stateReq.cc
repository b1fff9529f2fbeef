#include "cui/stateReq.h"

namespace cui {

std::string
NewStateElement(const tarnLayout::rpc::Req &r, const tarn::CtxRef &ctx, const std::string &stateRoot,
                const std::string &arrayRel)
{
   std::string element;
   do {
      element = r[r[arrayRel].NewArrayIndex()].GetAbsPath().substr(r->GetPath().size());
   } while (ctx[stateRoot + element].IsSet());
   return element;
}

}  // namespace cui
