/*
 * Seeded mutations for the unit tests that run a fuzz target's body: each
 * seed as it is, then a number of copies with a few edits each (a byte set
 * from the alphabet or at random, a bit flipped, a run erased, a piece of
 * the input copied elsewhere).  The first `keep` bytes of a seed (a
 * target's selector) are left alone.  The generator is fixed, so a failing
 * input comes back on every run.
 */
#ifndef QARSEN_TESTS_PEERS_SEEDMUTATION_H
#define QARSEN_TESTS_PEERS_SEEDMUTATION_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace peers {

struct Mutator {
   uint64_t state;
   size_t keep;
   std::string alphabet;   /* empty: random bytes */

   uint64_t Next()
   {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state;
   }

   std::string Mutate(std::string s)
   {
      for (int e = 1 + (int)(Next() % 4); e > 0 && s.size() > keep; e--) {
         size_t span = s.size() - keep;
         size_t at = keep + Next() % span;
         switch (Next() % 5) {
         case 0:
            s[at] = alphabet.empty() ? (char)Next() : alphabet[Next() % alphabet.size()];
            break;
         case 1:
            s[at] = (char)(s[at] ^ (1u << (Next() % 8)));
            break;
         case 2:
            s.erase(at, 1 + Next() % 16);
            break;
         case 3:
            s.insert(at, s.substr(keep + Next() % span, 1 + Next() % 40));
            break;
         default:
            s[at] = (char)Next();
            break;
         }
      }
      return s;
   }
};

/* Runs body on every seed and on rounds mutations of each. */
template <class Body>
void
RunSeededMutations(const std::vector<std::pair<std::string, std::string>> &seeds, int rounds,
                   Mutator m, Body body)
{
   for (const auto &seed : seeds) {
      body(seed.second);
      for (int i = 0; i < rounds; i++) {
         body(m.Mutate(seed.second));
      }
   }
}

/*
 * The part of RunSeededMutations's inputs that falls to slice (of slices,
 * seed by seed): the slices of one generator together run exactly its
 * inputs, so a long run can be split across tests.
 */
template <class Body>
void
RunSeededMutationsSlice(const std::vector<std::pair<std::string, std::string>> &seeds, int rounds,
                        Mutator m, size_t slice, size_t slices, Body body)
{
   for (size_t n = 0; n < seeds.size(); n++) {
      bool mine = n % slices == slice;
      if (mine) {
         body(seeds[n].second);
      }
      for (int i = 0; i < rounds; i++) {
         std::string in = m.Mutate(seeds[n].second);
         if (mine) {
            body(in);
         }
      }
   }
}

}  // namespace peers

#endif
