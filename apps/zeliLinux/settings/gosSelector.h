/*
 * ui::GosSelector: the "Guest Operating System" frame with which the user
 * picks a VM's guest: one radio button per family of the host's guest
 * table for a hardware version, and a combo of the family's supported
 * guests.  guestChanged carries the chosen row each time the combo's
 * choice changes; refilling the combo emits nothing by itself, selecting
 * the family's default guest afterwards emits once.  A 64-bit guest on a
 * host that cannot run one shows a warning.  The host's table errors
 * (cui::Error) pass to the caller, except while a version change restores
 * the previous choice.  Main loop only.
 */
#ifndef QARSEN_ZELILINUX_GOSSELECTOR_H
#define QARSEN_ZELILINUX_GOSSELECTOR_H

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "cui/host.h"
#include "lui/captionBox.h"
#include "lui/frame.h"
#include "zeliLinux/shell/labelBox.h"

namespace ui {

class GosSelector : public lui::Frame {
public:
   class Columns : public Gtk::TreeModelColumnRecord {
   public:
      Columns()
      {
         add(name);
         add(row);
      }
      Gtk::TreeModelColumn<Glib::ustring> name;
      Gtk::TreeModelColumn<cui::Host::GuestOSInfo> row;
   };

   /* host must outlive the selector. */
   GosSelector(cui::Host *host, int hwVersion);
   ~GosSelector() override;

   /* Rebuilds families and versions; nothing for the version shown already. */
   void SetHwVersion(int hwVersion);
   int GetHwVersion() const { return hwVersion; }
   /* The selected row, or an empty one (empty key). */
   cui::Host::GuestOSInfo GetGuest();
   /* Selects the row's family and the row, unless its key is selected already. */
   void SetGuest(const cui::Host::GuestOSInfo &row);
   /* Activates the family and refills the versions for it (also when active); an unknown key does nothing. */
   void SelectFamily(const std::string &familyKey);
   /* The first version row with that key; an unknown key does nothing. */
   void SelectGuest(const std::string &guestKey);

   /* For the pages that lay out beside it and for tests. */
   const std::vector<Gtk::RadioButton *> &GetFamilyButtons() const { return buttons; }
   Gtk::ComboBox &GetVersionCombo() { return combo; }
   lui::IconLabelBox &GetWarning() { return warning; }

   sigc::signal<void, const cui::Host::GuestOSInfo &> guestChanged;

private:
   void ClearFamilies();
   void OnFamilyToggled(Gtk::RadioButton *button, std::string familyKey);
   void OnGuestChanged();

   cui::Host *host;
   int hwVersion = -1;
   Columns columns;
   Glib::RefPtr<Gtk::ListStore> versions;
   Gtk::ComboBox combo;
   Gtk::CellRendererText cell;
   Gtk::VBox content;
   Gtk::VBox familyBox;
   LabelBox versionBox;
   lui::IconLabelBox warning;
   std::vector<Gtk::RadioButton *> buttons;   /* owned */
   std::vector<std::string> familyKeys;       /* beside buttons */
   sigc::connection comboChanged;
   bool selectingFamily = false;
};

} // namespace ui

#endif
