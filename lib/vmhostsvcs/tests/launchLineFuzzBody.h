/*
 * One fuzz input as a configuration file whose "#!" line decides whether
 * the file may be executed as the VM program (the SELinux launch): the
 * input is the file.  The check must not fail on any file, and it may
 * accept one only if its first line (to its first NUL) is "#!", blanks,
 * the program's path and nothing but line-end blanks.  Shared by fuzz/vmhsLaunchLine.cc and
 * the seeded-mutation test; the caller names the file to write.
 */
#ifndef QARSEN_VMHOSTSVCS_TESTS_LAUNCHLINEFUZZBODY_H
#define QARSEN_VMHOSTSVCS_TESTS_LAUNCHLINEFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "vmhostsvcs/vmhsInt.h"

#define LAUNCHLINE_FUZZ_PROGRAM "/usr/lib/qarsen/bin/qarsen-ryx"

static inline void
LaunchLineFuzzOne(const std::string &path, const uint8_t *data, size_t size)
{
   FILE *f = fopen(path.c_str(), "wb");
   if (f == NULL || fwrite(data, 1, size, f) != size || fclose(f) != 0) {
      fprintf(stderr, "vmhsLaunchLine: cannot write %s\n", path.c_str());
      abort();
   }
   if (!VMHS_CfgStartsProgram(path.c_str(), LAUNCHLINE_FUZZ_PROGRAM)) {
      return;
   }
   std::string text((const char *)data, size);
   /* The line ends at its first NUL as well, for the check as for the kernel. */
   std::string line = text.substr(0, std::min(text.find('\n'), text.find('\0')));
   size_t at = 2;
   while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
      at++;
   }
   std::string rest = line.substr(at);
   bool ok = line.compare(0, 2, "#!") == 0 &&
             rest.compare(0, sizeof LAUNCHLINE_FUZZ_PROGRAM - 1, LAUNCHLINE_FUZZ_PROGRAM) == 0 &&
             rest.find_first_not_of("\r \t", sizeof LAUNCHLINE_FUZZ_PROGRAM - 1) ==
                std::string::npos;
   if (!ok) {
      fprintf(stderr, "vmhsLaunchLine: accepted a first line that names another program\n");
      abort();
   }
}

static inline std::vector<std::pair<std::string, std::string>>
LaunchLineFuzzSeeds(void)
{
   return {
      {"program", "#!" LAUNCHLINE_FUZZ_PROGRAM "\nconfig.version = \"8\"\n"},
      {"blanks", "#! \t" LAUNCHLINE_FUZZ_PROGRAM " \r\nconfig.version = \"8\"\n"},
      {"shell", "#!/bin/sh\n" LAUNCHLINE_FUZZ_PROGRAM "\n"},
      {"suffix", "#!" LAUNCHLINE_FUZZ_PROGRAM "x\n"},
      {"no-line", "config.version = \"8\"\n"},
   };
}

#endif
