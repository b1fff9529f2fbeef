/*
 * ui::Summary is the base of the summary pages of the object tabs (VM,
 * host, team): a scrollable page with a large bold title, a table of
 * labelled values, and two columns of titled sections below it.  The
 * first section of the left column is "Commands", a column of buttons
 * that are proxies of the object's actions (ui::SummaryAction and
 * ui::PowerAction give them the action's icon and tooltip text).
 *
 * Derived pages fill it; everything here is for them.  Titles, section
 * titles and row values are plain text, never markup.
 */
#ifndef QARSEN_ZELILINUX_SUMMARY_H
#define QARSEN_ZELILINUX_SUMMARY_H

#include <gtkmm.h>

#include "view/header.h"

namespace ui {

class Summary : public Gtk::VBox {
public:
   /* Packing flags of a section and of a column. */
   enum {
      PACK_EXPAND = 1 << 0,
      PACK_FILL = 1 << 2,
   };

   /* A section as AddSection made it; kept by a page that removes it later. */
   struct Section {
      Gtk::Widget *header = nullptr;
      Gtk::Widget *content = nullptr;
      Gtk::Box *column = nullptr;
   };

   Summary();
   ~Summary() override;

   /*
    * Emitted as the page is laid out with how many pixels its content is
    * wider than the page shows (0 or less when it fits), for content that
    * can give way rather than scroll sideways.
    */
   sigc::signal<void, int> overflowSignal;

protected:
   /* Appends the row "title" / value; returns the value label, owned by the table, for set_text. */
   Gtk::Label *NewBoldLabel(const Glib::ustring &title, const Glib::ustring &value);
   /* Appends a command button for the action (not null): a toggle button for a toggle action. */
   void NewActionButton(const Glib::RefPtr<Gtk::Action> &action);
   /* Appends a titled section at the bottom of column 0 or 1; the caller shows the content. */
   Section AddSection(const Glib::ustring &title, Gtk::Widget &content, int column, int packing);
   /*
    * Takes the section away: its header is destroyed and its content
    * removed, which destroys a managed content that nobody else holds a
    * reference on; a caller that adds it again takes a reference first and
    * drops it once the content is back.  An unmanaged content stays with
    * its owner.  An empty record is nothing to remove.
    */
   void RemoveSection(const Section &section);
   void SetTitle(const Glib::ustring &text);
   /* How column 0 or 1 is packed among the columns. */
   void SetColumnPacking(int column, int packing);

private:
   Gtk::VBox &GetColumn(int column);
   void OnViewportAllocate(Gtk::Allocation &allocation);

   view::Header title;
   Gtk::Table info;
   Gtk::VBox commands;
   Gtk::HBox columns;
   Gtk::VBox column0;
   Gtk::VBox column1;
   Gtk::VSeparator separator;
   Gtk::Viewport *viewport = nullptr;
   int rowCount = 0;
};

} // namespace ui

#endif
