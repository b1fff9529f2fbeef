// Seeded mutations of the preferences and host settings files through the fuzz body.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "userFileFuzzBody.h"

TEST(UserFileMutation, SeededInputs)
{
   std::mt19937 rng(4242);
   const char alphabet[] = " =\"#\n.0123TRUEfalsexprefryxlockout";
   for (const std::string &seed : userfilefuzz::Seeds()) {
      userfilefuzz::FuzzOne((const uint8_t *)seed.data(), seed.size());
      for (int i = 0; i < 60; i++) {
         std::string s = seed;
         int edits = 1 + (int)(rng() % 6);
         for (int e = 0; e < edits; e++) {
            // Byte 0 picks the mapping and stays.
            size_t pos = 1 + rng() % s.size();
            char c = alphabet[rng() % (sizeof alphabet - 1)];
            switch (rng() % 3) {
            case 0: s.insert(s.begin() + (long)pos, c); break;
            case 1: if (pos < s.size()) s[pos] = c; break;
            default: if (pos < s.size()) s.erase(pos, 1); break;
            }
         }
         userfilefuzz::FuzzOne((const uint8_t *)s.data(), s.size());
      }
   }
}

// The password of a settings file reaches the tree as a token only.
TEST(UserFileMutation, LockoutPasswordIsATokenThatMatches)
{
   std::string in = std::string(1, '\1') + "lockout.password = \"hunter2\"\n";
   userfilefuzz::FuzzOne((const uint8_t *)in.data(), in.size());
   userfilefuzz::World &w = userfilefuzz::World::Get();
   char *tree = nullptr;
   ASSERT_GE(Tarn_AllocGet(w.ctx, nullptr, "/host2/#1/settingsState/val/lockoutPassword", &tree), 0);
   ASSERT_NE(nullptr, tree);
   EXPECT_STRNE("hunter2", tree);
   EXPECT_TRUE(TarnVmCfg_LockoutPasswordMatches(tree, "hunter2"));
   EXPECT_FALSE(TarnVmCfg_LockoutPasswordMatches(tree, "hunter3"));
   free(tree);
}
