/*
 * What a Tiller test process sets up once, whichever suite runs first: a
 * host configuration of its own, the library, and authdStub in place of
 * the authentication daemon (started per connection on the local pipe, as
 * the daemon is).
 */
#ifndef QARSEN_TILLER_TESTS_TILLERTESTPROCESS_H
#define QARSEN_TILLER_TESTS_TILLERTESTPROCESS_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "../../../tests/peers/peerUtil.h"
#include "connect/cnx.h"
#include "tiller/tiller.h"

inline void TillerTestProcessStart()
{
   static peers::TempDir home;
   static bool started = false;
   if (started) {
      return;
   }
   started = true;
   peers::WriteFile(home / "config", "");
   setenv("QARSEN_HOST_CONFIG", (home / "config").c_str(), 1);
   ASSERT_TRUE(Tiller_Init());
   Cnx_SetAuthdPath(peers::StubPath().c_str());
}

/*
 * The options of the authdStub that the next connections meet: --serve
 * SERVICE=PROGRAM (a stand-in, by its path in the build tree) for each
 * service, and the arguments all of them are given.
 */
inline void TillerServe(const std::vector<std::pair<std::string, std::string>> &services,
                        const std::vector<std::string> &args)
{
   std::string env;
   for (const auto &s : services) {
      env += "--serve\x1f" + s.first + "=" + peers::BinDir() + "/" + s.second + "\x1f";
   }
   for (const std::string &a : args) {
      env += "--serve-arg\x1f" + a + "\x1f";
   }
   setenv("QARSEN_AUTHD_STUB_OPTS", env.c_str(), 1);
}

/* A handle's last error text (code and detail), and its code through code. */
template <typename Handle>
std::string TillerLastError(int (*getter)(Handle *, char **), Handle *h, int *code = nullptr)
{
   char *text = nullptr;
   int c = getter(h, &text);
   if (code != nullptr) {
      *code = c;
   }
   std::string t = text != nullptr ? text : "";
   Tiller_Free(text);
   return t;
}

#endif
