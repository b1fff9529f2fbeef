/*
 * Asks a two-way question through a dialog and turns its end into accepted or declined. Show
 * either accepts at once for a suppressed hint or creates the dialog and connects to it. An answer
 * then runs through OnAnswered, and the dialog's destruction through OnDlgDestroyed, which
 * declines if no answer came; isAnswered keeps the two from both reporting. The end of the dialog
 * drops the first reference, and StoreSuppression takes another for each request.
 */
#include "cui/confirm.h"

#include "cui/cui.h"
#include "cui/stateReq.h"
#include "misc/panic.h"
#include "tarnLayout/rpcMgr.h"

namespace cui {

namespace {

const std::string kHintsRoot = "/user/hintsState/";

}  // namespace

const ChoiceList Confirm::okCancel = MakeChoiceList("OK", "Cancel");
const ChoiceList Confirm::yesNo = MakeChoiceList("Yes", "No");

Confirm::Confirm(const std::string &hintId, DlgMgr *dlgMgr, const std::string &text,
                 const ChoiceList &choices, int dflt)
   : dlgMgr(dlgMgr), hintId(hintId), text(text), choices(choices), dflt(dflt)
{
   ASSERT(dlgMgr != nullptr);
   ASSERT(choices.size() == 2);
   ASSERT(dflt == 0 || dflt == 1);
}

Confirm::~Confirm()
{
   destroyed.emit();
   destroyed.clear();
}

void
Confirm::Show()
{
   ASSERT(!shown && !isAnswered);
   shown = true;
   if (!hintId.empty() && IsHintSuppressed()) {
      isAnswered = true;
      accepted.emit();
      // No dialog will exist to release the first reference, so it goes here; the object may be
      // gone afterwards.
      Unref();
      return;
   }
   Dlg *base;
   if (hintId.empty()) {
      DlgQuestion *q = dlgMgr->NewQuestion(text, choices, 1, dflt, "");
      ASSERT(q != nullptr);
      dlg = q;
      base = q;
      base->answered.connect(sigc::mem_fun(*this, &Confirm::OnAnswered));
   } else {
      DlgSQuestion *q = dlgMgr->NewSQuestion(text, choices, 1, dflt, "");
      ASSERT(q != nullptr);
      dlg = q;
      suppress = q;
      base = q;
      base->answered.connect(sigc::mem_fun(*this, &Confirm::OnSQuestionAnswered));
   }
   base->destroyed.connect(sigc::mem_fun(*this, &Confirm::OnDlgDestroyed));
}

std::string
Confirm::FindHint()
{
   for (tarn::ArrayIterator h(ctx, kHintsRoot + "val/hint/#/"); h; ++h) {
      if (ctx[*h + "id/"] == hintId) {
         return ctx->GetAbsPath(*h);
      }
   }
   return "";
}

bool
Confirm::IsHintSuppressed()
{
   if (!ctx) {
      ctx = NewCtx();
   }
   if (ctx[kHintsRoot + "val/hideAll/"] == true) {
      return true;
   }
   std::string hint = FindHint();
   return !hint.empty() && ctx[hint + "enabled/"] == false;
}

void
Confirm::Dismiss()
{
   ASSERT(dlg != nullptr);
   // The deletion runs OnDlgDestroyed through the destroyed signal, which may release the last
   // reference, so nothing may follow it.
   delete dlg;
}

int
Confirm::OnAnswered()
{
   ASSERT(dlg != nullptr);
   // Set before the signals go out: a handler that destroys the dialog reaches OnDlgDestroyed,
   // which would otherwise emit declined as well.
   isAnswered = true;
   int choice = dlg->GetChoice();
   ASSERT(choice == 0 || choice == 1);
   if (choice == 0) {
      accepted.emit();
   } else {
      declined.emit();
   }
   return Dlg::CLOSE;
}

int
Confirm::OnSQuestionAnswered()
{
   /*
    * Read before the answer goes out: its handlers may run a command whose
    * wait outlasts the dialog.  Only an accepted question is remembered;
    * declining with the box ticked stores nothing.
    */
   bool remember = dlg->GetChoice() == 0 && suppress->IsSuppressed();
   // A handler may destroy the dialog and with it the first reference; this one keeps the object
   // alive for StoreSuppression.
   Ref();
   int result = OnAnswered();
   if (remember) {
      StoreSuppression();
   }
   Unref();
   return result;
}

void
Confirm::StoreSuppression()
{
   Ref();   // released when the request ends
   try {
      tarnLayout::rpc::Req r = GetRpcMgr()->NewReq(kHintsRoot + "req/#/");
      std::string hint = FindHint();
      std::string element;
      if (!hint.empty()) {
         // Strips the 17 characters of the root, as the request takes paths relative to it:
         // "/user/hintsState/val/hint/#x/" becomes "val/hint/#x/".
         element = hint.substr(kHintsRoot.size());
      } else {
         element = NewStateElement(r, ctx, kHintsRoot, "val/hint/#/");
         r[element + "id/"] = hintId;
      }
      r[element + "enabled/"] = "0";
      r->doneSignal.connect(sigc::mem_fun(*this, &Confirm::OnHintStored));
      r->errorSignal.connect(sigc::mem_fun(*this, &Confirm::OnHintError));
      /* A state busy with another request is no failure: the same write goes again. */
      r->retrySignal.connect(sigc::mem_fun(*this, &Confirm::OnHintRetry));
      r->Invoke();
   } catch (const tarn::Error &e) {
      OnHintError(e);
   }
}

void
Confirm::OnHintRetry()
{
   // Takes the new request's reference before the old one is dropped, so the count cannot reach
   // zero in between.
   StoreSuppression();
   Unref();
}

void
Confirm::OnHintStored()
{
   Unref();
}

void
Confirm::OnHintError(const tarn::Error &error)
{
   dlgMgr->NewError(Format("Unable to suppress future displays of the dialog: %s", error.what()), "");
   Unref();
}

void
Confirm::OnDlgDestroyed()
{
   // Cleared before declined goes out, so IsShowing is already false in its handlers.
   dlg = nullptr;
   suppress = nullptr;
   if (!isAnswered) {
      isAnswered = true;
      declined.emit();
   }
   Unref();
}

}  // namespace cui
