#include "zeliLinux/shell/sidePanel.h"

#include "zeliLinux/shell/flatCloseButton.h"
#include "zeliLinux/settings/vmElBox.h"

namespace ui {

SidePanel::SidePanel(const Glib::ustring &titleText)
   : Gtk::Table(1, 1, false)
{
   Gtk::Widget *elBox = Gtk::manage(Glib::wrap(VmElBox_New()));
   elBox->show();
   attach(*elBox, 0, 1, 0, 1, Gtk::EXPAND | Gtk::FILL, Gtk::FILL, 0, 0);

   title.show();
   VmElBox_SetContent(VM_EL_BOX(elBox->gobj()), GTK_WIDGET(title.gobj()));
   title.set_text_with_mnemonic(titleText);
   title.set_alignment(0.0, 0.5);

   Gtk::Label *ellipsis = Gtk::manage(new Gtk::Label("..."));
   ellipsis->show();
   VmElBox_SetEllipsis(VM_EL_BOX(elBox->gobj()), GTK_WIDGET(ellipsis->gobj()));
   ellipsis->set_alignment(0.5, 0.5);

   closeButton.show();
   attach(closeButton, 1, 2, 0, 1, Gtk::FILL, Gtk::FILL, 0, 0);
   closeButton.signal_clicked().connect(sigc::mem_fun(*this, &SidePanel::OnCloseClicked));
   MakeFlatCloseButton(closeButton);
}

void SidePanel::SetContent(Gtk::Widget &content)
{
   attach(content, 0, 2, 1, 2, Gtk::EXPAND | Gtk::FILL, Gtk::EXPAND | Gtk::FILL, 0, 0);
   title.set_mnemonic_widget(content);
   // The content is a scrolled window: what is in it takes the focus, as the Tab key would
   // give it (the default handler would focus the scrolled window itself).
   content.signal_mnemonic_activate().connect(
      [&content](bool) {
         if (!content.child_focus(Gtk::DIR_TAB_FORWARD) && content.get_can_focus()) {
            content.grab_focus();
         }
         return true;
      },
      false);
}

void SidePanel::OnCloseClicked()
{
   hide();
   closed.emit();
}

} // namespace ui
