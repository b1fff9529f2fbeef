/*
 * Maps a team's power state to its stock icon; states other than 0 and 2 show as off.
 */
#include "zeliLinux/team.h"

namespace ui {

Team::~Team() = default;

Gtk::StockID Team::PowerStockID(int powerState)
{
   switch (powerState) {
   case 0:
      return Gtk::StockID("zeli_team_on");
   case 2:
      return Gtk::StockID("zeli_team_suspend");
   default:
      return Gtk::StockID("zeli_team_off");
   }
}

} // namespace ui
