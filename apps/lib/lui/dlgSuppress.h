/*
 * A message body with a "Never show this dialog again" box below the text.
 * The dialog keeps no suppression of its own: its owner presets the box
 * and reads it while handling the answer.
 */
#ifndef QARSEN_LUI_DLGSUPPRESS_H
#define QARSEN_LUI_DLGSUPPRESS_H

#include "cui/dlg.h"
#include "lui/dlgText.h"

namespace lui {

class DlgSuppress : public virtual cui::DlgSuppress, public virtual DlgText {
public:
   DlgSuppress();

   void SetSuppressed(bool suppressed) override;
   /* Only inside an answer. */
   bool IsSuppressed() override;
   void SetCheckLabel(const Glib::ustring &label);

private:
   Gtk::CheckButton check;
};

} // namespace lui

#endif
