/*
 * The connect and switch-host dialog.
 */
#include "zeliLinux/inventory/chgHostDlg.h"

#include <string.h>

#include "cui/cui.h"
#include "cui/prefs.h"
#include "lui/imageRegistry.h"
#include "lui/utils.h"
#include "misc/panic.h"
#include "zeliLinux/settings/vmBorderImage.h"

namespace ui {

namespace {

void Wipe(std::string &secret)
{
   volatile char *p = secret.empty() ? nullptr : &secret[0];
   for (size_t i = 0; i < secret.size(); i++) {
      p[i] = 0;
   }
   secret.clear();
}

} // namespace

ChgHostDlg::Values::~Values()
{
   Wipe(password);
}

ChgHostDlg::ChgHostDlg()
   : content(false, 0),
     body(false, 10),
     fields(false, 10),
     selectLabel("Select the Qarsen host that you want to connect to."),
     explanationLabel("To access virtual machines on the local computer you are using,\n"
                      "select 'Local host'. To access virtual machines on a networked host,\n"
                      "select 'Remote host' and enter the host name and a valid user name\n"
                      "and password."),
     table(3, 2, false),
     hostLabel("Host name:"),
     userLabel("User name:"),
     passwordLabel("Password:"),
     hostStore(Gtk::ListStore::create(columns)),
     hostCombo(hostStore, columns.host)
{
   SetButtons({"Cancel", "Connect"}, 0, 1);

   // The picture's last column stretches over whatever width the dialog has beyond it.
   Glib::RefPtr<Gdk::Pixbuf> bannerPicture = lui::pixbuf::registry::File("console_banner.png").Get();
   Gtk::Widget *banner =
      Gtk::manage(Glib::wrap(VmBorderImage_New(bannerPicture->gobj(), 0, FALSE, 10, TRUE, 0, FALSE, 0, FALSE)));
   banner->set_name("chgHostBanner");
   content.pack_start(*banner, false, false, 0);
   content.pack_start(separator, false, false, 0);
   body.set_border_width(10);
   content.pack_start(body, true, true, 0);
   picture.set(lui::pixbuf::registry::File("console.png").Get());
   picture.set_alignment(0.5, 0.0);
   body.pack_start(picture, false, false, 0);
   body.pack_start(fields, true, true, 0);
   selectLabel.set_alignment(0.0, 0.5);
   explanationLabel.set_alignment(0.0, 0.5);
   fields.pack_start(selectLabel, false, false, 0);
   fields.pack_start(explanationLabel, false, false, 0);

   table.set_row_spacings(10);
   table.set_col_spacings(10);
   const Gtk::AttachOptions fill = Gtk::FILL, grow = Gtk::EXPAND | Gtk::FILL;
   Gtk::Label *labels[] = {&hostLabel, &userLabel, &passwordLabel};
   Gtk::Widget *entries[] = {&hostCombo, &userEntry, &passwordEntry};
   for (int i = 0; i < 3; i++) {
      labels[i]->set_alignment(0.0, 0.5);
      table.attach(*labels[i], 0, 1, i, i + 1, fill, fill, 0, 0);
      table.attach(*entries[i], 1, 2, i, i + 1, grow, fill, 0, 0);
   }
   passwordEntry.set_visibility(false);
   Gtk::RadioButton::Group group;
   lui::PackRadioBox(localRadio, group, fields, "Local host", nullptr);
   lui::PackRadioBox(remoteRadio, group, fields, "Remote host", &table);
   content.show_all();
   VmDlg_SetContents(GetVmDlg(), GTK_WIDGET(content.gobj()), 0);

   localRadio.set_name("chgHostLocal");
   remoteRadio.set_name("chgHostRemote");
   hostCombo.get_entry()->set_name("chgHostHost");
   userEntry.set_name("chgHostUser");
   passwordEntry.set_name("chgHostPassword");

   hostCombo.get_entry()->set_activates_default(true);
   userEntry.set_activates_default(true);
   passwordEntry.set_activates_default(true);

   localRadio.signal_toggled().connect(sigc::bind(sigc::mem_fun(*this, &ChgHostDlg::UpdateState), true));
   remoteRadio.signal_toggled().connect(sigc::bind(sigc::mem_fun(*this, &ChgHostDlg::UpdateState), true));
   hostCombo.signal_changed().connect(sigc::mem_fun(*this, &ChgHostDlg::OnHostChanged));
   hostCombo.get_entry()->signal_changed().connect(sigc::mem_fun(*this, &ChgHostDlg::OnHostChanged));
   answered.connect(sigc::mem_fun(*this, &ChgHostDlg::OnAnswered));
   mruChanged = cui::GetPrefs()->mruDestChanged.connect(sigc::mem_fun(*this, &ChgHostDlg::FillHostList));

   FillHostList();
   if (!hostStore->children().empty()) {
      hostCombo.set_active(0);
   }
   (cui::GetPrefs()->IsRemoteConnection() ? remoteRadio : localRadio).set_active(true);
   UpdateState(true);
}

ChgHostDlg::~ChgHostDlg()
{
   mruChanged.disconnect();
}

void ChgHostDlg::PlaceButtons(const std::vector<Gtk::Button *> &buttons, int cancel, int dflt, int help)
{
   connectButton = buttons[1];
   connectButton->set_name("chgHostConnect");
   lui::DlgChoice::PlaceButtons(buttons, cancel, dflt, help);
}

void ChgHostDlg::SetRemoteOnly()
{
   remoteRadio.set_active(true);
   explanationLabel.set_text("To access virtual machines on a networked host, enter\n"
                             "the host name and a valid user name and password.");
   localRadio.hide();
   remoteRadio.hide();
}

void ChgHostDlg::SetValues(const Values &values)
{
   if (values.remote) {
      remoteRadio.set_active(true);
      hostCombo.get_entry()->set_text(values.host);
      userEntry.set_text(values.user);
      passwordEntry.set_text(values.password);
   } else {
      localRadio.set_active(true);
   }
   UpdateState(true);
}

/* Only a missing host name blocks Connect; a missing user name or password only draws the focus. */
void ChgHostDlg::UpdateState(bool focus)
{
   if (connectButton == nullptr) {
      return;
   }
   connectButton->set_sensitive(true);
   if (remoteRadio.get_active()) {
      if (hostCombo.get_entry()->get_text().empty()) {
         if (focus) {
            hostCombo.get_entry()->grab_focus();
         }
         connectButton->set_sensitive(false);
         return;
      }
      Gtk::Entry *empty = userEntry.get_text().empty()       ? &userEntry
                          : passwordEntry.get_text().empty() ? &passwordEntry
                                                             : nullptr;
      if (empty != nullptr) {
         if (focus) {
            empty->grab_focus();
         }
         return;
      }
   }
   if (focus) {
      connectButton->grab_focus();
   }
}

/* A host picked from the list brings its user name; typing leaves the user name and the focus alone. */
void ChgHostDlg::OnHostChanged()
{
   Gtk::TreeIter active = hostCombo.get_active();
   if (active) {
      userEntry.set_text((*active)[columns.user]);
      UpdateState(true);
   } else {
      UpdateState(false);
   }
}

void ChgHostDlg::FillHostList()
{
   hostStore->clear();
   for (const auto &dest : cui::GetPrefs()->GetMruDestinations()) {
      Gtk::TreeRow row = *hostStore->append();
      row[columns.host] = dest.first;
      row[columns.user] = dest.second;
   }
}

ChgHostDlg::Values ChgHostDlg::GetValues()
{
   Values values;
   values.remote = remoteRadio.get_active();
   if (values.remote) {
      values.host = hostCombo.get_entry()->get_text();
      values.user = userEntry.get_text();
      values.password = passwordEntry.get_text();
   }
   return values;
}

int ChgHostDlg::OnAnswered()
{
   int choice = GetChoice();
   if (choice == 0) {
      return CLOSE;
   }
   ASSERT(choice == 1);
   Values values = GetValues();
   cui::Prefs *prefs = cui::GetPrefs();
   if (remoteRadio.get_visible()) {
      prefs->SetConnectionType(values.remote);
   }
   if (values.remote) {
      if (prefs->GetSaveDest()) {
         prefs->AddMruDestination(values.host, prefs->GetSaveDestUser() ? values.user : "");
      }
   }
   connectSignal.emit(values);
   return CLOSE;
}

} // namespace ui
