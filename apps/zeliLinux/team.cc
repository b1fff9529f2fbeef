#include "zeliLinux/team.h"

namespace ui {

Team::~Team() = default;

} // namespace ui
