#include "lui/dlgMessages.h"

#include <algorithm>

namespace lui {

namespace {

/* The one-button kinds: their single "OK" is cancel and default. */
template <typename D>
void DressOneButton(D &dlg, const char *title, const Gtk::StockID &icon)
{
   dlg.set_title(title);
   dlg.SetIcon(icon);
   dlg.SetButtonLabel("OK");
}

} // namespace

DlgInfo::DlgInfo(const Glib::ustring &text) : DlgText(text)
{
   DressOneButton(*this, "Information", Gtk::Stock::DIALOG_INFO);
}

DlgWarning::DlgWarning(const Glib::ustring &text) : DlgText(text)
{
   DressOneButton(*this, "Warning", Gtk::Stock::DIALOG_WARNING);
}

DlgError::DlgError(const Glib::ustring &text) : DlgText(text)
{
   DressOneButton(*this, "Error", Gtk::Stock::DIALOG_ERROR);
}

DlgHint::DlgHint(const Glib::ustring &text) : DlgText(text)
{
   DressOneButton(*this, "Hint", Gtk::Stock::DIALOG_INFO);
}
DlgQuestion::DlgQuestion(const Glib::ustring &text, const std::vector<Glib::ustring> &labels,
                         int cancel, int dflt)
   : DlgText(text)
{
   set_title("Question");
   SetIcon(Gtk::Stock::DIALOG_QUESTION);
   SetButtons(labels, cancel, dflt);
}

DlgSQuestion::DlgSQuestion(const Glib::ustring &text, const std::vector<Glib::ustring> &labels,
                           int cancel, int dflt)
   : DlgText(text)
{
   set_title("Question");
   SetIcon(Gtk::Stock::DIALOG_QUESTION);
   SetButtons(labels, cancel, dflt);
}

DlgTip::DlgTip(const std::string &text, const std::vector<Glib::ustring> &labels, int cancel,
               int dflt)
   : DlgText(text)
{
   set_title("Tip of the Day");
   SetCheckLabel("Show tips at startup");
   SetIcon(Gtk::Stock::DIALOG_INFO);
   SetButtons(labels, cancel, dflt);
}

void DlgTip::SetTip(const std::string &text)
{
   DlgText::SetText(Glib::ustring(text));
   int w = 0, h = 0;
   GetBestSize(w, h);
   int cw = 0, ch = 0;
   get_size(cw, ch);
   if (w <= cw && h <= ch) {
      return;
   }
   resize(std::max(w, cw), std::max(h, ch));
}

} // namespace lui
