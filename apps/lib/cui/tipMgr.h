/*
 * cui::TipMgr: the tip of the day.  The tips come from a host: the manager
 * sends the host's getNextTip command with the index of the tip shown last
 * and shows the answer in the tip dialog, whose "Next Tip" asks for the
 * following one in the same dialog.  It keeps the user's two preferences
 * below /user/prefState/val/zeli/tip/: startup/ (show a tip unasked; the
 * dialog's check box) and index/ (the tip shown last, stored before the
 * tip is shown, so the next request asks for the one after it).
 *
 * Each host view holds one manager by value, first the placeholder, later
 * assigned a working one.  The manager owns its open dialog; a copy gets
 * the settings but never the other's dialog, and a manager that goes
 * takes its dialog along and hears no more answers.  Failures are shown in
 * an error dialog, cancellations not at all.  Main loop only.
 */
#ifndef QARSEN_CUI_TIPMGR_H
#define QARSEN_CUI_TIPMGR_H

#include <string>

#include <sigc++/sigc++.h>

#include "cui/cui.h"
#include "tarnxx/tarn.h"

namespace cui {

class DlgMgr;
class DlgTip;
class Host;

class TipMgr : public sigc::trackable {
public:
   /* (text, index) */
   typedef sigc::slot<void, const std::string &, int> TipSlot;

   /* A placeholder, only to be assigned to. */
   explicit TipMgr(const std::string &locale);
   /* ctx is cloned; dlgMgr and host are not owned.  A Tarn failure here is an internal error. */
   TipMgr(const tarn::CtxRef &ctx, DlgMgr *dlgMgr, Host *host, const std::string &locale);
   TipMgr(const TipMgr &other);
   TipMgr &operator=(const TipMgr &other);
   ~TipMgr();

   /* The next tip, unless tips at start-up are off and force is false. */
   void Show(bool force);
   /* One getNextTip command; every failure goes to error. */
   void RequestNextTip(int index, const ErrorSlot &error, const TipSlot &tip);

   void OnTipReceived(const std::string &text, int index);
   void OnTipError(bool cancelled, const cui::Error &error);
   void ShowDialog(const std::string &text);
   int OnTipDlgAnswered();
   void OnTipDlgDestroyed();

private:
   tarn::CtxRef ctx;   /* current path /user/prefState/val/zeli/tip/ */
   DlgMgr *dlgMgr;
   DlgTip *dlg;
   Host *host;
   std::string locale;
};

}  // namespace cui

#endif
