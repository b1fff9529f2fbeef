/*
 * ui::ChgHostDlg: the dialog in which the user chooses the host the
 * console works on, the local machine or a remote server given by host
 * name, user name and password.  It offers the recently used hosts, lets
 * the user connect only with a host name, and records the connection type
 * and (as the preferences allow) the host and user in the preferences; the
 * password goes nowhere but to connectSignal.  It does not connect: its
 * listener does, with the host exactly as typed (a "host:port" is not
 * split here).  Connect and Cancel both end the dialog.
 */
#ifndef QARSEN_ZELILINUX_CHGHOSTDLG_H
#define QARSEN_ZELILINUX_CHGHOSTDLG_H

#include <gtkmm.h>

#include <string>

#include "lui/dlg.h"

namespace ui {

class ChgHostDlg : public lui::DlgChoice {
public:
   /* host, user and password are empty for the local machine. */
   struct Values {
      Values() = default;
      Values(const Values &other) = default;
      Values &operator=(const Values &other) = default;
      /* The password does not outlive its record. */
      ~Values();

      bool remote = false;
      std::string host;
      std::string user;
      std::string password;
   };
   typedef Values HostChoice;

   /* The window title is the creator's. */
   ChgHostDlg();
   ~ChgHostDlg() override;

   /* Emitted on Connect. */
   sigc::signal<void, const Values &> connectSignal;

   /* Only a networked host can be chosen; the local/remote choice is hidden. */
   void SetRemoteOnly();
   /* Remote: chooses it and fills host, user and password; else chooses local. */
   void SetValues(const Values &values);
   /* What the fields hold now: host, user and password only for a networked host. */
   Values GetValues();

   void PlaceButtons(const std::vector<Gtk::Button *> &buttons, int cancel, int dflt, int help) override;

private:
   class Columns : public Gtk::TreeModelColumnRecord {
   public:
      Columns()
      {
         add(host);
         add(user);
      }
      Gtk::TreeModelColumn<Glib::ustring> host;
      Gtk::TreeModelColumn<Glib::ustring> user;
   };

   void UpdateState(bool focus);
   void OnHostChanged();
   void FillHostList();
   int OnAnswered();

   Gtk::VBox content;
   Gtk::HSeparator separator;
   Gtk::HBox body;
   Gtk::Image picture;
   Gtk::VBox fields;
   Gtk::Label selectLabel;
   Gtk::Label explanationLabel;
   Gtk::RadioButton localRadio;
   Gtk::RadioButton remoteRadio;
   Gtk::Table table;
   Gtk::Label hostLabel;
   Gtk::Label userLabel;
   Gtk::Label passwordLabel;
   Columns columns;
   Glib::RefPtr<Gtk::ListStore> hostStore;
   Gtk::ComboBoxEntry hostCombo;
   Gtk::Entry userEntry;
   Gtk::Entry passwordEntry;
   Gtk::Button *connectButton = nullptr;
   sigc::connection mruChanged;
};

} // namespace ui

#endif
