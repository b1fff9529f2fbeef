#include "cui/msg.h"

#include <map>
#include <memory>

#include "cui/cui.h"
#include "cui/dlg.h"
#include "misc/panic.h"

namespace cui {

namespace {

/* An entry the message protocol has no dialog for. */
class OutsideProtocol : public cui::Error {
public:
   explicit OutsideProtocol(const std::string &why) : cui::Error(why) {}
};

/* choiceType/ has no default: unset reads as "". */
std::string
ChoiceTypeOf(const tarn::CtxRef &ctx)
{
   return ctx["choiceType/"].IsSet() ? std::string(ctx["choiceType/"]) : std::string();
}

}  // namespace

Msg::Msg(const tarn::CtxRef &ctx, const std::string &entryPath, DlgMgr *dlgMgr)
   : ctx(ctx->Clone(9)), dlgMgr(dlgMgr)
{
   ASSERT(!entryPath.empty() && entryPath[0] == '/');
   ASSERT(dlgMgr != nullptr);
   this->ctx->SetCurrentPath(entryPath);
}

Msg::~Msg() {}

/*
 * The answer is watched before it is checked, so one arriving between the
 * two still closes the dialog.
 */
void
Msg::Show()
{
   std::unique_ptr<Msg> self(this);
   ctx["input/choice/"].RegisterCallback(sigc::mem_fun(*this, &Msg::OnChoiceChanged), false);
   if (ctx["input/choice/"].IsSet()) {
      return;
   }
   ShowDlg();
   ASSERT(dlg != nullptr);
   dlg->answered.connect(sigc::mem_fun(*this, &Msg::OnDlgReplied));
   dlg->destroyed.connect(sigc::mem_fun(*this, &Msg::OnDlgDestroyed));
   self.release();
}

void
Msg::Refuse(const std::string &why)
{
   throw OutsideProtocol(why);
}

void
Msg::RequireChoices(const char *choiceType, int cancel, int dflt)
{
   std::string type = ChoiceTypeOf(ctx);
   int c = ctx["cancelChoice/"];
   int d = ctx["defaultChoice/"];
   if (type != choiceType || c != cancel || d != dflt) {
      Refuse(Format("needs choiceType '%s', cancelChoice %d and defaultChoice %d; it has '%s', %d "
                    "and %d",
                    choiceType, cancel, dflt, type.c_str(), c, d));
   }
}

std::string
Msg::OkText()
{
   RequireChoices("ok", 0, 0);
   return ctx["text/"];
}

template <class T>
T *
Msg::DlgAs() const
{
   T *t = dynamic_cast<T *>(dlg);
   ASSERT(t != nullptr);
   return t;
}

/* Every console closes its dialog on the first answer, its own or another's. */
void
Msg::OnChoiceChanged()
{
   if (dlg != nullptr && ctx["input/choice/"].IsSet()) {
      delete dlg;  // and this with it (OnDlgDestroyed)
   }
}

void
Msg::OnDlgDestroyed()
{
   dlg = nullptr;
   delete this;
}

/*
 * The check for an earlier answer and the write lie in one transaction, so
 * an answer that reaches the server first makes this commit stale instead
 * of being overwritten.  The dialog waits, unusable, for input/choice/.
 */
int
Msg::OnDlgReplied()
{
   try {
      ctx->BeginTransaction();
      if (ctx["input/choice/"].IsSet() && !std::string(ctx["input/choice/"]).empty()) {
         ctx->EndTransaction(false);
         OnReplyFailed(tarn::Error(TARN_E_STALE));
         return Dlg::BUSY;
      }
      int reply = GetReply();
      ctx["input/choice/"] = tarn::Value(reply);
   } catch (const tarn::Error &e) {
      // Thrown out of here it would unwind through the dialog into the main loop.
      ctx->EndTransaction(false);
      OnReplyFailed(e);
      return Dlg::BUSY;
   }
   ctx->EndTransaction(true, sigc::mem_fun(*this, &Msg::OnReplyFailed));
   return Dlg::BUSY;
}

void
Msg::OnReplyFailed(const tarn::Error &error)
{
   if (error.GetCode() == TARN_E_STALE) {
      dlgMgr->NewWarning(Localize("@&!*@*@(msg.cui.Msg.DlgReplied.otherUser)Another user responded "
                                  "to the dialog before you did, and that response took precedence "
                                  "over yours. Choose menu item VM > Connected Users to see a list "
                                  "of all users who are currently interacting with this virtual "
                                  "machine."),
                         "");
      return;
   }
   dlgMgr->NewError(
      Format(Localize("@&!*@*@(msg.cui.Msg.DlgReplied.failed)Failed to reply to the dialog: %s").c_str(),
             error.what()),
      "");
}

void
MsgInfo::ShowDlg()
{
   dlg = dlgMgr->NewInfo(OkText(), name);
}

void
MsgWarning::ShowDlg()
{
   dlg = dlgMgr->NewWarning(OkText(), name);
}

void
MsgError::ShowDlg()
{
   dlg = dlgMgr->NewError(OkText(), name);
}

void
MsgHint::ShowDlg()
{
   dlg = dlgMgr->NewHint(OkText(), name);
}

int
MsgHint::GetReply()
{
   ctx["input/suppress/"] = tarn::Value(DlgAs<DlgHint>()->IsSuppressed());
   return 0;
}

void
MsgSQuestion::ShowDlg()
{
   RequireChoices("okCancel", 1, 0);
   dlg = dlgMgr->NewSQuestion(ctx["text/"], MakeChoiceList("OK", "Cancel"), 1, 0, name);
}

/* Never showing a question again makes sense only of the answer that goes on. */
int
MsgSQuestion::GetReply()
{
   DlgSQuestion *q = DlgAs<DlgSQuestion>();
   int choice = q->GetChoice();
   ctx["input/suppress/"] = tarn::Value(choice == 0 && q->IsSuppressed());
   return choice;
}

void
MsgQuestion::ShowDlg()
{
   static const struct {
      const char *choiceType;
      const char *first;
      const char *second;
   } kFixed[] = {
      {"yesNo", "Yes", "No"},
      {"okCancel", "OK", "Cancel"},
      {"retryCancel", "Retry", "Cancel"},
      {"retryAbort", "Retry", "Abort"},
   };
   int cancel = ctx["cancelChoice/"].IsSet() ? static_cast<int>(ctx["cancelChoice/"]) : -1;
   int dflt = ctx["defaultChoice/"].IsSet() ? static_cast<int>(ctx["defaultChoice/"]) : -1;
   std::string type = ChoiceTypeOf(ctx);
   ChoiceList labels;
   for (const auto &f : kFixed) {
      if (type == f.choiceType) {
         labels = MakeChoiceList(f.first, f.second);
      }
   }
   if (type == "custom") {
      labels = CustomLabels(cancel);
   } else if (labels.empty()) {
      Refuse("choiceType '" + type + "' does not fit a question");
   }
   if (labels.size() < 2) {
      Refuse(Format("its custom choices give %zu label(s), a question needs two", labels.size()));
   }
   const int n = static_cast<int>(labels.size());
   if (cancel < -1 || cancel >= n || dflt < -1 || dflt >= n) {
      Refuse(Format("cancelChoice %d or defaultChoice %d is none of its %d labels", cancel, dflt, n));
   }
   dlg = dlgMgr->NewQuestion(ctx["text/"], labels, cancel, dflt, name);
}

/*
 * Label i is the text of the first element whose id/ is i; the cancel
 * choice may be left out of the elements and is then "Cancel".  The first
 * number that is neither ends the list.  One walk of the elements, so a
 * long list costs no more than its reads.
 */
std::vector<std::string>
MsgQuestion::CustomLabels(int cancel)
{
   std::map<int, std::string> byId;
   for (tarn::ArrayIterator it = ctx["choiceType/custom/choice/#/"].Begin(); it; ++it) {
      int id = ctx[*it + "id/"];
      if (id >= 0 && byId.find(id) == byId.end()) {
         byId[id] = std::string(ctx[*it + "text/"]);
      }
   }
   std::vector<std::string> labels;
   for (int i = 0;; i++) {
      auto found = byId.find(i);
      if (found != byId.end()) {
         labels.push_back(found->second);
      } else if (i == cancel) {
         labels.push_back("Cancel");
      } else {
         return labels;
      }
   }
}

int
MsgQuestion::GetReply()
{
   return DlgAs<DlgQuestion>()->GetChoice();
}

}  // namespace cui
