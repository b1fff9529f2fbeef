/*
 * The user's side of the check for a newer release.  The model
 * (cui::WebUpdate) decides whether a check is due, downloads the answer on
 * its own thread and reports once; this side starts it, shows a pulsing
 * "Web Update Check" progress dialog while a check the user asked for
 * runs, and turns the outcome into the "Update Available" question (which
 * can open the download page), "No new updates are available." or an
 * error.  An automatic check shows only a new version.
 *
 * At most one check runs: a manual request meanwhile brings its progress
 * dialog back (or gives it one again, after the user cancelled), so its
 * outcome is shown after all; an automatic one is dropped.
 *
 * The model deletes the checker before it calls a slot, so what the
 * outcome needs (the manager, the cancelled flag, the progress dialog)
 * lives in a state the slots share, not in the checker.  The manager must
 * outlive the check: the shell ends checks (cui::WebUpdate::Shutdown)
 * before its main window goes.
 *
 * GTK main thread only.
 */
#ifndef QARSEN_LUI_WEBUPDATE_H
#define QARSEN_LUI_WEBUPDATE_H

#include <memory>
#include <string>

#include "cui/webUpdate.h"

namespace lui {

class DlgMgr;

class WebUpdate : public cui::WebUpdate {
public:
   /*
    * A request: productKind picks the built-in addresses (the console
    * passes 1); manual for the menu command, which forces the check and
    * shows its progress, false for the shell's timer.
    */
   static void Check(DlgMgr *mgr, int productKind, bool manual);
   /* Whether a check is running (for tests). */
   static bool IsRunning();

   /* With showProgress, the progress dialog comes at once. */
   WebUpdate(DlgMgr *mgr, int productKind, bool showProgress);
   ~WebUpdate() override;

   struct State;

private:
   std::shared_ptr<State> state;
};

} // namespace lui

#endif
