/*
 * ui::TeamEditable: the console's editable copy of one team's settings, a
 * cui::TeamEditable that reports through a dialog manager; and
 * ui::TeamEditableSimple, which runs one edit of a team (load, the edit,
 * save) outside the settings dialog and reports once.
 */
#ifndef QARSEN_ZELILINUX_TEAMEDITABLE_H
#define QARSEN_ZELILINUX_TEAMEDITABLE_H

#include "cui/teamEditable.h"

namespace lui {
class DlgMgr;
}

namespace ui {

class TeamEditable : public cui::TeamEditable {
public:
   /* team may be null; dlgMgr not null. */
   TeamEditable(cui::Team *team, cui::DlgMgr *dlgMgr);

   /* Shows "Error adding virtual machine to team: %s." through dlgMgr unless cancelled. */
   static cui::ErrorSlot AddVMErrorSlot(lui::DlgMgr *dlgMgr);
};

class TeamEditableSimple : public cui::TeamEditableSimple {
public:
   /*
    * One edit of team on a new ui::TeamEditable (reporting through the
    * team's dialog manager); exactly one of error and done once it ends.
    * The runner deletes itself.
    */
   static void Run(cui::Team *team, const cui::Team::EditSlot &edit, const cui::ErrorSlot &error,
                   const sigc::slot<void> &done);

private:
   TeamEditableSimple(cui::Team *team, const cui::Team::EditSlot &edit, const cui::ErrorSlot &error,
                      const sigc::slot<void> &done)
      : cui::TeamEditableSimple(team, edit, error, done)
   {
   }
};

} // namespace ui

#endif
