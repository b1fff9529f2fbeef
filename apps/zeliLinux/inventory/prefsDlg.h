/*
 * ui::PrefsDlg: the console's preferences dialog, at most one at a time
 * over the main window.  Workspace, Input, Hot Keys and Display edit the
 * user's preferences; outside console mode, Memory and Priority edit the
 * host's reserved memory and background snapshots.  There is no OK: a
 * change the user makes is written at once (the reserved memory one second
 * after the last change, or when the dialog closes), and Close only
 * closes.
 *
 * Each control shows its stored value through the value's change signal
 * and writes through a request when the user changes it; while a stored
 * value is being shown the writers stay quiet, so opening the dialog and
 * changes made elsewhere send nothing.
 */
#ifndef QARSEN_ZELILINUX_PREFSDLG_H
#define QARSEN_ZELILINUX_PREFSDLG_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lui/captionBox.h"
#include "lui/button.h"
#include "cui/cui.h"
#include "lui/dlg.h"
#include "zeliLinux/inventory/memLimitCtl.h"
#include "zeliLinux/views/propertyNotebook.h"

namespace cui {
class Error;
class Host;
class Prefs;
}

namespace lui {
class FileEntry;
}

namespace ui {

class PrefsDlg : public lui::DlgChoice {
public:
   /* One page of the notebook, with its tab title and help topic. */
   class Page : public Gtk::VBox, public property::Help {
   public:
      Page(const Glib::ustring &title, const std::string &topic);
      ~Page() override;

      const Glib::ustring title;
   };

   /* host: the current host, whose settings the host pages edit; may be null. */
   explicit PrefsDlg(cui::Host *host);
   ~PrefsDlg() override;

   /* What Check Now and Help run; the defaults ask the shell and the help browser. */
   std::function<void()> checkForUpdates;
   std::function<void(cui::Host *, lui::DlgMgr *, const std::string &)> showHelp;

private:
   void AppendPage(Gtk::Widget *page);
   /* The notebook's page of one of ours, -1 for none. */
   int PageNum(const Gtk::Widget *page) const;
   void FitScreen(GtkRequisition *req);
   int OnAnswer();

   Gtk::Widget *BuildWorkspacePage();
   Gtk::Widget *BuildInputPage();
   Gtk::Widget *BuildHotKeysPage();
   Gtk::Widget *BuildDisplayPage();
   Gtk::Widget *BuildMemoryPage();
   Gtk::Widget *BuildPriorityPage();

   /* Runs a display slot with the writers quiet. */
   void Showing(sigc::slot<void> show);
   /* The check box shows the preference and writes the user's changes. */
   void BindCheck(Gtk::CheckButton &box, sigc::signal<void> &changed, bool (cui::Prefs::*get)() const,
                  void (cui::Prefs::*set)(bool));
   void ShowCheck(Gtk::CheckButton *box, bool (cui::Prefs::*get)() const);
   void StoreCheck(Gtk::CheckButton *box, void (cui::Prefs::*set)(bool));
   void OnRadioToggled(Gtk::RadioButton *radio, void (PrefsDlg::*store)());
   void StoreDefaultLocation();
   void OnCheckNow();
   bool OnMemoryTimer();
   /* Runs show now and on every change of a stored value, with the writers quiet. */
   void Follow(sigc::signal<void> &changed, const sigc::slot<void> &show);

   void ShowLastCheck();
   void OnUpdatePeriodChanged();
   void ShowHotKey();
   void StoreHotKey();
   void ShowFullScreenFit();
   void StoreFullScreenFit();
   void ShowBackgroundSnapshots();
   void OnBackgroundSnapshotsToggled();

   void OnMemoryChanged();
   void CommitMemory();
   cui::ErrorSlot HostWriteFailedSlot();
   void OnHostWriteFailed(bool cancelled, const cui::Error &error);
   void ShowNoPermission();

   cui::Host *host;
   cui::Prefs *prefs;
   std::shared_ptr<PrefsDlg *> self;   // null once the dialog is gone
   Gtk::Notebook notebook;
   /* The pages in order, each with the scroller around it. */
   struct Shown {
      Page *page;
      Gtk::ScrolledWindow *scroller;
   };
   std::vector<Shown> pages;
   lui::FileEntry *defaultLocationEntry = nullptr;
   Gtk::CheckButton saveOpenedCheck;
   Gtk::CheckButton saveDestCheck;
   Gtk::CheckButton saveDestUserCheck;
   Gtk::ComboBoxText updatePeriodCombo;
   Gtk::Label lastCheckLabel;
   lui::IconLabelBox lastResultBox;
   Gtk::Label nextCheckLabel;
   Gtk::Table updatesTable;
   lui::Button checkNowButton;
   Gtk::CheckButton inputChecks[6];
   Gtk::RadioButton ctrlAltRadio;
   Gtk::RadioButton ctrlShiftAltRadio;
   Gtk::RadioButton customRadio;
   Gtk::ComboBoxText modifierCombos[3];   // Ctrl, Shift, Alt
   Gtk::CheckButton autofitWindowCheck;
   Gtk::CheckButton autofitGuestCheck;
   Gtk::RadioButton resizeHostRadio;
   Gtk::RadioButton resizeGuestRadio;
   Gtk::RadioButton noResizeRadio;
   MemLimitCtl memLimitCtl;
   Gtk::Widget *memoryPage = nullptr;   // null without a host to edit
   sigc::connection memoryCommitTimer;
   lui::IconLabelBox memoryNoteBox;
   Gtk::CheckButton backgroundSnapshotsCheck;
   lui::IconLabelBox snapshotNoteBox;

   bool customEntry = false;  // the schedule combo box has the stored custom schedule's entry
   unsigned customDays = 0;   // of that schedule
   bool showing = false;      // a display slot is setting controls
};

} // namespace ui

#endif
