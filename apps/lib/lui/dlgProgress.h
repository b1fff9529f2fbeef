/*
 * A message with a progress bar and one Cancel button.  Pressing Cancel
 * (or Escape, or the close box) is the dialog's only answer: its owner
 * takes it as a request to cancel the work.
 */
#ifndef QARSEN_LUI_DLGPROGRESS_H
#define QARSEN_LUI_DLGPROGRESS_H

#include <string>

#include "cui/dlg.h"
#include "lui/dlgText.h"

namespace lui {

class DlgProgress : public virtual cui::DlgProgress,
                    public virtual DlgNoChoice,
                    public virtual DlgText {
public:
   explicit DlgProgress(const Glib::ustring &text);

   void SetCancellable(bool cancellable) override;
   void SetText(const std::string &text) override;
   using DlgText::SetText;
   /* 0 to 100, as a fraction and as "42%". */
   void SetPercent(unsigned percent);
   void SetProgress(unsigned percent) override { SetPercent(percent); }
   /* One step of the bar moving back and forth: work whose share done is not known. */
   void Pulse();

   void PlaceButtons(const std::vector<Gtk::Button *> &buttons, int cancel, int dflt,
                     int help) override;

private:
   Gtk::ProgressBar bar;
   Gtk::Button *cancelButton = nullptr;
};

} // namespace lui

#endif
