#include "lui/dlgProgress.h"

#include "cui/cui.h"
#include "misc/panic.h"

namespace lui {

DlgProgress::DlgProgress(const Glib::ustring &text) : DlgText(text)
{
   set_title("Progress");
   SetIcon(Gtk::StockID("zeli_progress"));
   SetButtonLabel("Cancel");
   bar.show();
   textColumn.pack_start(bar, false, false, 0);
}

void DlgProgress::SetCancellable(bool cancellable)
{
   cancelButton->set_sensitive(cancellable);
   // Without its Cancel the window has nothing to focus but the text: left so, it shows selected.
   SetTextFocusable(cancellable);
}

void DlgProgress::SetText(const std::string &text)
{
   DlgText::SetText(Glib::ustring(text));
}

void DlgProgress::SetPercent(unsigned percent)
{
   bar.set_fraction(percent / 100.0);
   bar.set_text(cui::Format("%u%%", percent));
}

void DlgProgress::Pulse()
{
   bar.set_text("");
   bar.pulse();
}

void DlgProgress::PlaceButtons(const std::vector<Gtk::Button *> &buttons, int cancel, int dflt,
                               int help)
{
   Dlg::PlaceButtons(buttons, cancel, dflt, help);
   ASSERT(buttons.size() == 1);
   cancelButton = buttons[0];
}

} // namespace lui
