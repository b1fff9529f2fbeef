/*
 * A two-choice question asked before an operation.  The creator connects
 * to accepted and declined and calls Show; from then on the confirmation
 * holds its own first reference and releases it once its dialog is gone,
 * so exactly one of accepted and declined fires for each shown one.
 *
 * A hint ID asks through a suppressible question, or accepts at once when
 * /user/hintsState/ has that hint (or all hints) suppressed.  Accepting
 * with the never-show-again box ticked stores the suppression through a
 * request on that state; the confirmation holds a second reference until
 * the request ends, and a failure is shown as an error without changing
 * the outcome already reported.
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
   /* Its question is on screen (shown, not yet answered or closed). */
   bool IsShowing() const { return dlg != nullptr; }

   static const ChoiceList okCancel;
   static const ChoiceList yesNo;

   sigc::signal<void> accepted;
   sigc::signal<void> declined;
   sigc::signal<void> destroyed;

private:
   std::string FindHint();
   bool IsHintSuppressed();
   int OnAnswered();
   int OnSQuestionAnswered();
   void OnDlgDestroyed();
   void StoreSuppression();
   void OnHintStored();
   void OnHintRetry();
   void OnHintError(const tarn::Error &error);

   tarn::CtxRef ctx;  // for the hints tree; taken when a hint ID is shown
   DlgMgr *dlgMgr;
   std::string hintId;
   std::string text;
   ChoiceList choices;
   int dflt;
   bool isAnswered = false;
   bool shown = false;
   DlgChoice *dlg = nullptr;
   DlgSuppress *suppress = nullptr;   /* the box of a hinted question */
};

}  // namespace cui

#endif
