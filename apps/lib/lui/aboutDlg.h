/*
 * The about box: the product's name and version, facts about the local
 * machine (host name, memory, operating system, the console's log file)
 * and the legal notices, with one "Close" button.  It is built whole in
 * its constructor and shows the values of that moment; the caller adds it
 * to a dialog manager like any other dialog.
 */
#ifndef QARSEN_LUI_ABOUTDLG_H
#define QARSEN_LUI_ABOUTDLG_H

#include <gtkmm.h>

#include "lui/dlg.h"

namespace lui {

class AboutDlg : public virtual DlgNoChoice {
public:
   /* The host facts come from cui::GetLocalHost(), which must be set. */
   AboutDlg(const Glib::ustring &product, const Glib::ustring &version,
            const Glib::RefPtr<Gdk::Pixbuf> &image);
   ~AboutDlg() override;

private:
   /* A header row across both columns, with spacer rows around it. */
   void AddSection(const Glib::ustring &title);
   /* A bold label and a selectable value; both taken as plain text. */
   void AddRow(const Glib::ustring &label, const Glib::ustring &value);
   /* A paragraph below the table. */
   void AddText(const Glib::ustring &text);
   void AttachFullRow(GtkWidget *widget);

   Gtk::VBox content;
   Gtk::Table table;
   int rows;
};

} // namespace lui

#endif
