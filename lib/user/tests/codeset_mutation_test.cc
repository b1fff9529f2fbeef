// The code-set fuzz target's checks over seeded mutations of typical input,
// so the gcc build runs what the fuzzer runs.
#include <gtest/gtest.h>

#include <locale.h>

#include <random>
#include <string>
#include <vector>

#include "user/tests/codesetFuzzBody.h"

namespace {

// Passes six seeds and 300 mutated copies of each through CodeSetFuzzOne, in two locales. A broken
// invariant aborts the process there, so no result is compared here. The generator restarts from
// the same number for each locale, so both see the same mutations and a failure can be repeated.
TEST(CodeSetMutation, SeededMutationsKeepTheInvariants)
{
   // Seeds with zero bytes need an explicit length, or the string would end at the first one.
   const std::vector<std::string> seeds = {
      "hi",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
      std::string("\x3D\xD8\x00\xDE" "a\0", 6),
      std::string("\xD8\x3D\xDE\x00\0b", 6),
      "line one\r\nline two\n\nlast",
      std::string("a\0b\nc", 5),
   };
   for (const char *loc : {"C", "C.UTF-8"}) {
      ASSERT_NE(nullptr, setlocale(LC_ALL, loc));
      std::mt19937 rng(12345);
      for (const std::string &seed : seeds) {
         CodeSetFuzzOne((const uint8_t *)seed.data(), seed.size());
         for (int i = 0; i < 300; i++) {
            std::string m = seed;
            int edits = 1 + (int)(rng() % 4);
            for (int e = 0; e < edits; e++) {
               // An empty string would make the modulo divide by zero; only an insertion can make
               // it grow again.
               size_t pos = m.empty() ? 0 : rng() % m.size();
               switch (rng() % 3) {
               case 0:
                  if (!m.empty()) m[pos] = (char)rng();
                  break;
               case 1:
                  m.insert(m.begin() + (long)pos, (char)rng());
                  break;
               default:
                  if (!m.empty()) m.erase(pos, 1);
                  break;
               }
            }
            CodeSetFuzzOne((const uint8_t *)m.data(), m.size());
         }
      }
   }
   setlocale(LC_ALL, "C");
}

}  // namespace
