/*
 * The decoder fuzz body over seeded mutations of typical inputs, so the
 * gcc build runs what the fuzz target explores.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decodeFuzzBody.h"

// Each of the 4000 rounds copies a seed string, applies one to four random byte edits and hands
// the result to MiscDecodeOne, which aborts the process on a broken invariant instead of reporting
// a test failure. The fixed generator seed makes a run repeatable.
TEST(DecodeMutation, SeededMutationsKeepInvariants)
{
   std::vector<std::string> seeds = {
      "", "YWJj", "YQ==", "YW\nJj ZA==", "a%20b%25", "%4G%4", "a#00b#23#00", "=",
      std::string("\0\xff%", 3),
   };
   std::mt19937 rng(20261215);
   for (int round = 0; round < 4000; round++) {
      std::string s = seeds[rng() % seeds.size()];
      int edits = 1 + rng() % 4;
      for (int e = 0; e < edits; e++) {
         // pos may equal the length: an insert then appends, while erase and overwrite skip the
         // edit.
         size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
         switch (rng() % 3) {
         case 0:
            s.insert(pos, 1, (char)rng());
            break;
         case 1:
            if (!s.empty() && pos < s.size()) {
               s.erase(pos, 1);
            }
            break;
         default:
            if (pos < s.size()) {
               s[pos] = "%#=+/ \nAz09"[rng() % 11];
            }
            break;
         }
      }
      MiscDecodeOne((const uint8_t *)s.data(), s.size());
   }
}
