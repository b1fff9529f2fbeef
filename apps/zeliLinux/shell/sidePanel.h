/*
 * ui::SidePanel: the titled pane at the left of the main window, a title
 * line with a close button above one content widget.  The title gives way
 * to "..." when the pane is too narrow for it.
 */
#ifndef QARSEN_ZELILINUX_SIDEPANEL_H
#define QARSEN_ZELILINUX_SIDEPANEL_H

#include <gtkmm.h>

namespace ui {

class SidePanel : public Gtk::Table {
public:
   /* title carries a mnemonic underscore. */
   explicit SidePanel(const Glib::ustring &title);

   /* Once: the widget below the title, which the title's mnemonic focuses. */
   void SetContent(Gtk::Widget &content);

   /* The user closed the panel with its close button (it is hidden by then). */
   sigc::signal<void> closed;

   Gtk::Label &GetTitle() { return title; }
   Gtk::Button &GetCloseButton() { return closeButton; }

private:
   void OnCloseClicked();

   Gtk::Label title;
   Gtk::Button closeButton;
};

} // namespace ui

#endif
