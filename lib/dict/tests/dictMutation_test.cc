// Seeded mutations of configuration text through the fuzz body.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dictFuzzBody.h"

// There are no expectations here: a lost round trip panics inside DictFuzzOne. Six seeds, each run
// once as it is and 400 times mutated, make 2406 inputs.
TEST(DictMutation, SeededInputs)
{
   const std::vector<std::string> seeds = {
      "a = \"x y\" # c\n", "  k\t=\tv#c\r\n", "\"a\" = 1\n= 1\n", "a = \"|22|7c|zz|\"\n",
      "#!/bin/x -y\n# c\n\nb = TRUE\nb = dup\n", "n = 0x7FFFFFFF\nm = -0x80000000\n",
   };
   // The fixed seed repeats the same inputs in every run, so a failure can be reproduced.
   std::mt19937 rng(77);
   const char alphabet[] = " \t=\"#|\n\r0aFz\x01\x7f\xff";
   for (const std::string &seed : seeds) {
      DictFuzzOne((const uint8_t *)seed.data(), seed.size());
      for (int i = 0; i < 400; i++) {
         std::string s = seed;
         int edits = 1 + (int)(rng() % 4);
         for (int e = 0; e < edits; e++) {
            // The position may equal the size: an insert then appends, while an overwrite or erase
            // does nothing.
            size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
            // The - 1 leaves out the literal's closing NUL.
            char c = alphabet[rng() % (sizeof alphabet - 1)];
            switch (rng() % 3) {
            case 0: s.insert(s.begin() + (long)pos, c); break;
            case 1: if (pos < s.size()) s[pos] = c; break;
            default: if (pos < s.size()) s.erase(pos, 1); break;
            }
         }
         DictFuzzOne((const uint8_t *)s.data(), s.size());
      }
   }
}
