/*
 * The dialog factory and the dialog interfaces the models talk to.  The
 * models never build windows: they ask a cui::DlgMgr for a dialog of the
 * kind they need, connect to its signals and read the answer while it is
 * being delivered (EmitAnswered).  A dialog belongs to the factory that
 * made it; a model that keeps a pointer learns of its end through
 * destroyedSignal.
 */
#ifndef QARSEN_CUI_DLG_H
#define QARSEN_CUI_DLG_H

#include <memory>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

namespace cui {

class Host;

class Dlg {
public:
   /* What the handler of answered tells the implementation to do next. */
   enum AnswerResult {
      STAY_OPEN = 0,  // usable again for another answer
      BUSY = 1,       // open and unusable; somebody destroys it later
      CLOSE = 2,      // destroy it
   };

   Dlg() = default;
   Dlg(const Dlg &) = delete;
   Dlg &operator=(const Dlg &) = delete;
   /* Emits destroyed once, whoever destroys the dialog. */
   virtual ~Dlg();

   /* True only inside the handlers of answered: the answer getters need it. */
   bool IsAnswered() const { return answering; }
   /*
    * Called by the implementation once the answer is readable: the last
    * handler's result (STAY_OPEN when handlers are connected but all are
    * blocked), or CLOSE when nothing is connected.  A handler may destroy
    * the dialog; the implementation must then not touch it again.
    */
   int EmitAnswered();

   sigc::signal<void> destroyed;
   sigc::signal<int> answered;

protected:
   /*
    * The first thing every answer getter of an implementation does: read
    * outside the handlers of answered, an answer is a programming error.
    */
   void CheckAnswering() const;

private:
   bool answering = false;
   /* False once the dialog is destroyed, for an answer still being delivered. */
   std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

class DlgInfo : public virtual Dlg {};
class DlgWarning : public virtual Dlg {};
class DlgError : public virtual Dlg {};

class DlgChoice : public virtual Dlg {
public:
   /* The index of the chosen label; the cancel choice when the window was closed. */
   virtual int GetChoice() = 0;
};

class DlgQuestion : public virtual DlgChoice {};

class DlgSuppress : public virtual Dlg {
public:
   /* The never-show-again check box. */
   virtual void SetSuppressed(bool suppressed) = 0;
   virtual bool IsSuppressed() = 0;
};

class DlgHint : public virtual DlgSuppress {};
class DlgSQuestion : public virtual DlgChoice, public virtual DlgSuppress {};

class DlgTip : public virtual DlgChoice, public virtual DlgSuppress {
public:
   virtual void SetText(const std::string &text) = 0;
};

class DlgPassword : public virtual Dlg {
public:
   virtual std::string GetPassword() = 0;
   virtual std::string GetConfirmation() = 0;
};

class DlgProgress : public virtual Dlg {
public:
   /* Whether its only button, Cancel, can be pressed; pressing it answers. */
   virtual void SetCancellable(bool cancellable) = 0;
   virtual void SetText(const std::string &text) = 0;
   /* 0 to 100, shown as a bar fraction and as "%u%%". */
   virtual void SetProgress(unsigned percent) = 0;
};

class DlgFileBrowser : public virtual Dlg {
public:
   struct Filter {
      std::string name;  // message string, localised by the implementation
      std::vector<std::string> patterns;
   };
   /* Called once the requester has connected its handlers. */
   virtual void Start() {}
   /* Only of a chooser that was not cancelled. */
   virtual std::string GetFileName() = 0;
   virtual bool IsCancelled() = 0;

protected:
   /* GetFileName's check: inside an answer, and the user did not cancel. */
   void CheckFileName();
};

typedef std::vector<std::string> ChoiceList;

/*
 * The factory.  Each operation shows its dialog without blocking and
 * returns it, never null.  cancel and dflt are choice indexes or -1;
 * name is the display name of the object the dialog speaks for.
 */
class DlgMgr {
public:
   virtual DlgInfo *NewInfo(const std::string &text, const std::string &name) = 0;
   virtual DlgWarning *NewWarning(const std::string &text, const std::string &name) = 0;
   virtual DlgError *NewError(const std::string &text, const std::string &name) = 0;
   virtual DlgHint *NewHint(const std::string &text, const std::string &name) = 0;
   virtual DlgQuestion *NewQuestion(const std::string &text, const ChoiceList &choices,
                                    int cancel, int dflt, const std::string &name) = 0;
   virtual DlgSQuestion *NewSQuestion(const std::string &text, const ChoiceList &choices,
                                      int cancel, int dflt, const std::string &name) = 0;
   virtual DlgPassword *NewPassword(const std::string &text) = 0;
   virtual DlgProgress *NewProgress(const std::string &text) = 0;
   virtual DlgTip *NewTip(const std::string &text, const ChoiceList &choices, int cancel,
                          int dflt) = 0;
   /* selected is a filter index, or -1 for all files. */
   virtual DlgFileBrowser *NewFileBrowser(Host *host, const std::string &title,
                                          const std::string &folder,
                                          const std::string &fileName,
                                          const std::vector<DlgFileBrowser::Filter> &filters,
                                          int selected) = 0;

protected:
   ~DlgMgr() = default;
};

/* The two labels, first (choice 0) then second. */
ChoiceList MakeChoiceList(const std::string &first, const std::string &second);

/* The file chooser filters the models offer, one pattern each. */
namespace filter {
extern const DlgFileBrowser::Filter VMs;
extern const DlgFileBrowser::Filter LegacyVMs;
extern const DlgFileBrowser::Filter XmlVMs;
extern const DlgFileBrowser::Filter Teams;
extern const DlgFileBrowser::Filter Snapshots;
extern const DlgFileBrowser::Filter Disks;
extern const DlgFileBrowser::Filter LegacyDisks;
}  // namespace filter

}  // namespace cui

#endif
