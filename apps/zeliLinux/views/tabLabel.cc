/*
 * Lays out icon, name and close button in a row and keeps the name apart from what is displayed,
 * so blanking loses nothing. Follow ties a derived label to an object's signals, whose slots can
 * end in SetTextRead and so in SetText, which redraws and then emits textChanged.
 */
#include "zeliLinux/views/tabLabel.h"

#include "cui/cui.h"
#include "user/log.h"
#include "zeliLinux/shell/flatCloseButton.h"

namespace ui {

TabLabel::TabLabel()
   : Gtk::HBox(false, 5)
{
   icon.show();
   pack_start(icon, false, false, 0);
   label.show();
   pack_start(label, true, true, 0);
   label.set_alignment(0.0, 0.5);
   closeButton.show();
   pack_start(closeButton, false, false, 0);
   MakeFlatCloseButton(closeButton);
}

TabLabel::~TabLabel()
{
   // The followed signals can outlive this label, so both connections are cut before its members
   // go.
   iconConnection.disconnect();
   textConnection.disconnect();
}

void TabLabel::SetIcon(const Gtk::StockID &id)
{
   icon.set(id, Gtk::ICON_SIZE_MENU);
}

void TabLabel::SetText(const Glib::ustring &newText)
{
   text = newText;
   UpdateLabel();
   textChanged.emit();
}

void TabLabel::SetTextShown(bool shown)
{
   textShown = shown;
   UpdateLabel();
}

// A blanked name keeps the width it has with the text, so the tab strip does not jump.
void TabLabel::UpdateLabel()
{
   // The size fixed by an earlier blanking must be lifted first, or the request measured below
   // would be that old size and not the new text's.
   label.set_size_request(-1, -1);
   label.set_text(text);
   if (!textShown) {
      Gtk::Requisition req = label.size_request();
      label.set_size_request(req.width, req.height);
      label.set_text("");
   }
}

void TabLabel::Follow(sigc::signal<void> *iconSignal, const sigc::slot<void> &updateIcon,
                      sigc::signal<void> *textSignal, const sigc::slot<void> &updateText)
{
   // Dropping both old connections first keeps a second Follow from leaving the label tied to two
   // objects.
   iconConnection.disconnect();
   textConnection.disconnect();
   if (iconSignal != nullptr) {
      iconConnection = iconSignal->connect(updateIcon);
      updateIcon();
   }
   if (textSignal != nullptr) {
      textConnection = textSignal->connect(updateText);
      updateText();
   }
}

void TabLabel::SetTextRead(const std::function<std::string()> &read, const char *what)
{
   std::string name;
   try {
      name = read();
   } catch (const cui::Error &e) {
      Warning("TabLabel: cannot read the name of the %s: %s\n", what, e.what());
      name = "Unknown";
   }
   SetText(name);
}

} // namespace ui
