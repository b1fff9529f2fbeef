#include "lui/webUpdate.h"

#include <gtkmm.h>

#include "cui/cui.h"
#include "lui/browser.h"
#include "lui/dlg.h"
#include "lui/dlgMessages.h"
#include "lui/dlgMgr.h"
#include "misc/panic.h"

namespace lui {

namespace {

/* "Checking for updates..." with a bar that pulses as long as it exists. */
class ProgressDlg : public DlgNoChoice {
public:
   ProgressDlg()
      : row(false, 10), image(Gtk::StockID("zeli_progress"), Gtk::IconSize(Gtk::ICON_SIZE_DIALOG)),
        column(false, 10), label("Checking for updates...")
   {
      set_title("Web Update Check");
      SetButtonLabel("Cancel");
      image.set_alignment(0.5, 0);
      row.pack_start(image, false, false, 0);
      label.set_alignment(0, 0.5);
      column.pack_start(label, false, false, 0);
      bar.set_pulse_step(0.1);
      column.pack_start(bar, false, false, 0);
      row.pack_start(column, true, true, 0);
      row.show_all();
      VmDlg_SetContents(GetVmDlg(), GTK_WIDGET(row.gobj()), 10);
      Glib::signal_timeout().connect(
         sigc::bind_return(sigc::mem_fun(bar, &Gtk::ProgressBar::pulse), true), 100);
   }

private:
   Gtk::HBox row;
   Gtk::Image image;
   Gtk::VBox column;
   Gtk::Label label;
   Gtk::ProgressBar bar;
};

} // namespace

/*
 * One check as this side sees it.  Held by the checker and by its two
 * slots, so it outlives the checker until the outcome is shown; it goes
 * with the slots also when the checker is deleted without reporting (at
 * exit), taking its progress dialog along.
 */
struct WebUpdate::State {
   explicit State(DlgMgr *mgr) : mgr(mgr) {}
   ~State();

   void CreateProgressDlg();
   void DestroyProgressDlg();
   int OnProgressAnswered();
   void OnCheckDone(bool available, const std::string &info, const std::string &message,
                    const std::string &url);
   void OnCheckError(bool notDue, const cui::Error &error);
   void Finish();

   DlgMgr *mgr;
   bool cancelled = false;      // the user closed the progress dialog: show nothing
   ProgressDlg *progress = nullptr;
   sigc::connection progressGone;   // the manager may delete it first
};

namespace {

WebUpdate::State *running = nullptr;

int OnUpdateAnswered(cui::DlgQuestion *question, const std::string &url, DlgMgr *mgr)
{
   if (question->GetChoice() == 0) {
      OpenUrl(mgr, url, false);
   }
   return cui::Dlg::CLOSE;
}

} // namespace

WebUpdate::State::~State()
{
   DestroyProgressDlg();
   if (running == this) {
      running = nullptr;
   }
}

void WebUpdate::State::CreateProgressDlg()
{
   ASSERT(progress == nullptr);
   progress = new ProgressDlg;
   progress->answered.connect(sigc::mem_fun(*this, &State::OnProgressAnswered));
   progressGone = progress->destroyed.connect([this] { progress = nullptr; });
   mgr->Add(progress);
}

void WebUpdate::State::DestroyProgressDlg()
{
   progressGone.disconnect();
   delete progress;
   progress = nullptr;
}

int WebUpdate::State::OnProgressAnswered()
{
   cancelled = true;
   progressGone.disconnect();
   progress = nullptr;
   return cui::Dlg::CLOSE;
}

void WebUpdate::State::OnCheckDone(bool available, const std::string &info,
                                   const std::string &message, const std::string &url)
{
   bool show = !cancelled;
   bool asked = progress != nullptr;
   Finish();
   if (!show) {
      return;
   }
   if (available) {
      cui::DlgQuestion *question = mgr->NewQuestion(
         cui::Format("A new version is available at: %s\n\n%s\n\n%s\n\n", url.c_str(),
                     info.c_str(), message.c_str()),
         cui::MakeChoiceList("_Visit Site", "_Cancel"), 1, 0, "");
      DlgQuestion *window = dynamic_cast<DlgQuestion *>(question);
      ASSERT(window != nullptr);
      window->set_title("Update Available");
      window->SetIcon(Gtk::Stock::DIALOG_INFO);
      question->answered.connect(sigc::bind(&OnUpdateAnswered, question, url, mgr));
   } else if (asked) {
      mgr->NewInfo("No new updates are available.", "");
   }
}

void WebUpdate::State::OnCheckError(bool notDue, const cui::Error &error)
{
   bool show = !cancelled && progress != nullptr;
   Finish();
   if (show) {
      mgr->MakeErrorSlot("Error while checking for updates: %s.")(notDue, error);
   }
}

void WebUpdate::State::Finish()
{
   DestroyProgressDlg();
   if (running == this) {
      running = nullptr;
   }
}

WebUpdate::WebUpdate(DlgMgr *mgr, int productKind, bool showProgress)
   : cui::WebUpdate(productKind), state(std::make_shared<State>(mgr))
{
   ASSERT(mgr != nullptr);
   if (showProgress) {
      state->CreateProgressDlg();
   }
}

WebUpdate::~WebUpdate() = default;

void WebUpdate::Check(DlgMgr *mgr, int productKind, bool manual)
{
   if (running == nullptr) {
      WebUpdate *check = new WebUpdate(mgr, productKind, manual);
      std::shared_ptr<State> st = check->state;
      running = st.get();
      /* The checker may be gone when Run returns: only st is touched after it. */
      check->Run(
         manual, [st](bool notDue, const cui::Error &error) { st->OnCheckError(notDue, error); },
         [st](bool available, const std::string &info, const std::string &message,
              const std::string &url) { st->OnCheckDone(available, info, message, url); });
   } else if (manual) {
      if (running->progress != nullptr) {
         running->mgr->Present(running->progress);
      } else {
         running->cancelled = false;
         running->CreateProgressDlg();
      }
   }
}

bool WebUpdate::IsRunning()
{
   return running != nullptr;
}

} // namespace lui
