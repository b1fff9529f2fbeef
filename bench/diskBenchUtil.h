/*
 * Set-up shared by the disk benchmarks: a fresh directory under /var/tmp
 * (so the disk, not memory, is measured) and the library started around
 * one interleaved run.
 */
#ifndef QARSEN_BENCH_DISKBENCHUTIL_H
#define QARSEN_BENCH_DISKBENCHUTIL_H

#include "benchUtil.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "disklib/diskLib.h"

/*
 * Makes /var/tmp/qarsen-bench-<tag>-XXXXXX into dir, runs the benchmarks,
 * then cleanUp (which removes what it made, dir last) before the library
 * stops.  FALSE when set-up failed.
 */
inline bool
RunDiskBenchmarks(int argc, char **argv, const char *tag, std::string &dir, void (*cleanUp)())
{
   std::string tmpl = std::string("/var/tmp/qarsen-bench-") + tag + "-XXXXXX";
   if (mkdtemp(&tmpl[0]) == NULL || !DiskLib_Init()) {
      fprintf(stderr, "set-up failed\n");
      return false;
   }
   dir = tmpl;
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   cleanUp();
   DiskLib_Exit();
   printf("\n");
   return true;
}

#endif  // QARSEN_BENCH_DISKBENCHUTIL_H
