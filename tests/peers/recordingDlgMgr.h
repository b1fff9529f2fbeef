/*
 * A dialog factory for model tests: records every dialog asked for (kind,
 * texts, choices, cancel and default indexes) and lets the test answer it
 * the way the console does, through EmitAnswered, acting on the reply
 * (CLOSE destroys the dialog).  A getter read outside an answer fails the
 * test, as the console refuses it.  Dialogs still open when the manager
 * goes are destroyed with it.
 */
#ifndef QARSEN_TESTS_PEERS_RECORDINGDLGMGR_H
#define QARSEN_TESTS_PEERS_RECORDINGDLGMGR_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cui/dlg.h"

namespace peers {

// Replaces dialogs on screen with plain objects that a test can inspect and answer. The model asks
// the manager for a dialog, and Make builds one object that implements whichever interface was
// requested; its setters just store what the model sends. The test fills in the answer fields and
// calls Answer, which emits the answered signal, and the model's handler reads those fields back
// through the getters during that emission. The destroyed signal keeps the manager's lists right,
// whoever deletes the dialog.
class RecordedDlg : public cui::DlgInfo,
                    public cui::DlgWarning,
                    public cui::DlgError,
                    public cui::DlgHint,
                    public cui::DlgQuestion,
                    public cui::DlgSQuestion,
                    public cui::DlgTip,
                    public cui::DlgPassword,
                    public cui::DlgProgress,
                    public cui::DlgFileBrowser {
public:
   enum Kind { INFO, WARNING, ERROR, HINT, QUESTION, SQUESTION, PASSWORD, PROGRESS, TIP, FILE_BROWSER };

   Kind kind;
   std::string text;
   std::string name;  // display name; for a file browser its title
   cui::ChoiceList choices;
   // Index into choices, as is dflt; both stay -1 for the kinds made without a choice list.
   int cancel = -1;
   int dflt = -1;
   /* Set by the model. */
   bool cancellable = true;
   int progress = -1;
   // The texts given to SetText, oldest first; the text the dialog was made with is not among
   // them.
   std::vector<std::string> textUpdates;
   bool started = false;
   /* The answer the test gives. */
   int choice = -1;
   bool suppressed = false;
   std::string password, confirmation, fileName;
   bool cancelled = false;
   /* Browser arguments. */
   cui::Host *host = nullptr;
   std::string folder;
   std::vector<cui::DlgFileBrowser::Filter> filters;
   int selectedFilter = -1;

   explicit RecordedDlg(Kind k) : kind(k) {}

   int GetChoice() override { Check("GetChoice"); return choice; }
   void SetSuppressed(bool s) override { suppressed = s; }
   bool IsSuppressed() override { Check("IsSuppressed"); return suppressed; }
   // Overwrites text but not the manager's own copy, so TextOf still returns the text the dialog
   // was created with.
   void SetText(const std::string &t) override { textUpdates.push_back(t); text = t; }
   std::string GetPassword() override { Check("GetPassword"); return password; }
   std::string GetConfirmation() override { Check("GetConfirmation"); return confirmation; }
   void SetCancellable(bool c) override { cancellable = c; }
   void SetProgress(unsigned p) override { progress = static_cast<int>(p); }
   void Start() override { started = true; }
   // Both checks are nonfatal expectations: a wrong read marks the test failed, yet the stored
   // name is still returned and the model runs on.
   std::string GetFileName() override
   {
      Check("GetFileName");
      EXPECT_FALSE(cancelled) << "GetFileName of a cancelled chooser";
      return fileName;
   }
   bool IsCancelled() override { Check("IsCancelled"); return cancelled; }

private:
   void Check(const char *what)
   {
      EXPECT_TRUE(cui::Dlg::IsAnswered()) << what << " read outside an answer";
   }
};

class RecordingDlgMgr : public cui::DlgMgr {
public:
   RecordingDlgMgr() = default;
   RecordingDlgMgr(const RecordingDlgMgr &) = delete;
   RecordingDlgMgr &operator=(const RecordingDlgMgr &) = delete;
   // The open list is read afresh on each pass because destroying one dialog may lead a handler to
   // destroy others. The loop runs while made and open still exist, which the handlers connected
   // in Make need.
   ~RecordingDlgMgr()
   {
      // Each deletion takes its dialog off the open list.
      while (!open.empty()) {
         delete static_cast<cui::DlgInfo *>(open.back());
      }
   }

   /* Every dialog made, in order; null once destroyed. */
   size_t Count() const { return made.size(); }
   // An index past the end gives null just as a destroyed dialog does; compare with Count to tell
   // them apart.
   RecordedDlg *Get(size_t i) const { return i < made.size() ? made[i]->dlg : nullptr; }
   // Read from the entry, not the dialog, so it still works after the dialog is destroyed; i must
   // be below Count().
   RecordedDlg::Kind KindOf(size_t i) const { return made[i]->kind; }
   const std::string &TextOf(size_t i) const { return made[i]->text; }
   bool IsOpen(size_t i) const { return Get(i) != nullptr; }
   size_t OpenCount() const { return open.size(); }
   /* The newest dialog still open, or null. */
   RecordedDlg *Last() const { return open.empty() ? nullptr : open.back(); }

   /*
    * Delivers an answer as the console does; returns the reply, or -1
    * when the dialog was destroyed by a handler (then left alone).
    */
   int Answer(RecordedDlg *d)
   {
      // Set by the destroyed signal during the emission. It is the one thing that can be asked
      // afterwards, since d itself may be freed memory by then.
      bool gone = false;
      sigc::connection c =
         static_cast<cui::Dlg *>(static_cast<cui::DlgInfo *>(d))->destroyed.connect(
            [&gone]() { gone = true; });
      int reply = static_cast<cui::DlgInfo *>(d)->EmitAnswered();
      if (gone) {
         return -1;
      }
      // The handler holds a reference to a local variable, so it must be disconnected before this
      // function returns; a later deletion would otherwise write to a dead stack slot.
      c.disconnect();
      if (reply == cui::Dlg::CLOSE) {
         delete static_cast<cui::DlgInfo *>(d);
      }
      return reply;
   }
   // The fields are stored before the emission because the model's handler reads them during it.
   // Leaving out suppressed resets it to false, even if the model had called SetSuppressed(true).
   int AnswerChoice(RecordedDlg *d, int choice, bool suppressed = false)
   {
      d->choice = choice;
      d->suppressed = suppressed;
      return Answer(d);
   }
   /* Closing the window: the cancel choice. */
   int Close(RecordedDlg *d) { return AnswerChoice(d, d->cancel); }

   cui::DlgInfo *NewInfo(const std::string &t, const std::string &n) override
   {
      return Make(RecordedDlg::INFO, t, n);
   }
   cui::DlgWarning *NewWarning(const std::string &t, const std::string &n) override
   {
      return Make(RecordedDlg::WARNING, t, n);
   }
   cui::DlgError *NewError(const std::string &t, const std::string &n) override
   {
      return Make(RecordedDlg::ERROR, t, n);
   }
   cui::DlgHint *NewHint(const std::string &t, const std::string &n) override
   {
      return Make(RecordedDlg::HINT, t, n);
   }
   cui::DlgQuestion *NewQuestion(const std::string &t, const cui::ChoiceList &ch, int cancel,
                                 int dflt, const std::string &n) override
   {
      return Make(RecordedDlg::QUESTION, t, n, ch, cancel, dflt);
   }
   cui::DlgSQuestion *NewSQuestion(const std::string &t, const cui::ChoiceList &ch,
                                   int cancel, int dflt, const std::string &n) override
   {
      return Make(RecordedDlg::SQUESTION, t, n, ch, cancel, dflt);
   }
   cui::DlgPassword *NewPassword(const std::string &t) override
   {
      return Make(RecordedDlg::PASSWORD, t, "");
   }
   cui::DlgProgress *NewProgress(const std::string &t) override
   {
      return Make(RecordedDlg::PROGRESS, t, "");
   }
   cui::DlgTip *NewTip(const std::string &t, const cui::ChoiceList &ch, int cancel,
                       int dflt) override
   {
      return Make(RecordedDlg::TIP, t, "", ch, cancel, dflt);
   }
   cui::DlgFileBrowser *NewFileBrowser(cui::Host *host, const std::string &title,
                                       const std::string &folder,
                                       const std::string &fileName,
                                       const std::vector<cui::DlgFileBrowser::Filter> &filters,
                                       int selected) override
   {
      EXPECT_NE(host, nullptr);
      // -1 means that no filter is preselected; otherwise the index must lie within filters, so an
      // empty list permits just -1.
      EXPECT_TRUE(selected >= -1 && selected < static_cast<int>(filters.size()));
      RecordedDlg *d = Make(RecordedDlg::FILE_BROWSER, "", title);
      d->host = host;
      d->folder = folder;
      // Preloads the answer with the proposed name, so a test that answers without touching
      // fileName accepts the proposal.
      d->fileName = fileName;
      d->filters = filters;
      d->selectedFilter = selected;
      return d;
   }

private:
   // What outlives a dialog: kind and text are copies taken at creation, while dlg turns null on
   // destruction.
   struct Entry {
      RecordedDlg::Kind kind;
      std::string text;
      RecordedDlg *dlg;
   };

   RecordedDlg *Make(RecordedDlg::Kind kind, const std::string &text, const std::string &name,
                     const cui::ChoiceList &choices = cui::ChoiceList(), int cancel = -1,
                     int dflt = -1)
   {
      RecordedDlg *d = new RecordedDlg(kind);
      d->text = text;
      d->name = name;
      d->choices = choices;
      d->cancel = cancel;
      d->dflt = dflt;
      // Entries are held by pointer so that their addresses stay put when made grows; the handler
      // below keeps such an address.
      made.push_back(std::unique_ptr<Entry>(new Entry{kind, text, d}));
      open.push_back(d);
      Entry *e = made.back().get();
      // Runs however the dialog dies: by Answer, by the model or by the manager's destructor. It
      // must find the dialog in open before dlg is cleared, since dlg is what it compares with.
      static_cast<cui::DlgInfo *>(d)->destroyed.connect([this, e]() {
         for (size_t i = 0; i < open.size(); i++) {
            if (open[i] == e->dlg) {
               open.erase(open.begin() + i);
               break;
            }
         }
         e->dlg = nullptr;
      });
      return d;
   }

   std::vector<std::unique_ptr<Entry>> made;
   // Open dialogs in creation order, not owned through smart pointers because the model may delete
   // them too.
   std::vector<RecordedDlg *> open;
};

}  // namespace peers

#endif
