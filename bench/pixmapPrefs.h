/*
 * What the benchmarks on the console's pictures share: preferences of a
 * fresh home (HOME and the host configuration pointed into it) whose
 * library directory holds the pixmaps the build draws.
 */
#ifndef QARSEN_BENCH_PIXMAPPREFS_H
#define QARSEN_BENCH_PIXMAPPREFS_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "../tests/peers/peerUtil.h"
#include "dict/preference.h"
#include "misc/commonState.h"

/* Starts the preferences in home with libdir as the library directory; false (said) when they fail. */
inline bool
UseDrawnPixmaps(const peers::TempDir &home, const char *libdir)
{
   mkdir((home.path + "/.qarsen").c_str(), 0700);
   std::ofstream(home.path + "/.qarsen/config") << "libdir = \"" << libdir << "\"\n";
   setenv("HOME", home.path.c_str(), 1);
   setenv("QARSEN_HOST_CONFIG", (home.path + "/host-config").c_str(), 1);
   if (CommonState_Get() == nullptr) {
      CommonState_Init();
   }
   Preference_IDontWantPoll();
   if (!Preference_Init()) {
      fprintf(stderr, "preferences failed\n");
      return false;
   }
   return true;
}

#endif
