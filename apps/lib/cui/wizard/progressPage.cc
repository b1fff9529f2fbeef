#include "cui/wizard/progressPage.h"

#include "misc/panic.h"

namespace cui {
namespace wizard {

ProgressPage::~ProgressPage() = default;

int ProgressPage::SetStages(const std::vector<std::string> &texts)
{
   ASSERT(!texts.empty());
   stages = texts;
   count = static_cast<int>(stages.size());
   return count;
}

void ProgressPage::OnShow()
{
   startedSignal.emit();
   ASSERT(count != 0);
   Page::OnShow();
   for (int i = 0; i < count; i++) {
      SetStageState(i, STAGE_PENDING, "");
   }
   SetStageState(0, STAGE_ACTIVE, "");
   current = 0;
   SetCanGoBack(false);
   SetCanGoForward(false);
   SetCanCancel(false);
}

void ProgressPage::NextStage()
{
   ASSERT(current < count);
   SetStageState(current, STAGE_DONE, "");
   current++;
   if (current == count) {
      SetCanGoBack(true);
      SetCanGoForward(true);
      SetCanCancel(true);
      doneSignal.emit();
   } else {
      SetStageState(current, STAGE_ACTIVE, "");
   }
}

void ProgressPage::FailStage(const std::exception &error)
{
   // After the last stage there is no stage left to fail.
   ASSERT(current < count);
   SetStageState(current, STAGE_FAILED, error.what());
   SetCanGoBack(true);
   SetCanCancel(true);
}

const std::string &ProgressPage::GetStage(int index) const
{
   ASSERT(index >= 0 && index < count);
   return stages[index];
}

}  // namespace wizard
}  // namespace cui
