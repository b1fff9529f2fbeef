/*
 * Crypto dictionaries: the text form's escaping and splitting rules, typed
 * values, and a seeded mutation run over the importer (the inputs of the
 * fuzz target, so gcc builds exercise them too).
 */
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/cryptoDict.h"
#include "cryptoTestUtil.h"

namespace {

// Checks the text form of crypto dictionaries by importing texts, reading the entries back and
// exporting them again. Dict owns one dictionary for the length of a scope, and its Pairs() writes
// the entries as [name|value] in iteration order, so one string comparison covers content, order
// and duplicates. The typed getters are checked for both their error code and what they leave in
// the output arguments. The mutation test handles raw dictionaries itself and also hands each text
// to the key importer.
struct Dict {
   CryptoDict *d = NULL;
   Dict() { EXPECT_EQ(CryptoDict_Create(&d), CRYPTO_ERROR_SUCCESS); }
   explicit Dict(const std::string &text)
   {
      EXPECT_EQ(CryptoDict_CreateAndImport(text.data(), text.size(), &d), CRYPTO_ERROR_SUCCESS);
   }
   ~Dict() { CryptoDict_Free(d); }
   std::string Export(Bool multiline = FALSE)
   {
      char *buf = NULL;
      size_t size = 0;
      EXPECT_EQ(CryptoDict_Export(d, multiline, &buf, &size), CRYPTO_ERROR_SUCCESS);
      // Equal lengths show that the text is terminated and has no NUL inside it. The buffer
      // belongs to the caller, so it is copied and then freed.
      EXPECT_EQ(strlen(buf), size);
      std::string s(buf, size);
      free(buf);
      return s;
   }
   std::string Pairs()
   {
      std::string s;
      CryptoDictIterator *it = CryptoDictIterator_Create(d);
      const char *n, *v;
      while (CryptoDictIterator_Next(it, &n, &v)) {
         s += std::string("[") + n + "|" + v + "]";
      }
      EXPECT_FALSE(CryptoDictIterator_HasNext(it));
      // The call that ends the loop must also clear the name. For an empty dictionary that is the
      // first call, so n is set here in that case too.
      EXPECT_EQ(n, nullptr);
      CryptoDictIterator_Destroy(it);
      return s;
   }
};

} // namespace

// Colons, CR and LF separate entries, and empty entries vanish. The first '=' ends the name, so
// "x=a=b" gives the value "a=b". Escapes are decoded after the splitting, which lets "n%3dm"
// become the name "n=m", and an incomplete or non-hex escape stays as written. A repeated name
// takes the last value but keeps its first place: "b=1:a=2:b=3" gives b=3, then a=2.
TEST(CryptoDict, ImportRules)
{
   struct {
      const char *text, *pairs;
   } cases[] = {
      {"a=1:b=2\r\nc", "[a|1][b|2][c|]"},
      {"a=1:a=2", "[a|2]"},
      {"b=1:a=2:b=3", "[b|3][a|2]"},
      {"::\n\n", ""},
      {"a=%4", "[a|%4]"},
      {"a=%zz", "[a|%zz]"},
      {"a=%3D", "[a|=]"},
      {"a=%3d%3A%25", "[a|=:%]"},
      {"x=a=b", "[x|a=b]"},
      {"=v", "[|v]"},
      {"n%3dm=v%0a", "[n=m|v\n]"},
      {"a=%", "[a|%]"},
   };
   for (auto &c : cases) {
      Dict d(c.text);
      EXPECT_EQ(d.Pairs(), c.pairs) << c.text;
   }
}

TEST(CryptoDict, ExportForms)
{
   {
      Dict d;
      CryptoDict_Set(d.d, "x", "a:b=c%");
      // Separators and the percent sign are escaped with lowercase hex. Left bare, the colon would
      // split the value into two entries on import.
      EXPECT_EQ(d.Export(), "x=a%3ab%3dc%25");
      Dict back(d.Export());
      EXPECT_STREQ(CryptoDict_Get(back.d, "x"), "a:b=c%");
   }
   {
      Dict d;
      CryptoDict_Set(d.d, "k1", "one");
      CryptoDict_Set(d.d, "k2", "two");
      EXPECT_EQ(d.Export(), "k1=one:k2=two");
      // The multi-line form ends each entry with a newline, the last one included, while the
      // single-line form puts colons only between entries.
      EXPECT_EQ(d.Export(TRUE), "k1=one\nk2=two\n");
      // Setting an existing name replaces its value without moving it to the end.
      CryptoDict_Set(d.d, "k1", "uno");
      EXPECT_EQ(d.Export(), "k1=uno:k2=two");
   }
   {
      Dict d;
      EXPECT_EQ(d.Export(), "");
      CryptoDict_Set(d.d, "v", "line\nfeed\x01\xe9");
#ifdef QARSEN_WEB
      // The web build leaves other control bytes and high bytes as they are.
      EXPECT_EQ(d.Export(), "v=line%0afeed\x01\xe9");
#else
      EXPECT_EQ(d.Export(), "v=line%0afeed%01%e9");
#endif
   }
   // Either escaping reads back (the multi-line form too when escaped).
   Dict d("v=line%0afeed%01%e9");
   EXPECT_STREQ(CryptoDict_Get(d.d, "v"), "line\nfeed\x01\xe9");
}

TEST(CryptoDict, TypedValues)
{
   Dict d("n1=1000:n2=0x3e8:n3=01750:bad=12abc:empty=:big=4294967296:neg=-1:max=0xffffffff:"
          "junk=!!");
   uint32_t v = 7;
   // Decimal, hex and octal spellings of the same number: 0x3e8 is 768+224+8 and 01750 is
   // 512+448+40.
   for (const char *n : {"n1", "n2", "n3"}) {
      ASSERT_EQ(CryptoDict_GetUint32(d.d, n, &v), CRYPTO_ERROR_SUCCESS) << n;
      EXPECT_EQ(v, 1000u);
   }
   // An entry that is present with an empty value reads as zero and is no error.
   EXPECT_EQ(CryptoDict_GetUint32(d.d, "empty", &v), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(v, 0u);
   EXPECT_EQ(CryptoDict_GetUint32(d.d, "max", &v), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(v, 0xffffffffu);
   // Trailing letters, 2^32 (one above the largest value) and a negative number are all refused;
   // -1 must not wrap to 0xffffffff.
   for (const char *n : {"bad", "big", "neg"}) {
      // Set to nonzero again each time, so the zero seen afterwards must come from the failing
      // call.
      v = 7;
      EXPECT_EQ(CryptoDict_GetUint32(d.d, n, &v), CRYPTO_ERROR_OPERATION_FAILED) << n;
      EXPECT_EQ(v, 0u);
   }
   EXPECT_EQ(CryptoDict_GetUint32(d.d, "none", &v), CRYPTO_ERROR_NAME_NOT_FOUND);

   // Absence is told by the pointer, not the text: a present but empty value compares equal as a
   // string, yet has another address.
   EXPECT_EQ(CryptoDict_Get(d.d, "none"), CryptoDict_NotFound);
   EXPECT_STREQ(CryptoDict_Get(d.d, "none"), "");
   EXPECT_NE(CryptoDict_Get(d.d, "empty"), CryptoDict_NotFound);
   // Junk start values show that the failing call resets both outputs.
   uint8_t *data = (uint8_t *)1;
   size_t size = 9;
   EXPECT_EQ(CryptoDict_GetBase64(d.d, "none", &data, &size), CRYPTO_ERROR_NAME_NOT_FOUND);
   EXPECT_EQ(data, nullptr);
   EXPECT_EQ(size, 0u);

   Bytes bin = RandomBytes(33);
   CryptoDict_SetBase64(d.d, "bin", bin.data(), bin.size());
   CryptoDict_SetBase64(d.d, "nothing", NULL, 0);
   // Larger than the signed 32-bit maximum of 2147483647, so it would show up as negative if it
   // were printed as signed.
   CryptoDict_SetUint32(d.d, "u", 4000000000u);
   // One check after the three setters covers them together.
   EXPECT_FALSE(CryptoDict_HadSetError(d.d));
   Dict back(d.Export());
   ASSERT_EQ(CryptoDict_GetBase64(back.d, "bin", &data, &size), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(ToHex(data, size), ToHex(bin));
   free(data);
   // A zero-length blob is a stored entry and reads back with success, unlike a missing name.
   ASSERT_EQ(CryptoDict_GetBase64(back.d, "nothing", &data, &size), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(size, 0u);
   free(data);
   EXPECT_STREQ(CryptoDict_Get(back.d, "u"), "4000000000");
   TestLog::Get().Take();
   EXPECT_EQ(CryptoDict_GetBase64(d.d, "junk", &data, &size), CRYPTO_ERROR_OPERATION_FAILED);
   EXPECT_NE(TestLog::Get().Take().find("base-64 decoding failed"), std::string::npos);
}

/*
 * Seeded mutations of well-formed texts.  Each import must either fail
 * cleanly or give a dictionary whose export imports back to the same pairs.
 */
std::vector<std::string> CryptoDictSeeds()
{
   // The seeds include a plain key, a wrapped container and broken escapes. The third nests
   // dictionaries: its %253d decodes to %3d at one level and to '=' at the next.
   return {
      "type=key:cipher=AES-128:key=AAECAwQFBgcICQoLDA0ODw%3d%3d",
      "type=wrappedData:pass2key=PBKDF2-HMAC-SHA-1:cipher=AES-128:rounds=1000:"
      "salt=AAECAwQFBgc%3d:mac=HMAC-SHA-1:data=AAAA",
      "key1=type%3dpassword%3awrappedKey%3dtype%253dwrappedData",
      "a=1\r\nb=%zz\nc=%4\n",
   };
}

TEST(CryptoDict, SeededMutations)
{
   // The fixed seed repeats the same texts on each run, so a failure can be reproduced.
   std::mt19937 rng(20261215);
   const char alphabet[] = "=:%\r\n0123456789abcdefABCDEF\x00\xff";
   for (const std::string &seed : CryptoDictSeeds()) {
      for (int round = 0; round < 400; round++) {
         std::string s = seed;
         int edits = 1 + (int)(rng() % 6);
         // Stops once the text is empty, since a position modulo zero is undefined.
         for (int e = 0; e < edits && !s.empty(); e++) {
            size_t pos = rng() % s.size();
            switch (rng() % 4) {
            // Minus one leaves out the literal's terminator but keeps the NUL and 0xff written in
            // the alphabet.
            case 0: s[pos] = alphabet[rng() % (sizeof alphabet - 1)]; break;
            case 1: s.erase(pos, 1 + rng() % 4); break;
            case 2: s.insert(pos, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
            // Cuts the tail at pos; position 0 leaves an empty text, which is imported too.
            default: s = s.substr(0, pos); break;
            }
         }
         CryptoDict *d = NULL;
         // Import has to accept each mutated text, because a bad escape is kept as plain text and
         // not refused.
         ASSERT_EQ(CryptoDict_CreateAndImport(s.data(), s.size(), &d), CRYPTO_ERROR_SUCCESS);
         char *text = NULL;
         size_t size = 0;
         ASSERT_EQ(CryptoDict_Export(d, FALSE, &text, &size), CRYPTO_ERROR_SUCCESS);
         CryptoDict *again = NULL;
         ASSERT_EQ(CryptoDict_CreateAndImport(text, size, &again), CRYPTO_ERROR_SUCCESS);
         // Same pairs in the same order.  Values cut at an embedded NUL compare cut.
         CryptoDictIterator *a = CryptoDictIterator_Create(d);
         CryptoDictIterator *b = CryptoDictIterator_Create(again);
         const char *an, *av, *bn, *bv;
         while (CryptoDictIterator_Next(a, &an, &av)) {
            ASSERT_TRUE(CryptoDictIterator_Next(b, &bn, &bv)) << s;
            EXPECT_STREQ(an, bn) << s;
            EXPECT_STREQ(av, bv) << s;
         }
         // The loop shows that no pair was lost; this shows that none was added.
         EXPECT_FALSE(CryptoDictIterator_HasNext(b));
         CryptoDictIterator_Destroy(a);
         CryptoDictIterator_Destroy(b);
         free(text);
         CryptoDict_Free(d);
         CryptoDict_Free(again);
         // The key importer on the same text never crashes.
         CryptoKey *key = NULL;
         // The result is ignored, since either outcome is fine. The key starts as NULL so that the
         // free below also works after a failed import.
         CryptoKey_Import(s.data(), s.size(), "pw", &key);
         CryptoKey_Free(key);
      }
   }
}
