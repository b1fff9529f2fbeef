/*
 * The tip of the day.
 */
#include "cui/tipMgr.h"

#include "cui/dlg.h"
#include "cui/host.h"
#include "misc/panic.h"
#include "tarnLayout/rpcMgr.h"

namespace cui {

namespace {

// Fetches tips from a host by RPC and shows them in one reusable dialog. Show reads the stored
// position and sends a request. The reply stores the new position, then fills the open dialog or
// creates one, and the dialog's "Next Tip" button leads back into Show.
const char kTipPrefs[] = "/user/prefState/val/zeli/tip/";

}  // namespace

TipMgr::TipMgr(const std::string &locale)
   : dlgMgr(nullptr), dlg(nullptr), host(nullptr), locale(locale)
{
}

TipMgr::TipMgr(const tarn::CtxRef &context, DlgMgr *dlgMgr, Host *host, const std::string &locale)
   : dlgMgr(dlgMgr), dlg(nullptr), host(host), locale(locale)
{
   try {
      ctx = context->Clone(9);
      ctx->SetCurrentPath(kTipPrefs);
   } catch (const tarn::Error &) {
      NOT_IMPLEMENTED();
   }
}

/* The trackable base stays this object's own: assigning it would cut the open dialog's handlers. */
TipMgr::TipMgr(const TipMgr &other)
   : sigc::trackable(),
     ctx(other.ctx),
     dlgMgr(other.dlgMgr),
     dlg(nullptr),
     host(other.host),
     locale(other.locale)
{
}

TipMgr &
TipMgr::operator=(const TipMgr &other)
{
   // dlg is left out: a dialog already open here stays with this object and is neither closed nor
   // handed over.
   ctx = other.ctx;
   dlgMgr = other.dlgMgr;
   host = other.host;
   locale = other.locale;
   return *this;
}

TipMgr::~TipMgr()
{
   if (dlg != nullptr) {
      DlgTip *d = dlg;
      // Emptied before the delete, so a handler run while the dialog is being destroyed finds no
      // dialog here.
      dlg = nullptr;
      delete d;
   }
}

void
TipMgr::Show(bool force)
{
   ASSERT(ctx);
   try {
      if (!force && !(bool)ctx["startup/"]) {
         return;
      }
      // If index/ holds 4 and the host answers with 5, OnTipReceived stores 5 and the next request
      // sends 5.
      int index = ctx["index/"];
      RequestNextTip(index, sigc::mem_fun(*this, &TipMgr::OnTipError),
                     sigc::mem_fun(*this, &TipMgr::OnTipReceived));
   } catch (const tarn::Error &e) {
      OnTipError(false, e);
   }
}

void
TipMgr::RequestNextTip(int index, const ErrorSlot &error, const TipSlot &tip)
{
   ASSERT(host != nullptr);
   try {
      tarnLayout::rpc::Cmd c = GetRpcMgr()->NewCmd(host->GetName() + "util/tip/cmd/##/", "getNextTip");
      c.In("index/") = tarn::Value(index);
      c.In("locale/") = tarn::Value(locale);
      c->doneSignal.connect([tip](tarnLayout::rpc::Cmd cmd) {
         std::string text = cmd.Out("text/");
         int next = cmd.Out("index/");
         // The lambda holds its own copy of the slot, which sigc empties when the trackable
         // manager it is bound to dies, so a late reply is dropped here.
         if (!tip.empty() && !tip.blocked()) {
            tip(text, next);
         }
      });
      c->errorSignal.connect(AdaptTarnError(error));
      c->Invoke();
   } catch (const tarn::Error &e) {
      ReportError(error, false, e);
   }
}

void
TipMgr::OnTipReceived(const std::string &text, int index)
{
   try {
      ctx["index/"] = tarn::Value(index);
   } catch (const tarn::Error &) {
      NOT_IMPLEMENTED();
   }
   if (dlg != nullptr) {
      dlg->SetText(text);
   } else {
      ShowDialog(text);
   }
}

void
TipMgr::OnTipError(bool cancelled, const cui::Error &error)
{
   if (cancelled) {
      return;
   }
   dlgMgr->NewError(Format("Error retrieving the Tip of the Day: %s.", error.what()), "");
}

void
TipMgr::ShowDialog(const std::string &text)
{
   bool startup = false;
   try {
      startup = ctx["startup/"];
   } catch (const tarn::Error &) {
      NOT_IMPLEMENTED();
   }
   dlg = dlgMgr->NewTip(text, MakeChoiceList("Close", "Next Tip"), 0, 0);
   // The box starts as startup/ stands, and OnTipDlgAnswered writes it back with the same sense:
   // ticked gives "1", which lets Show(false) proceed.
   dlg->SetSuppressed(startup);
   dlg->answered.connect(sigc::mem_fun(*this, &TipMgr::OnTipDlgAnswered));
   dlg->destroyed.connect(sigc::mem_fun(*this, &TipMgr::OnTipDlgDestroyed));
}

int
TipMgr::OnTipDlgAnswered()
{
   // Choice 0 is "Close" and 1 is "Next Tip". The dialog stays open for the latter, so the reply
   // finds dlg set and replaces its text; the box is saved only on "Close".
   if (dlg->GetChoice() != 0) {
      Show(true);
      return Dlg::STAY_OPEN;
   }
   try {
      ctx["startup/"] = dlg->IsSuppressed() ? "1" : "0";
   } catch (const tarn::Error &) {
      NOT_IMPLEMENTED();
   }
   return Dlg::CLOSE;
}

void
TipMgr::OnTipDlgDestroyed()
{
   // Without this, the next tip would call SetText on a deleted dialog instead of making a new
   // one.
   dlg = nullptr;
}

}  // namespace cui
