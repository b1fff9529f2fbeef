/*
 * ui::Host: the console's view of one host, the machine it runs on
 * (ui::ClientHost) or a server (ui::ServerHost).  To the host model it adds
 * the group of host actions the menus show, a small indicator of the host
 * with a lock icon, the host's inventory store, the tip of the day, and
 * the common road of opening a VM given as a path, with its error report.
 *
 * Every open copies its OpenOptions into its pending completion and hands
 * them unchanged to vmOpened; the host never reads them.  A successful
 * open holds one use of the VM in the VM manager, which the receiver gives
 * back with cui::VMMgr::CloseVM.  An open calls exactly one of its error
 * and VM slots, once (neither when the host goes first: completions are
 * bound to the host).  Teams are not opened through a host in this system:
 * OpenTeam reports so through its error slot.
 *
 * Actions of the group "Host Actions": HostSettingsAction, HelpTopicsAction,
 * TipAction, OpenAction, NewVMAction, ListNewVMAction, NewTeamAction and
 * ListNewTeamAction.  TipAction and OpenAction run here; the others belong
 * to the application, which connects their activation.  Main loop only.
 */
#ifndef QARSEN_ZELILINUX_HOST_H
#define QARSEN_ZELILINUX_HOST_H

#include <gtkmm.h>

#include <string>

#include "cui/host.h"
#include "lui/host.h"
#include "cui/tipMgr.h"
#include "view/actionGroup.h"
#include "zeliLinux/shell/openOptions.h"

namespace cui {
class Team;
}

namespace ui {

namespace favouritesTypes {
class BaseStore;
}

class Host : public lui::Host {
public:
   /* The objects an open hands out. */
   typedef cui::VM OpenedVM;
   typedef cui::Team OpenedTeam;
   /* (vm, newly opened): newly opened when the VM manager held no use of it before. */
   typedef sigc::slot<void, OpenedVM *, bool> VMSlot;
   typedef sigc::slot<void, OpenedTeam *, bool> TeamSlot;

   ~Host() override;

   /* (vm, newly opened, options of the request) */
   sigc::signal<void, OpenedVM *, bool, const OpenOptions &> vmOpened;
   /* Declared for opened teams; nothing emits it in this system. */
   sigc::signal<void, OpenedTeam *, bool, const OpenOptions &> teamOpened;

   /* The indicator: the host's name (or "Local host") and a lock; the caller shows the frame. */
   Gtk::Widget &GetStatusWidget() { return statusFrame; }
   Glib::RefPtr<view::ActionGroup> GetActionGroup() { return actionGroup; }
   /* Set by every subclass; an internal error before. */
   Glib::RefPtr<favouritesTypes::BaseStore> GetStore();
   cui::DlgMgr *GetDlgMgr() const { return dlgMgr; }

   /* A tip, when TipAction is sensitive and tips at start-up are on. */
   void ShowTipOfTheDay();

   /*
    * Opens the VM configuration file at path, or the single ".ryx" or
    * ".rytm" file of the directory at path (the host tells first which
    * of the two it is).
    */
   void Open(const std::string &path, const cui::ErrorSlot &error, const VMSlot &vmDone,
             const TeamSlot &teamDone, const OpenOptions &options);
   /*
    * Opens a VM by configuration path (a local host resolves a relative one
    * against its working directory; a server opens only VMs of its
    * inventory) or, on a server, by the VM's Tarn path vmPath.
    */
   virtual void OpenVM(const std::string &cfgPath, const std::string &vmPath, const cui::ErrorSlot &error,
                       const VMSlot &vmDone, const TeamSlot &teamDone, const OpenOptions &options) = 0;
   /* Not available in this system: reports through error, opens nothing. */
   void OpenTeam(const std::string &cfgPath, const cui::ErrorSlot &error, const TeamSlot &teamDone,
                 const OpenOptions &options);
   /* The host's dialog for choosing VMs to open. */
   virtual void ShowOpenDlg() = 0;

   /*
    * The standard error slot of opening path: makes widget (when given)
    * sensitive again, then, unless cancelled, shows "Unable to open: %s."
    * (when the error's text names the path already) or "Unable to open
    * \"%s\": %s." through the host's dialog manager; a reason that ends
    * a sentence itself gets no second full stop, and no reason gives
    * "Unable to open \"%s\".".
    */
   void OnOpenError(bool cancelled, const cui::Error &error, Gtk::Widget *widget, std::string path);

protected:
   /* Only the subclasses; cnx null for the console's own machine. */
   Host(cui::DlgMgr *dlgMgr, tarnLayout::Cnx *cnx, const tarn::CtxRef &ctx, const std::string &name);

   void SetStore(const Glib::RefPtr<favouritesTypes::BaseStore> &s);
   /* OpenVM on path without listing it. */
   void OpenFile(const std::string &path, const cui::ErrorSlot &error, const VMSlot &vmDone,
                 const TeamSlot &teamDone, const OpenOptions &options);
   /* Where every subclass's OpenVM ends once the VM manager delivered the VM. */
   void FinishVMOpen(cui::VM *vm, bool newlyOpened, const cui::ErrorSlot &error, const VMSlot &vmDone,
                     const OpenOptions &options);

   /* The directory last opened from; ui::ClientHost keeps it. */
   std::string lastDir;

private:
   void BuildStatusWidget(tarnLayout::Cnx *cnx);
   void CreateActions();
   void OnPathLooked(const cui::Host::FileStat &stat, const std::string &path, const cui::ErrorSlot &error,
                     const VMSlot &vmDone, const TeamSlot &teamDone, const OpenOptions &options);
   void OnDirListed(const std::list<cui::Host::DirEntry> &entries, const std::string &path,
                    const cui::ErrorSlot &error, const VMSlot &vmDone, const TeamSlot &teamDone,
                    const OpenOptions &options);
   void OnTeamOpened(OpenedTeam *team, bool first, const TeamSlot &teamDone, const OpenOptions &options);
   void OnDirListError(const std::string &path, const cui::ErrorSlot &error, const VMSlot &vmDone,
                       const TeamSlot &teamDone, const OpenOptions &options);

   cui::DlgMgr *dlgMgr;
   Glib::RefPtr<favouritesTypes::BaseStore> store;
   Gtk::Frame statusFrame;
   Gtk::HBox statusBox;
   Gtk::Label statusLabel;
   Gtk::Image statusLock;
   Glib::RefPtr<view::ActionGroup> actionGroup;
   cui::TipMgr tipMgr;
};

} // namespace ui

#endif
