/*
 * Packs a check box under the message and lets the owner preset, relabel and read it.
 */
#include "lui/dlgSuppress.h"

#include "misc/panic.h"

namespace lui {

DlgSuppress::DlgSuppress() : DlgText(""), check("Never show this dialog again", false)
{
   check.show();
   // Not expanding, so spare height goes to the scroller already in the column.
   textColumn.pack_start(check, false, false, 0);
}

void DlgSuppress::SetSuppressed(bool suppressed)
{
   check.set_active(suppressed);
}

bool DlgSuppress::IsSuppressed()
{
   ASSERT(IsAnswered());
   return check.get_active();
}

void DlgSuppress::SetCheckLabel(const Glib::ustring &label)
{
   check.set_label(label);
}

} // namespace lui
