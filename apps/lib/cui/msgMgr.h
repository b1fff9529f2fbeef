/*
 * Shows the messages and questions posted under a VM's message path.
 * Holds its own context on that path; the messages themselves are not
 * shown yet, so Start registers nothing.
 */
#ifndef QARSEN_CUI_MSGMGR_H
#define QARSEN_CUI_MSGMGR_H

#include <string>

#include "tarnxx/tarn.h"

namespace cui {

class DlgMgr;

class MsgMgr {
public:
   /* msgPath is absolute. */
   MsgMgr(const tarn::CtxRef &ctx, const std::string &msgPath, DlgMgr *dlgMgr);
   MsgMgr(const MsgMgr &) = delete;
   MsgMgr &operator=(const MsgMgr &) = delete;

   void Start() {}
   /* Not null. */
   void SetDlgMgr(DlgMgr *mgr);
   DlgMgr *GetDlgMgr() const { return dlgMgr; }
   const tarn::CtxRef &GetCtx() const { return ctx; }

private:
   tarn::CtxRef ctx;
   DlgMgr *dlgMgr;
};

}  // namespace cui

#endif
