/*
 * ui::Team: the console's team object.  Teams hold nothing in this
 * console; the class is what the team manager makes and the team tabs and
 * views name.
 */
#ifndef QARSEN_ZELILINUX_TEAM_H
#define QARSEN_ZELILINUX_TEAM_H

#include <gtkmm.h>

#include "cui/team.h"

namespace ui {

class Team : public cui::Team {
public:
   using cui::Team::Team;
   ~Team() override;

   /* The icon of the team's power state. */
   Gtk::StockID GetPowerStockID() const { return PowerStockID(GetPowerState()); }
   /* By power state: 0 on, 1 off, 2 suspended. */
   static Gtk::StockID PowerStockID(int powerState);
};

} // namespace ui

#endif
