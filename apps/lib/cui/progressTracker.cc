#include "cui/progressTracker.h"

#include "cui/dlg.h"
#include "user/log.h"

namespace cui {

ProgressTracker::Entry::Entry(DlgProgress *dlg) : dlg(dlg)
{
   Watch();
}

ProgressTracker::Entry::Entry(const Entry &other) : sigc::trackable(), cancelled(other.cancelled), dlg(other.dlg)
{
   Watch();
}

ProgressTracker::Entry &
ProgressTracker::Entry::operator=(const Entry &other)
{
   if (this != &other) {
      watch.disconnect();
      dlg = other.dlg;
      cancelled = other.cancelled;
      Watch();
   }
   return *this;
}

ProgressTracker::Entry::~Entry()
{
   watch.disconnect();
}

void
ProgressTracker::Entry::Watch()
{
   if (dlg != nullptr) {
      watch = static_cast<Dlg *>(dlg)->destroyed.connect(sigc::mem_fun(*this, &Entry::Clear));
   }
}

void
ProgressTracker::Entry::Clear()
{
   dlg = nullptr;
   watch.disconnect();
}

void
ProgressTracker::Start(const tarnLayout::rpc::Cmd &cmd, const std::string &text)
{
   if (dlgMgr == nullptr) {
      return;
   }
   DlgProgress *dlg = dlgMgr->NewProgress(text);
   EntryRef entry = std::make_shared<Entry>(dlg);
   dialogs.push_back(entry);
   /* The first progress report decides whether the server lets the user cancel. */
   dlg->SetCancellable(false);
   static_cast<Dlg *>(dlg)->answered.connect(
      sigc::bind(sigc::mem_fun(*this, &ProgressTracker::OnCancel), cmd, entry));
   cmd->progressSignal.connect(sigc::bind(sigc::mem_fun(*this, &ProgressTracker::OnProgress), entry));
   cmd->doneSignal.connect(sigc::hide(sigc::bind(sigc::mem_fun(*this, &ProgressTracker::OnFinished), entry)));
   cmd->errorSignal.connect(sigc::hide(sigc::bind(sigc::mem_fun(*this, &ProgressTracker::OnFinished), entry)));
}

/* The dialog stays up, unusable, until the command ends: the server may not honour the cancel. */
int
ProgressTracker::OnCancel(const tarnLayout::rpc::Cmd &cmd, const EntryRef &entry)
{
   if (!entry->cancelled) {
      entry->cancelled = true;
      if (entry->Get() != nullptr) {
         entry->Get()->SetCancellable(false);
      }
      try {
         cmd->Cancel();
      } catch (const tarn::Error &e) {
         Log("ProgressTracker: cancel failed: %s\n", e.what());
      }
   }
   return Dlg::BUSY;
}

void
ProgressTracker::OnProgress(const tarnLayout::rpc::Cmd &cmd, int percent, const EntryRef &entry)
{
   DlgProgress *dlg = entry->Get();
   if (dlg == nullptr) {
      return;
   }
   dlg->SetProgress(percent < 0 ? 0u : percent > 100 ? 100u : static_cast<unsigned>(percent));
   bool allow = false;
   if (!entry->cancelled) {
      try {
         allow = cmd->AllowCancel();
      } catch (const tarn::Error &e) {
         Log("ProgressTracker: reading allowCancel failed: %s\n", e.what());
      }
   }
   dlg->SetCancellable(allow);
}

void
ProgressTracker::OnFinished(const EntryRef &entry)
{
   if (DlgProgress *dlg = entry->Get()) {
      delete dlg;   // its destroyed signal clears the entry
   }
   dialogs.remove_if([](const EntryRef &e) { return e->Get() == nullptr; });
}

}  // namespace cui
