/*
 * The per-process common state.
 */
#include "misc/commonState.h"

#include <stdlib.h>

#include "misc/util.h"

// Manages one global pointer that is either given a fresh record or set to the caller's, and is
// cleared once the record is freed.
CommonState *commonState;

void CommonState_Init(void)
{
   commonState = (CommonState *)Util_SafeCalloc(1, sizeof *commonState);
}

void CommonState_Exit(void)
{
   free(commonState);
   commonState = NULL;
}

void CommonState_InitThread(CommonState *sharedCS)
{
   if (sharedCS == NULL) {
      CommonState_Init();
   } else {
      commonState = sharedCS;
   }
}
