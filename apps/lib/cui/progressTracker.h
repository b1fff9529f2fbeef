/*
 * Follows a running command with a progress dialog.  Dialogs are not
 * shown yet: Start leaves the command alone and shows nothing.
 */
#ifndef QARSEN_CUI_PROGRESSTRACKER_H
#define QARSEN_CUI_PROGRESSTRACKER_H

#include <string>

#include <sigc++/sigc++.h>

#include "tarnLayout/cmd.h"

namespace cui {

class DlgMgr;

class ProgressTracker : public sigc::trackable {
public:
   explicit ProgressTracker(DlgMgr *dlgMgr) : dlgMgr(dlgMgr) {}

   /* The dialog manager of later Start calls. */
   void SetTarget(DlgMgr *mgr) { dlgMgr = mgr; }
   DlgMgr *GetTarget() const { return dlgMgr; }
   void Start(const tarnLayout::rpc::Cmd &, const std::string &) {}

private:
   DlgMgr *dlgMgr;
};

}  // namespace cui

#endif
