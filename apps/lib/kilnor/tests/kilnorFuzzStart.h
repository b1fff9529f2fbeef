/*
 * What the Kilnor fuzz bodies need of the process when the library is not
 * started (the fuzz targets run them so): the handle table and the job
 * type, and with pollLoop the common state and the poll loop the bodies
 * then turn themselves.  With the library started all of it is the
 * library's and nothing is done.
 */
#ifndef QARSEN_KILNOR_TESTS_KILNORFUZZSTART_H
#define QARSEN_KILNOR_TESTS_KILNORFUZZSTART_H

#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorJob.h"
#include "misc/commonState.h"
#include "pollGtk/poll.h"
#include "user/log.h"

inline void
KilnorFuzzStartWithoutLibrary(bool pollLoop)
{
   static bool handles = false;
   if (Kilnor_GetLibrary() != NULL) {
      return;
   }
   if (pollLoop && CommonState_Get() == NULL) {
      CommonState_Init();
      Poll_InitGtk(NULL);
   }
   if (!handles) {
      Log_SetQuietWarnings(TRUE);
      KilnorHandles_Init();
      KilnorJob_Setup();
      handles = true;
   }
}

#endif
