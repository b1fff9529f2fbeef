#include "cui/confirm.h"

#include "cui/cui.h"
#include "misc/panic.h"

namespace cui {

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
      Unref();
      return;
   }
   Dlg *base;
   if (hintId.empty()) {
      DlgQuestion *q = dlgMgr->NewQuestion(text, choices, 1, dflt, "");
      dlg = q;
      base = q;
   } else {
      DlgSQuestion *q = dlgMgr->NewSQuestion(text, choices, 1, dflt, "");
      dlg = q;
      base = q;
   }
   ASSERT(dlg != nullptr);
   base->answered.connect(sigc::mem_fun(*this, &Confirm::OnAnswered));
   base->destroyed.connect(sigc::mem_fun(*this, &Confirm::OnDlgDestroyed));
}

std::string
Confirm::FindHint()
{
   for (tarn::ArrayIterator h(ctx, "/user/hintsState/val/hint/#/"); h; ++h) {
      if (ctx[*h + "id/"] == hintId) {
         return *h;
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
   if (ctx["/user/hintsState/val/hideAll/"] == true) {
      return true;
   }
   std::string hint = FindHint();
   return !hint.empty() && ctx[hint + "enabled/"] == false;
}

void
Confirm::Dismiss()
{
   ASSERT(dlg != nullptr);
   delete dlg;
}

int
Confirm::OnAnswered()
{
   ASSERT(dlg != nullptr);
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

void
Confirm::OnDlgDestroyed()
{
   dlg = nullptr;
   if (!isAnswered) {
      isAnswered = true;
      declined.emit();
   }
   Unref();
}

}  // namespace cui
