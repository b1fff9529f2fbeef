/*
 * Database requests: requests that the Tarn database layer serves itself
 * (the mount state of a connection).  They report only "done", or "error"
 * with the integer code in status/error/, and cannot be cancelled.
 */
#ifndef QARSEN_TARNLAYOUT_DBREQ_H
#define QARSEN_TARNLAYOUT_DBREQ_H

#include "tarnLayout/req.h"

namespace tarnLayout {
namespace rpc {

class DbReqImpl : public ReqImpl {
public:
   DbReqImpl(const tarn::CtxRef &mgrCtx, const std::string &arrayPath);
   ~DbReqImpl() override;

   /* Always false. */
   bool AllowCancel() override;
   /* Not supported: throws tarn::Error -3. */
   void Cancel() override;

protected:
   void OnTarnStatus() override;
};

}  // namespace rpc
}  // namespace tarnLayout

#endif
