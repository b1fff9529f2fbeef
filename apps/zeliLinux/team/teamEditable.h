/*
 * ui::TeamEditable: the console's editable copy of one team's settings, a
 * cui::TeamEditable that reports through a dialog manager and adds VMs to
 * the team three ways (made by the new-VM wizard, chosen in a file
 * chooser, cloned by the clone wizard from a chosen VM); and
 * ui::TeamEditableSimple, which runs one edit of a team (load, the edit,
 * save) outside the settings dialog and reports once.
 */
#ifndef QARSEN_ZELILINUX_TEAMEDITABLE_H
#define QARSEN_ZELILINUX_TEAMEDITABLE_H

#include <glibmm.h>

#include <string>

#include "cui/teamEditable.h"

namespace cui {
class VM;
namespace wizard {
class New;
}
}

namespace lui {
class DlgFileBrowser;
class DlgMgr;
}

namespace ui {

class TeamEditable : public Glib::Object, public cui::TeamEditable {
public:
   /* team may be null; dlgMgr not null. */
   TeamEditable(cui::Team *team, cui::DlgMgr *dlgMgr);
   ~TeamEditable() override;

   /* The working team over the editing copy: the model's plain team until the console's own exists. */
   cui::Team *CreateTeam(int handle) override;

   /*
    * Each ends in exactly one of error and done, except when the VM to
    * clone cannot be opened or cloned: a message says so, and neither is
    * called.
    */
   void AddNewVM(const cui::ErrorSlot &error, const sigc::slot<void> &done);
   void AddExistingVM(const cui::ErrorSlot &error, const sigc::slot<void> &done);
   void AddClonedVM(const cui::ErrorSlot &error, const sigc::slot<void> &done);

   /* Shows "Error adding virtual machine to team: %s." through dlgMgr unless cancelled. */
   static cui::ErrorSlot AddVMErrorSlot(lui::DlgMgr *dlgMgr);

   /*
    * The chooser of the VMs to add: ".ryx" files selected, the host's VM
    * folder as a shortcut, starting in the folder last chosen while it is
    * readable, else in the host's VM folder.
    */
   lui::DlgFileBrowser *NewVMChooser(const Glib::ustring &title);
   const Glib::ustring &GetLastFolder() const { return lastFolder; }

   /* The chooser handlers (the finish action they return closes the chooser). */
   int OnExistingVMChosen(lui::DlgFileBrowser *chooser, const sigc::slot<void, cui::VM *> &vmOpened,
                          const cui::ErrorSlot &error, const sigc::slot<void> &done);
   int OnCloneSourceChosen(lui::DlgFileBrowser *chooser, const sigc::slot<void, cui::VM *> &vmOpened,
                           const cui::ErrorSlot &error, const sigc::slot<void> &done);
   /* Opens the VM of path for the add, hands it to the model, and gives the use back. */
   void AddVMByPath(const std::string &path, const sigc::slot<void, cui::VM *> &vmOpened,
                    const cui::ErrorSlot &error, const sigc::slot<void> &done);

private:
   cui::Host *GetHost() const;
   lui::DlgMgr *GetLuiDlgMgr() const;
   void OnNewVMCreated(cui::wizard::New *wizard, const sigc::slot<void, cui::VM *> &vmOpened,
                       const cui::ErrorSlot &error, const sigc::slot<void> &done);
   void ShowError(const std::string &format, const std::string &text);

   Glib::ustring lastFolder;
};

class TeamEditableSimple : public cui::TeamEditableSimple {
public:
   /*
    * One edit of team on a new ui::TeamEditable (reporting through the
    * team's dialog manager); exactly one of error and done once it ends.
    * The runner deletes itself.  Run's edit goes on to the save through
    * its done slot; RunSync's edit makes its changes and returns.
    */
   static void Run(cui::Team *team, const cui::Team::EditAsyncSlot &edit, const cui::ErrorSlot &error,
                   const sigc::slot<void> &done);
   static void RunSync(cui::Team *team, const cui::Team::EditSlot &edit, const cui::ErrorSlot &error,
                       const sigc::slot<void> &done);

   TeamEditableSimple(cui::Team *team, const cui::Team::EditSlot &edit, const cui::ErrorSlot &error,
                      const sigc::slot<void> &done)
      : cui::TeamEditableSimple(team, edit, error, done)
   {
   }
   TeamEditableSimple(cui::Team *team, const cui::Team::EditAsyncSlot &edit, const cui::ErrorSlot &error,
                      const sigc::slot<void> &done)
      : cui::TeamEditableSimple(team, edit, error, done)
   {
   }
   ~TeamEditableSimple() override;

private:
   static void Begin(TeamEditableSimple *runner, cui::Team *team);
};

} // namespace ui

#endif
