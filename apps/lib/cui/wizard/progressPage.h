/*
 * The page on which a wizard's final operation runs as a list of stages,
 * each pending, active, done or failed.  While the stages run nothing may
 * be pressed; when the last is done everything may (Close ends the
 * wizard); when one fails the user may go back or cancel, never Close.
 * The view shows each stage through SetStageState.
 */
#ifndef QARSEN_CUI_WIZARD_PROGRESSPAGE_H
#define QARSEN_CUI_WIZARD_PROGRESSPAGE_H

#include <exception>
#include <string>
#include <vector>

#include "cui/wizard/page.h"

namespace cui {
namespace wizard {

class ProgressPage : public virtual Page {
public:
   enum StageState {
      STAGE_PENDING = 0,
      STAGE_ACTIVE = 1,
      STAGE_DONE = 2,
      STAGE_FAILED = 3,  // the state's text is the error
   };

   ProgressPage() = default;
   ~ProgressPage() override;

   /*
    * The stage texts (message strings with IDs), not empty; returns their
    * number.  Set before the page is shown, at the latest from a handler
    * of startedSignal.
    */
   virtual int SetStages(const std::vector<std::string> &texts);
   /* Starts the stages over: all pending, the first active, nothing allowed. */
   void OnShow() override;

   /* The current stage has completed. */
   void NextStage();
   /* The current stage has failed with error's what() text. */
   void FailStage(const std::exception &error);

   const std::string &GetStage(int index) const;
   int GetStageCount() const { return count; }

   /* The last stage completed. */
   sigc::signal<void> doneSignal;
   /* The page is being shown; its stages are reset right after. */
   sigc::signal<void> startedSignal;

protected:
   virtual void SetStageState(int index, StageState state, const std::string &text) = 0;

private:
   std::vector<std::string> stages;
   int current = 0;
   int count = 0;
};

}  // namespace wizard
}  // namespace cui

#endif
