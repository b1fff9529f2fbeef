/*
 * The message-format fuzz target's check over seeded mutations of typical
 * translations, so the gcc build runs what the fuzzer runs.
 */
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "user/tests/msgFuzzBody.h"

namespace {

TEST(MsgFormatMutation, AcceptedTranslationsFormatSafely)
{
   const std::vector<std::string> seeds = {
      std::string(1, '\0') + "Impossible d'ouvrir %s",
      std::string(1, '\1') + "%d Elemente",
      std::string(1, '\2') + "%2$d Teile in %1$s",
      std::string(1, '\3') + "%lu octets",
      std::string(1, '\4') + "%.*s !",
      std::string(1, '\5') + "%5.1f %%",
      std::string(1, '\6') + "%c %p",
      std::string(1, '\7') + "Keine %% Argumente.",
   };
   const char alphabet[] = "%%%$*.123lhzdsucpfn' -#";
   std::mt19937 rng(2024);
   for (const std::string &seed : seeds) {
      MsgFuzzOne((const uint8_t *)seed.data(), seed.size());
      for (int i = 0; i < 2000; i++) {
         std::string m = seed;
         int edits = 1 + (int)(rng() % 4);
         for (int e = 0; e < edits; e++) {
            size_t pos = 1 + (m.size() > 1 ? rng() % (m.size() - 1) : 0);
            char c = (rng() % 4 == 0) ? (char)rng() : alphabet[rng() % (sizeof alphabet - 1)];
            switch (rng() % 3) {
            case 0:
               if (pos < m.size()) m[pos] = c;
               break;
            case 1:
               m.insert(m.begin() + (long)std::min(pos, m.size()), c);
               break;
            default:
               if (pos < m.size()) m.erase(pos, 1);
               break;
            }
         }
         MsgFuzzOne((const uint8_t *)m.data(), m.size());
      }
   }
}

}  // namespace
