/*
 * The key safe: sealing for several users, unlocking by ring order, the
 * stored form and its malformed variants, and a seeded mutation run over
 * KeySafe_Import (the fuzz target's inputs).
 */
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "crypto/cryptoDict.h"
#include "keySafe/keySafe.h"
#include "keySafeTestUtil.h"
#include "user/log.h"

// Damaged safes warn on every trial; keep the test output readable.
static const bool quietWarnings = (Log_SetQuietWarnings(TRUE), true);

// The two builds differ in error texts, unknown-code handling and string functions, so each has
// its own expectations; the loop at the end runs in both.
TEST(KeySafeError, TextsAndIntegers)
{
#ifdef QARSEN_WEB
   EXPECT_STREQ(KeySafeError_ToString(KeySafeError_FromInteger(9)), "Unknown error.");
   EXPECT_STREQ(KeySafeError_ToString(KEYSAFE_ERROR_EMPTY), "Key safe contains no access keys.");
   EXPECT_EQ(KeySafeError_ToInteger(KEYSAFE_ERROR_IO_ERROR), 8);
#else
   EXPECT_STREQ(KeySafeError_ToMsgString(KEYSAFE_ERROR_LOCATOR),
                "@&!*@*@(msg.keysafe.locator)Key locator error");
   EXPECT_STREQ(KeySafeError_ToString(KEYSAFE_ERROR_EMPTY), "Key safe contains no locators");
   EXPECT_STREQ(KeySafeError_ToMsgString(11), "@&!*@*@(msg.keysafe.inval)Unknown KeySafe error");
   EXPECT_EQ(KeySafeError_FromInteger(11), KEYSAFE_ERROR_UNKNOWN_ERROR);
#endif
   // Each integer below KEYSAFE_ERROR_COUNT must survive the trip to an error and back, so a new
   // error needs its entry in both conversions.
   for (int i = 0; i < KEYSAFE_ERROR_COUNT; i++) {
      EXPECT_EQ(KeySafeError_ToInteger(KeySafeError_FromInteger(i)), i);
   }
}

#ifdef QARSEN_WEB
namespace {

const char kSecret[] = "type=key:cipher=AES-128:key=AAECAwQFBgcICQoLDA0ODw%3d%3d";

// Owns a user ring for one scope. Pw and Key return the ring itself, so entries can be chained;
// their order is the order in which KeySafe_Create lays out the access keys.
struct Ring {
   KeySafeUserRing *r = NULL;
   Ring() { EXPECT_EQ(KeySafeUserRing_Create(&r), KEYSAFE_ERROR_SUCCESS); }
   ~Ring() { KeySafeUserRing_Destroy(r); }
   Ring &Pw(const char *pw)
   {
      EXPECT_EQ(KeySafeUserRing_AddPassword(r, pw, strlen(pw)), KEYSAFE_ERROR_SUCCESS);
      return *this;
   }
   // The tests hand the key over and do not free it afterwards. A key needed in two rings is
   // therefore duplicated first, as in byKey.Key(NewKey(userKey)).
   Ring &Key(CryptoKey *key)
   {
      EXPECT_EQ(KeySafeUserRing_AddKey(r, key), KEYSAFE_ERROR_SUCCESS);
      return *this;
   }
};

// With like given, builds a separate key object with the same cipher and key bytes; without it,
// generates a fresh AES-128 key that matches no other ring.
CryptoKey *NewKey(const CryptoKey *like = NULL)
{
   CryptoKey *key = NULL;
   if (like != NULL) {
      const uint8_t *d;
      size_t n;
      CryptoKey_GetKeyData(like, &d, &n);
      EXPECT_EQ(CryptoKey_Create(CryptoKey_GetCipher(like), d, n, &key), CRYPTO_ERROR_SUCCESS);
   } else {
      EXPECT_EQ(CryptoKey_Generate(CryptoCipherAES_128, &key), CRYPTO_ERROR_SUCCESS);
   }
   return key;
}

} // namespace

TEST(KeySafe, SealForTwoPasswordsOpenWithEither)
{
   Ring two;
   two.Pw("first").Pw("second");
   char *text = NULL;
   size_t size = 0;
   ASSERT_EQ(KeySafe_Seal(kSecret, strlen(kSecret), &text, &size, two.r), KEYSAFE_ERROR_SUCCESS);
   std::string stored(text, size);
   free(text);
   // rfind with position 0 can match only at the start, so this is a prefix test. The escapes show
   // the nesting: %3d is an equals sign escaped once, %253d one escaped twice, because the wrapped
   // key is a dictionary inside a dictionary.
   EXPECT_EQ(stored.rfind("key1=type%3dpassword%3awrappedKey%3dtype%253dwrappedData%253a"
                          "pass2key%253dPBKDF2-HMAC-SHA-1", 0), 0u);
   EXPECT_NE(stored.find(":key2=type%3dpassword"), std::string::npos);

   // This password belongs to key2 only, so unsealing has to go on after key1 fails to open.
   Ring second;
   second.Pw("second");
   uint8_t *data = NULL;
   ASSERT_EQ(KeySafe_Unseal(stored.data(), stored.size(), &data, &size, second.r),
             KEYSAFE_ERROR_SUCCESS);
   EXPECT_EQ(std::string((char *)data, size), kSecret);
   free(data);

   Ring third;
   third.Pw("third");
   EXPECT_EQ(KeySafe_Unseal(stored.data(), stored.size(), &data, &size, third.r),
             KEYSAFE_ERROR_NEED_KEY);
   // data still held the pointer freed above, so null here shows that a failed Unseal clears its
   // output.
   EXPECT_EQ(data, nullptr);
}

TEST(KeySafe, KeysAndPasswordsOnlyTryTheirOwnKind)
{
   CryptoKey *userKey = NewKey();
   Ring mixed;
   mixed.Pw("pw").Key(userKey);
   Safe safe;
   ASSERT_EQ(KeySafe_Create(mixed.r, "secret", 6, &safe.s), KEYSAFE_ERROR_SUCCESS);
   // The ring was filled password first, key second, and the access keys must come out in that
   // order at indexes 0 and 1.
   ASSERT_EQ(KeySafe_AccessKeyCount(safe.s), 2);
   EXPECT_EQ(KeySafeAccessKey_GetType(KeySafe_GetAccessKey(safe.s, 0)),
             KEYSAFE_ACCESSKEY_PASSWORD);
   EXPECT_EQ(KeySafeAccessKey_GetType(KeySafe_GetAccessKey(safe.s, 1)), KEYSAFE_ACCESSKEY_KEY);
   std::string stored = Export(safe.s);

   // A copy of the user key opens the key access key.
   Ring byKey;
   byKey.Key(NewKey(userKey));
   Safe opened;
   ASSERT_EQ(KeySafe_Import(stored.data(), stored.size(), &opened.s), KEYSAFE_ERROR_SUCCESS);
   // An imported safe starts locked: the stored form alone gives no data until Unlock succeeds.
   EXPECT_EQ(Data(opened.s), "<locked>");
   ASSERT_EQ(KeySafe_Unlock(opened.s, byKey.r), KEYSAFE_ERROR_SUCCESS);
   EXPECT_EQ(Data(opened.s), "secret");

   // A safe sealed only for a password: a key ring needs no crypto to fail.
   Ring pwOnly;
   pwOnly.Pw("pw");
   char *text = NULL;
   size_t size = 0;
   ASSERT_EQ(KeySafe_Seal("s", 1, &text, &size, pwOnly.r), KEYSAFE_ERROR_SUCCESS);
   KeySafeAccessKey *ak = NULL;
   CryptoDict *d = NULL;
   // Goes below the KeySafe level: the stored text is taken apart as a dictionary so that its
   // single entry, key1, can be tried directly against one user key.
   CryptoDict_CreateAndImport(text, size, &d);
   ASSERT_EQ(KeySafeAccessKeyImport(CryptoDict_Get(d, "key1"), &ak), KEYSAFE_ERROR_SUCCESS);
   KeySafeUserKey *uk = NULL;
   ASSERT_EQ(KeySafeUserKeyFromKey(NewKey(), &uk), KEYSAFE_ERROR_SUCCESS);
   uint8_t *out = NULL;
   size_t outSize = 0;
   // A password entry paired with a key-type user key must report NEED_KEY, the same answer as for
   // a wrong key, so a caller can simply move on to the next pair.
   EXPECT_EQ(KeySafeUnlock(ak, uk, &out, &outSize), KEYSAFE_ERROR_NEED_KEY);
   KeySafeUserKeyDestroy(uk);
   KeySafeAccessKeyDestroy(ak);
   CryptoDict_Free(d);
   free(text);

   // A wrong key fails like a wrong password.
   Ring wrong;
   wrong.Key(NewKey());
   Safe locked;
   ASSERT_EQ(KeySafe_Import(stored.data(), stored.size(), &locked.s), KEYSAFE_ERROR_SUCCESS);
   EXPECT_EQ(KeySafe_Unlock(locked.s, wrong.r), KEYSAFE_ERROR_NEED_KEY);
}

TEST(KeySafe, LifecycleAndAccessKeys)
{
   Ring empty;
   Safe bare;
   // An empty ring is accepted at creation and gives a safe without access keys; it is the export
   // that refuses it.
   ASSERT_EQ(KeySafe_Create(empty.r, "d", 1, &bare.s), KEYSAFE_ERROR_SUCCESS);
   // A non-null start value, so that the null check below proves Export cleared the pointer on
   // failure.
   char *out = (char *)1;
   size_t size = 5;
   EXPECT_EQ(KeySafe_Export(bare.s, &out, &size), KEYSAFE_ERROR_EMPTY);
   EXPECT_EQ(out, nullptr);

   Ring one;
   one.Pw("a");
   Safe safe;
   ASSERT_EQ(KeySafe_Create(one.r, "data", 4, &safe.s), KEYSAFE_ERROR_SUCCESS);
   std::string stored = Export(safe.s);
   Safe imported;
   ASSERT_EQ(KeySafe_Import(stored.data(), stored.size(), &imported.s), KEYSAFE_ERROR_SUCCESS);

   Ring more;
   more.Pw("b").Pw("c");
   // New access keys can be added only while the safe is unlocked; the one just imported is still
   // locked.
   EXPECT_EQ(KeySafe_AddAccessKeys(imported.s, more.r), KEYSAFE_ERROR_LOCKED);
   ASSERT_EQ(KeySafe_Unlock(imported.s, one.r), KEYSAFE_ERROR_SUCCESS);
   // The empty ring could not open anything, so success here means that Unlock returns early on an
   // open safe without consulting the ring.
   EXPECT_EQ(KeySafe_Unlock(imported.s, empty.r), KEYSAFE_ERROR_SUCCESS) << "already open";
   ASSERT_EQ(KeySafe_AddAccessKeys(imported.s, more.r), KEYSAFE_ERROR_SUCCESS);
   // One access key came from the import and two from the ring more: 1 + 2 = 3.
   ASSERT_EQ(KeySafe_AccessKeyCount(imported.s), 3);
   std::string three = Export(imported.s);
   EXPECT_NE(three.find(":key3="), std::string::npos);

   // Clone keeps data while unlocked; lock forgets it but keeps the copies.
   Safe clone;
   ASSERT_EQ(KeySafe_Clone(imported.s, &clone.s), KEYSAFE_ERROR_SUCCESS);
   EXPECT_EQ(Data(clone.s), "data");
   // Locking drops the data but not the sealed entries: the export must equal, byte for byte, the
   // text taken while the safe was open.
   KeySafe_Lock(imported.s);
   EXPECT_EQ(Data(imported.s), "<locked>");
   EXPECT_EQ(Export(imported.s), three);

   // Deleting key 1 of 3 renumbers the rest: "c" is now key2 and still opens.
   KeySafe_DeleteAccessKey(clone.s, 0);
   ASSERT_EQ(KeySafe_AccessKeyCount(clone.s), 2);
   std::string two = Export(clone.s);
   EXPECT_EQ(two.find(":key3="), std::string::npos);
   EXPECT_NE(two.find(":key2="), std::string::npos);
   Ring a, c;
   a.Pw("a");
   c.Pw("c");
   uint8_t *data = NULL;
   // Password "a" lost its entry with the deletion and must fail now, while "c", moved from key3
   // to key2, must still open the safe.
   EXPECT_EQ(KeySafe_Unseal(two.data(), two.size(), &data, &size, a.r), KEYSAFE_ERROR_NEED_KEY);
   ASSERT_EQ(KeySafe_Unseal(two.data(), two.size(), &data, &size, c.r), KEYSAFE_ERROR_SUCCESS);
   free(data);
}

TEST(KeySafe, MalformedStoredForms)
{
   // One bad entry spoils the whole import: key1=type%3dpassword is accepted alone, as shown after
   // the loop, but not when followed by a key2 of type none. Numbering has to start at key1, so a
   // lone key2 is refused too.
   struct {
      const char *text;
      KeySafeError err;
   } cases[] = {
      {"", KEYSAFE_ERROR_BAD_FORMAT},
      {"key2=type%3dpassword%3awrappedKey%3dx", KEYSAFE_ERROR_BAD_FORMAT},
      {"key1=type%3dblob", KEYSAFE_ERROR_BAD_FORMAT},
      {"key1=", KEYSAFE_ERROR_BAD_FORMAT},
      {"key1=type%3dkey", KEYSAFE_ERROR_BAD_FORMAT},
      {"key1=type%3dkey%3apayload%3d!!!", KEYSAFE_ERROR_BAD_FORMAT},
      {"key1=type%3dpassword:key2=type%3dnone", KEYSAFE_ERROR_BAD_FORMAT},
      {"garbage", KEYSAFE_ERROR_BAD_FORMAT},
   };
   for (auto &c : cases) {
      // Starts non-null so that each failed import is seen to reset the output.
      KeySafe *s = (KeySafe *)1;
      EXPECT_EQ(KeySafe_Import(c.text, strlen(c.text), &s), c.err) << c.text;
      EXPECT_EQ(s, nullptr);
   }
   // A password access key without its text imports but never opens.
   const char noText[] = "key1=type%3dpassword";
   Safe safe;
   ASSERT_EQ(KeySafe_Import(noText, strlen(noText), &safe.s), KEYSAFE_ERROR_SUCCESS);
   Ring r;
   r.Pw("x");
   EXPECT_EQ(KeySafe_Unlock(safe.s, r.r), KEYSAFE_ERROR_NEED_KEY);
}

/* Seeded mutations of a real stored safe: import and unlock never crash. */
TEST(KeySafe, SeededMutations)
{
   Crypto_SetWrapRounds(1);   // keep each password trial cheap
   CryptoKey *k = NULL;
   CryptoKey_Generate(CryptoCipherAES_128, &k);
   Ring ring;
   ring.Pw("pw").Key(NewKey(k));
   char *text = NULL;
   size_t size = 0;
   ASSERT_EQ(KeySafe_Seal("payload", 7, &text, &size, ring.r), KEYSAFE_ERROR_SUCCESS);
   // Set back once this test's only seal is done; the loop below just imports and unlocks.
   Crypto_SetWrapRounds(0);
   std::string seed(text, size);
   free(text);

   Ring opener;
   opener.Pw("pw").Key(k);
   // A fixed seed with plain remainders instead of library distributions repeats the same edits on
   // each run, so a failing round can be reproduced.
   std::mt19937 rng(6);
   const char alphabet[] = "=:%253dAZaz09+/\n";
   int opened = 0;
   for (int round = 0; round < 300; round++) {
      std::string s = seed;
      int edits = 1 + (int)(rng() % 4);
      // Erasing can empty the string, and rng() % s.size() would then divide by zero.
      for (int e = 0; e < edits && !s.empty(); e++) {
         size_t pos = rng() % s.size();
         switch (rng() % 3) {
         // The - 1 leaves out the array's terminating NUL, so just the listed separators, escape
         // characters and letters are written.
         case 0: s[pos] = alphabet[rng() % (sizeof alphabet - 1)]; break;
         // Removes 1 to 8 characters; erase stops at the end of the string, so a position near the
         // end is fine.
         case 1: s.erase(pos, 1 + rng() % 8); break;
         default: s.insert(pos, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
         }
      }
      KeySafe *safe = NULL;
      if (KeySafe_Import(s.data(), s.size(), &safe) == KEYSAFE_ERROR_SUCCESS) {
         KeySafeError err = KeySafe_Unlock(safe, opener.r);
         // A damaged safe may fail to import or to unlock, but one that opens must give the exact
         // payload, never altered data.
         if (err == KEYSAFE_ERROR_SUCCESS) {
            opened++;
            EXPECT_EQ(Data(safe), "payload") << s;
         }
         KeySafe_Destroy(safe);
      }
   }
   // Without a single opened safe the payload check above would never have run. Opening stays
   // possible because the seed has two entries, and damage confined to one can leave the other
   // usable.
   EXPECT_GT(opened, 0);
}
#endif
