// Obfuscation keys: fresh random AES-128 keys; no platform ring here.
#include <gtest/gtest.h>

#include "obfuskey/obfuskey.h"

TEST(ObfusKey, GeneratesDistinctAes128Keys)
{
   CryptoKey *a = nullptr, *b = nullptr;
   ASSERT_TRUE(ObfusKey_GenerateKey(&a));
   ASSERT_TRUE(ObfusKey_GenerateKey(&b));
   EXPECT_EQ(CryptoKey_GetCipher(a), CryptoCipherAES_128);
   const uint8_t *da, *db;
   size_t na, nb;
   CryptoKey_GetKeyData(a, &da, &na);
   CryptoKey_GetKeyData(b, &db, &nb);
   ASSERT_EQ(na, 16u);
   ASSERT_EQ(nb, 16u);
   EXPECT_NE(memcmp(da, db, 16), 0);
   CryptoKey_Free(a);
   CryptoKey_Free(b);
}

TEST(ObfusKey, UserRingIsNotAvailable)
{
   KeySafeUserRing *ring = reinterpret_cast<KeySafeUserRing *>(1);
   EXPECT_EQ(ObfusKey_GetUserRing(nullptr, &ring), KEYSAFE_ERROR_NEED_KEY);
   EXPECT_EQ(ring, nullptr);
}
