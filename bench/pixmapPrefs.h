/*
 * What the benchmarks on the console's pictures share: preferences of a
 * fresh home (HOME and the host configuration pointed into it) whose
 * library directory holds the pixmaps the build draws.
 */
#ifndef QARSEN_BENCH_PIXMAPPREFS_H
#define QARSEN_BENCH_PIXMAPPREFS_H

#include <gtk/gtk.h>
#include <gtkmm/main.h>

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

/*
 * GTK and gtkmm on the display, then UseDrawnPixmaps: 0 to go on, else the
 * exit status (77 without a display, said on stderr naming program).
 */
inline int
StartGtkWithDrawnPixmaps(const char *program, const peers::TempDir &home, const char *libdir)
{
   if (getenv("DISPLAY") == nullptr || !gtk_init_check(nullptr, nullptr)) {
      fprintf(stderr, "%s needs a display\n", program);
      return 77;
   }
   Gtk::Main::init_gtkmm_internals();
   return UseDrawnPixmaps(home, libdir) ? 0 : 1;
}

#endif
