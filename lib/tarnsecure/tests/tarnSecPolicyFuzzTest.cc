/*
 * The fuzz target's inputs, seeded and mutated, run under the unit tests:
 * policy files with broken quotes, control bytes, long names and paths
 * near the length limit, decided against users and paths from the same text.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tarnsecure/tests/policyFuzzBody.h"

TEST(TarnSecPolicyFuzz, SeededMutations)
{
   static const char *const seeds[] = {
      "admins = U:root\nacl = /access/\nallow = admins,acl,W\n",
      "vm = \"/vm/#/cfg/\"\nallow = \"users, vm, R\"\r\nusers = U:bob\r\n",
      "allow = a,b\nallow = ,,,\n= =\n\"\n#\n",
      "g = \"/a/#x/#/b/\"\ng = U:\nallow = g,g,N\nallow = g,g,W\n",
      "p = /../access/\nq = \"|2Fx|00y\"\nallow = p,q,W junk\n",
   };
   static const char alphabet[] = "/#.,=\" \r\n\t|U:aW";
   std::mt19937 rng(77);
   for (int iter = 0; iter < 300; iter++) {
      std::string s = seeds[rng() % (sizeof seeds / sizeof seeds[0])];
      for (int m = rng() % 8; m > 0; m--) {
         switch (rng() % 4) {
         case 0:
            s.insert(s.empty() ? 0 : rng() % s.size(), 1, alphabet[rng() % (sizeof alphabet - 1)]);
            break;
         case 1:
            if (!s.empty()) {
               s.erase(rng() % s.size(), 1 + rng() % 4);
            }
            break;
         case 2:
            s.insert(s.empty() ? 0 : rng() % s.size(), std::string(rng() % 300, "a/#"[rng() % 3]));
            break;
         default:
            s += seeds[rng() % (sizeof seeds / sizeof seeds[0])];
            break;
         }
      }
      TarnSecPolicyFuzzOne((const uint8_t *)s.data(), s.size());
   }
}
