/*
 * The console's host manager.
 */
#include "zeliLinux/inventory/hostMgr.h"

#include "cui/cui.h"
#include "zeliLinux/inventory/serverHost.h"

namespace ui {

HostMgr::HostMgr(cui::DlgMgr *dlgMgr)
   : dlgMgr(dlgMgr)
{
}

HostMgr::~HostMgr()
{
}

/* The host clones the context it is given; this reference goes with the call. */
cui::Host *HostMgr::CreateHost(tarnLayout::Cnx *cnx, const std::string &hostPath)
{
   tarn::CtxRef ctx = cui::NewCtx();
   return new ServerHost(dlgMgr, cnx, ctx, hostPath);
}

} // namespace ui
