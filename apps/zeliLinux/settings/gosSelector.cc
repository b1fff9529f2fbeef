#include "zeliLinux/settings/gosSelector.h"

#include "cui/cui.h"

namespace ui {

namespace {

/* A family name as a mnemonic label's text: its own underscores shown as they are. */
Glib::ustring EscapeMnemonic(const std::string &text)
{
   std::string out;
   for (char c : text) {
      out += c;
      if (c == '_') {
         out += '_';
      }
   }
   return out;
}

} // namespace

GosSelector::GosSelector(cui::Host *h, int version)
   : lui::Frame("Guest Operating System"),
     host(h),
     content(false, 10),
     familyBox(false, 10),
     versionBox("_Version:", true),
     warning(Gtk::Stock::DIALOG_WARNING,
             "64-bit guest operating systems are not supported by this host and will not run.")
{
   versions = Gtk::ListStore::create(columns);
   combo.set_model(versions);
   combo.pack_start(cell, true);
   combo.add_attribute(cell.property_text(), columns.name);
   combo.show();
   versionBox.SetWidget(combo);
   versionBox.show();
   familyBox.show();
   warning.set_no_show_all(true);
   content.pack_start(familyBox, true, true);
   content.pack_start(versionBox, false, false);
   content.pack_start(warning, false, false);
   content.show();
   SetContent(content);
   comboChanged = combo.signal_changed().connect(sigc::mem_fun(*this, &GosSelector::OnGuestChanged));
   SetHwVersion(version);
}

GosSelector::~GosSelector()
{
   comboChanged.disconnect();
   ClearFamilies();
}

void GosSelector::ClearFamilies()
{
   for (Gtk::RadioButton *b : buttons) {
      delete b;
   }
   buttons.clear();
   familyKeys.clear();
}

void GosSelector::SetHwVersion(int version)
{
   if (version == hwVersion) {
      return;
   }
   hwVersion = version;
   cui::Host::GuestOSInfo previous = GetGuest();
   ClearFamilies();

   std::vector<cui::Host::GuestFamily> families = host->GetGuestFamilies(version);
   std::string defaultFamily = host->GetDefaultGuestFamily(version);
   Gtk::RadioButton::Group group;
   for (size_t i = 0; i < families.size(); i++) {
      // Keys 1 to 9 choose the first nine families.
      Gtk::RadioButton *b =
         i < 9 ? new Gtk::RadioButton(group, cui::Format("_%d. %s", int(i) + 1,
                                                         EscapeMnemonic(families[i].name).c_str()),
                                      true)
               : new Gtk::RadioButton(group, families[i].name, false);
      familyBox.pack_start(*b, false, true, 0);
      b->show();
      b->signal_toggled().connect(
         sigc::bind(sigc::mem_fun(*this, &GosSelector::OnFamilyToggled), b, families[i].key));
      buttons.push_back(b);
      familyKeys.push_back(families[i].key);
   }

   if (!previous.key.empty()) {
      try {
         SelectFamily(previous.familyKey);
         SelectGuest(previous.key);
         return;
      } catch (const cui::Error &) {
         // The previous guest is not in this version's table: its default instead.
      }
   }
   SelectFamily(defaultFamily);
}

cui::Host::GuestOSInfo GosSelector::GetGuest()
{
   Gtk::TreeModel::iterator it = combo.get_active();
   if (!it) {
      return cui::Host::GuestOSInfo();
   }
   return (*it)[columns.row];
}

void GosSelector::SetGuest(const cui::Host::GuestOSInfo &row)
{
   if (row.key == GetGuest().key) {
      return;
   }
   SelectFamily(row.familyKey);
   SelectGuest(row.key);
}

void GosSelector::SelectFamily(const std::string &familyKey)
{
   for (size_t i = 0; i < familyKeys.size(); i++) {
      if (familyKeys[i] == familyKey) {
         // The toggled handler would refill the list a second time.
         selectingFamily = true;
         buttons[i]->set_active(true);
         selectingFamily = false;
         OnFamilyToggled(buttons[i], familyKey);
         return;
      }
   }
}

void GosSelector::SelectGuest(const std::string &guestKey)
{
   for (Gtk::TreeModel::iterator it = versions->children().begin(); it; ++it) {
      cui::Host::GuestOSInfo row = (*it)[columns.row];
      if (row.key == guestKey) {
         combo.set_active(it);
         return;
      }
   }
}

void GosSelector::OnFamilyToggled(Gtk::RadioButton *button, std::string familyKey)
{
   if (!button->get_active() || selectingFamily) {
      return;
   }
   std::vector<cui::Host::GuestOSInfo> guests = host->GetGuestOSInfosOfFamily(familyKey, true, hwVersion);
   comboChanged.disconnect();
   versions->clear();
   warning.hide();
   for (const cui::Host::GuestOSInfo &g : guests) {
      Gtk::TreeModel::Row r = *versions->append();
      r[columns.name] = g.name;
      r[columns.row] = g;
   }
   comboChanged = combo.signal_changed().connect(sigc::mem_fun(*this, &GosSelector::OnGuestChanged));
   SelectGuest(host->GetGuestFamilyByKey(familyKey, hwVersion).defaultGuest);
}

void GosSelector::OnGuestChanged()
{
   Gtk::TreeModel::iterator it = combo.get_active();
   if (!it) {
      warning.hide();
      return;
   }
   cui::Host::GuestOSInfo row = (*it)[columns.row];
   if (row.is64Bit && !host->Supports64Bit()) {
      warning.show();
   } else {
      warning.hide();
   }
   guestChanged.emit(row);
}

} // namespace ui
