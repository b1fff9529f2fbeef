/*
 * The console's editable team and its one-shot edit.
 */
#include "zeliLinux/teamEditable.h"

#include "lui/dlgMgr.h"

namespace ui {

TeamEditable::TeamEditable(cui::Team *team, cui::DlgMgr *dlgMgr)
   : cui::TeamEditable(team)
{
   SetDlgMgr(dlgMgr);
}

cui::ErrorSlot TeamEditable::AddVMErrorSlot(lui::DlgMgr *dlgMgr)
{
   return dlgMgr->MakeErrorSlot("Error adding virtual machine to team: %s.");
}

void TeamEditableSimple::Run(cui::Team *team, const cui::Team::EditSlot &edit, const cui::ErrorSlot &error,
                             const sigc::slot<void> &done)
{
   TeamEditableSimple *runner = new TeamEditableSimple(team, edit, error, done);
   // A team made without a dialog manager edits through the model's plain editable.
   cui::DlgMgr *dlgMgr = team != nullptr ? team->GetDlgMgr() : nullptr;
   if (dlgMgr != nullptr) {
      runner->SetEditable(new TeamEditable(team, dlgMgr));
   } else {
      runner->SetEditable(new cui::TeamEditable(team));
   }
   runner->Start();
}

} // namespace ui
