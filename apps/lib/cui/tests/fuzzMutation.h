/*
 * Seeded mutations for the fuzz bodies of the console's readers: each seed
 * as it is, then rounds of a few byte inserts, replacements and deletions
 * drawn from an alphabet of the format's own characters.
 */
#ifndef QARSEN_CUI_TESTS_FUZZMUTATION_H
#define QARSEN_CUI_TESTS_FUZZMUTATION_H

#include <stdint.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace cuifuzz {

inline void
Mutate(const std::vector<std::string> &seeds, const std::string &alphabet, int rounds,
       const std::function<void(const std::string &)> &one, unsigned seed = 4242)
{
   std::mt19937 rng(seed);
   for (const std::string &s0 : seeds) {
      one(s0);
      for (int i = 0; i < rounds; i++) {
         std::string s = s0;
         int edits = 1 + (int)(rng() % 6);
         for (int e = 0; e < edits; e++) {
            size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
            char c = alphabet[rng() % alphabet.size()];
            switch (rng() % 3) {
            case 0: s.insert(s.begin() + (long)pos, c); break;
            case 1: if (pos < s.size()) s[pos] = c; break;
            default: if (pos < s.size()) s.erase(pos, 1); break;
            }
         }
         one(s);
      }
   }
}

}  // namespace cuifuzz

#endif
