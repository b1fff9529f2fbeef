/*
 * ui::HostMgr: the console's host manager, whose factory makes a
 * ui::ServerHost (with its own clone of the application context and the
 * manager's dialog manager) for every server host it connects to.
 */
#ifndef QARSEN_ZELILINUX_HOSTMGR_H
#define QARSEN_ZELILINUX_HOSTMGR_H

#include <string>

#include "cui/hostMgr.h"

namespace cui {
class DlgMgr;
}

namespace ui {

class HostMgr : public cui::HostMgr {
public:
   explicit HostMgr(cui::DlgMgr *dlgMgr);
   ~HostMgr() override;

protected:
   cui::Host *CreateHost(tarnLayout::Cnx *cnx, const std::string &hostPath) override;

private:
   cui::DlgMgr *dlgMgr;
};

} // namespace ui

#endif
