/*
 * The console's key safe: sealing for passwords and keys into a locator
 * list, unlocking through the ring and through a key-locator state's cache,
 * and the data-key helpers the encrypted dictionaries use.
 */
#include "keySafe/keySafe.h"

#ifndef QARSEN_WEB
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "keyLocator/keyLocator.h"
#include "keySafeTestUtil.h"

namespace {

struct Ring {
   KeySafeUserRing *r = NULL;
   Ring() { EXPECT_EQ(KeySafeUserRing_Create(&r), KEYSAFE_ERROR_SUCCESS); }
   ~Ring() { KeySafeUserRing_Destroy(r); }
};

} // namespace

TEST(KeySafeConsole, PasswordsAndKeys)
{
   Ring ring;
   ASSERT_EQ(KeySafeUserRing_AddPassword(ring.r, "first"), KEYSAFE_ERROR_SUCCESS);
   ASSERT_EQ(KeySafeUserRing_AddPassword(ring.r, "second"), KEYSAFE_ERROR_SUCCESS);
   CryptoKey *k = NULL;
   CryptoKey_Generate(CryptoCipherAES_128, &k);
   ASSERT_EQ(KeySafeUserRing_AddKey(ring.r, k), KEYSAFE_ERROR_SUCCESS);
   EXPECT_EQ(KeySafeUserRing_Count(ring.r), 3);

   Safe safe;
   ASSERT_EQ(KeySafe_Create(ring.r, "secret", 6, &safe.s), KEYSAFE_ERROR_SUCCESS);
   std::string stored = Export(safe.s);
   EXPECT_EQ(stored.rfind("qarsen:key/list/(pair/(phrase/", 0), 0u) << stored;

   // A new password user key has its own salt, yet opens through the entry's.
   Ring second;
   KeySafeUserRing_AddPassword(second.r, "second");
   Safe a;
   ASSERT_EQ(KeySafe_Import(stored.data(), stored.size(), &a.s), KEYSAFE_ERROR_SUCCESS);
   EXPECT_EQ(Data(a.s), "<locked>");
   ASSERT_EQ(KeySafe_Unlock(NULL, a.s, second.r), KEYSAFE_ERROR_SUCCESS);
   EXPECT_EQ(Data(a.s), "secret");

   Ring third;
   KeySafeUserRing_AddPassword(third.r, "third");
   Safe b;
   ASSERT_EQ(KeySafe_Import(stored.data(), stored.size(), &b.s), KEYSAFE_ERROR_SUCCESS);
   EXPECT_EQ(KeySafe_Unlock(NULL, b.s, third.r), KEYSAFE_ERROR_NEED_KEY);

   // The key opens its entry; a clone of the ring keeps keys, not passwords.
   Ring byKey;
   KeySafeUserRing_AddKey(byKey.r, k);
   ASSERT_EQ(KeySafe_Unlock(NULL, b.s, byKey.r), KEYSAFE_ERROR_SUCCESS);
   KeySafeUserRing *clone = NULL;
   ASSERT_EQ(KeySafeUserRing_Clone(second.r, &clone), KEYSAFE_ERROR_SUCCESS);
   Safe c;
   KeySafe_Import(stored.data(), stored.size(), &c.s);
   EXPECT_EQ(KeySafe_Unlock(NULL, c.s, clone), KEYSAFE_ERROR_NEED_KEY);
   KeySafeUserRing_Destroy(clone);

   CryptoKey *got = NULL;
   EXPECT_EQ(KeySafeUserRing_GetKey(ring.r, 3, &got), KEYSAFE_ERROR_BAD_PARAM);
   ASSERT_EQ(KeySafeUserRing_GetKey(ring.r, 2, &got), KEYSAFE_ERROR_SUCCESS);
   EXPECT_EQ(got, k);
   CryptoKey_Free(got);
   CryptoKey_Free(k);
}

TEST(KeySafeConsole, LifecycleAndErrors)
{
   Safe bare;
   ASSERT_EQ(KeySafe_Create(NULL, "d", 1, &bare.s), KEYSAFE_ERROR_SUCCESS);
   char *out = NULL;
   size_t size = 0;
   EXPECT_EQ(KeySafe_Export(bare.s, &out, &size), KEYSAFE_ERROR_EMPTY);

   Ring one, two;
   KeySafeUserRing_AddPassword(one.r, "a");
   KeySafeUserRing_AddPassword(two.r, "b");
   Safe safe;
   ASSERT_EQ(KeySafe_Create(one.r, "data", 4, &safe.s), KEYSAFE_ERROR_SUCCESS);
   std::string stored = Export(safe.s);
   Safe locked;
   ASSERT_EQ(KeySafe_Import(stored.data(), stored.size(), &locked.s), KEYSAFE_ERROR_SUCCESS);
   EXPECT_EQ(KeySafe_AddAccessKeys(locked.s, two.r), KEYSAFE_ERROR_LOCKED);
   ASSERT_EQ(KeySafe_Unlock(NULL, locked.s, one.r), KEYSAFE_ERROR_SUCCESS);
   ASSERT_EQ(KeySafe_AddAccessKeys(locked.s, two.r), KEYSAFE_ERROR_SUCCESS);
   std::string both = Export(locked.s);
   KeySafe_Lock(locked.s);
   EXPECT_EQ(Data(locked.s), "<locked>");
   Safe reopened;
   KeySafe_Import(both.data(), both.size(), &reopened.s);
   ASSERT_EQ(KeySafe_Unlock(NULL, reopened.s, two.r), KEYSAFE_ERROR_SUCCESS);
   EXPECT_EQ(Data(reopened.s), "data");

   for (const char *bad : {"", "key1=type%3dpassword", "qarsen:key/null/%3cQARSEN%2dEMPTYSTRING%3e",
                           "qarsen:key/list/(", "qarsen:key/list/()"}) {
      KeySafe *s = NULL;
      KeySafeError err = KeySafe_Import(bad, strlen(bad), &s);
      if (strcmp(bad, "qarsen:key/list/()") == 0) {
         ASSERT_EQ(err, KEYSAFE_ERROR_SUCCESS);
         EXPECT_EQ(KeySafe_Unlock(NULL, s, one.r), KEYSAFE_ERROR_EMPTY);
         KeySafe_Destroy(s);
      } else {
         EXPECT_EQ(err, KEYSAFE_ERROR_LOCATOR) << bad;
         EXPECT_EQ(s, nullptr);
      }
   }
}

TEST(KeySafeConsole, StateCacheOpensWithoutPassword)
{
   KeyLocatorState *state = NULL;
   ASSERT_TRUE(KeyLocator_AllocState(NULL, NULL, &state));
   KeyLocatorCache_Enable(state);
   Ring ring;
   ASSERT_EQ(KeySafeUserRing_AddPasswordWithState(ring.r, "pw", state), KEYSAFE_ERROR_SUCCESS);
   Safe safe;
   ASSERT_EQ(KeySafe_Create(ring.r, "cached", 6, &safe.s), KEYSAFE_ERROR_SUCCESS);
   std::string stored = Export(safe.s);

   // The password's key sits in the state's cache under the entry's locator.
   Safe again;
   ASSERT_EQ(KeySafe_Import(stored.data(), stored.size(), &again.s), KEYSAFE_ERROR_SUCCESS);
   ASSERT_EQ(KeySafe_Unlock(state, again.s, NULL), KEYSAFE_ERROR_SUCCESS);
   EXPECT_EQ(Data(again.s), "cached");

   KeySafeUserRing *cachedRing = NULL;
   ASSERT_EQ(KeySafe_GetCachedUserRing(again.s, state, &cachedRing), KEYSAFE_ERROR_SUCCESS);
   EXPECT_EQ(KeySafeUserRing_Count(cachedRing), 1);
   Safe third;
   KeySafe_Import(stored.data(), stored.size(), &third.s);
   EXPECT_EQ(KeySafe_Unlock(NULL, third.s, cachedRing), KEYSAFE_ERROR_SUCCESS);
   KeySafeUserRing_Destroy(cachedRing);

   KeyLocatorCache_Clear(state);
   Safe cold;
   KeySafe_Import(stored.data(), stored.size(), &cold.s);
   EXPECT_EQ(KeySafe_Unlock(state, cold.s, NULL), KEYSAFE_ERROR_NEED_KEY);
   KeyLocator_FreeState(state);
}

TEST(KeySafeConsole, DataKeyHelpers)
{
   Ring ring;
   KeySafeUserRing_AddPassword(ring.r, "pw");
   CryptoKey *key = NULL;
   char *text = NULL;
   size_t size = 0;
   ASSERT_EQ(KeySafe_CreateForKey(ring.r, &key, NULL, &text, &size), KEYSAFE_ERROR_SUCCESS);
   ASSERT_NE(key, nullptr);
   EXPECT_EQ(CryptoKey_GetCipher(key), CryptoCipherAES_128);

   CryptoKey *opened = NULL;
   KeySafe *safe = NULL;
   ASSERT_EQ(KeySafe_ImportUnlock(NULL, text, size, ring.r, &safe, &opened),
             KEYSAFE_ERROR_SUCCESS);
   const uint8_t *a, *b;
   size_t na, nb;
   CryptoKey_GetKeyData(key, &a, &na);
   CryptoKey_GetKeyData(opened, &b, &nb);
   EXPECT_EQ(std::string((const char *)a, na), std::string((const char *)b, nb));
   CryptoKey_Free(opened);
   KeySafe_Destroy(safe);

   Ring wrong;
   KeySafeUserRing_AddPassword(wrong.r, "nope");
   opened = (CryptoKey *)1;
   safe = (KeySafe *)1;
   EXPECT_EQ(KeySafe_ImportUnlock(NULL, text, size, wrong.r, &safe, &opened),
             KEYSAFE_ERROR_NEED_KEY);
   EXPECT_EQ(opened, nullptr);
   EXPECT_EQ(safe, nullptr);
   free(text);

   // Data that is not a key text: unlocking works, the key import does not.
   Safe plain;
   KeySafe_Create(ring.r, "not a key", 9, &plain.s);
   std::string stored = Export(plain.s);
   EXPECT_EQ(KeySafe_ImportUnlock(NULL, stored.data(), stored.size(), ring.r, NULL, &opened),
             KEYSAFE_ERROR_CRYPTO_ERROR);

   // An existing key is kept and sealed as is.
   CryptoKey *mine = key;
   ASSERT_EQ(KeySafe_CreateForKey(ring.r, &mine, &safe, NULL, NULL), KEYSAFE_ERROR_SUCCESS);
   EXPECT_EQ(mine, key);
   KeySafe_Destroy(safe);
   CryptoKey_Free(key);
}

TEST(KeySafeConsole, SeededMutations)
{
   CryptoKey *k = NULL;
   CryptoKey_Generate(CryptoCipherAES_128, &k);
   Ring ring;
   KeySafeUserRing_AddKey(ring.r, k);
   KeySafeUserRing_AddPassword(ring.r, "pw");
   Safe safe;
   KeySafe_Create(ring.r, "payload", 7, &safe.s);
   std::string seed = Export(safe.s);
   Ring opener;
   KeySafeUserRing_AddKey(opener.r, k);
   std::mt19937 rng(2109);
   const char alphabet[] = "/,()%3cAZaz09";
   for (int round = 0; round < 300; round++) {
      std::string s = seed;
      for (int e = 0; e < 1 + (int)(rng() % 3); e++) {
         size_t pos = rng() % s.size();
         if (rng() % 2) {
            s[pos] = alphabet[rng() % (sizeof alphabet - 1)];
         } else {
            s.erase(pos, 1 + rng() % 6);
         }
      }
      KeySafe *m = NULL;
      if (KeySafe_Import(s.data(), s.size(), &m) == KEYSAFE_ERROR_SUCCESS) {
         if (KeySafe_Unlock(NULL, m, opener.r) == KEYSAFE_ERROR_SUCCESS) {
            EXPECT_EQ(Data(m), "payload");
         }
         KeySafe_Destroy(m);
      }
   }
   CryptoKey_Free(k);
}
#endif
