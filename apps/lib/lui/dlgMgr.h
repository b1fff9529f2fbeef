/*
 * Dialog managers: every window but the main window is a dialog, and every
 * dialog belongs to one manager, which owns it, shows and hides it with
 * the manager's parent window, makes it transient for that window the
 * first time it shows, forgets it when it is destroyed and deletes what it
 * still holds when the manager goes.  The main window, every tab that
 * owns dialogs and every dialog (for its own sub-dialogs) is a manager.
 *
 * A manager is also the model's dialog factory (cui::DlgMgr): each factory
 * operation builds its leaf dialog, adds it (shown at once while the
 * manager is visible) and returns its model-side interface.
 *
 * Visibility is a count, not a flag: the parent's show and hide add +1 and
 * -1, and a tab adds its own +1/-1 as it becomes current and stops being
 * so; dialogs are visible while the count is 1 or more.
 */
#ifndef QARSEN_LUI_DLGMGR_H
#define QARSEN_LUI_DLGMGR_H

#include <gtkmm.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "cui/cui.h"
#include "cui/dlg.h"

namespace lui {

class ManageableDlg;

class DlgMgr : public virtual cui::DlgMgr {
public:
   /* The factory's file chooser, which the GUI side of a host supplies. */
   typedef std::function<cui::DlgFileBrowser *(
      DlgMgr &mgr, cui::Host *host, const std::string &title, const std::string &folder,
      const std::string &fileName, const std::vector<cui::DlgFileBrowser::Filter> &filters,
      int selected)>
      FileBrowserFactory;

   DlgMgr();
   DlgMgr(const DlgMgr &) = delete;
   DlgMgr &operator=(const DlgMgr &) = delete;
   virtual ~DlgMgr();

   cui::DlgInfo *NewInfo(const std::string &text, const std::string &name) override;
   cui::DlgWarning *NewWarning(const std::string &text, const std::string &name) override;
   cui::DlgError *NewError(const std::string &text, const std::string &name) override;
   cui::DlgHint *NewHint(const std::string &text, const std::string &name) override;
   cui::DlgQuestion *NewQuestion(const std::string &text, const cui::ChoiceList &labels,
                                 int cancel, int dflt, const std::string &name) override;
   cui::DlgSQuestion *NewSQuestion(const std::string &text, const cui::ChoiceList &labels,
                                   int cancel, int dflt, const std::string &name) override;
   cui::DlgPassword *NewPassword(const std::string &text) override;
   cui::DlgProgress *NewProgress(const std::string &text) override;
   cui::DlgTip *NewTip(const std::string &text, const cui::ChoiceList &labels, int cancel,
                       int dflt) override;
   /* Through the factory set with SetFileBrowserFactory; none set is a programming error. */
   cui::DlgFileBrowser *NewFileBrowser(cui::Host *host, const std::string &title,
                                       const std::string &folder, const std::string &fileName,
                                       const std::vector<cui::DlgFileBrowser::Filter> &filters,
                                       int selected) override;
   static void SetFileBrowserFactory(const FileBrowserFactory &factory);

   /* Ties the dialogs' visibility to GetParentWindow's show and hide. */
   void FollowParentVisibility();
   void ChangeVisibility(int delta);
   bool IsVisible() const { return visibleCount >= 1; }

   /* Takes a new dialog (not null) into the list. */
   void Add(ManageableDlg *dlg);
   /* Raises a dialog of this manager; nothing while the manager is hidden. */
   void Present(ManageableDlg *dlg);
   bool Contains(const ManageableDlg *dlg) const;
   int GetDlgCount() const;

   /*
    * The standard error reporter of an operation started from a window:
    * silent when cancelled, else an error dialog with the error's text in
    * place of the one "%s" of format.
    */
   cui::ErrorSlot MakeErrorSlot(const std::string &format);

   /* +1 after a dialog was added, -1 after one left the list. */
   virtual void OnDlgsChanged(int delta);
   /* Whose top-level window the dialogs are transient for and follow. */
   virtual Gtk::Widget *GetParentWindow() = 0;

protected:
   /*
    * Deletes the dialogs still held, oldest first.  A derived manager's
    * destructor calls it so that its own OnDlgsChanged sees each -1.
    */
   void DeleteDlgs();
   /* Stops following the parent window while it is still there. */
   void StopFollowingParent();

private:
   struct Entry {
      bool shown;
      ManageableDlg *dlg;
   };

   void ApplyVisibility(Entry &entry);
   void OnDlgDestroyed(std::list<Entry>::iterator entry);
   void ShowAsyncError(const std::string &format, bool cancelled, const cui::Error &error);

   std::list<Entry> dlgs;
   int visibleCount = 0;
   sigc::connection parentShow, parentHide;
};

/*
 * The manageable side of every dialog: a cui::Dlg that is itself the
 * manager of its sub-dialogs, with the answer protocol its buttons run.
 */
class ManageableDlg : public virtual cui::Dlg, public DlgMgr {
public:
   ManageableDlg() = default;
   ~ManageableDlg() override;

   /* A dialog's sub-dialogs are transient for it. */
   Gtk::Widget *GetParentWindow() override;
   /* Once, just before the dialog is first shown. */
   virtual void OnFirstShow();
   virtual Gtk::Window *GetWindow() = 0;
   /*
    * The answer protocol: the window is insensitive while the answered
    * handlers run; by the last one's result it becomes sensitive again
    * (STAY_OPEN), stays as it is (BUSY) or the dialog is deleted (CLOSE).
    * The button index is for the subclasses that record it.
    */
   virtual void Finish(int button);
};

/*
 * Presents window, first making it transient for parent's top-level
 * window (when parent is given and has one), centred on it and, with
 * copyModal, as modal as it.
 */
void PresentTransient(Gtk::Window &window, Gtk::Widget *parent, bool copyModal);

/*
 * format with its first "%s" replaced by text and "%%" by "%"; nothing
 * else in it is a conversion, so a stray '%' from a translated or
 * caller-built format cannot read beyond the one argument.
 */
std::string FormatOneString(const std::string &format, const std::string &text);

} // namespace lui

#endif
