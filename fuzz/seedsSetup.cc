/*
 * Writes the seeds of an installer actions' target, the body's list, each
 * run through the body as it goes in.  Built once per package, since each
 * package's library has actions of the same names:
 *
 *    qarsen_fuzz_seeds_setupGavrel fuzz/corpus
 *    qarsen_fuzz_seeds_setupConsole fuzz/corpus
 *    qarsen_fuzz_seeds_setupOvrix fuzz/corpus
 */
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#if defined(SEEDS_SETUP_OVRIX)
#include "ovrixSetupAid/tests/ovrixFuzzBody.h"
#define SEEDS_TARGET "setupOvrix"
namespace body = ovrixfuzz;
#elif defined(SEEDS_SETUP_CONSOLE)
#include "consoleSetupAid/tests/consoleFuzzBody.h"
#define SEEDS_TARGET "setupConsole"
namespace body = consolefuzz;
#else
#include "gavrelSetupAid/tests/gavrelFuzzBody.h"
#define SEEDS_TARGET "setupGavrel"
namespace body = gavrelfuzz;
#endif

int
main(int argc, char **argv)
{
   if (argc != 2) {
      fprintf(stderr, "usage: %s CORPUS-DIR\n", argv[0]);
      return 2;
   }
   std::string dir = std::string(argv[1]) + "/" SEEDS_TARGET;
   mkdir(argv[1], 0755);
   mkdir(dir.c_str(), 0755);
   for (const auto &seed : body::Seeds()) {
      body::FuzzOne((const uint8_t *)seed.second.data(), seed.second.size());
      std::string path = dir + "/" + seed.first;
      FILE *f = fopen(path.c_str(), "wb");
      if (f == NULL || fwrite(seed.second.data(), 1, seed.second.size(), f) != seed.second.size() ||
          fclose(f) != 0) {
         fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
         return 1;
      }
   }
   return 0;
}
