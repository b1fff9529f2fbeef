/*
 * ui::ServerHostOpenDlg: the dialog with which the user opens VMs of a
 * server.  It lists the server's registered VMs (the host's inventory
 * store, shared, so it follows registrations) and, with Browse, lets the
 * user pick a configuration file anywhere on the server through the
 * host's file browser.  It opens nothing itself: OK emits vmChosen once
 * per selected row, top to bottom; a file chosen through Browse emits
 * fileChosen once.  The dialog ends after either, after Cancel, Escape or
 * closing the window; the server host is its only creator.  A folder the
 * browser returns is no VM: the host is asked first (its parent listed, as
 * the device pages ask), and a folder is refused over the browser, which
 * stays for another choice.
 */
#ifndef QARSEN_ZELILINUX_SERVERHOSTOPENDLG_H
#define QARSEN_ZELILINUX_SERVERHOSTOPENDLG_H

#include <gtkmm.h>

#include <list>
#include <string>
#include <vector>

#include "cui/dlg.h"
#include "cui/host.h"
#include "lui/dlg.h"
#include "zeliLinux/inventory/favouritesTypes.h"

namespace ui {

class ServerHost;

class ServerHostOpenDlg : public lui::DlgChoice {
public:
   explicit ServerHostOpenDlg(ServerHost &host);
   ~ServerHostOpenDlg() override;

   /* The VM's path in the server's tree. */
   sigc::signal<void, std::string> vmChosen;
   /* The configuration file the browser returned. */
   sigc::signal<void, std::string> fileChosen;

   void OnFirstShow() override;
   void PlaceButtons(const std::vector<Gtk::Button *> &buttons, int cancel, int dflt, int help) override;

   /* The file browser Browse opened, while it exists. */
   cui::DlgFileBrowser *GetBrowser() const { return browsing.browser; }

private:
   /* What the browser's destroyed slot clears; the slot ends with the dialog. */
   struct Browsing : sigc::trackable {
      cui::DlgFileBrowser *browser = nullptr;
      sigc::connection browserConnection;
      void Forget()
      {
         browser = nullptr;
         browserConnection.disconnect();
      }
   };

   void UpdateOkButton();
   void OnRowActivated(const Gtk::TreeModel::Path &path, Gtk::TreeViewColumn *column);
   int OnAnswered();
   void OpenSelected();
   void Browse();
   int OnBrowserAnswered();
   void OnChosenListed(const std::list<cui::Host::DirEntry> &entries, const std::string &file,
                       const std::string &name);
   void TakeChosen(const std::string &file);
   void Close();

   Gtk::VBox content;
   Gtk::ScrolledWindow scroll;
   Gtk::CellRendererPixbuf iconCell;
   Gtk::CellRendererText nameCell;
   Gtk::CellRendererText pathCell;
   Gtk::TreeViewColumn nameColumn;
   Gtk::TreeViewColumn pathColumn;

   ServerHost *host;
   std::vector<Gtk::Button *> buttons;
   favouritesTypes::Columns columns;
   Gtk::TreeView view;
   Browsing browsing;
};

} // namespace ui

#endif
