/*
 * An editable list of a host's devices of one kind (for the new-disk
 * wizard, kind 15: the host's hard disks), by path; the user may type a
 * path of his own.
 */
#ifndef QARSEN_ZELILINUX_DEVICENODESELECTOR_H
#define QARSEN_ZELILINUX_DEVICENODESELECTOR_H

#include <gtkmm.h>

#include "cui/host.h"

namespace ui {

class DeviceNodeSelector : public Gtk::ComboBoxEntry {
public:
   struct Columns : public Gtk::TreeModelColumnRecord {
      Columns() { add(text); }
      Gtk::TreeModelColumn<Glib::ustring> text;
   };

   /* host is borrowed and must outlive the selector. */
   DeviceNodeSelector(int kind, cui::Host *host);
   ~DeviceNodeSelector() override;

   /* Refills the list (the host's order reversed); a typed text stays. The same kind again changes nothing. */
   void SetKind(int kind);
   /* The path chosen or typed. */
   Glib::ustring GetText() const;

private:
   Columns mColumns;
   Glib::RefPtr<Gtk::ListStore> mStore;
   int mKind = -1;
   cui::Host *mHost;
};

} // namespace ui

#endif
