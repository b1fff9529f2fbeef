/*
 * User keys given as a locator and its key: the safe's entries carry that
 * locator, and only the same key opens them again.
 */
#include "keySafe/keySafe.h"

#ifndef QARSEN_WEB
#include <string>

#include <gtest/gtest.h>

#include "keyLocator/keyLocator.h"
#include "keySafeTestUtil.h"

namespace {

/* A ring holding one "obfuscation" role locator with key. */
KeySafeUserRing *RoleRing(CryptoKey *key)
{
   KeyLocator *role = NULL;
   EXPECT_EQ(KeyLocator_CreateLinkToRole(KEY_LOCATOR_ROLE_OBFUSCATION, &role),
             KEY_LOCATOR_SUCCESS);
   KeySafeUserRing *ring = NULL;
   EXPECT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_ERROR_SUCCESS);
   EXPECT_EQ(KeySafeUserRing_AddLocator(ring, role, key), KEYSAFE_ERROR_SUCCESS);
   KeyLocator_Free(role);   // the ring holds its own copy
   return ring;
}

} // namespace

TEST(KeySafeUserRing, AddLocatorSealsUnderTheLocatorAndOpensWithItsKey)
{
   CryptoKey *key = NULL;
   CryptoKey *other = NULL;
   ASSERT_EQ(CryptoKey_Generate(CryptoCipherAES_128, &key), CRYPTO_ERROR_SUCCESS);
   ASSERT_EQ(CryptoKey_Generate(CryptoCipherAES_128, &other), CRYPTO_ERROR_SUCCESS);
   KeySafeUserRing *ring = RoleRing(key);
   EXPECT_EQ(KeySafeUserRing_Count(ring), 1);

   std::string text;
   {
      Safe safe;
      ASSERT_EQ(KeySafe_Create(ring, "secret", 6, &safe.s), KEYSAFE_ERROR_SUCCESS);
      const KeyLocator *list = KeySafe_GetLocator(safe.s);
      const KeyLocatorPair *pair = KeyLocator_GetPair(KeyLocator_FirstListItem(list));
      ASSERT_NE(pair, nullptr);
      EXPECT_EQ(KeyLocator_GetType(pair->locator), KEY_LOCATOR_ROLE);
      EXPECT_EQ(KeyLocator_GetIndirect(pair->locator)->role, KEY_LOCATOR_ROLE_OBFUSCATION);
      text = Export(safe.s);
   }

   KeySafeUserRing *same = RoleRing(key);
   KeySafeUserRing *wrong = RoleRing(other);
   Safe back;
   ASSERT_EQ(KeySafe_Import(text.data(), text.size(), &back.s), KEYSAFE_ERROR_SUCCESS);
   EXPECT_EQ(KeySafe_Unlock(NULL, back.s, wrong), KEYSAFE_ERROR_NEED_KEY);
   ASSERT_EQ(KeySafe_Unlock(NULL, back.s, same), KEYSAFE_ERROR_SUCCESS);
   EXPECT_EQ(Data(back.s), "secret");

   KeySafeUserRing_Destroy(ring);
   KeySafeUserRing_Destroy(same);
   KeySafeUserRing_Destroy(wrong);
   // The rings held their own references: ours are the last ones.
   EXPECT_EQ(CryptoKey_Free(key), 0);
   EXPECT_EQ(CryptoKey_Free(other), 0);
}
#endif
