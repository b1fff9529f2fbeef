// Seeded mutations of the favourites file through the loading fuzz body.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "vmListLoadFuzzBody.h"

namespace {

// Feeds each seed to the fuzz body as it is, then 40 mutated copies of it, each with one to six
// random single-character edits. The generator starts from a constant, so a failing input comes up
// again on the next run.
TEST(VmListLoadMutation, SeededInputs)
{
   std::mt19937 rng(4242);
   const char alphabet[] = " =\"#\n.0123-9TypeItemIDParentSeqVmPathvmlistconfig";
   for (const std::string &seed : vmlistloadfuzz::Seeds()) {
      vmlistloadfuzz::FuzzOne((const uint8_t *)seed.data(), seed.size());
      for (int i = 0; i < 40; i++) {
         std::string s = seed;
         for (int e = 1 + (int)(rng() % 6); e > 0; e--) {
            // The position may equal the size: an insert then appends, while an overwrite or erase
            // does nothing.
            size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
            char c = alphabet[rng() % (sizeof alphabet - 1)];
            switch (rng() % 3) {
            case 0: s.insert(s.begin() + (long)pos, c); break;
            case 1: if (pos < s.size()) s[pos] = c; break;
            default: if (pos < s.size()) s.erase(pos, 1); break;
            }
         }
         vmlistloadfuzz::FuzzOne((const uint8_t *)s.data(), s.size());
      }
   }
}

}  // namespace
