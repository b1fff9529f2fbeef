#include "cui/vmBackgroundJobMgr.h"

#include "cui/cui.h"
#include "cui/vm.h"
#include "user/log.h"

namespace cui {

VMBackgroundJobMgr::VMBackgroundJobMgr(VM *vm) : ctx(NewCtx())
{
   ctx->SetCurrentPath(vm->GetPath());
   ctx["ryx/backgroundJob/"].RegisterCallback(sigc::mem_fun(*this, &VMBackgroundJobMgr::Update), true);
   Update();
}

/* The context's end takes the registration with it. */
VMBackgroundJobMgr::~VMBackgroundJobMgr() = default;

void
VMBackgroundJobMgr::Update()
{
   std::string newText;
   long long sum = 0;
   int count = 0;
   try {
      for (tarn::ArrayIterator job(ctx, "ryx/backgroundJob/#/"); job; ++job) {
         int p = ctx[*job + "progress/"];
         if (p < 0) {
            continue;
         }
         sum += p;
         count++;
         if (!newText.empty()) {
            newText += "\n";
         }
         newText += static_cast<std::string>(ctx[*job + "text/"]);
      }
   } catch (const tarn::Error &e) {
      /* A job half written or going away: the next change shows it whole. */
      Log("VMBackgroundJobMgr: reading the jobs failed: %s\n", e.what());
      return;
   }
   int newProgress = count > 0 ? static_cast<int>(sum / count) : -1;
   if (newProgress == progress && newText == text) {
      return;
   }
   progress = newProgress;
   text = newText;
   changed.emit();
}

}  // namespace cui
