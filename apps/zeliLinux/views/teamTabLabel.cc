#include "zeliLinux/views/teamTabLabel.h"

#include "zeliLinux/team/team.h"

namespace ui {

void TeamTabLabel::SetTeam(Team *t)
{
   team = t;
   // The model's change signal is the one that carries a new name.
   Follow(team != nullptr ? &team->powerStateChanged : nullptr,
          sigc::mem_fun(*this, &TeamTabLabel::UpdateIcon), team != nullptr ? &team->changed : nullptr,
          sigc::mem_fun(*this, &TeamTabLabel::UpdateText));
}

void TeamTabLabel::UpdateIcon()
{
   SetIcon(team->GetPowerStockID());
}

void TeamTabLabel::UpdateText()
{
   SetTextRead([this] { return team->GetDisplayName(); }, "team");
}

} // namespace ui
