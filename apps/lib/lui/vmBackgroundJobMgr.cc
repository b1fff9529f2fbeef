#include "lui/vmBackgroundJobMgr.h"

namespace lui {

VMBackgroundJobMgr::VMBackgroundJobMgr(cui::VM *vm) : cui::VMBackgroundJobMgr(vm)
{
   set_border_width(2);
   bar.set_size_request(100, -1);
   add(bar);
   changed.connect(sigc::mem_fun(*this, &VMBackgroundJobMgr::Update));
   Update();
}

VMBackgroundJobMgr::~VMBackgroundJobMgr() = default;

/*
 * The fraction is set also while the bar is not drawn yet: a widget made
 * while jobs run would otherwise show 0 until the next change.
 */
void VMBackgroundJobMgr::Update()
{
   int progress = GetProgress();
   if (progress < 0) {
      bar.set_fraction(0);
      bar.hide();
      set_has_tooltip(false);
      return;
   }
   bar.show();
   set_tooltip_text(GetText());
   bar.set_fraction(progress / 100.0);
}

} // namespace lui
