#include "cui/wizard/page.h"

namespace cui {
namespace wizard {

// Bound to the virtual Validate, so a page class's own check runs unless a wizard installs another.
Page::Page() : validator(sigc::mem_fun(*this, &Page::Validate))
{
}

Page::~Page() = default;

void Page::OnShow()
{
}

void Page::Validate(const DoneSlot &done)
{
   done(true, "");
}

void Page::SetNextPage(Page *page)
{
   if (page == next) {
      return;
   }
   next = page;
   nextChangedSignal.emit();
}

void Page::SetState(bool &field, bool value)
{
   if (field == value) {
      return;
   }
   field = value;
   stateChangedSignal.emit();
}

void Page::SetCanGoBack(bool can)
{
   SetState(canGoBack, can);
}

void Page::SetCanGoForward(bool can)
{
   SetState(canGoForward, can);
}

void Page::SetCanCancel(bool can)
{
   SetState(canCancel, can);
}

void Page::RunValidator(const DoneSlot &done)
{
   if (validator.empty() || validator.blocked()) {
      return;
   }
   validator(done);
}

}  // namespace wizard
}  // namespace cui
