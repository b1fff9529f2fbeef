/*
 * The new-VM and new-team commands and the favourites commands.
 */
#include "zeliLinux/app.h"

namespace ui {

void App::OnNewVM(bool) {}

void App::OnNewTeam(bool) {}

void App::OnAddFavourites() {}

void App::OnRemoveFavourites() {}

void App::UpdateFavouritesActions() {}

} // namespace ui
