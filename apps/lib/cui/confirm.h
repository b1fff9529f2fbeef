/*
 * A two-choice question asked before an operation.  The creator connects
 * to accepted and declined and calls Show; from then on the confirmation
 * holds its own first reference and releases it once its dialog is gone,
 * so exactly one of accepted and declined fires for each shown one.
 *
 * A hint ID asks through a suppressible question; remembering a ticked
 * box under /user/hintsState/ (and skipping the question for a
 * suppressed hint) is not done yet: such questions are always asked.
 */
#ifndef QARSEN_CUI_CONFIRM_H
#define QARSEN_CUI_CONFIRM_H

#include <string>

#include <sigc++/sigc++.h>

#include "cui/dlg.h"
#include "tarnxx/tarn.h"

namespace cui {

class Confirm : public tarn::RefCounter {
public:
   /* Exactly two choices, accepting first; dflt is 0 or 1. */
   Confirm(const std::string &hintId, DlgMgr *dlgMgr, const std::string &text,
           const ChoiceList &choices, int dflt);
   ~Confirm() override;

   void Show();
   /* Closes the shown question, which declines. */
   void Dismiss();

   static const ChoiceList okCancel;
   static const ChoiceList yesNo;

   sigc::signal<void> accepted;
   sigc::signal<void> declined;
   sigc::signal<void> destroyed;

private:
   int OnAnswered();
   void OnDlgDestroyed();

   DlgMgr *dlgMgr;
   std::string hintId;
   std::string text;
   ChoiceList choices;
   int dflt;
   bool isAnswered = false;
   bool shown = false;
   DlgChoice *dlg = nullptr;
};

}  // namespace cui

#endif
