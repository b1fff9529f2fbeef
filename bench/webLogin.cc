/*
 * The time a web login takes to be refused, by why: a wrong password for a
 * real account is the baseline; an unknown account, a locked one and one
 * past its expiry day should cost the same (target ~1x), so that the time
 * does not tell which accounts exist.  The real accounts' hash is of the
 * system's default method, as new passwords get it.
 */
#include <benchmark/benchmark.h>

#include <crypt.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "auth/auth.h"
#include "benchUtil.h"

namespace {

void
Login(benchmark::State &state, const char *user)
{
   for (auto _ : state) {
      benchmark::DoNotOptimize(Auth_AuthenticateUser(user, "not the password"));
   }
}

void BM_WrongPassword(benchmark::State &state) { Login(state, "alice"); }
void BM_UnknownAccount(benchmark::State &state) { Login(state, "nobody-here"); }
void BM_LockedAccount(benchmark::State &state) { Login(state, "locked"); }
void BM_ExpiredAccount(benchmark::State &state) { Login(state, "expired"); }

BENCHMARK(BM_WrongPassword)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_UnknownAccount)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_LockedAccount)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_ExpiredAccount)->Repetitions(SmokeOr(1, 3));

}  // namespace

int main(int argc, char **argv)
{
   char setting[CRYPT_GENSALT_OUTPUT_SIZE];
   struct crypt_data data = {};
   const char *hash = crypt_gensalt_rn(NULL, 0, NULL, 0, setting, sizeof setting) != NULL
                         ? crypt_r("the password", setting, &data) : NULL;
   char tmpl[] = "/tmp/benchWebLoginXXXXXX";
   if (hash == NULL || hash[0] == '*' || mkdtemp(tmpl) == NULL) {
      fprintf(stderr, "bench_webLogin: no hash or no directory\n");
      return 1;
   }
   std::string dir = tmpl;
   /* As root the shadow file is read; otherwise the hash stands in the password file. */
   bool root = geteuid() == 0;
   std::string field = root ? "x" : hash;
   std::ofstream(dir + "/passwd") << "alice:" << field << ":1001:1001::/:/bin/sh\n"
                                  << "locked:" << (root ? "x" : "!") << ":1002:1002::/:/bin/sh\n"
                                  << "expired:" << field << ":1003:1003::/:/bin/sh\n";
   std::ofstream(dir + "/shadow") << "alice:" << hash << ":19000:0:99999:7:::\n"
                                  << "locked:!" << hash << ":19000:0:99999:7:::\n"
                                  << "expired:" << hash << ":1:0:99999:7::2:\n";
   Auth_SetAccountFiles((dir + "/passwd").c_str(), (dir + "/shadow").c_str());
   benchmark::Initialize(&argc, argv);
   RatioReporter rep;
   RunBench(&rep);
   benchmark::Shutdown();
   printf("web login refused (%s hash), against a wrong password (%.2f ms): unknown %.2fx, "
          "locked %.2fx, expired %.2fx (target ~1x)\n",
          std::string(setting, 3).c_str(), rep.Ns("BM_WrongPassword") / 1e6,
          rep.Ratio("BM_UnknownAccount", "BM_WrongPassword"),
          rep.Ratio("BM_LockedAccount", "BM_WrongPassword"),
          rep.Ratio("BM_ExpiredAccount", "BM_WrongPassword"));
   Auth_SetAccountFiles(NULL, NULL);
   unlink((dir + "/passwd").c_str());
   unlink((dir + "/shadow").c_str());
   rmdir(dir.c_str());
   return 0;
}
